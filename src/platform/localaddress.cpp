/*
 * Picks the IPv4 address to present as this machine's own. localIPv4Address() tries the interface
 * of the default route first, then goes through the interfaces in the order Qt lists them, and
 * falls back to loopback. Both steps accept only interfaces that pass usable().
 */
#include "platform/localaddress.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

namespace tolvine {

namespace {

// Linux names the default route's interface in /proc/net/route (destination 00000000).
QString defaultRouteInterface()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    routes.readLine(); // header
    while (!routes.atEnd()) {
        // The columns are padded with tabs or spaces, which simplified() folds to single spaces. A
        // line starting "eth0 00000000" gives eth0; the first match wins.
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        if (fields.size() > 2 && fields.at(1) == "00000000")
            return QString::fromLatin1(fields.at(0));
    }
    return {};
}

QString firstIPv4(const QNetworkInterface& iface)
{
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
            return ip.toString();
    }
    return {};
}

// Up alone is not enough: an interface without a carrier can be up but not running.
bool usable(const QNetworkInterface& iface)
{
    const auto flags = iface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning) &&
           !flags.testFlag(QNetworkInterface::IsLoopBack);
}

} // namespace

QString localIPv4Address()
{
    const QString routeIface = defaultRouteInterface();
    if (!routeIface.isEmpty()) {
        const QNetworkInterface iface = QNetworkInterface::interfaceFromName(routeIface);
        if (iface.isValid() && usable(iface)) {
            const QString ip = firstIPv4(iface);
            if (!ip.isEmpty())
                return ip;
        }
    }
    // Reached when no default route was found, as where /proc/net/route does not exist, or when
    // its interface is unusable or has no IPv4 address.
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!usable(iface))
            continue;
        const QString ip = firstIPv4(iface);
        if (!ip.isEmpty())
            return ip;
    }
    return QStringLiteral("127.0.0.1");
}

} // namespace tolvine
