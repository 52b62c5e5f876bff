#include "FakeWorkspace.h"

bool FakeWorkspace::openURL(const QUrl &url)
{
    opened.append(url);
    return openURLSucceeds;
}

bool FakeWorkspace::activateFileViewerSelectingURLs(const QList<QUrl> &urls)
{
    revealed.append(urls);
    return true;
}

ScopedFakeWorkspace::ScopedFakeWorkspace()
    : m_workspace(std::make_shared<FakeWorkspace>())
    , m_previous(Workspace::current())
{
    Workspace::install(m_workspace);
}

ScopedFakeWorkspace::~ScopedFakeWorkspace()
{
    Workspace::install(m_previous);
}
