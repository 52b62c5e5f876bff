#pragma once

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

// The desktop's file and address handling: opening an address or file with its default
// application, and showing files selected in the file manager. The real service uses xdg-open
// and the file manager's D-Bus interface; tests install a fake so nothing is ever opened.
class Workspace
{
public:
    // Runs later, on the asking thread, when the desktop turns down a request it had taken.
    using Refusal = std::function<void()>;

    virtual ~Workspace() = default;
    // False when no opener could be started; refused runs when the opener reports that it
    // found no application for the address or could not open it.
    virtual bool openURL(const QUrl &url, const Refusal &refused) = 0;
    // False when no file manager can be asked; refused runs when none answers the request or
    // the one that does answers with an error.
    virtual bool activateFileViewerSelectingURLs(const QList<QUrl> &urls, const Refusal &refused)
        = 0;

    static std::shared_ptr<Workspace> current();
    // Replaces the workspace for the whole process (tests).
    static void install(std::shared_ptr<Workspace> workspace);
};
