/*
 * Tests EmbeddedPropertyList::read and informationValue against test programs whose paths standIn
 * builds from a name. The first test reads both the Information and the Launchd list from one
 * program and checks chosen keys, including a flag in a map nested under MachServices. The second
 * test passes a set of paths that must all be refused. For each, read must return nothing with a
 * non-empty error, and informationValue must return an empty string.
 */
#include "platform/EmbeddedPropertyList.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
QString standIn(const QString &name)
{
    // Joins TESSALY_TEST_PROGRAMS_DIR, a path fixed at build time, with a shared file-name prefix
    // and the given name.
    return QStringLiteral(TESSALY_TEST_PROGRAMS_DIR "/tessaly-test-stand-in-") + name;
}
} // namespace

TEST(EmbeddedPropertyList, ReadsBothListsBackFromTheProgram)
{
    QString error;
    const auto info = EmbeddedPropertyList::read(standIn("1.3.1.628"),
                                                 EmbeddedPropertyList::Kind::Information, &error);
    ASSERT_TRUE(info) << error.toStdString();
    EXPECT_EQ(info->value("CFBundleIdentifier").toString(), "com.tessaly.Gardwell");
    EXPECT_EQ(info->value("CFBundleShortVersionString").toString(), "1.3.1");
    EXPECT_EQ(info->value("CFBundleVersion").toString(), "1.3.1.628");

    const auto launchd = EmbeddedPropertyList::read(standIn("1.3.1.628"),
                                                    EmbeddedPropertyList::Kind::Launchd, &error);
    ASSERT_TRUE(launchd) << error.toStdString();
    EXPECT_EQ(launchd->value("Label").toString(), "com.tessaly.Gardwell");
    EXPECT_TRUE(launchd->value("MachServices").toMap().value("com.tessaly.Gardwell").toBool());

    EXPECT_EQ(EmbeddedPropertyList::informationValue(standIn("1.3.0.500"), "CFBundleVersion"),
              "1.3.0.500");
}

TEST(EmbeddedPropertyList, RefusesWhatIsNoProgramWithLists)
{
    QTemporaryDir dir;
    const QString link = dir.path() + "/link";
    // A symbolic link to a program that reads fine is still refused, so read does not follow a
    // link given as the path.
    ASSERT_TRUE(QFile::link(standIn("1.3.1.628"), link));
    const QString fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString text = dir.path() + "/text";
    {
        QFile out(text);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The file begins with the ELF magic bytes but holds no real headers, so a check of the
        // first bytes alone would not refuse it.
        out.write("\x7f"
                  "ELF but not really");
    }
    const QString withoutLists = QStringLiteral(TESSALY_TEST_BUS_PEER);

    // A missing path, a link, a FIFO, a folder, the fake ELF file, a real program without lists,
    // the broken program and an empty path: each must fail and leave an error text.
    const QString refused[] = {
        dir.path() + "/missing", link,      fifo, dir.path(), text, withoutLists,
        standIn("broken"),       QString(),
    };
    for (const QString &path : refused) {
        QString error;
        EXPECT_FALSE(
            EmbeddedPropertyList::read(path, EmbeddedPropertyList::Kind::Information, &error))
            << path.toStdString();
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
        EXPECT_EQ(EmbeddedPropertyList::informationValue(path, "CFBundleVersion"), "");
    }
    // The broken stand-in has no launchd list at all.
    EXPECT_FALSE(
        EmbeddedPropertyList::read(standIn("broken"), EmbeddedPropertyList::Kind::Launchd));
}
