#pragma once

#include <QString>

// Product settings of the update service clients (platform/ProductSettings). The defaults are
// the shipped values.
namespace ServiceSettings {
// "Network/UpdateServiceURL": base address of the update (manifest) service.
QString updateServiceURL();
// "Network/DevelopmentHost": host name sent by the development header set.
QString developmentHost();
// "Network/ExtraCAFile": PEM file of CA certificates trusted besides the system's (tests).
QString extraCAFile();
// "Network/RequestTimeout": seconds a request may stay idle (the platform default, 60).
double requestTimeoutSeconds();
// "Network/ProbeTimeout": seconds of the reachability probe before a page is fetched (10).
double probeTimeoutSeconds();
// "Tokens/CloudAgent": the cloud agent's service token.
QString cloudAgentToken();
} // namespace ServiceSettings
