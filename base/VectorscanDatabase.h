#pragma once

#include "base/PatternDatabaseCache.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>

#include <memory>
#include <optional>
#include <vector>

struct hs_database;

// Vectorscan block-mode databases as the scan compiles, stores and loads them, built for the
// processor features VectorscanPlatform chooses.
class VectorscanDatabase
{
public:
    struct Deleter
    {
        void operator()(hs_database *database) const;
    };
    using Pointer = std::unique_ptr<hs_database, Deleter>;

    struct Expression
    {
        QByteArray text;
        unsigned flags;
        int id; // several expressions may share one
    };

    // Compiles the expressions. When the library refuses one, every expression under its id is
    // left out (the id is added to `refused`) and the rest compiled again; no database when
    // the fault is no one expression's, or nothing is left.
    static Pointer compile(std::vector<Expression> expressions, std::vector<int> &refused);

    static QByteArray serialized(const hs_database *database);
    // The database the bytes hold when this library version made it for block scans and this
    // processor runs it; else none.
    static Pointer deserialized(const QByteArray &bytes);

    // Starts a cache key with what every stored database depends on besides its expressions:
    // `name` (changed whenever what is stored changes), the library and the platform.
    static void startKey(PatternDatabaseCache::KeyBuilder &key, const char *name);
    static void addToKey(PatternDatabaseCache::KeyBuilder &key,
                         const std::vector<Expression> &expressions);

    // Ids written with writeIds() and read back; nothing when the stream holds more ids than
    // there are expressions, or an id none of them has.
    static void writeIds(QDataStream &stream, const std::vector<int> &ids);
    static std::optional<std::vector<int>> readIds(QDataStream &stream,
                                                   const std::vector<Expression> &expressions);
};
