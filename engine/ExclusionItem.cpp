/*
 * Holds one excluded path and moves it between a dictionary and the keyed archive, both under
 * "filePath".
 */
#include "engine/ExclusionItem.h"

#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {
const QString filePathKey = QStringLiteral("filePath");
// Registration runs when this file's namespace-scope values are initialized; initWithCoder
// references the flag.
const bool registered = KeyedArchiveClassRegistry::registerClass<ExclusionItem>(
    ExclusionItem::staticClassName(), QStringLiteral("NSObject"));
} // namespace

ExclusionItem ExclusionItem::fromDictionary(const QVariantMap &dictionary)
{
    return ExclusionItem(dictionary.value(filePathKey).toString());
}

QVariantMap ExclusionItem::dictionary() const
{
    QVariantMap result;
    if (!m_filePath.isNull())
        result.insert(filePathKey, m_filePath);
    return result;
}

void ExclusionItem::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(filePathKey, m_filePath);
}

bool ExclusionItem::initWithCoder(KeyedUnarchiver &coder)
{
    Q_UNUSED(registered)
    m_filePath = coder.decodeString(filePathKey);
    // A failure anywhere in the coder fails the whole object.
    return !coder.hasFailed();
}
