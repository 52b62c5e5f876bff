/*
 * Tests FindingIdentity equality and hashing against a temporary folder. The folder holds two
 * names that differ only in case, a file with a second hard link and a symbolic link to the
 * folder. Each case builds two identities from a family text and a path or plain text, then
 * compares them. On a disk that ignores case the test is skipped.
 */
#include "base/FindingIdentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

// Two findings are one exactly when they name the same file: spellings through a linked folder
// are one, names that differ in case or are further hard links of one file are not, and texts
// that name no entry compare exactly.
TEST(FindingIdentityTest, OneFindingExactlyWhenTheFileSystemNamesOneEntry)
{
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const QString base = disk.path();
    ASSERT_TRUE(QDir().mkpath(base + "/real/Agent.app"));
    for (const char *name : {"real/one.plist", "real/ONE.plist", "real/linked"}) {
        QFile file(base + '/' + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // If the disk ignored case, the two plist names would be one file and only two files would be
    // listed. Agent.app is a folder and is not counted.
    if (QDir(base + "/real").entryList(QDir::Files).size() != 3)
        GTEST_SKIP() << "the temporary folder's disk ignores case";
    // The file gets a second name, so it now has two hard links.
    ASSERT_EQ(::link(QFile::encodeName(base + "/real/linked").constData(),
                     QFile::encodeName(base + "/real/second").constData()),
              0);
    ASSERT_TRUE(QFile::link(base + "/real", base + "/via"));

    struct Case
    {
        QString family1, text1, family2, text2;
        bool one;
    };
    const QString login = QStringLiteral("Login item named: Helper for user: bob");
    // The family must match as well. Once the file has two hard links, even its spelling through
    // the linked folder no longer matches, so only its identical text does. Comparing the via link
    // with real compares the link itself with its target, and they differ. A trailing slash makes
    // no difference.
    const QList<Case> cases {
        {"F", base + "/real/one.plist", "F", base + "/real/one.plist", true},
        {"F", base + "/real/one.plist", "G", base + "/real/one.plist", false},
        {"F", base + "/real/one.plist", "F", base + "/real/ONE.plist", false},
        {"F", base + "/real/one.plist", "F", base + "/via/one.plist", true},
        {"F", base + "/real/Agent.app", "F", base + "/via/Agent.app/", true},
        {"F", base + "/real/linked", "F", base + "/real/second", false},
        {"F", base + "/real/linked", "F", base + "/via/linked", false},
        {"F", base + "/real/linked", "F", base + "/real/linked", true},
        {"F", base + "/via", "F", base + "/real", false},
        {"F", base + "/gone", "F", base + "/gone", true},
        {"F", base + "/gone", "F", base + "/GONE", false},
        {"F", login, "F", login, true},
        {"F", login, "F", login.toUpper(), false},
    };
    for (const Case &c : cases) {
        const FindingIdentity first(c.family1, c.text1);
        const FindingIdentity second(c.family2, c.text2);
        EXPECT_EQ(first == second, c.one)
            << c.text1.toStdString() << " / " << c.text2.toStdString();
        // Equal identities must hash alike, as QHash requires.
        if (c.one) {
            EXPECT_EQ(qHash(first), qHash(second));
        }
    }
}
