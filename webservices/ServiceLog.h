#pragma once

#include <QString>

// Leveled log of the update service clients.
// TODO(SystemLogger): stand-in until base/SystemLogger lands on main; then forward these two to
// SystemLogger::instance() error/info and delete this file.
namespace ServiceLog {
void error(const QString &message);
void info(const QString &message);
} // namespace ServiceLog
