#include "StrictPropertyListLayout.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {
const KeyedClassSet plistClasses {QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                                  QStringLiteral("NSString"), QStringLiteral("NSNumber"),
                                  QStringLiteral("NSDate")};

const QString bom(QChar(0xFEFF));

// libplist's objects of an archive, or null when it cannot read it.
plist_t libplistObjects(const QByteArray &data, plist_t *root)
{
    *root = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), root);
    return *root ? plist_dict_get_item(*root, "$objects") : nullptr;
}

bool holdsString(plist_t objects, const QString &text)
{
    const std::string wanted = text.toStdString();
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t object = plist_array_get_item(objects, i);
        if (plist_get_node_type(object) == PLIST_STRING && stringBytes(object) == wanted)
            return true;
    }
    return false;
}

// Archived, laid out as a strict reader asks, read back equal by the project's reader, and
// readable by libplist.
void expectRoundTrip(const QVariant &value)
{
    QString error;
    const QByteArray data = KeyedArchiver::archivedData(value, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    expectStrictLayout(data);
    EXPECT_EQ(KeyedUnarchiver::unarchivedObject(data, plistClasses, &error), value);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    plist_t root = nullptr;
    EXPECT_NE(libplistObjects(data, &root), nullptr);
    plist_free(root);
}
} // namespace

// Each text a name may be: as a value, as a map key, and beside the texts it could be taken for.
TEST(KeyedArchiveTexts, EveryTextComesBackWhole)
{
    const QStringList texts {
        QString(QStringLiteral("")),
        QStringLiteral("Evil Helper.app"),
        bom + QStringLiteral("abc"),
        bom,
        bom + bom,
        QStringLiteral("a") + bom + QStringLiteral("b"),
        QStringLiteral("caf\u00e9 \u00ff\u00a0"),
        QStringLiteral("\U0001F600"),
        QStringLiteral("mix \u2713 \U00010000 \ufffd") + bom,
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        expectRoundTrip(QVariantList {text, QVariantMap {{text, text}}});

        plist_t root = nullptr;
        plist_t objects = libplistObjects(KeyedArchiver::archivedData(QVariant(text)), &root);
        ASSERT_NE(objects, nullptr);
        EXPECT_TRUE(holdsString(objects, text));
        plist_free(root);
    }
    expectRoundTrip(QVariantMap {{QString(QStringLiteral("")), QStringLiteral("empty")},
                                 {bom, QStringLiteral("mark")},
                                 {bom + bom, QStringLiteral("marks")}});
}

// At the object counts where references need another byte, archives still read back equal;
// their identifiers pass 2^8 and 2^16 on the way.
TEST(KeyedArchiveTexts, ArchivesAtEveryWidthBoundaryReadBack)
{
    // Each distinct text adds its object and its identifier; a repeated one only the identifier.
    const auto listOf = [](quint64 distinct, bool repeat) {
        QVariantList list;
        for (quint64 i = 0; i < distinct; ++i)
            list.append(QStringLiteral("/Users/alice/Library/item %1").arg(i));
        if (repeat)
            list.append(QStringLiteral("/Users/alice/Library/item 0"));
        return list;
    };
    const quint64 base
        = trailerOf(KeyedArchiver::archivedData(QVariant(listOf(1, false)))).objectCount - 2;
    for (const quint64 objects : {255u, 256u, 257u, 65535u, 65536u}) {
        SCOPED_TRACE(objects);
        const QVariant list(listOf((objects - base) / 2, (objects - base) % 2 != 0));
        const QByteArray data = KeyedArchiver::archivedData(list);
        ASSERT_EQ(trailerOf(data).objectCount, objects);
        expectRoundTrip(list);
    }
}

TEST(KeyedArchiveTexts, DatesBeforeTheReferenceDateKeepTheirFraction)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (const qint64 milliseconds : {-1500LL, -500LL, -86400LL * 1000 * 365 - 1}) {
        SCOPED_TRACE(milliseconds);
        expectRoundTrip(QVariantList {reference.addMSecs(milliseconds)});
    }
}
