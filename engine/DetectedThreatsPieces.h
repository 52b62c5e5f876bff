#pragma once

#include "engine/AdwareDetectionGroup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Findings too large for one message on the system bus travel in several
// "ZelkScanShowDetectedThreatNotification"s. Each carries the archive of its share of the groups
// (DetectedThreatsCoding) under "detectedThreats", its index under "piece", their count under
// "pieces", and under "pieceContinues" whether its first group goes on with the last group of
// the piece before (1) and its first item with that group's last item too (2). Groups are cut
// where one ends when they can be, a group between its items, an item between its files.
// Findings that fit in one message never come in pieces: their notification has none of these
// keys. The receiver gathers the pieces of one scan, in order, back into the groups sent.
class DetectedThreatsPieces
{
public:
    static const QString pieceKey;
    static const QString piecesKey;
    static const QString continuesKey;
    // What a receiver gathers at most: all the helper reads from its scan worker.
    static constexpr qsizetype maximumTotalBytes = qsizetype(1) << 30;
    static constexpr int maximumPieces = 65536;

    enum Continues { NewGroup = 0, SameGroup = 1, SameItem = 2 };
    struct Piece
    {
        QByteArray archive;
        Continues continues = NewGroup;
    };

    // groups, whose one archive passes bound, as pieces whose archives are each at most bound
    // bytes: only a single item's single file may pass it.
    static QList<Piece> split(const QList<AdwareDetectionGroupPtr> &groups, qsizetype bound);
    // The notification parameters of piece index of count.
    static QVariantMap parameters(const Piece &piece, int index, int count);
    // True for a notification that carries a piece.
    static bool isPiece(const QVariantMap &userInfo);

    enum class State { Waiting, Complete, Dropped };
    // Takes the user information of one piece's notification from the notifier guid. Piece 0
    // starts a gathering (dropping one not complete); a piece out of order, of another count or
    // guid, one that does not decode or that passes the bounds drops it (why() says why).
    State take(const QVariantMap &userInfo, const QString &guid);
    // The groups gathered, once complete; the gatherer is empty again.
    QList<AdwareDetectionGroupPtr> takeGroups();
    // Ends a gathering that waits for more pieces; why() says so.
    bool dropUnfinished(const QString &reason);
    QString why() const { return m_why; }

private:
    State drop(const QString &why);
    bool append(QList<AdwareDetectionGroupPtr> groups, int continues);
    void openItem();
    void closeItem();
    void closeGroup();
    void reset();

    QString m_guid;
    int m_count = 0;
    int m_next = 0;
    qsizetype m_bytes = 0;
    QList<AdwareDetectionGroupPtr> m_groups;
    // The last group's items and its last item's files (a file item's), as later pieces add to
    // them.
    QList<AdwareRemovalActionPtr> m_openItems;
    std::optional<QStringList> m_openFiles;
    bool m_itemsGrew = false;
    bool m_filesGrew = false;
    QString m_why;
};
