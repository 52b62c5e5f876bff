/*
 * Tests PropertyList, BinaryPropertyListCheck, KeyedArchiver and KeyedUnarchiver against hand-laid
 * binary lists and XML. BinaryListBuilder writes objects one by one into a bplist00 file with
 * four-byte offsets and references. A test can thus plant cycles, out-of-range references, cut-off
 * objects and NUL-holding texts that no writer would produce. The tests cover round trips in both
 * formats and the refusal of texts holding U+0000. They show that hostile or deep lists fail with
 * a reason and that node bounds cap the work of wide and shared structures. They also show that
 * integers keep their value and signedness.
 */
#include "platform/PropertyList.h"

#include "platform/BinaryPropertyListCheck.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtEndian>

#include <gtest/gtest.h>
#include <limits>

namespace {
// Binary property lists object by object (references and offsets of four bytes), so a test can
// lay out what no writer would.
class BinaryListBuilder
{
public:
    // Appends an object and returns its index, which is the reference other objects use for it;
    // the first object added is index 0.
    int add(const QByteArray &object)
    {
        m_objects.append(object);
        return int(m_objects.size() - 1);
    }
    // Replaces an object in place, so a placeholder can be filled once the indexes it refers to
    // are known.
    void set(int index, const QByteArray &object) { m_objects[index] = object; }
    // The marker counts bytes, which equals characters only for ASCII text.
    static QByteArray ascii(const QByteArray &text) { return marker(0x50, text.size()) + text; }
    // Writes each UTF-16 code unit as two big-endian bytes. The marker counts code units, so
    // "a\0b" gives a count of 3 and six bytes.
    static QByteArray utf16(const QString &text)
    {
        QByteArray units;
        for (QChar c : text)
            units += bigEndian(c.unicode(), 2);
        return marker(0x60, text.size()) + units;
    }
    // An array is a marker with the element count followed by one four-byte reference per element.
    static QByteArray array(const QList<int> &refs)
    {
        return marker(0xA0, refs.size()) + refs_(refs);
    }
    // A dictionary holds all key references first, then all value references in matching order;
    // the count is that of the keys.
    static QByteArray dictionary(const QList<int> &keys, const QList<int> &values)
    {
        return marker(0xD0, keys.size()) + refs_(keys) + refs_(values);
    }
    // A UID is one marker byte followed by a one-byte value, so only values 0 to 255 fit.
    static QByteArray uid(int value) { return QByteArray(1, char(0x80)) + char(value); }

    // Lays the objects after the "bplist00" header and records each start in an offset table, then
    // appends the table and a 32-byte trailer. For arrayChain(1, 1), the objects start at 8 and
    // 13, the table spans 18 to 25, and the file ends at 58. top names the root object's index.
    QByteArray bytes(int top = 0) const
    {
        QByteArray out("bplist00");
        QByteArray table;
        for (const QByteArray &object : m_objects) {
            // Each offset counts from the start of the file, header included.
            table += bigEndian(quint64(out.size()), 4);
            out += object;
        }
        const quint64 tableOffset = quint64(out.size());
        out += table;
        // Six unused bytes come first, then the sizes of an offset and of an object reference,
        // both four to match the widths written above.
        out += QByteArray(6, '\0') + char(4) + char(4);
        // Object count, index of the top object and start of the offset table, each eight bytes.
        out += bigEndian(quint64(m_objects.size()), 8) + bigEndian(quint64(top), 8)
            + bigEndian(tableOffset, 8);
        return out;
    }

private:
    // Writes the low width bytes of value, most significant first; higher bytes are dropped.
    static QByteArray bigEndian(quint64 value, int width)
    {
        QByteArray out(width, '\0');
        for (int i = width - 1; i >= 0; --i, value >>= 8)
            out[i] = char(value & 0xFF);
        return out;
    }
    // Counts below 15 fit in the marker's low four bits. Larger ones set those bits to 0x0F and
    // follow with a four-byte integer object holding the count, so 300,000 references give 0xAF,
    // 0x12 and the count.
    static QByteArray marker(int type, qsizetype count)
    {
        if (count < 15)
            return QByteArray(1, char(type | int(count)));
        return QByteArray(1, char(type | 0x0F)) + char(0x12) + bigEndian(quint64(count), 4);
    }
    static QByteArray refs_(const QList<int> &refs)
    {
        QByteArray out;
        for (int ref : refs)
            out += bigEndian(quint64(ref), 4);
        return out;
    }

