#pragma once

#include <QHashFunctions>
#include <QString>

#include <sys/types.h>

// What makes two findings one: the same family and the same file, as the file system tells
// files apart. A path that names an entry the removal takes whole (a folder, or a file with no
// other name) is that entry's device and inode, so two spellings of it (through a linked
// folder, or in another case on a disk that ignores case) are one finding; any other text (a
// login item, a file with several hard links, a path where nothing is) is itself, compared
// exactly. Names are never folded: on a case-sensitive disk "a" and "A" are two files.
class FindingIdentity
{
public:
    FindingIdentity(const QString &family, const QString &text);

    bool operator==(const FindingIdentity &other) const = default;
    friend size_t qHash(const FindingIdentity &identity, size_t seed = 0)
    {
        return qHashMulti(seed, identity.m_family, identity.m_text, quint64(identity.m_device),
                          quint64(identity.m_inode));
    }

private:
    QString m_family;
    QString m_text; // empty when the file system named the entry
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
