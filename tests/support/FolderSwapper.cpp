#include "FolderSwapper.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

FolderSwapper::FolderSwapper(const QString &folder, const QString &linkTarget)
    : m_folder(QFile::encodeName(folder))
    , m_standIn(QFile::encodeName(folder + QStringLiteral(".swapped")))
    , m_link(!linkTarget.isEmpty())
{
    if (m_link && ::symlink(QFile::encodeName(linkTarget).constData(), m_standIn.constData()) != 0)
        m_why = QStringLiteral("cannot make the link: %1").arg(std::strerror(errno));
    else if (!swap())
        m_why = QStringLiteral("cannot swap the folder: %1").arg(std::strerror(errno));
    else
        m_thread = std::thread([this] {
            while (!m_stop && swap()) { }
        });
}

FolderSwapper::~FolderSwapper()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_swapped)
        swap();
    if (m_link)
        ::unlink(m_standIn.constData());
}

bool FolderSwapper::swap()
{
    const bool swapped = m_link ? ::renameat2(AT_FDCWD, m_folder.constData(), AT_FDCWD,
                                              m_standIn.constData(), RENAME_EXCHANGE)
            == 0
                                : ::rename(m_swapped ? m_standIn.constData() : m_folder.constData(),
                                           m_swapped ? m_folder.constData() : m_standIn.constData())
            == 0;
    if (swapped)
        m_swapped = !m_swapped;
    return swapped;
}
