#pragma once

#include <QString>

namespace tolvine::router {

// What a router's answer about its public address is worth.
struct CheckedAddress
{
    enum class Kind
    {
        Public,           // reachable from the internet
        BehindAnotherNat, // private or shared (100.64/10): a carrier-grade NAT is in front
        Unusable,         // not an address, or one no page can carry
    };
    Kind kind = Kind::Unusable;
    QString address; // canonical form, when it is one
    QString why;     // for BehindAnotherNat and Unusable
};

// The router's answer, checked as strictly as any other address source.
CheckedAddress checkRouterAddress(const QString& answer);

} // namespace tolvine::router
