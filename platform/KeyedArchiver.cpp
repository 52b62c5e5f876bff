/*
 * Builds an NSKeyedArchiver-style archive: a flat "$objects" array whose slot 0 is "$null", with
 * every value, object and class description referred to by its index as a UID. archivedData
 * encodes the root through valueUid or objectUid, which recurse; objects write their fields
 * through the encode methods into m_current during encodeWithCoder. Maps of strings, classes and
 * objects make repeats share one slot and end cycles at a slot already taken. Only the first error
 * is kept, and it makes finish return empty data instead of writing.
 */
#include "platform/KeyedArchiver.h"

#include "platform/BinaryPropertyListWriter.h"
#include "platform/KeyedArchiveClassRegistry.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QUrl>

#include <cstdlib>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcClassRegistry)

namespace {
// Seconds between the Unix epoch and the reference date of archived dates (2001-01-01 UTC).
constexpr double ReferenceDateOffset = 978307200.0;

plist_t uidNode(quint64 uid)
{
    return plist_new_uid(uid);
}

QByteArray latin1Key(const QString &key)
{
    // Keys are handed to libplist as UTF-8 C strings.
    return key.toUtf8();
}
} // namespace

KeyedArchiver::KeyedArchiver()
    : m_objects(plist_new_array())
{
    // Slot 0 makes UID 0 mean nil everywhere below: null strings, null objects and failed lookups
    // all point at "$null".
    plist_array_append_item(m_objects, plist_new_string("$null"));
}

KeyedArchiver::~KeyedArchiver()
{
    plist_free(m_objects);
}

QByteArray KeyedArchiver::archivedData(const QVariant &root, QString *error)
{
    KeyedArchiver archiver;
    const quint64 rootUid = archiver.valueUid(root);
    return archiver.finish(rootUid, error);
}

QByteArray KeyedArchiver::archivedData(const ArchivedObjectPtr &root, QString *error)
{
    KeyedArchiver archiver;
    const quint64 rootUid = archiver.objectUid(root);
    return archiver.finish(rootUid, error);
}

QByteArray KeyedArchiver::finish(quint64 rootUid, QString *error)
{
    // With an error recorded, nothing is built, and m_objects stays for the destructor to free.
    if (!m_error.isEmpty()) {
        qCWarning(lcClassRegistry) << "keyed archive not written:" << m_error;
        if (error)
            *error = m_error;
        return {};
    }
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", uidNode(rootUid));
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive, "$top", top);
    // The objects array now belongs to the archive and is freed with it; a fresh empty array is
    // made afterwards so the destructor's plist_free still has an array to free.
    plist_dict_set_item(archive, "$objects", m_objects);
    m_objects = nullptr;

    // Written in time linear in its objects, however many findings it holds.
    QString failure;
    const QByteArray data = BinaryPropertyListWriter::write(archive, &failure);
    plist_free(archive);
    m_objects = plist_new_array();
    if (data.isEmpty()) {
        if (error)
            *error = QStringLiteral("the property list writer failed: %1").arg(failure);
        return {};
    }
    if (error)
        error->clear();
    return data;
}

// Later errors are dropped, so the message reported is the first one.
void KeyedArchiver::failWithError(const QString &error)
{
    if (m_error.isEmpty())
        m_error = error;
}

quint64 KeyedArchiver::appendObject(plist_t node)
{
    plist_array_append_item(m_objects, node);
    // The new slot's index: with only "$null" present, the first append returns 1.
    return plist_array_get_size(m_objects) - 1;
}

quint64 KeyedArchiver::stringUid(const QString &text)
{
    // A null text is nil (UID 0), while an empty but non-null text gets a string slot of its own.
    if (text.isNull())
        return 0;
    if (const auto it = m_stringUids.constFind(text); it != m_stringUids.constEnd())
        return *it;
    // A C string for libplist: a text holding U+0000 would be archived shortened.
    if (text.contains(QChar(0)))
        failWithError(QStringLiteral("a text holds U+0000, which an archive cannot keep"));
    const quint64 uid = appendObject(plist_new_string(text.toUtf8().constData()));
    m_stringUids.insert(text, uid);
    return uid;
}

