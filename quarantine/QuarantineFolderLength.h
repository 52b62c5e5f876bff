#pragma once

#include <QString>

// The catalog and archives are opened by their whole paths, which the kernel takes only below
// PATH_MAX: a quarantine folder whose files would pass it takes items that no later command could
// find again.
namespace QuarantineFolderLength {

// Why the folder cannot hold the quarantine for the length of its path ("" when it can).
QString refusal(const QString &folder);

} // namespace QuarantineFolderLength
