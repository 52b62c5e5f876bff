#pragma once

#include <QString>

namespace testsupport {

// Sets or clears the immutable flag the way chattr does, without following a link at the path;
// false when the file system does not support it or the caller may not.
bool setImmutable(const QString &path, bool on);
// The same for the append-only flag (chattr +a): the file can be neither removed nor renamed.
bool setAppendOnly(const QString &path, bool on);

} // namespace testsupport