quint64 KeyedArchiver::classUid(const QString &name)
{
    if (const auto it = m_classUids.constFind(name); it != m_classUids.constEnd())
        return *it;
    // "$classes" lists the whole chain from the registry, never from the object, e.g.
    // [NSMutableArray, NSArray, NSObject]; an unregistered class records an error and UID 0.
    const QStringList chain = KeyedArchiveClassRegistry::hierarchy(name);
    if (chain.isEmpty()) {
        failWithError(QStringLiteral("class %1 is not registered for archiving").arg(name));
        return 0;
    }
    plist_t classes = plist_new_array();
    for (const QString &cls : chain)
        plist_array_append_item(classes, plist_new_string(cls.toUtf8().constData()));
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "$classname", plist_new_string(name.toUtf8().constData()));
    plist_dict_set_item(entry, "$classes", classes);
    const quint64 uid = appendObject(entry);
    m_classUids.insert(name, uid);
    return uid;
}

quint64 KeyedArchiver::objectUid(const ArchivedObjectPtr &object)
{
    if (!object)
        return 0;
    if (const auto it = m_objectUids.constFind(object.get()); it != m_objectUids.constEnd())
        return *it;
    // MaxDepth bounds the nesting of encodeWithCoder calls, so an endless chain of distinct
    // objects stops with an error instead of exhausting the stack.
    if (m_depth >= MaxDepth) {
        failWithError(QStringLiteral("objects nest deeper than %1 levels").arg(MaxDepth));
        return 0;
    }
    // The slot is taken first so that references back to this object find its number.
    plist_t dict = plist_new_dict();
    const quint64 uid = appendObject(dict);
    m_objectUids.insert(object.get(), uid);
    // The class description is appended after the object's own slot, so it takes a higher number
    // than the object.
    plist_dict_set_item(dict, "$class", uidNode(classUid(object->archiveClassName())));

    // m_current is saved and restored around encodeWithCoder so nested objects write into their
    // own dictionaries and the outer one resumes afterwards.
    plist_t outer = m_current;
    m_current = dict;
    ++m_depth;
    object->encodeWithCoder(*this);
    --m_depth;
    m_current = outer;
    return uid;
}

