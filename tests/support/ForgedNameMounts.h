#pragma once

#include "StalledFuseMount.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/types.h>

// A user's dead FUSE mounts where a scan meets them: one at a folder in `home` whose name is no
// UTF-8 and carries a forged log line after a newline, one at `inner` and one over `cover`, the
// folder that holds `inner`. Mounting needs root and FUSE: a test skips when mounted() is false,
// saying why(). The odd folder goes with the object, after its mounts.
class ForgedNameMounts
{
public:
    static const QString forgedLine;

    ForgedNameMounts(const QString &home, const QString &inner, const QString &cover,
                     uid_t mountedBy);

    bool mounted() const { return m_odd && m_odd->mounted(); }
    QString why() const;
    bool allMounted() const;
    // The three mount points as the program must name them: the odd one escaped.
    QStringList shownPoints() const;
    // Fails the test where a line of the text shows the forged line other than after the odd
    // name's escaped newline.
    static void expectForgedLineOnlyAfterEscapedNewline(const QString &text);

private:
    QString m_home;
    QString m_inner;
    QString m_cover;
    QByteArray m_oddName;
    // Removes the odd folder once its mount is gone.
    std::unique_ptr<const char, int (*)(const char *)> m_oddFolder;
    std::optional<StalledFuseMount> m_odd;
    std::optional<StalledFuseMount> m_innerMount;
    std::optional<StalledFuseMount> m_coverMount;
};
