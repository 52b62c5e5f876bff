/*
 * Decodes a binary keyed archive into QVariants and registered objects of ours, refusing anything
 * outside the allowed classes or the limits. unarchivedObject checks size and header, parses the
 * list, flattens "$objects" into an indexed list and runs a KeyedUnarchiver from the "root"
 * reference. decodeUid guards each visit (nil, range, node budget, depth) and passes the node to
 * decodeNode. decodeNode checks its class and, for dictionaries, lets decodeClassed pick a
 * collection, date, URL, wrapped text or data, or a factory. A factory reads its fields back
 * through the decode methods, which look them up in m_current; the first failure sticks and
 * empties every later result.
 */
#include "platform/KeyedUnarchiver.h"

#include "platform/BinaryPropertyListCheck.h"
#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/Utf8Text.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcClassRegistry)

namespace {
// Seconds added to an archived NS.time before scaling to milliseconds, so the result counts from
// the epoch that QDateTime::fromMSecsSinceEpoch uses.
constexpr double ReferenceDateOffset = 978307200.0;

// Lets a unique_ptr free a parsed tree; every plist_t taken from that tree is valid only while the
// holder lives.
struct PlistDeleter
{
    void operator()(void *node) const { plist_free(plist_t(node)); }
};
using PlistHolder = std::unique_ptr<void, PlistDeleter>;

// By length: libplist's copying getter asserts on a text holding U+0000. A leading U+FEFF is
// part of the text.
QString stringValue(plist_t node)
{
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    // A null text pointer gives a null QString rather than an empty one.
    return text ? Utf8Text::decode(QByteArrayView(text, qsizetype(length))) : QString();
}

std::optional<quint64> uidValue(plist_t node)
{
    // A missing key (null node) and a node of any other type both give nullopt, so callers treat
    // absent and wrong-typed references alike.
    if (!node || plist_get_node_type(node) != PLIST_UID)
        return std::nullopt;
    uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

bool isArray(plist_t node)
{
    return node && plist_get_node_type(node) == PLIST_ARRAY;
}

// By iterator: libplist finds a parsed array's n-th item by walking the list.
QList<plist_t> arrayItems(plist_t array)
{
    // The item pointers are collected once so that later lookups such as m_objects[uid] are
    // direct.
    QList<plist_t> items;
    items.reserve(plist_array_get_size(array));
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, iter, &item);
        if (!item)
            break;
        items.append(item);
    }
    std::free(iter);
    return items;
}

qsizetype countUids(plist_t array)
{
    // Only UID elements count; inline values in an array add nothing.
    qsizetype count = 0;
    for (plist_t item : arrayItems(array))
        count += uidValue(item) ? 1 : 0;
    return count;
}

// The references the objects hold: fields and collection elements. Without shared collections a
// decode follows each at most once, so this bounds its work whatever the archive's shape.
qsizetype countReferences(const QList<plist_t> &objects)
{
    // Example: an array object with three element UIDs plus its "$class" UID adds 4; a class entry
    // holding a "$classname" string and an array of strings adds 0.
    qsizetype count = 0;
    for (plist_t object : objects) {
        if (plist_get_node_type(object) != PLIST_DICT)
            continue;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(object, &iter);
        for (;;) {
            plist_t value = nullptr;
            plist_dict_next_item(object, iter, nullptr, &value);
            if (!value)
                break;
            count += uidValue(value) ? 1 : isArray(value) ? countUids(value) : 0;
        }
        std::free(iter);
    }
    return count;
}
} // namespace

KeyedUnarchiver::KeyedUnarchiver(QList<plist_t> objects, const Limits &limits)
    : m_objects(std::move(objects))
    , m_limits(limits)
{
}

