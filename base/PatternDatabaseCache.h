#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <optional>

// Compiled pattern databases kept between runs in one file of the product's cache folder, so a
// rule set compiles once and the scans after it load the result. The file is trusted like the
// program itself, so it must be beyond other users' reach: its folder belongs to the running
// user (mode 0700), nothing is reached through a link, the file must be a regular file of that
// user that no one else may write, within a size bound, and its header holds the key it was
// made for and a SHA-256 of its contents. A file that fails any check is logged once and
// treated as absent; the next store replaces it.
class PatternDatabaseCache
{
public:
    // Contents larger than this are neither stored nor read.
    static constexpr qint64 maximumContentsSize = 128 * 1024 * 1024;
    // Keys are SHA-256 digests of everything the contents depend on.
    static constexpr qsizetype keySize = 32;

    // A key: a SHA-256 over texts and numbers, each text preceded by its length, so that no two
    // different sequences hash alike.
    class KeyBuilder
    {
    public:
        KeyBuilder &addText(QByteArrayView text);
        KeyBuilder &addNumber(quint64 number);
        QByteArray key() const { return m_hash.result(); }

    private:
        QCryptographicHash m_hash {QCryptographicHash::Sha256};
    };

    // The file `name` of `folder` (empty: FolderPaths::cacheFolder(), looked up on each use).
    explicit PatternDatabaseCache(QString name, QString folder = QString());

    // The contents stored for the key; nothing when there is no file, it was made for another
    // key, or it cannot be trusted.
    std::optional<QByteArray> load(const QByteArray &key) const;
    // Replaces the file with these contents for the key (a new file is written and renamed
    // into place, so a reader sees the old file or the new one); false, logged, on failure.
    bool store(const QByteArray &key, const QByteArray &contents) const;

    QString path() const;

    // What an earlier run stored for the key, decoded, when `decode` takes it; else compiled now
    // and stored for the next run (unless `encode` gives nothing). `subject` and `noun` name it
    // in the log: "<subject>: compiled <noun> loaded from ...".
    template<typename Compiled, typename Decode, typename Compile, typename Encode>
    Compiled obtain(const QByteArray &key, const char *subject, const char *noun, Decode decode,
                    Compile compile, Encode encode) const
    {
        if (std::optional<Compiled> loaded = loadDecoded<Compiled>(key, subject, noun, decode))
            return std::move(*loaded);
        Compiled compiled = compile();
        const QByteArray contents = encode(compiled);
        if (!contents.isEmpty())
            store(key, contents);
        return compiled;
    }

    // What an earlier run stored for the key, decoded, when `decode` takes it (logged either way).
    template<typename Compiled, typename Decode>
    std::optional<Compiled> loadDecoded(const QByteArray &key, const char *subject,
                                        const char *noun, Decode decode) const
    {
        const std::optional<QByteArray> stored = load(key);
        if (!stored)
            return std::nullopt;
        std::optional<Compiled> loaded = decode(*stored);
        if (loaded)
            logLoaded(subject, noun);
        else
            logUndecodable(subject, noun);
        return loaded;
    }

private:
    void logLoaded(const char *subject, const char *noun) const;
    void logUndecodable(const char *subject, const char *noun) const;
    QString folder() const;
    void removeStaleTemporaryFiles(int folder) const;

    QString m_name;
    QString m_folder;
};
