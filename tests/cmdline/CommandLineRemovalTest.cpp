/*
 * Checks that a stop requested during adware removal ends that removal after the item in hand, and
 * is then cleared. The fixture places three apps on the fake machine and a rule file that lists
 * all three under one adware family, so a scan finds every app still present. A QuarantineCatalog
 * hook that runs before each original is removed is where the test injects the stop.
 */
#include "cmdline/CommandLineRemoval.h"

#include "RuleFileWriter.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "engine/AdwareScanner.h"
#include "tests/quarantine/QuarantineTestSupport.h"

namespace {

class CommandLineRemovalTest : public QuarantineFixture
{
protected:
    void SetUp() override
    {
        QuarantineFixture::SetUp();
        Logger::instance().setLogFilePath(m_mac.scratch() + "/log.txt");
        MainBundle::setResourceFolder(m_mac.scratch() + "/no-bundle");
        for (const QString &name : apps)
            m_mac.writeFile("/Applications/" + name, "x");
        QString items;
        for (const QString &name : apps)
            items += "<item type=\"path\">/Applications/" + name + "</item>";
        // A single rule holds every app path, so each scan reports all the apps that still exist.
        RuleFileWriter::write(
            rulePath(), RuleFileWriter::document("<adware name=\"Fam\">" + items + "</adware>"));
    }
    void TearDown() override
    {
        // The hook is static, so it is cleared here as well, in case a case failed before clearing
        // it.
        QuarantineCatalog::setBeforeRemovingOriginalHook({});
        MainBundle::setResourceFolder(QString());
        QuarantineFixture::TearDown();
    }

    QString rulePath() const { return m_mac.scratch() + "/rules/signatures.ref"; }
    QStringList remaining() const
    {
        QStringList left;
        for (const QString &name : apps) {
            if (QFile::exists(m_mac.path("/Applications/" + name)))
                left.append(name);
        }
        return left;
    }

    const QStringList apps {"A.app", "B.app", "C.app"};
};

} // namespace

TEST_F(CommandLineRemovalTest, AStopFinishesTheItemInHandAndOnlyThatRemoval)
{
    AdwareScanner first(rulePath());
    ASSERT_TRUE(first.scan());
    // Ctrl+C while the first finding is being moved.
    QuarantineCatalog::setBeforeRemovingOriginalHook(
        [](const QString &) { CommandLineRemoval::requestStop(); });
    ASSERT_TRUE(CommandLineRemoval::removeDetectedAdware(first));
    QuarantineCatalog::setBeforeRemovingOriginalHook({});
    EXPECT_TRUE(CommandLineRemoval::stopped());
    // The item being moved when the stop arrived is still finished: one is removed, none fail and
    // two stay in place.
    EXPECT_EQ(first.removedItemCount, 1);
    EXPECT_EQ(first.failedRemovedItemCount, 0);
    EXPECT_EQ(remaining().size(), 2);
    EXPECT_EQ(QuarantineCatalog().quarantineItems().size(), 1);

    // The stop belonged to that removal: the next one in this process runs to the end.
    AdwareScanner second(rulePath());
    ASSERT_TRUE(second.scan());
    ASSERT_TRUE(CommandLineRemoval::removeDetectedAdware(second));
    EXPECT_FALSE(CommandLineRemoval::stopped());
    EXPECT_EQ(second.removedItemCount, 2);
    EXPECT_EQ(remaining(), QStringList());
    EXPECT_EQ(QuarantineCatalog().quarantineItems().size(), 3);
}
