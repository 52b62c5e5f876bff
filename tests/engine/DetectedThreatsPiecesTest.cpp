/*
 * Splits a large set of findings into archive pieces that each stay under 64 KiB. It turns the
 * pieces into notification maps carrying index and count, and feeds them one by one to a
 * DetectedThreatsPieces that gathers them back. The first test checks that cuts fall both inside a
 * group (SameGroup) and inside one item's file list (SameItem). It also checks that every piece
 * but the last gives Waiting, the last gives Complete, and the gathered groups match those sent.
 * The second test spoils a good set in ten ways: each must be dropped with a reason, and a fresh
 * good set fed afterwards must still gather all four groups.
 */
#include "engine/DetectedThreatsPieces.h"

#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/DetectedThreatsCoding.h"

#include <gtest/gtest.h>

namespace {
// Stands in for the sending app's id; each notification map carries it under "guid", and take is
// given the sender to compare.
const QString guid = QStringLiteral("GUID-OF-THE-APP");
// The largest archive size one piece may have: 64 * 1024 = 65536 bytes.
constexpr qsizetype bound = 64 * 1024;

// Each path is padded with 'n' to 220 characters, for example "/Users/alice/Library/s-0-" followed
// by n's. With 700 such files, one item holds at least 154000 characters, more than twice the
// bound, so it has to be cut between files.
AdwareRemovalActionPtr fileItem(const QString &family, const QString &prefix, int files)
{
    auto item = std::make_shared<AdwareFileRemovalAction>(family);
    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths.append(QStringLiteral("/Users/alice/Library/%1-%2-")
                         .arg(prefix)
                         .arg(i)
                         .leftJustified(220, 'n'));
    item->setAdwareFiles(paths);
    return item;
}

// A small group, one with many items, one whose single item holds many files, a small one.
QList<AdwareDetectionGroupPtr> findings()
{
    auto small = std::make_shared<AdwareDetectionGroup>("Small", "adware");
    small->appendAdware(fileItem("Small", "s", 1));
    auto items = std::make_shared<AdwareDetectionGroup>("ManyItems", "adware");
    for (int i = 0; i < 600; ++i)
        items->appendAdware(fileItem("ManyItems", QStringLiteral("i%1").arg(i), 1));
    auto files = std::make_shared<AdwareDetectionGroup>("ManyFiles", "pup");
    files->appendAdware(fileItem("ManyFiles", "f", 700));
    auto last = std::make_shared<AdwareDetectionGroup>("Last", "adware");
    last->appendAdware(fileItem("Last", "l", 2));
    return {small, items, files, last};
}

QStringList filesOf(const AdwareDetectionGroupPtr &group)
{
    QStringList files;
    for (const AdwareRemovalActionPtr &item : group->adwareRemovals())
        files += std::dynamic_pointer_cast<AdwareFileRemovalAction>(item)->adwareFiles();
    return files;
}

QList<QVariantMap> notifications(const QList<DetectedThreatsPieces::Piece> &pieces)
{
    QList<QVariantMap> all;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // parameters builds the map for piece i of the total count; the sender id is added here by
        // the test.
        QVariantMap info = DetectedThreatsPieces::parameters(pieces[i], int(i), int(pieces.size()));
        info.insert(QStringLiteral("guid"), guid);
        all.append(info);
    }
    return all;
}

void expectRoundTrip(const QList<AdwareDetectionGroupPtr> &groups)
{
    // The whole archive must be over four times the bound, so a split is certain and at least five
    // pieces are expected.
    ASSERT_GT(DetectedThreatsCoding::encode(groups).size(), 4 * bound);
    const QList<DetectedThreatsPieces::Piece> pieces = DetectedThreatsPieces::split(groups, bound);
    ASSERT_GE(pieces.size(), 5);
    bool itemsCut = false;
    bool filesCut = false;
    for (const DetectedThreatsPieces::Piece &piece : pieces) {
        EXPECT_LE(piece.archive.size(), bound);
        itemsCut = itemsCut || piece.continues == DetectedThreatsPieces::SameGroup;
        filesCut = filesCut || piece.continues == DetectedThreatsPieces::SameItem;
    }
    EXPECT_TRUE(itemsCut && filesCut);

    DetectedThreatsPieces gathering;
    const QList<QVariantMap> posted = notifications(pieces);
    // Pieces are fed in order; on a failure, the gatherer's reason is printed beside the index.
    for (qsizetype i = 0; i < posted.size(); ++i) {
        EXPECT_TRUE(DetectedThreatsPieces::isPiece(posted[i]));
        EXPECT_EQ(gathering.take(posted[i], guid),
                  i + 1 < posted.size() ? DetectedThreatsPieces::State::Waiting
                                        : DetectedThreatsPieces::State::Complete)
            << i << gathering.why().toStdString();
    }
    // takeGroups hands the groups over once; a second call must give nothing.
    const QList<AdwareDetectionGroupPtr> gathered = gathering.takeGroups();
    ASSERT_EQ(gathered.size(), groups.size());
    for (qsizetype i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(gathered[i]->adwareName(), groups[i]->adwareName());
        EXPECT_EQ(gathered[i]->threatType(), groups[i]->threatType());
        EXPECT_EQ(gathered[i]->adwareCount(), groups[i]->adwareCount()) << i;
        EXPECT_EQ(filesOf(gathered[i]), filesOf(groups[i])) << i;
    }
    EXPECT_TRUE(gathering.takeGroups().isEmpty()) << "taken once";
    // The groups sent are left as they were.
    EXPECT_EQ(groups[1]->adwareCount(), 600);
    EXPECT_EQ(filesOf(groups[2]).size(), 700);
}

