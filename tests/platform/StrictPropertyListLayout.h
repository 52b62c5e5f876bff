#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <string>

// The trailer of a binary property list, as its last 32 bytes give it.
struct PropertyListTrailer
{
    int offsetWidth = 0;
    int referenceWidth = 0;
    quint64 objectCount = 0;
    quint64 tableOffset = 0;
};

inline PropertyListTrailer trailerOf(const QByteArray &bytes)
{
    const char *trailer = bytes.constData() + bytes.size() - 32;
    return {quint8(trailer[6]), quint8(trailer[7]), qFromBigEndian<quint64>(trailer + 8),
            qFromBigEndian<quint64>(trailer + 24)};
}

// What a strict reader asks of the layout: the file ends with the trailer right after the offset
// table, references can number every object and offsets can reach the table itself.
inline void expectStrictLayout(const QByteArray &bytes)
{
    ASSERT_GE(bytes.size(), 8 + 32);
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    EXPECT_EQ(bytes.mid(bytes.size() - 32, 5), QByteArray(5, '\0'));
    const PropertyListTrailer trailer = trailerOf(bytes);
    ASSERT_GE(trailer.offsetWidth, 1);
    ASSERT_GE(trailer.referenceWidth, 1);
    EXPECT_EQ(trailer.tableOffset + trailer.objectCount * quint64(trailer.offsetWidth) + 32,
              quint64(bytes.size()));
    if (trailer.referenceWidth < 8) {
        EXPECT_LT(trailer.objectCount, quint64(1) << (8 * trailer.referenceWidth));
    }
    if (trailer.offsetWidth < 8) {
        EXPECT_LT(trailer.tableOffset, quint64(1) << (8 * trailer.offsetWidth));
    }
}

// The seconds libplist holds for a date node, read from its own writer's bytes (its getter
// drops the sign of fractions).
inline double heldDateSeconds(plist_t date)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(date, &bytes, &length);
    double seconds = 0;
    if (bytes && length >= 17) {
        const quint64 bits = qFromBigEndian<quint64>(bytes + 9);
        std::memcpy(&seconds, &bits, sizeof seconds);
    } else {
        ADD_FAILURE() << "libplist cannot write the date";
    }
    std::free(bytes);
    return seconds;
}

// A string node's bytes, by length.
inline std::string stringBytes(plist_t node)
{
    uint64_t length = 0;
    const char *text = node ? plist_get_string_ptr(node, &length) : nullptr;
    return text ? std::string(text, length) : std::string();
}
