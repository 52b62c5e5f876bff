#pragma once

#include <QString>

// Product settings of the command line's requests (platform/ProductSettings); the defaults are
// the shipped values. Tokens are never logged.
namespace ProductTokens {
// "Tokens/Product": the product token sent with rules requests.
QString productToken();
// "Network/TelemetryServiceURL": base address of the telemetry service; none by default, and
// then nothing is recorded or sent.
QString telemetryServiceURL();
// "Network/TelemetryTimeout": seconds to wait for the telemetry service's answer (10).
double telemetryTimeoutSeconds();
} // namespace ProductTokens
