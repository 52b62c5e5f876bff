/*
 * Splits detection groups into archives no larger than a byte bound and gathers such pieces back
 * on the receiving side. split halves a span recursively until each encoded half fits, tagging how
 * each piece joins the one before. take checks each piece's index, count, guid and running byte
 * total, decodes it and passes it to append, which merges continuations into the last group
 * through buffered items and files. takeGroups flushes those buffers and returns the groups only
 * once every piece has arrived.
 */
#include "engine/DetectedThreatsPieces.h"

#include "engine/AdwareFileRemovalAction.h"
#include "engine/DetectedThreatsCoding.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

const QString DetectedThreatsPieces::pieceKey = QStringLiteral("piece");
const QString DetectedThreatsPieces::piecesKey = QStringLiteral("pieces");
const QString DetectedThreatsPieces::continuesKey = QStringLiteral("pieceContinues");

namespace {
const QString threatsKey = QStringLiteral("detectedThreats");

using Groups = QList<AdwareDetectionGroupPtr>;

AdwareDetectionGroupPtr groupWith(const AdwareDetectionGroup &group,
                                  const QList<AdwareRemovalActionPtr> &items)
{
    auto part = std::make_shared<AdwareDetectionGroup>(group);
    part->setAdwareRemovals(items);
    return part;
}

AdwareRemovalActionPtr itemWith(const AdwareFileRemovalAction &item, const QStringList &files)
{
    auto part = std::make_shared<AdwareFileRemovalAction>(item);
    part->setAdwareFiles(files);
    return part;
}

// Each group weighs at least 1, so groups without items still move the cut.
qsizetype weight(const AdwareDetectionGroupPtr &group)
{
    return std::max<qsizetype>(1, group->adwareCount());
}

// Two halves of a span too large for one piece, and what joins them; nullopt when it is one
// item with at most one file.
std::optional<std::pair<std::pair<Groups, Groups>, DetectedThreatsPieces::Continues>>
halves(const Groups &span)
{
    if (span.size() > 1) {
        // Cut where a group ends, nearest the middle of the items.
        qsizetype total = 0;
        for (const AdwareDetectionGroupPtr &group : span)
            total += weight(group);
        qsizetype before = 0;
        qsizetype best = 1;
        qsizetype bestDistance = total;
        for (qsizetype at = 1; at < span.size(); ++at) {
            before += weight(span[at - 1]);
            // For weights 3, 1, 1, 3 (total 8), cutting after the first group gives |6 - 8| = 2
            // and after the second 0, so best is 2 and each half weighs 4; ties keep the earlier
            // cut.
            const qsizetype distance = std::abs(2 * before - total);
            if (distance < bestDistance) {
                best = at;
                bestDistance = distance;
            }
        }
        return std::pair {std::pair {span.mid(0, best), span.mid(best)},
                          DetectedThreatsPieces::NewGroup};
    }
    const AdwareDetectionGroup &group = *span.first();
    const QList<AdwareRemovalActionPtr> items = group.adwareRemovals();
    if (items.size() > 1) {
        // Five items give two then three; each half copies the group with only its share.
        const qsizetype middle = items.size() / 2;
        return std::pair {std::pair {Groups {groupWith(group, items.mid(0, middle))},
                                     Groups {groupWith(group, items.mid(middle))}},
                          DetectedThreatsPieces::SameGroup};
    }
    const auto file = items.isEmpty()
        ? nullptr
        : std::dynamic_pointer_cast<AdwareFileRemovalAction>(items.first());
    // Only a file item with at least two files can be cut further; anything else is sent whole by
    // splitInto.
    if (!file || file->adwareFiles().size() < 2)
        return std::nullopt;
    const QStringList files = file->adwareFiles();
    const qsizetype middle = files.size() / 2;
    return std::pair {std::pair {Groups {groupWith(group, {itemWith(*file, files.mid(0, middle))})},
                                 Groups {groupWith(group, {itemWith(*file, files.mid(middle))})}},
                      DetectedThreatsPieces::SameItem};
}

// Halves a span until each part fits, in order; a span known to pass the bound is not encoded.
void splitInto(QList<DetectedThreatsPieces::Piece> &pieces, const Groups &span, qsizetype bound,
               DetectedThreatsPieces::Continues continues, bool knownTooLarge)
{
    QByteArray archive;
    // The top-level call passes true, sparing one encoding of a list already known to be too
    // large.
    if (!knownTooLarge) {
        archive = DetectedThreatsCoding::encode(span);
        if (archive.size() <= bound) {
            pieces.append({std::move(archive), continues});
            return;
        }
    }
    const auto split = halves(span);
    if (!split) {
        // An unsplittable span is sent even when it passes the bound.
        if (archive.isEmpty())
            archive = DetectedThreatsCoding::encode(span);
        pieces.append({std::move(archive), continues});
        return;
    }
    // The first half keeps the span's join to what came before, the second joins the first by the
    // kind halves chose; recursing on the first half first keeps the pieces in order.
    splitInto(pieces, split->first.first, bound, continues, false);
    splitInto(pieces, split->first.second, bound, split->second, false);
}

// Whether a value decoded from the user information is a whole number in range.
std::optional<int> number(const QVariant &value, int minimum, int maximum)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // A string such as "3" converts with toLongLong but is refused by its type.
    if (!ok || value.typeId() == QMetaType::QString || number < minimum || number > maximum)
        return std::nullopt;
    return int(number);
}
} // namespace

