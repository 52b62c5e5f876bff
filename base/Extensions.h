#pragma once

#include <QString>
#include <QStringList>

// Kernel extensions of the scanned machine that do not come from the operating system's maker.
class Extensions
{
public:
    // Host paths of the ".kext" items in the machine's "/System/Library/Extensions/" and
    // "/Library/Extensions/" whose bundle identifier does not begin with "com.apple".
    static QStringList kernelExtensions();
    // Full paths of every item below the folder whose path ends in ".kext", at all depths
    // (whatever recurse says); links are listed but never followed.
    static QStringList enumKernelExtensionsInFolderPath(const QString &folderPath, bool recurse);
    // The bundle's "CFBundleIdentifier"; "" when the item is no bundle or names none.
    static QString bundleIdentifier(const QString &bundlePath);
};
