#pragma once

#include <QString>

// The page fetch of the health check.
// TODO(Utility): Utility::getURLPageContent does the same but trusts only the system's CAs and
// waits a fixed 10 seconds; once it builds its requests with HttpTransport's TLS settings and the
// time-out settings, call it instead and delete this file.
namespace HostFacts {
// Probes the address (probe time-out), then fetches it again; true with the body as UTF-8
// text when that text is not empty.
bool urlPageContent(const QString &url, QString &content);
} // namespace HostFacts