    QList<QByteArray> m_objects;
};

// A chain of arrays, each holding the next one `fanOut` times, ending in a text.
QByteArray arrayChain(int length, int fanOut)
{
    // Object i is an array whose fanOut references all name object i + 1, and index length is the
    // closing text. With arrayChain(2, 2), object 0 is [1,1], object 1 is [2,2] and object 2 is
    // "leaf", so following every reference reaches the leaf four times.
    BinaryListBuilder list;
    for (int i = 0; i < length; ++i)
        list.add(BinaryListBuilder::array(QList<int>(fanOut, i + 1)));
    list.add(BinaryListBuilder::ascii("leaf"));
    return list.bytes();
}

// The key can be any raw object, so a test can give a dictionary a key the format allows but a
// reader must refuse.
QByteArray dictionaryWithKey(const QByteArray &keyObject)
{
    BinaryListBuilder list;
    list.add(BinaryListBuilder::dictionary({1}, {2}));
    list.add(keyObject);
    list.add(BinaryListBuilder::ascii("value"));
    return list.bytes();
}
} // namespace

TEST(PropertyListTest, WellFormedListsReadBackInBothForms)
{
    const QVariantMap value {
        {QStringLiteral("text"), QString::fromUtf8("caf\xc3\xa9")},
        // A leading U+FEFF is part of a name, not a byte-order mark to drop.
        {QString(QChar(0xFEFF)) + QStringLiteral("lead"), QString(QChar(0xFEFF))},
        {QString(QChar(0xFEFF)), QString(QChar(0xFEFF)) + QStringLiteral("abc")},
        {QStringLiteral("number"), qint64(-42)},
        {QStringLiteral("big"), qint64(1) << 40},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("yes"), true},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("date"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc())},
        {QStringLiteral("list"),
         QVariantList {QStringLiteral("a"), QVariantMap {}, QVariantList {}}},
    };
    for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
        // read starts as the other format, so the check after the call shows fromBytes reported
        // the format it found.
        PropertyList::Format read = format == PropertyList::Format::Xml
            ? PropertyList::Format::Binary
            : PropertyList::Format::Xml;
        QString error;
        const std::optional<QVariant> back
            = PropertyList::fromBytes(PropertyList::toBytes(value, format), &read, &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(read, format);
        QVariantMap map = back->toMap();
        // The number is checked by value, then put back as the qint64 that was written. The map
        // comparison below then does not depend on the integer type the reader chose.
        EXPECT_EQ(map.value("number").toLongLong(), -42);
        map.insert("number", qint64(-42));
        EXPECT_EQ(map, value) << int(format);
    }
    // What other writers put in XML lists: a document type, comments, padding in Base64.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\"><dict><!-- c --><key>a &amp; b</key>"
                           "<data>\n  AAH/\n</data><key>n</key><integer> 7 </integer>"
                           "<key>f</key><false/></dict></plist>";
    std::optional<QVariant> parsed = PropertyList::fromBytes(xml);
    ASSERT_TRUE(parsed);
    // The key's &amp; is decoded, Base64 wrapped in whitespace gives three bytes, and spaces
    // inside <integer> are accepted.
    EXPECT_EQ(
        parsed->toMap(),
        QVariantMap({{"a & b", QByteArray("\x00\x01\xff", 3)}, {"n", qint64(7)}, {"f", false}}));
}

// The library keeps texts as C strings: one holding U+0000 is never read or written shortened.
TEST(PropertyListTest, ATextHoldingNulIsRefusedNotShortened)
{
    for (const QByteArray &text : {BinaryListBuilder::ascii(QByteArray("a\0b", 3)),
                                   BinaryListBuilder::utf16(QString::fromUtf8("a\0b", 3))}) {
        BinaryListBuilder list;
        // The text is object 1, reached through the array at index 0, which is the top.
        list.add(BinaryListBuilder::array({1}));
        list.add(text);
        QString error;
        // No format is asked for, and the error must name U+0000.
        EXPECT_FALSE(PropertyList::fromBytes(list.bytes(), nullptr, &error));
        EXPECT_TRUE(error.contains("a text holds U+0000")) << error.toStdString();
    }

    const QString nul = QString::fromUtf8("a\0b", 3);
    const QTemporaryDir folder;
    const QString path = folder.filePath("list.plist");
    for (const QVariant &value :
         {QVariant(QVariantMap {{"k", nul}}), QVariant(QVariantMap {{nul, true}}),
          QVariant(QVariantList {QVariantList {nul}})}) {
        for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
            QString error;
            // The text is tried as a value, as a key and inside a nested list, in both formats.
            EXPECT_TRUE(PropertyList::toBytes(value, format, &error).isEmpty());
            EXPECT_TRUE(error.contains("U+0000")) << error.toStdString();
            EXPECT_FALSE(PropertyList::write(path, value, format, &error));
            EXPECT_TRUE(error.contains("U+0000")) << error.toStdString();
            // A refused write leaves no file behind.
            EXPECT_FALSE(QFile::exists(path));
        }
    }
    QString error;
    // The keyed archiver refuses the same text.
    EXPECT_TRUE(KeyedArchiver::archivedData(QVariant(QVariantMap {{"k", nul}}), &error).isEmpty());
    EXPECT_TRUE(error.contains("U+0000")) << error.toStdString();
}

