#include "base/FindingIdentity.h"

#include <QFile>

#include <sys/stat.h>

FindingIdentity::FindingIdentity(const QString &family, const QString &text)
    : m_family(family)
    , m_text(text)
{
    if (!text.startsWith(QLatin1Char('/')))
        return;
    struct stat info
    {
    };
    // The entry itself, never a link's target: a link is removed as the link.
    if (::lstat(QFile::encodeName(text).constData(), &info) != 0)
        return;
    // A second hard link is a name of its own that the removal moves separately; a file system
    // that numbers no inode tells no files apart.
    if ((!S_ISDIR(info.st_mode) && info.st_nlink != 1) || info.st_ino == 0)
        return;
    m_text.clear();
    m_device = info.st_dev;
    m_inode = info.st_ino;
}
