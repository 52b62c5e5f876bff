/*
 * Test doubles for the rules source and for the manifest answers the update service reads.
 * FakeRules reports a fixed version and whether a rule document exists, and counts loadSignatures
 * calls so tests can see reloads. manifestOffering builds the nested manifest map with one package
 * and one offered version, and jsonBytes turns any such map into compact JSON for the fake server.
 */
#pragma once

#include "webservices/RulesVersionSource.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QVariantMap>

// Loaded rules as the scanner would report them.
class FakeRules : public RulesVersionSource
{
public:
    explicit FakeRules(const QString &version = {}, bool document = true)
        : version(version)
        , document(document)
    {
    }
    void loadSignatures() override { ++loads; }
    bool hasRuleDocument() const override { return document; }
    QString signatureVersion() const override { return version; }

    QString version;
    bool document = true;
    // Raised once for each loadSignatures call; never reset.
    int loads = 0;
};

// A manifest answer offering one package.
inline QVariantMap manifestOffering(const QString &semver, const QString &url,
                                    const QString &name = QStringLiteral("vosk.database.web"))
{
    // The offered address sits under file_hash, next to a fixed original_filename.
    const QVariantMap offered {
        {"semver", semver}, {"file_hash", QVariantMap {{"url", url}, {"original_filename", "x"}}}};
    return {{"manifest",
             QVariantMap {{"packages",
                           QVariantList {QVariantMap {
                               {"name", name},
                               {"available_packages", QVariantList {offered}},
                           }}}}}};
}

inline QByteArray jsonBytes(const QVariant &value)
{
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}
