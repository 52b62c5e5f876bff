#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The files of the command line that hold a keyed archive inside the text cipher's data form
// ("settings.dat", "Cache2.dat"): written whole to a temporary file that replaces the old one,
// mode 0600, and read back only after the checks that keep a root process off files others
// could have planted.
namespace EncipheredStore {
struct ReadResult
{
    bool exists = false;
    std::optional<QByteArray> archive; // missing when the file was refused or unreadable
    QString error; // why, for the error line
};

// The archive held by the file; no file at all is not an error.
ReadResult read(const QString &path);
// Enciphers the archive with the program-wide key and replaces the file; the error text, or a
// null text on success.
QString write(const QString &path, const QByteArray &archive);
// Why a root process must not read the file ("" when it may).
QString refusalForRoot(const QString &path);
} // namespace EncipheredStore