QList<DetectedThreatsPieces::Piece> DetectedThreatsPieces::split(const Groups &groups,
                                                                 qsizetype bound)
{
    QList<Piece> pieces;
    splitInto(pieces, groups, bound, NewGroup, true);
    return pieces;
}

QVariantMap DetectedThreatsPieces::parameters(const Piece &piece, int index, int count)
{
    return {{threatsKey, piece.archive},
            {pieceKey, index},
            {piecesKey, count},
            {continuesKey, int(piece.continues)}};
}

bool DetectedThreatsPieces::isPiece(const QVariantMap &userInfo)
{
    return userInfo.contains(pieceKey) || userInfo.contains(piecesKey);
}

DetectedThreatsPieces::State DetectedThreatsPieces::take(const QVariantMap &userInfo,
                                                         const QString &guid)
{
    const std::optional<int> count = number(userInfo.value(piecesKey), 1, maximumPieces);
    const std::optional<int> continues
        = number(userInfo.value(continuesKey, int(NewGroup)), NewGroup, SameItem);
    if (!count || !continues)
        return drop(QStringLiteral("a piece whose count or join is not one"));
    const std::optional<int> index = number(userInfo.value(pieceKey), 0, *count - 1);
    if (!index)
        return drop(QStringLiteral("a piece whose index is not one of %1").arg(*count));
    // Piece 0 always restarts, discarding any gathering still waiting.
    if (*index == 0) {
        reset();
        m_guid = guid;
        m_count = *count;
    }
    // m_count is 0 until a piece 0 is seen, so gathering can only begin at index 0; later pieces
    // must keep piece 0's count and guid and come one index at a time.
    if (m_count == 0 || *count != m_count || *index != m_next || guid != m_guid)
        return drop(QStringLiteral("piece %1 of %2 came after %3 of %4 pieces")
                        .arg(*index + 1)
                        .arg(*count)
                        .arg(m_next)
                        .arg(m_count));
    const QByteArray archive = userInfo.value(threatsKey).toByteArray();
    // Summed over all pieces before decoding, so pieces each under the limit are still cut off
    // together.
    m_bytes += archive.size();
    if (m_bytes > maximumTotalBytes)
        return drop(QStringLiteral("the pieces pass %1 bytes").arg(maximumTotalBytes));
    KeyedArchiveLimits limits;
    limits.maxBytes = maximumTotalBytes;
    // The node limit is never lower than the piece's byte count.
    limits.maxNodes = std::max(limits.maxNodes, archive.size());
    Groups groups = DetectedThreatsCoding::decode(archive, limits);
    if (groups.isEmpty())
        return drop(QStringLiteral("piece %1 of %2 holds no groups that decode")
                        .arg(*index + 1)
                        .arg(*count));
    // Piece 0's join is taken as NewGroup whatever it says, since nothing comes before it.
    if (!append(std::move(groups), *index == 0 ? NewGroup : *continues))
        return drop(QStringLiteral("piece %1 of %2 goes on with what the one before did not hold")
                        .arg(*index + 1)
                        .arg(*count));
    ++m_next;
    return m_next == m_count ? State::Complete : State::Waiting;
}

