#pragma once

#include <QString>

namespace tolvine::address {

// What every address source answers: an address, or why there is none.
struct AddressAnswer
{
    bool ok = false;
    QString address;      // canonical text, IPv6 without brackets
    QString origin;       // where it came from: "read from URL", "UPnP IGD 192.168.1.1"
    QString error;        // why there is none
    QString warning;      // what the user should know about it
    bool stopped = false; // a stop ended the reading: no failure of the source
    // The router's own outside address is private or shared: another NAT is in front of it
    // (warning says which).
    bool behindAnotherNat = false;
};

} // namespace tolvine::address