QVariant KeyedUnarchiver::unarchivedObject(const QByteArray &data, const KeyedClassSet &allowed,
                                           QString *error, const Limits &limits)
{
    // A caller that takes the reason logs it as its own refusal (the helper limits those per
    // caller); otherwise it is logged here.
    auto fail = [&](const QString &reason) {
        // The reason goes either to the caller or to the log, never both, and every refusal
        // returns an invalid QVariant.
        if (error)
            *error = reason;
        else
            qCWarning(lcClassRegistry) << "keyed archive refused:" << reason;
        return QVariant();
    };
    // The size check runs before parsing, so an oversized input is refused without building a
    // tree.
    if (data.size() > limits.maxBytes)
        return fail(QStringLiteral("the archive is larger than %1 bytes").arg(limits.maxBytes));
    if (!data.startsWith("bplist00"))
        return fail(QStringLiteral("not a binary property list"));

    QString listError;
    // The holder frees the whole tree on every return; objectList and the unarchiver below only
    // borrow pointers into it, so neither may outlive this call.
    const PlistHolder root(BinaryPropertyListCheck::parse(data, &listError));
    plist_t rawRoot = root.get();
    if (!rawRoot)
        return fail(QStringLiteral("the property list cannot be read: ") + listError);
    if (plist_get_node_type(rawRoot) != PLIST_DICT)
        return fail(QStringLiteral("the property list cannot be read"));

    plist_t archiver = plist_dict_get_item(rawRoot, "$archiver");
    plist_t objects = plist_dict_get_item(rawRoot, "$objects");
    plist_t top = plist_dict_get_item(rawRoot, "$top");
    // All three top-level entries must exist with the expected node types, and the archiver name
    // must match exactly.
    if (!archiver || plist_get_node_type(archiver) != PLIST_STRING
        || stringValue(archiver) != QLatin1String("NSKeyedArchiver") || !isArray(objects) || !top
        || plist_get_node_type(top) != PLIST_DICT)
        return fail(QStringLiteral("not a keyed archive"));
    // A root that is not a UID is refused, but UID 0 passes and decodes to nil.
    const std::optional<quint64> rootUid = uidValue(plist_dict_get_item(top, "root"));
    if (!rootUid)
        return fail(QStringLiteral("the keyed archive has no root object"));

    // Shared collections could otherwise multiply the work: a decode follows each reference
    // about once (a field may be read twice), so more visits than that mean a hostile archive.
    QList<plist_t> objectList = arrayItems(objects);
    Limits bounded = limits;
    // Example: a root array of three strings holds 4 references (three elements and its "$class"),
    // so at most 2*4+16 = 24 visits are allowed, while the decode makes 4.
    bounded.maxNodes = std::min(limits.maxNodes, 2 * countReferences(objectList) + 16);
    KeyedUnarchiver unarchiver(std::move(objectList), bounded);
    const QVariant value = unarchiver.decodeUid(*rootUid, allowed);
    // A failure discards any partial value; the unarchiver's first error becomes the reason.
    if (unarchiver.hasFailed())
        return fail(unarchiver.error());
    // Clearing on success lets callers tell a nil root (invalid value, empty error) from a
    // refusal.
    if (error)
        error->clear();
    return value;
}

void KeyedUnarchiver::failWithError(const QString &error)
{
    // Only the first error is kept, so the reported reason is the one that stopped the decode, and
    // hasFailed stays true from then on.
    if (m_error.isEmpty())
        m_error = error;
}

bool KeyedUnarchiver::checkKind(const QString &className, const KeyedClassSet &allowed)
{
    // Every value, plain strings and numbers included, is matched against the allowed set through
    // the registry; a refusal fails the whole decode.
    if (KeyedArchiveClassRegistry::isKindOf(className, allowed))
        return true;
    failWithError(QStringLiteral("class %1 is not allowed here").arg(className));
    return false;
}

QVariant KeyedUnarchiver::decodeUid(quint64 uid, const KeyedClassSet &allowed)
{
    // UID 0 is nil: it gives an invalid QVariant without failing and costs no node visit.
    if (hasFailed() || uid == 0)
        return {};
    if (uid >= quint64(m_objects.size())) {
        failWithError(QStringLiteral("reference %1 points outside the archive").arg(uid));
        return {};
    }
    // The count includes revisits of objects already decoded, so a shared object costs one visit
    // per reference.
    if (++m_nodes > m_limits.maxNodes) {
        failWithError(
            QStringLiteral("the archive holds more than %1 nodes").arg(m_limits.maxNodes));
        return {};
    }
    if (m_depth >= m_limits.maxDepth) {
        failWithError(
            QStringLiteral("the archive nests deeper than %1 levels").arg(m_limits.maxDepth));
        return {};
    }
    // The depth rises only around decodeNode, so it measures the current chain of references, and
    // siblings reuse the same level.
    ++m_depth;
    const QVariant value = decodeNode(uid, m_objects[qsizetype(uid)], allowed);
    --m_depth;
    // Any failure below turns this result into an invalid QVariant, even when a value was
    // produced.
    return hasFailed() ? QVariant() : value;
}