bool DetectedThreatsPieces::append(Groups groups, int continues)
{
    if (continues != NewGroup) {
        // The first group goes on with the last gathered one, so only its items are kept, once the
        // names agree.
        const AdwareDetectionGroupPtr first = groups.takeFirst();
        if (first->adwareName() != m_groups.last()->adwareName())
            return false;
        QList<AdwareRemovalActionPtr> items = first->adwareRemovals();
        if (continues == SameItem) {
            const auto after = items.isEmpty()
                ? nullptr
                : std::dynamic_pointer_cast<AdwareFileRemovalAction>(items.first());
            // Both the last gathered item and the new first item must be file items; the new
            // item's files are appended and the item itself dropped.
            if (!m_openFiles || !after)
                return false;
            *m_openFiles += after->adwareFiles();
            m_filesGrew = true;
            items.removeFirst();
        }
        if (!items.isEmpty()) {
            // The last item changes, so the old one's pending files are written back first.
            closeItem();
            m_openItems += items;
            m_itemsGrew = true;
            openItem();
        }
    }
    for (const AdwareDetectionGroupPtr &group : std::as_const(groups)) {
        // Each further group flushes the pending items and files of the one before it.
        closeGroup();
        m_groups.append(group);
        m_openItems = group->adwareRemovals();
        openItem();
    }
    return true;
}

// What later pieces add to the last group and its last item's files is gathered apart and set
// once, so a group or item cut into many pieces costs no more than one that came whole.
void DetectedThreatsPieces::openItem()
{
    const auto file = m_openItems.isEmpty()
        ? nullptr
        : std::dynamic_pointer_cast<AdwareFileRemovalAction>(m_openItems.last());
    m_openFiles = file ? std::optional<QStringList>(file->adwareFiles()) : std::nullopt;
    m_filesGrew = false;
}

void DetectedThreatsPieces::closeItem()
{
    // m_openFiles being set means the last open item is a file item.
    if (m_filesGrew && m_openFiles)
        std::dynamic_pointer_cast<AdwareFileRemovalAction>(m_openItems.last())
            ->setAdwareFiles(*m_openFiles);
    m_openFiles.reset();
    m_filesGrew = false;
}

void DetectedThreatsPieces::closeGroup()
{
    closeItem();
    // Writes to m_groups.last(), so this must run before another group is appended.
    if (m_itemsGrew && !m_groups.isEmpty())
        m_groups.last()->setAdwareRemovals(m_openItems);
    m_openItems.clear();
    m_itemsGrew = false;
}

QList<AdwareDetectionGroupPtr> DetectedThreatsPieces::takeGroups()
{
    // Nothing is returned until the last piece arrived; a partial gathering stays as it is.
    if (m_count == 0 || m_next != m_count)
        return {};
    closeGroup();
    Groups groups = std::exchange(m_groups, {});
    reset();
    return groups;
}

bool DetectedThreatsPieces::dropUnfinished(const QString &reason)
{
    // False when no gathering is under way, leaving why() unchanged.
    if (m_count == 0)
        return false;
    drop(QStringLiteral("%1 after %2 of %3 pieces").arg(reason).arg(m_next).arg(m_count));
    return true;
}

DetectedThreatsPieces::State DetectedThreatsPieces::drop(const QString &why)
{
    reset();
    // reset leaves m_why alone, so the reason lasts until the next drop.
    m_why = why;
    return State::Dropped;
}

void DetectedThreatsPieces::reset()
{
    m_guid.clear();
    m_count = 0;
    m_next = 0;
    m_bytes = 0;
    m_groups.clear();
    m_openItems.clear();
    m_openFiles.reset();
    m_itemsGrew = false;
    m_filesGrew = false;
}