// Each row once crashed, hung or exhausted memory in the property-list library.
TEST(PropertyListTest, HostileListsAreRefusedBeforeTheLibrarySeesThem)
{
    // Object 0 holds object 1 and object 1 holds object 0, so following references never ends.
    BinaryListBuilder cycle;
    cycle.add(BinaryListBuilder::array({1}));
    cycle.add(BinaryListBuilder::array({0}));
    BinaryListBuilder outside;
    // A reference to object 7 sits in a list of only one object.
    outside.add(BinaryListBuilder::array({7}));
    QByteArray badOffset = arrayChain(1, 1);
    // arrayChain(1, 1) is 58 bytes, and its two-entry offset table starts 40 bytes before the end.
    // The last byte of the first entry becomes 0x7F, an offset of 127.
    badOffset[badOffset.size() - 32 - 8 + 3] = char(0x7F); // first object's offset past the end
    QByteArray cutOff = arrayChain(1, 1);
    // Byte 8 is the first object's marker, right after the header. Fourteen references would need
    // 56 bytes, while the objects take 10.
    cutOff[8] = char(0xAE); // an array of 14 references in an object area of a few bytes

    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } rows[] = {
        {"200,000 levels", arrayChain(200000, 1), "deeper"},
        {"fan-out", arrayChain(60, 2), "bounds"},
        {"ASCII key with NUL", dictionaryWithKey(BinaryListBuilder::ascii(QByteArray("a\0b", 3))),
         "U+0000"},
        {"UTF-16 key with NUL",
         dictionaryWithKey(BinaryListBuilder::utf16(QString::fromUtf8("a\0b", 3))), "U+0000"},
        {"key that is a number", dictionaryWithKey(QByteArray("\x10\x01", 2)), "not a text"},
        {"cycle", cycle.bytes(), "itself"},
        {"reference outside", outside.bytes(), "outside"},
        {"offset outside", badOffset, "outside"},
        {"cut off", cutOff, "cut off"},
        {"trailer only", QByteArray("bplist00") + QByteArray(32, '\0'), "trailer"},
    };
    for (const auto &row : rows) {
        QString error;
        // Each row must fail with the row's reason word in the error.
        EXPECT_FALSE(PropertyList::fromBytes(row.bytes, nullptr, &error)) << row.name;
        EXPECT_TRUE(error.contains(QLatin1String(row.reason)))
            << row.name << ": " << error.toStdString();
        // The keyed unarchiver must refuse the same bytes even though NSArray is an allowed class.
        EXPECT_FALSE(
            KeyedUnarchiver::unarchivedObject(row.bytes, {QStringLiteral("NSArray")}, &error)
                .isValid())
            << row.name;
    }

    // 300,000 nested XML arrays, an entity declaration and a character reference to U+0000 must
    // each fail to parse.
    const QByteArray deepXml = QByteArray("<plist>") + QByteArray("<array>").repeated(300000)
        + QByteArray("</array>").repeated(300000) + "</plist>";
    const QByteArray entity = "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict><key>&e;</key>"
                              "<true/></dict></plist>";
    for (const QByteArray &xml : {deepXml, entity,
                                  QByteArray("<plist><dict><key>&#0;</key><true/>"
                                             "</dict></plist>")})
        EXPECT_FALSE(PropertyList::fromBytes(xml)) << xml.left(60).constData();
}

