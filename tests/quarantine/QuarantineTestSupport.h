#pragma once

#include "ConsoleCapture.h"
#include "FakeMac.h"
#include "cmdline/CommandLineAppSettings.h"
#include "quarantine/QuarantineCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

// What lstat tells of a path (zeros when there is nothing there).
inline struct stat statOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

inline mode_t modeOf(const QString &path)
{
    return statOf(path).st_mode;
}

// A scanned machine plus a quarantine folder and an originals folder on a disk-backed temporary
// folder (/var/tmp, not a memory file system, so extended attributes and immutable flags work as
// on a real disk). The settings name that quarantine folder while the test runs.
class QuarantineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_disk.isValid());
        m_base = QFileInfo(m_disk.path()).canonicalFilePath();
        m_folder = m_base + QStringLiteral("/quarantine");
        m_originals = m_base + QStringLiteral("/originals");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        ASSERT_TRUE(QDir().mkpath(m_originals));
        m_savedFolder = settings().namedQuarantineFolderPath();
        useFolder(m_folder);
    }

    void TearDown() override { settings().setQuarantineFolderPath(m_savedFolder); }

    static CommandLineAppSettings &settings() { return CommandLineAppSettings::instance(); }
    void useFolder(const QString &folder)
    {
        m_folder = folder;
        settings().setQuarantineFolderPath(folder);
    }

    // Runs the block with standard output and error captured; their lines go to m_status and
    // m_errors (each emptied first).
    void console(const std::function<void()> &block)
    {
        const ConsoleCapture captured = ConsoleCapture::of(block);
        m_status = QString::fromUtf8(captured.out).split('\n');
        m_errors = QString::fromUtf8(captured.err).split('\n', Qt::SkipEmptyParts);
    }

    // Quarantines the item (removing it) with the console captured; whether it was added.
    bool quarantined(QuarantineCatalog &catalog, const QString &path, bool folder = true)
    {
        bool added = false;
        console([&] { added = catalog.addItemToQuarantine(path, "F", "T", "none", folder); });
        return added;
    }

    // Quarantines the item (removing it) and restores it; a failure of either fails the test.
    void quarantineAndRestore(QuarantineCatalog &catalog, const QString &path, bool folder = true)
    {
        const bool added = quarantined(catalog, path, folder);
        ASSERT_TRUE(added) << m_errors.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        bool restored = false;
        console([&] {
            restored = catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid());
        });
        ASSERT_TRUE(restored) << m_status.join('\n').toStdString();
    }

    QString original(const QString &relative) const { return m_originals + '/' + relative; }
    QString inQuarantine(const QString &name) const { return m_folder + '/' + name; }
    QString recovered(const QString &name = {}) const
    {
        return m_folder + QStringLiteral("/Recovered Files")
            + (name.isEmpty() ? QString() : '/' + name);
    }

    static void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    struct ZipEntry
    {
        QByteArray name;
        QByteArray data;
        mode_t mode = S_IFREG | 0644;
        QByteArray extra {};
    };

    // A ZIP archive with exactly the given names, as a hostile or foreign tool could make it.
    QByteArray makeZip(const QList<ZipEntry> &entries) const
    {
        const QString path = m_base + QStringLiteral("/made.zip");
        QFile::remove(path);
        zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
        EXPECT_NE(zip, nullptr);
        for (const ZipEntry &entry : entries) {
            zip_fileinfo info {};
            info.tmz_date.tm_year = 2024;
            info.tmz_date.tm_mday = 1;
            info.external_fa = uLong(entry.mode) << 16;
            const uInt extraSize = uInt(entry.extra.size());
            zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, entry.extra.constData(),
                                    extraSize, entry.extra.constData(), extraSize, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 30, 0, 0);
            zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size()));
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
        return readFile(path);
    }

    // Everything below a folder as "relative path" -> bytes (folders as "<name>/").
    static QMap<QString, QByteArray> snapshot(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        QDir dir(folder);
        for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden
                                                       | QDir::System | QDir::NoDotAndDotDot)) {
            const QString name = info.fileName();
            if (info.isSymLink())
                files.insert(name + QStringLiteral(" ->"), info.symLinkTarget().toUtf8());
            else if (info.isDir()) {
                files.insert(name + '/', {});
                const auto below = snapshot(info.filePath());
                for (auto it = below.begin(); it != below.end(); ++it)
                    files.insert(name + '/' + it.key(), it.value());
            } else
                files.insert(name, readFile(info.filePath()));
        }
        return files;
    }

    FakeMac m_mac;
    QTemporaryDir m_disk {QStringLiteral("/var/tmp/tessaly-quarantine-XXXXXX")};
    QString m_base;
    QString m_folder;
    QString m_originals;
    QString m_savedFolder;
    QStringList m_status;
    QStringList m_errors;
};
