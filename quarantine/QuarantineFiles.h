#pragma once

#include "quarantine/QuarantineCatalog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The names the quarantine folder holds and the plain file work every part of the quarantine
// shares.
namespace QuarantineFiles {

inline const QString catalogFileName = QStringLiteral("catalog.dat");
inline const QString recoveredFilesName = QStringLiteral("Recovered Files");
// ".<UUID>.dat.partial": the name an archive has while it is written.
inline const QByteArray unfinishedSuffix = QByteArrayLiteral(".partial");

bool containsReservedName(const QString &name);
QString joinPath(const QString &folder, const QString &name);
QString errnoText(int code);
QuarantineFileError fileError(int code, const QString &description);
// One level of the folder, hidden entries included; false (errno kept) when it cannot be read.
bool listFolder(const QString &folder, QStringList *names);
// Removes a file, a link or a whole folder tree from its parent's folder handle; no link on the
// way or inside is followed.
bool removeEntry(const QString &path, QString *error);
// The quarantine's files are root's business: readable and writable by their owner only.
bool writeAtomically(const QString &path, const QByteArray &data, QString *error);
// An immutable file cannot go, and an immutable folder keeps its entries: the flag of the entry
// in the folder is cleared, never following a link.
void clearImmutableFlag(int folderFd, const QByteArray &name);

} // namespace QuarantineFiles