TEST(PropertyListTest, WideListsStayWithinBoundedWork)
{
    // 300,000 references to one text are as many nodes, yet allowed: each is in the file.
    BinaryListBuilder wide;
    // One array holds 300,000 references to a single text.
    wide.add(BinaryListBuilder::array(QList<int>(300000, 1)));
    wide.add(BinaryListBuilder::ascii("x"));
    const std::optional<QVariant> list = PropertyList::fromBytes(wide.bytes());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->toList().size(), 300000);

    BinaryPropertyListLimits tight;
    tight.maxNodes = 10;
    QString error;
    // arrayChain(8, 2) reaches 255 arrays and 256 leaves, 511 nodes against the limit of 10.
    // arrayChain(8, 1) has 8 arrays and one leaf, 9 nodes within it.
    EXPECT_FALSE(BinaryPropertyListCheck::check(arrayChain(8, 2), &error, tight));
    EXPECT_TRUE(BinaryPropertyListCheck::check(arrayChain(8, 1), &error, tight))
        << error.toStdString();
}

TEST(PropertyListTest, KeyedArchivesThatShareCollectionsCannotMultiplyTheWork)
{
    // $objects: $null, 40 arrays each holding the next one twice, a text, the class entry: a
    // decode following every reference would visit 2^40 nodes.
    constexpr int levels = 40;
    BinaryListBuilder archive;
    // Index 0 is reserved for the root so that it is the top, and set() fills it once the other
    // indexes exist.
    archive.add(QByteArray()); // the root dictionary, set last
    const auto text
        = [&](const QByteArray &value) { return archive.add(BinaryListBuilder::ascii(value)); };
    // Each call appends a new object, so identical texts and UIDs are stored many times; only
    // their indexes matter.
    const auto uid = [&](int value) { return archive.add(BinaryListBuilder::uid(value)); };
    // In $objects, index 0 is "$null", 1 to 40 are the levels, 41 is "leaf" and 42 is the class
    // entry, hence levels + 2.
    const int classEntry = levels + 2;
    QList<int> objects {text("$null")};
    for (int i = 0; i < levels; ++i) {
        // Level i sits at $objects index i + 1 and names index i + 2 twice: the next level, or
        // "leaf" after level 39.
        const int elements = archive.add(BinaryListBuilder::array({uid(i + 2), uid(i + 2)}));
        objects.append(archive.add(BinaryListBuilder::dictionary(
            {text("$class"), text("NS.objects")}, {uid(classEntry), elements})));
    }
    objects.append(text("leaf"));
    objects.append(archive.add(BinaryListBuilder::dictionary(
        {text("$classname"), text("$classes")},
        {text("NSArray"), archive.add(BinaryListBuilder::array({}))})));
    // The root under $top names $objects index 1, the first level.
    const int top = archive.add(BinaryListBuilder::dictionary({text("root")}, {uid(1)}));
    archive.set(
        0,
        BinaryListBuilder::dictionary(
            {text("$archiver"), text("$objects"), text("$top")},
            {text("NSKeyedArchiver"), archive.add(BinaryListBuilder::array(objects)), top}));

    QString error;
    const KeyedClassSet allowed {QStringLiteral("NSArray"), QStringLiteral("NSString")};
    // The unarchiver must stop with an error about nodes rather than make 2^40 visits.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(archive.bytes(), allowed, &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String("nodes"))) << error.toStdString();
}

// Integers keep their value and their sign through a read and a rewrite in either form: those
// of 2^63 and above are unsigned, the negative ones signed.
TEST(PropertyListTest, IntegersKeepTheirValueWhenRewritten)
{
    const QList<QVariant> values {
        QVariant(qint64(-5)),
        QVariant(std::numeric_limits<qint64>::min()),
        QVariant(std::numeric_limits<qint64>::max()),
        QVariant(quint64(1) << 63),
        QVariant(std::numeric_limits<quint64>::max() - 4),
        QVariant(std::numeric_limits<quint64>::max()),
    };
    for (const QVariant &value : values) {
        for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
            SCOPED_TRACE(value.toString().toStdString()
                         + (format == PropertyList::Format::Xml ? " xml" : " binary"));
            const QVariantMap list {{QStringLiteral("n"), value}};
            QVariant current = list;
            // Read and written twice: the second write starts from what was read.
            for (int round = 0; round < 2; ++round) {
                const std::optional<QVariant> back
                    = PropertyList::fromBytes(PropertyList::toBytes(current, format));
                ASSERT_TRUE(back);
                current = *back;
            }
            const QVariant read = current.toMap().value(QStringLiteral("n"));
            // Only a LongLong below zero counts as negative; a ULongLong never does.
            const bool negative = value.typeId() == QMetaType::LongLong && value.toLongLong() < 0;
            EXPECT_EQ(read.toString(), value.toString());
            // The read value must be a ULongLong exactly when it is non-negative and above the
            // qint64 maximum, as 2^63 is.
            EXPECT_EQ(read.typeId() == QMetaType::ULongLong,
                      !negative
                          && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()));
        }
    }
}
