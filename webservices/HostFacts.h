#pragma once

#include <QString>

// Facts about this installation and host, and the page fetch that the health check uses.
// TODO(Utility, MachineInformation): stand-ins until base/Utility (getAppVersion,
// getSystemVersion, getURLPageContent) and base/MachineInformation (getHardwareUUID) land on
// main; then call those and delete this file.
namespace HostFacts {
// The build version when it is dotted, else "<short>b<build>".
QString appVersion();
// The host's human-readable operating-system version text.
QString systemVersion();
// The machine's hardware UUID, "" when the host does not reveal it.
QString hardwareUUID();
// Probes the address (probe time-out), then fetches it again; true with the body as UTF-8
// text when that text is not empty.
bool urlPageContent(const QString &url, QString &content);
} // namespace HostFacts