QVariant KeyedUnarchiver::decodeNode(quint64 uid, plist_t node, const KeyedClassSet &allowed)
{
    // Plain nodes are checked under the class keyed archives give them: strings as NSString,
    // booleans, integers and reals as NSNumber, data as NSData.
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        if (!checkKind(QStringLiteral("NSString"), allowed))
            return {};
        return stringValue(node);
    case PLIST_BOOLEAN: {
        if (!checkKind(QStringLiteral("NSNumber"), allowed))
            return {};
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        if (!checkKind(QStringLiteral("NSNumber"), allowed))
            return {};
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qint64(value);
    }
    case PLIST_REAL: {
        if (!checkKind(QStringLiteral("NSNumber"), allowed))
            return {};
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_DATA: {
        if (!checkKind(QStringLiteral("NSData"), allowed))
            return {};
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // The bytes are copied into the QByteArray and the libplist buffer freed, so the value
        // does not depend on the tree.
        const QByteArray data(bytes, qsizetype(length));
        std::free(bytes);
        return data;
    }
    case PLIST_DICT: {
        const QString className = classNameOf(node);
        // classNameOf may fail and return an empty name; testing hasFailed first keeps the class
        // check from running on it.
        if (hasFailed() || !checkKind(className, allowed))
            return {};
        return decodeClassed(uid, node, className, allowed);
    }
    default:
        // PLIST_DATE, PLIST_UID and every other node type fail here; dates are read only from
        // classed dictionaries with NS.time.
        failWithError(QStringLiteral("object %1 has a type keyed archives do not use").arg(uid));
        return {};
    }
}

QString KeyedUnarchiver::classNameOf(plist_t dict)
{
    const std::optional<quint64> classUid = uidValue(plist_dict_get_item(dict, "$class"));
    // The class entry is reached by index without decodeUid, so it costs no node visit and is not
    // itself checked against the allowed set; the name it yields is, by the caller.
    if (!classUid || *classUid == 0 || *classUid >= quint64(m_objects.size())) {
        failWithError(QStringLiteral("an object has no valid class reference"));
        return {};
    }
    plist_t entry = m_objects[qsizetype(*classUid)];
    plist_t name = entry && plist_get_node_type(entry) == PLIST_DICT
        ? plist_dict_get_item(entry, "$classname")
        : nullptr;
    if (!name || plist_get_node_type(name) != PLIST_STRING) {
        failWithError(QStringLiteral("an object's class entry is malformed"));
        return {};
    }
    const QString className = stringValue(name);
    // Unregistered names fail here, so checkKind and the hierarchy lookup only ever see registered
    // classes.
    if (!KeyedArchiveClassRegistry::isRegistered(className)) {
        failWithError(QStringLiteral("class %1 is unknown").arg(className));
        return {};
    }
    return className;
}

QVariantList KeyedUnarchiver::decodeUidArray(plist_t array, const KeyedClassSet &allowed)
{
    QVariantList values;
    if (!isArray(array)) {
        failWithError(QStringLiteral("a collection has no element list"));
        return values;
    }
    const QList<plist_t> items = arrayItems(array);
    values.reserve(items.size());
    // Nil elements (UID 0) stay in the list as invalid QVariants; the loop stops at the first
    // failure, leaving a partial list that callers drop by testing hasFailed.
    for (qsizetype i = 0; i < items.size() && !hasFailed(); ++i) {
        const std::optional<quint64> uid = uidValue(items[i]);
        if (!uid) {
            failWithError(QStringLiteral("a collection element is not a reference"));
            break;
        }
        values.append(decodeUid(*uid, allowed));
    }
    return values;
}

