#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// The mounts of the calling thread's mount table that show folders other than as the disk has
// them: an idmapped mount (per-mount option "idmapped") shows its files under other owners, say a
// user's as root's; an overlay shows the files of its layer folders, which may be anyone's. Only
// those are kept, with the layers an overlay names; every other mount is merely listed. Read from
// the table alone, a line at a time with bounded memory whatever the line's length.
class MountLayers
{
public:
    struct Mount
    {
        bool idmapped = false;
        bool overlay = false;
        // An overlay's folders as the table names them (the table's escapes decoded): its lower
        // and data layers, its upper folder and its work folder.
        QList<QByteArray> layers;
        // Why what matters of the mount cannot be told (its line cut, no layers named); empty
        // when it can.
        QString untold;
    };

    // A line with an overlay's every layer at PATH_MAX, written with four bytes a character,
    // fits; a longer one is cut and its mount untold.
    static constexpr qsizetype defaultMaxLineBytes = 1024 * 1024;

    // /proc/thread-self/mountinfo read now; error() says why when it cannot be read to its end.
    static MountLayers current();
    static MountLayers read(int fd, qsizetype maxLineBytes = defaultMaxLineBytes);
    static MountLayers fromMountInfo(const QByteArray &text,
                                     qsizetype maxLineBytes = defaultMaxLineBytes);

    // Whether the table has the mount.
    bool lists(int mountId) const { return m_listed.contains(mountId); }
    // The mount when it is idmapped, an overlay or untold; null for any other.
    const Mount *shown(int mountId) const;
    // Why the table could not be read to its end; empty when it was.
    const QString &error() const { return m_error; }

    // The folders of an overlay's "lowerdir" value: ":" parts, "\" taking the next character as
    // it is; the empty parts of "::" (before data layers) are none.
    static QList<QByteArray> splitLowerLayers(const QByteArray &value);

private:
    void addLine(const QByteArray &line, bool cut, qsizetype maxLineBytes);

    QSet<int> m_listed;
    QHash<int, Mount> m_shown;
    QString m_error;
};
