#include "engine/ExclusionItem.h"

namespace {
const QString filePathKey = QStringLiteral("filePath");
}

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

void ExclusionItem::encodeWithCoder(KeyedCoder &coder) const
{
    coder.encodeString(filePathKey, m_filePath);
}

void ExclusionItem::initWithCoder(const KeyedCoder &coder)
{
    m_filePath = coder.decodeString(filePathKey);
}
