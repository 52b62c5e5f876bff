#pragma once

#include <sys/stat.h>

// A file's change time is stamped from a clock that may tick more coarsely than a rewrite takes
// (a jiffy, or a whole second on some file systems): a rewrite within the tick of the file's
// last change, its size and modification time put back, leaves every part of its identity as
// it was. A file read only once that clock has passed its change time shows any rewrite made
// during or after the read in its change time.
class QuarantineChangeClock
{
public:
    // Waits until the clock has passed the change time of the open file and takes its identity
    // again into `info`; false when the file kept changing for a while (it then cannot be told
    // from a rewrite).
    static bool settle(int fd, struct stat *info);
};
