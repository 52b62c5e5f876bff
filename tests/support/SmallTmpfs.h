#pragma once

#include <QString>

// A small tmpfs mounted over a folder while the object lives, so a writer can be run on a disk
// that fills up. Mounting needs root and a system that allows it; a test skips when mounted() is
// false.
class SmallTmpfs
{
public:
    explicit SmallTmpfs(const QString &folder, const QString &size = QStringLiteral("1m"));
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return m_mounted; }
    // Takes every free block with a hidden filler file; true once not one more byte fits in a
    // new file.
    bool fill() const;

private:
    QString m_folder;
    bool m_mounted = false;
};
