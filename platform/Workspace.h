#pragma once

#include <QList>
#include <QUrl>

#include <memory>

// The desktop's file and address handling: opening an address or file with its default
// application, and showing files selected in the file manager. The real service uses xdg-open
// and the file manager's D-Bus interface; tests install a fake so nothing is ever opened.
class Workspace
{
public:
    virtual ~Workspace() = default;
    // True when the opener was started.
    virtual bool openURL(const QUrl &url) = 0;
    // True when the file manager accepted the request.
    virtual bool activateFileViewerSelectingURLs(const QList<QUrl> &urls) = 0;

    static std::shared_ptr<Workspace> current();
    // Replaces the workspace for the whole process (tests).
    static void install(std::shared_ptr<Workspace> workspace);
};
