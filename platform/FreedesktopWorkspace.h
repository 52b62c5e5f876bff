#pragma once

#include "platform/Workspace.h"

// xdg-open for addresses and files; org.freedesktop.FileManager1.ShowItems on the session bus
// for showing files selected (sent without waiting; True when the request went out).
class FreedesktopWorkspace : public Workspace
{
public:
    bool openURL(const QUrl &url) override;
    bool activateFileViewerSelectingURLs(const QList<QUrl> &urls) override;
};
