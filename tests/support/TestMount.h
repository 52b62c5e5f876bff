#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// A mount that a test makes over a folder while the object lives, as an administrator could:
// an idmapped bind mount, or an overlay of folders. It needs root and a kernel and file system
// that allow it; a test skips when made() is false, saying why().
class TestMount
{
public:
    // The folder bound at target, its files of uid `shown` (and group) shown as root's.
    static TestMount idmappedBind(const QString &source, const QString &target, uid_t shown);
    // An overlay at target of the lower folders (upper first) and, when upper is not empty, the
    // upper and work folders.
    static TestMount overlay(const QStringList &lower, const QString &upper, const QString &work,
                             const QString &target);

    TestMount(TestMount &&other) noexcept;
    TestMount &operator=(TestMount &&) = delete;
    ~TestMount();

    bool made() const { return m_made; }
    const QString &why() const { return m_why; }

private:
    TestMount() = default;

    QString m_target;
    bool m_made = false;
    QString m_why;
};
