#include "base/address/localaddress.h"

#include "base/address/ipaddress.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <algorithm>
#include <arpa/inet.h>

namespace tolvine {

namespace {

struct DefaultRoute
{
    QString interface;
    QString gateway; // empty for a route without one
};

// Linux names the default route in /proc/net/route (destination 00000000), its gateway in the
// order the system keeps it in memory.
DefaultRoute defaultRoute()
{
    constexpr unsigned kRouteUp = 0x1;
    constexpr unsigned kRouteGateway = 0x2;
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    routes.readLine(); // header
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        if (fields.size() <= 3 || fields.at(1) != "00000000")
            continue;
        DefaultRoute route;
        route.interface = QString::fromLatin1(fields.at(0));
        bool ok = false;
        const unsigned flags = fields.at(3).toUInt(&ok, 16);
        const quint32 gateway = fields.at(2).toUInt(&ok, 16);
        if (ok && (flags & kRouteUp) && (flags & kRouteGateway) && gateway != 0)
            route.gateway = QHostAddress(ntohl(gateway)).toString();
        return route;
    }
    return {};
}

// The interface's first IPv4 address that is not a loopback one, empty when it has none or
// is not up and running.
QString firstIPv4(const QNetworkInterface& iface)
{
    const QNetworkInterface::InterfaceFlags flags = iface.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
        return {};
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        if (ip.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const auto parsed = address::IpAddress::fromIPv4(ip.toIPv4Address());
        if (parsed.reach() != address::Reach::Loopback)
            return parsed.text();
    }
    return {};
}

} // namespace

QString networkIPv4Address()
{
    const QString routeIface = defaultRoute().interface;
    // In the system's own order, as it numbers them.
    QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.index() < b.index(); });
    if (!routeIface.isEmpty()) {
        for (const QNetworkInterface& iface : all) {
            if (iface.name() == routeIface)
                if (const QString ip = firstIPv4(iface); !ip.isEmpty())
                    return ip;
        }
    }
    for (const QNetworkInterface& iface : all) {
        if (const QString ip = firstIPv4(iface); !ip.isEmpty())
            return ip;
    }
    return {};
}

QString localIPv4Address()
{
    const QString address = networkIPv4Address();
    return address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
}

QString defaultIPv4Gateway()
{
    return defaultRoute().gateway;
}

} // namespace tolvine
