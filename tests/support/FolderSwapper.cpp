#include "FolderSwapper.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

FolderSwapper::FolderSwapper(const QString &folder, const QString &linkTarget)
    : m_parent(::open(QFile::encodeName(QFileInfo(folder).path()).constData(),
                      O_PATH | O_DIRECTORY | O_CLOEXEC))
    , m_folder(QFile::encodeName(QFileInfo(folder).fileName()))
    , m_standIn(m_folder + ".swapped")
    , m_link(!linkTarget.isEmpty())
{
    // The first swap runs here so that a failure is reported through why() and no thread starts.
    if (m_parent < 0)
        m_why = QStringLiteral("cannot open the folder above: %1").arg(std::strerror(errno));
    else if (m_link
             && ::symlinkat(QFile::encodeName(linkTarget).constData(), m_parent,
                            m_standIn.constData())
                 != 0)
        m_why = QStringLiteral("cannot make the link: %1").arg(std::strerror(errno));
    else if (!swap())
        m_why = QStringLiteral("cannot swap the folder: %1").arg(std::strerror(errno));
    else
        m_thread = std::thread([this] {
            // Ends on request or at the first failed swap; m_swapped still tells which way round
            // the names are.
            while (!m_stop && swap()) { }
        });
}

FolderSwapper::~FolderSwapper()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Runs only after the join, so no swap from the loop can race this restoring one.
    if (m_swapped)
        swap();
    if (m_link && m_parent >= 0)
        ::unlinkat(m_parent, m_standIn.constData(), 0);
    if (m_parent >= 0)
        ::close(m_parent);
}

bool FolderSwapper::swap()
{
    // Within the folder above, held open: swaps further up cannot stop this one.
    const char *from = m_swapped ? m_standIn.constData() : m_folder.constData();
    const char *to = m_swapped ? m_folder.constData() : m_standIn.constData();
    const bool swapped = m_link ? ::renameat2(m_parent, m_folder.constData(), m_parent,
                                              m_standIn.constData(), RENAME_EXCHANGE)
            == 0
                                : ::renameat(m_parent, from, m_parent, to) == 0;
    if (swapped)
        m_swapped = !m_swapped;
    return swapped;
}
