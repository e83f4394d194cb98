/*
 * Sorts the text a router gives as its outside address into unusable, behind another NAT, or
 * public. The form is checked first, then the ranges, and the first check that matches decides.
 * Public is therefore what remains after every other range has been ruled out.
 */
#include "router/routeraddress.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace tolvine::router {

namespace {

CheckedAddress unusable(const QString& why)
{
    return {CheckedAddress::Kind::Unusable, {}, why};
}

} // namespace

CheckedAddress checkRouterAddress(const QString& answer)
{
    // Four decimal parts, no leading zero, nothing around them: "010.1.1.1" or "1.2.3" from a
    // router is a broken answer, not an address to guess at.
    static const QRegularExpression quad(QStringLiteral(
        "^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}$"));
    // Only the quoted text is cut, so a long answer can't flood the message; the pattern below
    // still tests the whole answer.
    const QString shown = answer.left(64);
    if (answer.isEmpty())
        return unusable(QStringLiteral("the router answered without an address"));
    if (!quad.match(answer).hasMatch())
        return unusable(QStringLiteral("the router answered '%1', not an IPv4 address").arg(shown));

    const QHostAddress ip(answer);
    const quint32 v4 = ip.toIPv4Address();
    auto in = [&ip](const char* net) {
        return ip.isInSubnet(QHostAddress::parseSubnet(QLatin1String(net)));
    };
    if (v4 == 0)
        return unusable(QStringLiteral("the router has no public address yet (it answered 0.0.0.0)"));
    if (ip.isLoopback() || ip.isLinkLocal() || ip.isMulticast() || ip.isBroadcast() ||
        in("0.0.0.0/8") || in("240.0.0.0/4"))
        return unusable(QStringLiteral("the router answered %1, which no one outside can reach")
                            .arg(ip.toString()));
    for (const char* net : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}) {
        if (in(net))
            return {CheckedAddress::Kind::BehindAnotherNat, ip.toString(),
                    QStringLiteral("the router's own outside address %1 is a private address: "
                                   "another NAT (carrier-grade NAT) is in front of it")
                        .arg(ip.toString())};
    }
    if (in("100.64.0.0/10"))
        return {CheckedAddress::Kind::BehindAnotherNat, ip.toString(),
                QStringLiteral("the router's own outside address %1 is a shared address "
                               "(100.64.0.0/10): the provider's carrier-grade NAT is in front of it")
                    .arg(ip.toString())};
    return {CheckedAddress::Kind::Public, ip.toString(), {}};
}

} // namespace tolvine::router
