#pragma once

#include <QString>

// Product settings of the update service clients (platform/ProductSettings). The defaults are
// the shipped values; the TLS and time-out settings are NetworkRequests'.
namespace ServiceSettings {
// "Network/UpdateServiceURL": base address of the update (manifest) service; empty when it is
// not an https address, since its requests carry the installation and product tokens.
QString updateServiceURL();
// Why the configured update service address is not used, naming the setting; empty when it is.
QString updateServiceRefusal();
// "Network/DevelopmentHost": host name sent by the development header set.
QString developmentHost();
// "Tokens/CloudAgent": the cloud agent's service token.
QString cloudAgentToken();
} // namespace ServiceSettings