QVariant KeyedUnarchiver::decodeClassed(quint64 uid, plist_t dict, const QString &className,
                                        const KeyedClassSet &allowed)
{
    // The kinds are tested in this order, so a class whose hierarchy holds several of them is
    // decoded as the first match.
    const QStringList kinds = KeyedArchiveClassRegistry::hierarchy(className);
    if (kinds.contains(QLatin1String("NSArray")))
        return decodeUidArray(plist_dict_get_item(dict, "NS.objects"), allowed);
    if (kinds.contains(QLatin1String("NSDictionary"))) {
        // Keys are decoded under the same allowed set as the values, so that set must admit a text
        // class for any non-empty map to decode.
        const QVariantList keys = decodeUidArray(plist_dict_get_item(dict, "NS.keys"), allowed);
        const QVariantList values
            = decodeUidArray(plist_dict_get_item(dict, "NS.objects"), allowed);
        if (hasFailed())
            return {};
        if (keys.size() != values.size()) {
            failWithError(QStringLiteral("a dictionary has %1 keys for %2 values")
                              .arg(keys.size())
                              .arg(values.size()));
            return {};
        }
        QVariantMap map;
        // QVariantMap::insert replaces an existing key, so duplicate keys keep the last value:
        // keys ["a","a"] with values [1,2] give {"a": 2}.
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i].typeId() != QMetaType::QString) {
                failWithError(QStringLiteral("a dictionary key is not a text"));
                return {};
            }
            map.insert(keys[i].toString(), values[i]);
        }
        return map;
    }
    if (kinds.contains(QLatin1String("NSDate"))) {
        plist_t time = plist_dict_get_item(dict, "NS.time");
        double seconds = 0;
        if (!time || plist_get_node_type(time) != PLIST_REAL) {
            failWithError(QStringLiteral("a date has no time"));
            return {};
        }
        plist_get_real_val(time, &seconds);
        const double msecs = std::round((seconds + ReferenceDateOffset) * 1000.0);
        // The bound is checked on the double before the qint64 conversion, so NaN, infinities and
        // huge values fail instead of converting out of range.
        if (!std::isfinite(msecs) || std::fabs(msecs) > 1e17) {
            failWithError(QStringLiteral("a date is out of range"));
            return {};
        }
        return QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC);
    }
    if (kinds.contains(QLatin1String("NSURL"))) {
        const auto relative = uidValue(plist_dict_get_item(dict, "NS.relative"));
        const auto base = uidValue(plist_dict_get_item(dict, "NS.base"));
        // The text is decoded with only NSString allowed, whatever the caller allowed; a missing
        // NS.relative leaves an invalid value that fails below.
        const QVariant text
            = relative ? decodeUid(*relative, {QStringLiteral("NSString")}) : QVariant();
        // Only URLs without a base are accepted: any NS.base other than nil fails.
        if (hasFailed() || text.typeId() != QMetaType::QString || (base && *base != 0)) {
            failWithError(QStringLiteral("a URL is malformed"));
            return {};
        }
        return QUrl(text.toString(), QUrl::StrictMode);
    }
    if (kinds.contains(QLatin1String("NSString")) || kinds.contains(QLatin1String("NSData"))) {
        const bool isString = kinds.contains(QLatin1String("NSString"));
        plist_t inner = plist_dict_get_item(dict, isString ? "NS.string" : "NS.data");
        const auto expected = isString ? PLIST_STRING : PLIST_DATA;
        if (!inner || plist_get_node_type(inner) != expected) {
            failWithError(QStringLiteral("a %1 object is malformed").arg(className));
            return {};
        }
        // The wrapped node goes straight to decodeNode under its own single class, so it costs no
        // extra visit or depth; the outer class already passed checkKind.
        return decodeNode(uid, inner,
                          {isString ? QStringLiteral("NSString") : QStringLiteral("NSData")});
    }
    // These classes have no dictionary form here, so they fail instead of reaching a factory;
    // numbers are read only as plain nodes.
    if (kinds.contains(QLatin1String("NSNumber")) || className == QLatin1String("NSObject")
        || className == QLatin1String("NSValue")) {
        failWithError(
            QStringLiteral("class %1 cannot be decoded from a dictionary").arg(className));
        return {};
    }
    return decodeOurObject(uid, dict, className);
}

QVariant KeyedUnarchiver::decodeOurObject(quint64 uid, plist_t dict, const QString &className)
{
    // The memo is keyed by UID, so every reference to one archived object yields the same
    // ArchivedObjectPtr. Each reference still passed checkKind in decodeNode first, so a shared
    // object is checked against every set it is reached under.
    if (const ArchivedObjectPtr done = m_decoded.value(uid))
        return QVariant::fromValue(done);
    // An object still being built was reached again through its own references; the cycle fails at
    // once instead of recursing until the depth limit.
    if (m_inProgress.contains(uid)) {
        failWithError(QStringLiteral("object %1 refers back to itself").arg(uid));
        return {};
    }
    const KeyedArchiveClassRegistry::Factory factory
        = KeyedArchiveClassRegistry::factory(className);
    if (!factory) {
        failWithError(QStringLiteral("class %1 cannot be decoded").arg(className));
        return {};
    }
    // m_current is saved and restored around the factory so that a nested object's fields are read
    // from its own dictionary and the outer object then resumes with its own; m_inProgress is
    // cleared whether or not the factory failed.
    m_inProgress.insert(uid);
    plist_t outer = m_current;
    m_current = dict;
    const ArchivedObjectPtr object = factory(*this);
    m_current = outer;
    m_inProgress.remove(uid);
    if (hasFailed())
        return {};
    if (!object) {
        failWithError(QStringLiteral("an object of class %1 refused its archive").arg(className));
        return {};
    }
    // The factory must return an object reporting the archived class name; one answering with
    // another name fails the decode.
    if (object->archiveClassName() != className) {
        failWithError(
            QStringLiteral("class %1 decoded as %2").arg(className, object->archiveClassName()));
        return {};
    }
    // Only fully built objects are memoized, so a failed one is never handed out later.
    m_decoded.insert(uid, object);
    return QVariant::fromValue(object);
}

