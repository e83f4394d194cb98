/*
 * Turns the text a router gave as its outside address into an AddressAnswer that either carries
 * the address or says why it can't be used. The text is parsed first, then the parsed address is
 * sorted by its reach. Public, private and shared IPv4 addresses are accepted, the last two with a
 * warning that also sets behindAnotherNat, and the other outcomes become errors.
 */
#include "base/router/routeraddress.h"

#include "base/address/ipaddress.h"

namespace tolvine::router {

namespace {

address::AddressAnswer unusable(const QString& why)
{
    address::AddressAnswer answer;
    answer.error = why;
    return answer;
}

address::AddressAnswer usable(const QString& text, const QString& behindAnotherNat = {})
{
    address::AddressAnswer answer;
    answer.ok = true;
    answer.address = text;
    answer.warning = behindAnotherNat;
    answer.behindAnotherNat = !behindAnotherNat.isEmpty();
    return answer;
}

} // namespace

address::AddressAnswer checkRouterAddress(const QString& answer)
{
    if (answer.isEmpty())
        return unusable(QStringLiteral("the router answered without an address"));
    // The cut copy is for messages alone. The whole answer goes to the parser, so cutting a long
    // text can't turn it into a valid address.
    const QString shown = answer.left(64);
    const address::ParsedAddress parsed = address::parseAddress(answer);
    if (parsed.fault == address::Fault::Unspecified)
        return unusable(
            QStringLiteral("the router has no public address yet (it answered %1)").arg(shown));
    // The order of the tests matters: address is dereferenced once ok() holds, and from here on it
    // is an IPv4 address.
    if (!parsed.ok() || !parsed.address->isIPv4())
        return unusable(QStringLiteral("the router answered '%1', not an IPv4 address%2")
                            .arg(shown, parsed.error.isEmpty()
                                            ? QString()
                                            : QStringLiteral(" (%1)").arg(parsed.error)));

    // From here the parser's own form of the address is used, not the router's spelling.
    const QString text = parsed.address->text();
    switch (parsed.address->reach()) {
    case address::Reach::Public:
        return usable(text);
    case address::Reach::Private:
        return usable(text, QStringLiteral("the router's own outside address %1 is a private "
                                           "address: another NAT (carrier-grade NAT) is in "
                                           "front of it")
                                .arg(text));
    case address::Reach::Shared:
        return usable(text, QStringLiteral("the router's own outside address %1 is a shared "
                                           "address (100.64.0.0/10): the provider's "
                                           "carrier-grade NAT is in front of it")
                                .arg(text));
    default:
        return unusable(QStringLiteral("the router answered %1, %2 that no one outside can reach")
                            .arg(text, address::reachText(parsed.address->reach())));
    }
}

} // namespace tolvine::router