quint64 KeyedArchiver::valueUid(const QVariant &value)
{
    // Invalid and null variants alike become nil.
    if (!value.isValid() || value.isNull())
        return 0;
    // Objects are sent to objectUid before the depth check here, since that function keeps the
    // same limit itself.
    if (value.metaType() == QMetaType::fromType<ArchivedObjectPtr>())
        return objectUid(value.value<ArchivedObjectPtr>());
    if (m_depth >= MaxDepth) {
        failWithError(QStringLiteral("values nest deeper than %1 levels").arg(MaxDepth));
        return 0;
    }

    switch (value.typeId()) {
    case QMetaType::QString:
        return stringUid(value.toString());
    case QMetaType::Bool:
        return appendObject(plist_new_bool(value.toBool()));
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
        // Signed types are stored as their 64-bit pattern, so -1 becomes 0xFFFFFFFFFFFFFFFF. A
        // ULongLong above qint64's maximum is refused instead, as not fitting a signed 64-bit
        // number.
        return appendObject(plist_new_uint(uint64_t(value.toLongLong())));
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) {
            failWithError(QStringLiteral("integer %1 does not fit a signed 64-bit number")
                              .arg(value.toULongLong()));
            return 0;
        }
        return appendObject(plist_new_uint(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return appendObject(plist_new_real(value.toDouble()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return appendObject(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    default:
        break;
    }

    // A container's slot is taken before its children, so the children get higher numbers; its
    // $class is set after them, so the class description comes later still.
    plist_t dict = plist_new_dict();
    const quint64 uid = appendObject(dict);
    plist_t outer = m_current;
    m_current = dict;
    ++m_depth;
    switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t items = plist_new_array();
        // A QStringList converts to a list of strings, each deduplicated through stringUid; both
        // kinds are archived as NSMutableArray.
        for (const QVariant &item : value.toList())
            plist_array_append_item(items, uidNode(valueUid(item)));
        plist_dict_set_item(dict, "NS.objects", items);
        plist_dict_set_item(dict, "$class", uidNode(classUid(QStringLiteral("NSMutableArray"))));
        break;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        plist_t keys = plist_new_array();
        plist_t objects = plist_new_array();
        // QVariantMap iterates in key order, and each key is archived as a string slot paired by
        // position with its value.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            plist_array_append_item(keys, uidNode(stringUid(it.key())));
            plist_array_append_item(objects, uidNode(valueUid(it.value())));
        }
        plist_dict_set_item(dict, "NS.keys", keys);
        plist_dict_set_item(dict, "NS.objects", objects);
        plist_dict_set_item(dict, "$class",
                            uidNode(classUid(QStringLiteral("NSMutableDictionary"))));
        break;
    }
    case QMetaType::QDateTime: {
        // Milliseconds become fractional seconds counted from 2001-01-01 UTC: that instant is
        // 978307200 s after the epoch, so it is stored as NS.time 0.0.
        const double seconds = double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0;
        plist_dict_set_item(dict, "NS.time", plist_new_real(seconds - ReferenceDateOffset));
        plist_dict_set_item(dict, "$class", uidNode(classUid(QStringLiteral("NSDate"))));
        break;
    }
    case QMetaType::QUrl:
        // NS.base is nil, so the full encoded address is carried in NS.relative.
        plist_dict_set_item(dict, "NS.base", uidNode(0));
        plist_dict_set_item(dict, "NS.relative",
                            uidNode(stringUid(value.toUrl().toString(QUrl::FullyEncoded))));
        plist_dict_set_item(dict, "$class", uidNode(classUid(QStringLiteral("NSURL"))));
        break;
    default:
        // The dictionary slot stays empty, but the recorded error means no archive is written.
        failWithError(QStringLiteral("a value of type %1 cannot be archived")
                          .arg(QString::fromLatin1(value.metaType().name())));
        break;
    }
    --m_depth;
    m_current = outer;
    return uid;
}

void KeyedArchiver::setCurrent(const QString &key, plist_t node)
{
    // Outside an encodeWithCoder call there is no dictionary to attach to, so the node is freed
    // here to avoid leaking it.
    if (!m_current) {
        plist_free(node);
        failWithError(QStringLiteral("%1 encoded outside encodeWithCoder").arg(key));
        return;
    }
    // Keys starting with "$" belong to the archive's own fields, such as $class, and could
    // overwrite them.
    if (key.startsWith(QLatin1Char('$'))) {
        plist_free(node);
        failWithError(QStringLiteral("key %1 is reserved").arg(key));
        return;
    }
    plist_dict_set_item(m_current, latin1Key(key).constData(), node);
}

void KeyedArchiver::encodeObject(const QString &key, const QVariant &value)
{
    const quint64 uid = valueUid(value);
    setCurrent(key, uidNode(uid));
}

void KeyedArchiver::encodeObject(const QString &key, const ArchivedObjectPtr &object)
{
    const quint64 uid = objectUid(object);
    setCurrent(key, uidNode(uid));
}

void KeyedArchiver::encodeString(const QString &key, const QString &text)
{
    const quint64 uid = stringUid(text);
    setCurrent(key, uidNode(uid));
}

void KeyedArchiver::encodeBool(const QString &key, bool value)
{
    setCurrent(key, plist_new_bool(value));
}

void KeyedArchiver::encodeInt32(const QString &key, qint32 value)
{
    // The value is sign-extended through qint64 before being stored as a bit pattern, so -5
    // becomes 0xFFFFFFFFFFFFFFFB.
    setCurrent(key, plist_new_uint(uint64_t(qint64(value))));
}

void KeyedArchiver::encodeInt64(const QString &key, qint64 value)
{
    setCurrent(key, plist_new_uint(uint64_t(value)));
}

void KeyedArchiver::encodeDouble(const QString &key, double value)
{
    setCurrent(key, plist_new_real(value));
}
