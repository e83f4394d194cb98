#pragma once

#include "base/address/addressanswer.h"

#include <QString>

namespace tolvine::router {

// The router's answer about its public address, checked as strictly as any other address
// source: ok for a public address and for one behind another NAT (behindAnotherNat, the
// warning says which), never for one no page can carry (error says why).
address::AddressAnswer checkRouterAddress(const QString& answer);

} // namespace tolvine::router
