#pragma once

#include "platform/Workspace.h"

// xdg-open for addresses and files, watched until it ends (its failure status says the desktop
// had no application for the address); org.freedesktop.FileManager1.ShowItems on the session
// bus for showing files selected, answered without blocking the caller.
class FreedesktopWorkspace : public Workspace
{
public:
    bool openURL(const QUrl &url, const Refusal &refused) override;
    bool activateFileViewerSelectingURLs(const QList<QUrl> &urls, const Refusal &refused) override;
};
