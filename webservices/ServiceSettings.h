#pragma once

#include <QString>

// Product settings of the update service clients (platform/ProductSettings). The defaults are
// the shipped values; the TLS and time-out settings are NetworkRequests'.
namespace ServiceSettings {
// "Network/UpdateServiceURL": base address of the update (manifest) service.
QString updateServiceURL();
// "Network/DevelopmentHost": host name sent by the development header set.
QString developmentHost();
// "Tokens/CloudAgent": the cloud agent's service token.
QString cloudAgentToken();
} // namespace ServiceSettings
