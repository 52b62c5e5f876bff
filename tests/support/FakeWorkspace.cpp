/*
 * Records each open and reveal request and answers with flags a test sets; the scoped guard
 * installs a fresh fake and reinstalls the previous workspace when it is destroyed.
 */
#include "FakeWorkspace.h"

bool FakeWorkspace::openURL(const QUrl &url, const Refusal &refused)
{
    opened.append(url);
    // Only an accepted request keeps its refusal for the test to run later.
    if (openURLSucceeds)
        refusals.append(refused);
    return openURLSucceeds;
}

bool FakeWorkspace::activateFileViewerSelectingURLs(const QList<QUrl> &urls, const Refusal &refused)
{
    revealed.append(urls);
    if (revealSucceeds)
        refusals.append(refused);
    return revealSucceeds;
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
