#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Shared by every fuzz target: the input as bytes, a process-wide application object (Qt's
// file and text services want one) and a scratch folder for targets that read from disk.
namespace FuzzSupport {
QByteArray bytes(const uint8_t *data, size_t size);
void ensureApplication();
// A private folder made once per process.
QString scratchFolder();
// Writes the bytes to a file in the scratch folder and returns its path.
QString writeScratchFile(const QString &name, const QByteArray &bytes);
} // namespace FuzzSupport

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
