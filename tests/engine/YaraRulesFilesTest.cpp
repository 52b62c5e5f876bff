/*
 * Exercises YaraRules on in-memory text and on compiled rule files. A text passes only when every
 * one of its rules matches, and compiled rules saved under a suffix beside the default log file
 * load back with the same answers. Each test gets a FakeMac and the log file's folder created
 * first, since saving writes into that folder.
 */
#include "FakeMac.h"
#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "engine/YaraRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
const QString needleRule = QStringLiteral("rule needle { strings: $a = \"needle\" condition: $a }");

class YaraRulesFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Compiled rules are written to the default log path plus a suffix, so the folder holding
        // that log must exist before any save.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Logger::defaultLogFilePath()).absolutePath()));
    }
    FakeMac mac;
};
} // namespace

TEST_F(YaraRulesFiles, ATextPassesWhenEveryRuleMatchesIt)
{
    const YaraRules rules(needleRule, "Fam");
    ASSERT_TRUE(rules.isUsable());
    EXPECT_TRUE(rules.yaraScanMem("hay needle hay"));
    EXPECT_FALSE(rules.yaraScanMem("hay"));
    EXPECT_FALSE(rules.yaraScanMem(""));
    const YaraRules two(needleRule + " rule pin { strings: $p = \"pin\" condition: $p }", "Fam");
    EXPECT_FALSE(two.yaraScanMem("needle")) << "one rule of two";
    EXPECT_TRUE(two.yaraScanMem("needle pin"));
    // Rule text that does not compile still constructs a YaraRules, which then matches nothing,
    // not even text containing needle.
    EXPECT_FALSE(YaraRules("rule broken {", "Fam").yaraScanMem("needle"));
}

TEST_F(YaraRulesFiles, CompiledRulesSavedBesideTheScanLogLoadBack)
{
    EXPECT_EQ(YaraRules::yaraFilePath(),
              FolderPaths::getSystemFolderPath(FolderPaths::ProductData) + "/yaraworkfile");

    const YaraRules rules(needleRule, "Fam");
    ASSERT_TRUE(rules.saveYaraStringToFile(".rules"));
    EXPECT_TRUE(QFileInfo::exists(Logger::defaultLogFilePath() + ".rules"));
    // Loading uses the same suffix as saving and yields a null pointer when there is nothing valid
    // to load, as the checks below show.
    const std::unique_ptr<YaraRules> loaded = YaraRules::readYaraFileToString(".rules");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->yaraScanMem("a needle"));
    EXPECT_FALSE(loaded->yaraScanMem("a pin"));

    // A name that leaves the folder, no rules to save, a missing or foreign file: nothing.
    EXPECT_FALSE(rules.saveYaraStringToFile("/../escaped"));
    EXPECT_FALSE(YaraRules::readYaraFileToString("/../escaped"));
    // A broken text has no compiled rules, so saving fails and must leave no file behind.
    EXPECT_FALSE(YaraRules("rule broken {", "Fam").saveYaraStringToFile(".broken"));
    EXPECT_FALSE(QFileInfo::exists(Logger::defaultLogFilePath() + ".broken"));
    EXPECT_FALSE(YaraRules::readYaraFileToString(".missing"));
    QFile foreign(Logger::defaultLogFilePath() + ".foreign");
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("not compiled rules");
    foreign.close();
    // A file that exists but does not hold compiled rules is refused like a missing one.
    EXPECT_FALSE(YaraRules::readYaraFileToString(".foreign"));
}
