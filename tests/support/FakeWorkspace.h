#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QUrl>

#include <memory>

// Records what would have been opened or shown; installed for the fixture's lifetime.
class FakeWorkspace : public Workspace
{
public:
    bool openURL(const QUrl &url, const Refusal &refused) override;
    bool activateFileViewerSelectingURLs(const QList<QUrl> &urls, const Refusal &refused) override;

    QList<QUrl> opened;
    // What openURL answers (false: as when no opener could be started).
    bool openURLSucceeds = true;
    QList<QList<QUrl>> revealed;
    // What activateFileViewerSelectingURLs answers (false: as without a session bus).
    bool revealSucceeds = true;
    // The refusals of the requests taken, in order: a test runs one to play a desktop that
    // turns the request down later.
    QList<Refusal> refusals;
};

class ScopedFakeWorkspace
{
public:
    ScopedFakeWorkspace();
    ~ScopedFakeWorkspace();
    FakeWorkspace *operator->() const { return m_workspace.get(); }

private:
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::shared_ptr<Workspace> m_previous;
};
