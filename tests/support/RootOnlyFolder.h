#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A temporary folder whose whole chain from "/" may be written by root alone, as the helper's
// installer demands of every folder it writes into or runs a program from (a folder in /tmp does
// not qualify): below the build tree, or below /run where the build tree does not qualify.
class RootOnlyFolder
{
public:
    RootOnlyFolder();
    bool isValid() const { return m_dir && m_dir->isValid(); }
    QString path() const { return isValid() ? m_dir->path() : QString(); }
    // Why no folder could be made, for the test's failure.
    QString why() const { return m_why; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_why;
};