TEST(DetectedThreatsPieces, FindingsSplitUnderTheBoundComeBackAsTheGroupsSent)
{
    // Ending with a whole group, and with the one cut between its files.
    for (const QList<AdwareDetectionGroupPtr> &groups : {findings(), findings().mid(0, 3)})
        expectRoundTrip(groups);
}

TEST(DetectedThreatsPieces, ABrokenSetOfPiecesGivesNothingAndTheNextSetStillComes)
{
    const QList<QVariantMap> good = notifications(DetectedThreatsPieces::split(findings(), bound));
    ASSERT_GE(good.size(), 3);
    // Copies one good map with a single key replaced, to build a broken piece.
    auto with = [&good](qsizetype index, const QString &key, const QVariant &value) {
        QVariantMap info = good[index];
        info.insert(key, value);
        return info;
    };
    // The sender defaults to the app id. The first piece is always taken from that id, so only
    // later pieces come from the case's sender.
    const struct
    {
        const char *name;
        QList<QVariantMap> sent;
        QString sender = guid;
    } cases[] = {
        {"a piece missing", {good[0], good[2]}},
        {"a piece twice", {good[0], good[1], good[1]}},
        {"no first piece", {good[1], good[2]}},
        {"the count changes", {good[0], with(1, "pieces", int(good.size()) + 1)}},
        {"an absurd count", {with(0, "pieces", DetectedThreatsPieces::maximumPieces + 1)}},
        {"an index past the count", {good[0], with(1, "piece", int(good.size()))}},
        {"a count in words", {with(0, "pieces", QStringLiteral("3"))}},
        {"bytes that do not decode", {good[0], with(1, "detectedThreats", QByteArray("junk"))}},
        {"a join of no kind", {good[0], with(1, "pieceContinues", 7)}},
        {"another sender's pieces", {good[0], good[1]}, QStringLiteral("OTHER")},
    };
    // A fresh gatherer per case. Once any take returns Dropped, the flag stays set for the case.
    for (const auto &c : cases) {
        DetectedThreatsPieces gathering;
        bool dropped = false;
        for (qsizetype i = 0; i < c.sent.size(); ++i) {
            const QString from = i == 0 ? guid : c.sender;
            dropped = gathering.take(c.sent[i], from) == DetectedThreatsPieces::State::Dropped
                || dropped;
        }
        EXPECT_TRUE(dropped) << c.name;
        EXPECT_FALSE(gathering.why().isEmpty()) << c.name;
        EXPECT_TRUE(gathering.takeGroups().isEmpty()) << c.name;
        // Nothing of the broken set is left to mix with the next one.
        for (const QVariantMap &info : good)
            gathering.take(info, guid);
        // findings() has four groups, so four must come out of the good set fed after the broken
        // one.
        EXPECT_EQ(gathering.takeGroups().size(), 4) << c.name;
    }

    DetectedThreatsPieces unfinished;
    // With nothing gathered, there is nothing to drop and the call returns false.
    EXPECT_FALSE(unfinished.dropUnfinished("the scan ended"));
    unfinished.take(good[0], guid);
    EXPECT_TRUE(unfinished.dropUnfinished("the scan ended"));
    // After one piece, the reason must mention "after 1 of", giving how far the set got.
    EXPECT_TRUE(unfinished.why().contains("after 1 of")) << unfinished.why().toStdString();
    EXPECT_TRUE(unfinished.takeGroups().isEmpty());
}
} // namespace
