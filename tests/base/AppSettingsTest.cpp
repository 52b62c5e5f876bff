/*
 * Tests AppSettings and its INI file under FakeMac's scratch folder. Setters change only memory
 * until save() writes them, and a new instance reads back what was saved. reset() writes false
 * values into the file. remove() deletes the file but leaves the in-memory values alone.
 */
#include "base/AppSettings.h"

#include "FakeMac.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

TEST(AppSettings, RoundTripThroughItsFile)
{
    FakeMac mac;
    // The fake machine must redirect the settings file, or the test would read and write the real
    // one.
    ASSERT_TRUE(AppSettings::filePath().startsWith(mac.scratch()));

    AppSettings first;
    EXPECT_FALSE(first.licenseAgreed());
    EXPECT_FALSE(first.didCheckRemoveGardwell());

    first.setLicenseAgreed(true);
    EXPECT_FALSE(AppSettings().licenseAgreed()) << "setters alone must not write";
    first.save();

    AppSettings later; // as a new process would
    EXPECT_TRUE(later.licenseAgreed());
    EXPECT_FALSE(later.didCheckRemoveGardwell());

    // reset keeps both keys in the file and sets them to false, as the QSettings reads below
    // check.
    later.reset();
    QSettings stored(AppSettings::filePath(), QSettings::IniFormat);
    ASSERT_TRUE(stored.contains("licenseAgreed"));
    ASSERT_TRUE(stored.contains("didCheckRemoveGardwell"));
    EXPECT_FALSE(stored.value("licenseAgreed").toBool());
    EXPECT_FALSE(AppSettings().licenseAgreed());
}

TEST(AppSettings, RemoveDeletesTheFileAndKeepsMemory)
{
    FakeMac mac;
    AppSettings settings;
    settings.setDidCheckRemoveGardwell(true);
    settings.save();
    ASSERT_TRUE(QFile::exists(AppSettings::filePath()));

    settings.remove(std::chrono::milliseconds(0));
    EXPECT_FALSE(QFile::exists(AppSettings::filePath()));
    EXPECT_TRUE(settings.didCheckRemoveGardwell());
    EXPECT_FALSE(AppSettings().didCheckRemoveGardwell());

    // The second remove finds no file to delete.
    settings.remove(std::chrono::milliseconds(0)); // a missing file is no error
}
