#pragma once

// The plain C++ face of the router module (libtolvine_router), which the setup window loads
// the first time it asks the router for its address, so start-up never loads Qt Network or
// the router libraries.

#include <QString>

namespace tolvine::router {

// Fills address with the router's public address, or error with why there is none.
using PublicAddressFunction = bool (*)(QString* address, QString* error);
inline constexpr const char* kPublicAddressSymbol = "tolvine_router_public_address_v1";
inline constexpr const char* kModuleName = "tolvine_router";

} // namespace tolvine::router
