#pragma once

#include "StalledFuseMount.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <sys/types.h>
#include <vector>

// A plain user's stalled FUSE mounts moved to the bottom of a chain of `depth` folders, each
// named with `nameBytes` bytes, below `top`: their paths are as long and deep as she likes,
// further than any path call reaches. Made with handles, one name at a time. When the object
// goes, each mount is moved back and detached and the chain removed. A test skips when made()
// is false, saying why().
class DeepMounts
{
public:
    DeepMounts(const QString &top, int depth, int nameBytes, int mounts, uid_t mountedBy);
    ~DeepMounts();
    DeepMounts(const DeepMounts &) = delete;
    DeepMounts &operator=(const DeepMounts &) = delete;

    bool made() const { return m_why.isEmpty(); }
    QString why() const { return m_why; }
    // The bottom folder of the chain, which holds the mounts "m0", "m1"...
    int bottom() const { return m_bottom; }

private:
    QByteArray m_top;
    QByteArray m_staging;
    int m_bottom = -1;
    int m_moved = 0;
    std::vector<std::unique_ptr<StalledFuseMount>> m_mounts;
    QString m_why;
};
