#pragma once

#include <QString>
#include <chrono>

namespace tolvine {
class StopCheck;
}

namespace tolvine::router {

struct NatPmpAnswer
{
    bool ok = false;
    bool stopped = false;  // a stop ended the wait
    bool answered = false; // the gateway sent something, even a refusal or a malformed answer
    QString publicAddress; // for the address request
    int publicPort = 0;    // for a mapping: the outside port the gateway gave
    int lifetimeSeconds = 0;
    QString gateway;
    QString error;
};

// NAT-PMP with the default gateway, each exchange bounded by timeout and cut short by a stop.
// Every answer is checked (sender, length, version, opcode, result code) before a field of it
// is believed; a malformed one is an error that says what was wrong.
NatPmpAnswer
natPmpPublicAddress(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                    const StopCheck* stop = nullptr);
// A TCP mapping; lifetime 0 removes ours for internalPort.
NatPmpAnswer natPmpMapTcp(int internalPort, int externalPort, int lifetimeSeconds,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                          const StopCheck* stop = nullptr);

} // namespace tolvine::router
