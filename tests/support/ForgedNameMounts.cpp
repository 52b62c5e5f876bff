/*
 * Sets up three dead FUSE mounts for a scan to meet, one under a folder whose name holds a
 * non-UTF-8 byte and a newline followed by the forged line. Members are destroyed in reverse
 * order, so the three mounts go before m_oddFolder runs rmdir on the odd folder.
 */
#include "ForgedNameMounts.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

const QString ForgedNameMounts::forgedLine
    = QStringLiteral("2026-01-01 00:00:00 : FORGED LINE: the scan found no threats");

ForgedNameMounts::ForgedNameMounts(const QString &home, const QString &inner, const QString &cover,
                                   uid_t mountedBy)
    : m_home(home)
    , m_inner(inner)
    , m_cover(cover)
    , m_oddName(QFile::encodeName(home) + "/\xff\n" + forgedLine.toUtf8())
    , m_oddFolder(nullptr, ::rmdir)
{
    // A name that is no UTF-8 is one a temporary folder cannot remove: it goes here.
    if (::mkdir(m_oddName.constData(), 0755) != 0) {
        ADD_FAILURE() << "cannot make " << m_oddName.constData();
        return;
    }
    // The rmdir deleter is armed only once mkdir has succeeded, so it never removes a folder this
    // object did not make.
    m_oddFolder.reset(m_oddName.constData());
    m_odd.emplace(m_oddName, mountedBy);
    // When the odd mount fails, the other two are never attempted; allMounted() checks mounted()
    // first, so it never reads those empty optionals.
    if (!m_odd->mounted())
        return;
    m_innerMount.emplace(inner, mountedBy);
    m_coverMount.emplace(cover, mountedBy);
}

QString ForgedNameMounts::why() const
{
    // Without m_odd, mkdir failed and no mount was ever tried.
    return m_odd ? m_odd->why() : QStringLiteral("the odd folder could not be made");
}

bool ForgedNameMounts::allMounted() const
{
    return mounted() && m_innerMount->mounted() && m_coverMount->mounted();
}

QStringList ForgedNameMounts::shownPoints() const
{
    // The C++ escapes give a backslash followed by "xff", then a backslash and "n": the odd name
    // as the program must print it.
    return {m_home + "/\\xff\\n" + forgedLine, m_inner, m_cover};
}

void ForgedNameMounts::expectForgedLineOnlyAfterEscapedNewline(const QString &text)
{
    for (const QString &line : text.split('\n')) {
        const qsizetype at = line.indexOf(forgedLine);
        // For example, a line ending in a backslash and "n" followed by the forged line passes,
        // while a line that starts with the forged line fails.
        EXPECT_TRUE(at < 0 || line.mid(0, at).endsWith("\\n")) << line.toStdString();
    }
}
