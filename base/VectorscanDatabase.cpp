/*
 * Compiles Vectorscan block-mode databases for the platform VectorscanPlatform picks, leaving out
 * expressions the library refuses, and turns databases into bytes and back for a cache. A loaded
 * database is kept only when its recorded version and mode match this library and the host can
 * allocate scratch for it. startKey and addToKey feed the cache key what a stored database depends
 * on. writeIds and readIds store the refused ids beside the database.
 */
#include "base/VectorscanDatabase.h"

#include "base/VectorscanPlatform.h"

#include <QList>

#include <algorithm>
#include <cstdlib>
#include <hs/hs.h>

void VectorscanDatabase::Deleter::operator()(hs_database *database) const
{
    hs_free_database(database);
}

// Each pass compiles what is left. For example, take ids 1, 1, 2 with the library failing at index
// 1: id 1 goes to refused, both id-1 expressions are erased, and the next pass compiles the id-2
// one alone. The result is null once everything has been refused.
VectorscanDatabase::Pointer VectorscanDatabase::compile(std::vector<Expression> expressions,
                                                        std::vector<int> &refused)
{
    while (!expressions.empty()) {
        std::vector<const char *> texts;
        std::vector<unsigned> flags;
        std::vector<unsigned> ids;
        for (const Expression &e : expressions) {
            // A QByteArray's constData is null-terminated, as hs_compile_multi needs. The pointers
            // stay valid because expressions is not changed until the call returns.
            texts.push_back(e.text.constData());
            flags.push_back(e.flags);
            ids.push_back(unsigned(e.id));
        }
        hs_database *database = nullptr;
        hs_compile_error *error = nullptr;
        if (hs_compile_multi(texts.data(), flags.data(), ids.data(), unsigned(texts.size()),
                             HS_MODE_BLOCK, VectorscanPlatform::compilePlatform(), &database,
                             &error)
            == HS_SUCCESS)
            return Pointer(database);
        // The library reports an index into the arrays passed, or a negative one when the failure
        // concerns the whole set.
        const int failed = error ? error->expression : -1;
        hs_free_compile_error(error);
        if (failed < 0 || size_t(failed) >= expressions.size())
            return nullptr; // not one expression's fault
        const int id = expressions[size_t(failed)].id;
        refused.push_back(id);
        std::erase_if(expressions, [id](const Expression &e) { return e.id == id; });
    }
    return nullptr;
}

QByteArray VectorscanDatabase::serialized(const hs_database *database)
{
    char *bytes = nullptr;
    size_t length = 0;
    if (!database || hs_serialize_database(database, &bytes, &length) != HS_SUCCESS)
        return {};
    QByteArray copy(bytes, qsizetype(length));
    std::free(bytes);
    return copy;
}

VectorscanDatabase::Pointer VectorscanDatabase::deserialized(const QByteArray &bytes)
{
    hs_database *database = nullptr;
    if (hs_deserialize_database(bytes.constData(), size_t(bytes.size()), &database) != HS_SUCCESS)
        return nullptr;
    // The database is owned from here, so every early return below frees it.
    Pointer result(database);
    char *info = nullptr;
    if (hs_database_info(database, &info) != HS_SUCCESS)
        return nullptr;
    const QByteArray described(info);
    std::free(info);
    // Only the first word of the library's version string is used. The database description must
    // start with it followed by a space.
    const QByteArray version = QByteArray(hs_version()).split(' ').value(0);
    if (!described.startsWith("Version: " + version + ' ') || !described.endsWith("Mode: BLOCK"))
        return nullptr;
    // A scratch space can be had only where the processor runs the database.
    hs_scratch *scratch = nullptr;
    const bool runs = hs_alloc_scratch(database, &scratch) == HS_SUCCESS;
    if (scratch)
        hs_free_scratch(scratch);
    return runs ? std::move(result) : nullptr;
}

void VectorscanDatabase::startKey(PatternDatabaseCache::KeyBuilder &key, const char *name)
{
    key.addText(name).addText(hs_version());
    const hs_platform_info_t *platform = VectorscanPlatform::compilePlatform();
    // This is the platform after AVX-512 is masked out, so the key changes with whatever the
    // databases are actually built for.
    key.addNumber(platform->tune).addNumber(platform->cpu_features);
    key.addNumber(platform->reserved1).addNumber(platform->reserved2);
}

void VectorscanDatabase::addToKey(PatternDatabaseCache::KeyBuilder &key,
                                  const std::vector<Expression> &expressions)
{
    // The count goes first, then each expression in order, so a reordered or shortened list gives
    // a different key.
    key.addNumber(expressions.size());
    for (const Expression &e : expressions)
        key.addText(e.text).addNumber(e.flags).addNumber(quint64(e.id));
}

void VectorscanDatabase::writeIds(QDataStream &stream, const std::vector<int> &ids)
{
    stream << quint32(ids.size());
    for (const int id : ids)
        stream << qint32(id);
}

std::optional<std::vector<int>>
VectorscanDatabase::readIds(QDataStream &stream, const std::vector<Expression> &expressions)
{
    quint32 count = 0;
    stream >> count;
    // Each refused id removes at least one expression, so more ids than expressions cannot have
    // been written. The check also bounds the loop on damaged bytes.
    if (count > expressions.size())
        return std::nullopt;
    std::vector<int> ids;
    for (quint32 i = 0; i < count; ++i) {
        qint32 id = -1;
        stream >> id;
        if (std::none_of(expressions.cbegin(), expressions.cend(),
                         [id](const Expression &e) { return e.id == id; }))
            return std::nullopt;
        ids.push_back(id);
    }
    return ids;
}