plist_t KeyedUnarchiver::field(const QString &key) const
{
    // Keys starting with '$' belong to the archive format (such as "$class"), so a coder cannot
    // read them as fields; while no object is being decoded, every key is absent.
    if (!m_current || key.startsWith(QLatin1Char('$')))
        return nullptr;
    return plist_dict_get_item(m_current, key.toUtf8().constData());
}

bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    return field(key) != nullptr;
}

QVariant KeyedUnarchiver::decodeObjectOfClasses(const QString &key, const KeyedClassSet &allowed)
{
    if (hasFailed())
        return {};
    // An absent key gives an invalid QVariant without failing, whereas a present key holding
    // anything but a UID fails.
    plist_t node = field(key);
    if (!node)
        return {};
    const std::optional<quint64> uid = uidValue(node);
    if (!uid) {
        failWithError(QStringLiteral("%1 does not hold an object").arg(key));
        return {};
    }
    return decodeUid(*uid, allowed);
}

QString KeyedUnarchiver::decodeString(const QString &key)
{
    const QVariant value = decodeObjectOfClasses(key, {QStringLiteral("NSString")});
    // The type test turns nil or a missing key into a null QString.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QStringList KeyedUnarchiver::decodeArrayOfStrings(const QString &key, const KeyedClassSet &allowed)
{
    const QVariant value = decodeObjectOfClasses(key, allowed);
    // A missing key or a nil list gives an empty list without failing; nil elements inside a list
    // do fail.
    if (!value.isValid() || hasFailed())
        return {};
    if (value.typeId() != QMetaType::QVariantList) {
        failWithError(QStringLiteral("%1 is not a list").arg(key));
        return {};
    }
    QStringList texts;
    for (const QVariant &element : value.toList()) {
        if (element.typeId() != QMetaType::QString) {
            failWithError(QStringLiteral("%1 holds an element that is not a text").arg(key));
            return {};
        }
        texts.append(element.toString());
    }
    return texts;
}

std::optional<qint64> KeyedUnarchiver::integerField(const QString &key)
{
    plist_t node = field(key);
    // A missing key reads as 0 without failing, and once the decode has failed every read gives 0.
    if (!node || hasFailed())
        return qint64(0);
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        // Booleans read as 0 or 1, so decodeInt64 accepts a stored bool and decodeBool a stored
        // integer.
        return qint64(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        // The magnitude test before the cast keeps the conversion within qint64; the cast
        // truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
        if (std::isfinite(value) && std::fabs(value) < 9.2e18)
            return qint64(value);
        break;
    }
    default:
        break;
    }
    failWithError(QStringLiteral("%1 does not hold a number").arg(key));
    return std::nullopt;
}

bool KeyedUnarchiver::decodeBool(const QString &key)
{
    // Reals are truncated first: a stored 0.5 reads false and 1.5 reads true.
    return integerField(key).value_or(0) != 0;
}

qint64 KeyedUnarchiver::decodeInt64(const QString &key)
{
    return integerField(key).value_or(0);
}

qint32 KeyedUnarchiver::decodeInt32(const QString &key)
{
    const qint64 value = integerField(key).value_or(0);
    // Example: a stored 3000000000 exceeds 2147483647 and fails rather than wrapping.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        failWithError(QStringLiteral("%1 does not fit a 32-bit number").arg(key));
        return 0;
    }
    return qint32(value);
}

double KeyedUnarchiver::decodeDouble(const QString &key)
{
    plist_t node = field(key);
    // Reals are read directly to keep their fraction; other nodes go through integerField, which
    // fails on non-numbers and gives 0 for a missing key.
    if (node && !hasFailed() && plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    return double(integerField(key).value_or(0));
}
