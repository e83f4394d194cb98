#pragma once

#include <QString>
#include <chrono>

namespace tolvine::router {

struct NatPmpAnswer
{
    bool ok = false;
    QString publicAddress; // for the address request
    int publicPort = 0;    // for a mapping: the outside port the gateway gave
    int lifetimeSeconds = 0;
    QString gateway;
    QString error;
};

// NAT-PMP with the default gateway, each exchange bounded by timeout (the library's own
// retries would take a minute).
NatPmpAnswer
natPmpPublicAddress(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// A TCP mapping; lifetime 0 removes ours for internalPort.
NatPmpAnswer natPmpMapTcp(int internalPort, int externalPort, int lifetimeSeconds,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

} // namespace tolvine::router
