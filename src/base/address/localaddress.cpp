#include "base/address/localaddress.h"

#include "base/address/ipaddress.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <vector>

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
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        if (fields.size() > 2 && fields.at(1) == "00000000")
            return QString::fromLatin1(fields.at(0));
    }
    return {};
}

// One interface with its first IPv4 address that is not a loopback one.
struct Interface
{
    QByteArray name;
    unsigned index = 0;
    unsigned flags = 0;
    QString firstIPv4;
};

// The system's interfaces in their index order, as the system numbers them. Plain
// getifaddrs keeps start-up from loading the network library for one address.
std::vector<Interface> interfaces()
{
    std::vector<Interface> list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        // An address label such as eth0:1 belongs to the interface eth0.
        QByteArray name(a->ifa_name);
        if (const qsizetype colon = name.indexOf(':'); colon > 0)
            name.truncate(colon);
        auto it = std::find_if(list.begin(), list.end(),
                               [&name](const Interface& i) { return i.name == name; });
        if (it == list.end()) {
            Interface iface;
            iface.name = name;
            iface.index = ::if_nametoindex(name.constData());
            iface.flags = a->ifa_flags;
            list.push_back(iface);
            it = list.end() - 1;
        }
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !it->firstIPv4.isEmpty())
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const auto ip = address::IpAddress::fromIPv4(ntohl(in->sin_addr.s_addr));
        if (ip.reach() != address::Reach::Loopback)
            it->firstIPv4 = ip.text();
    }
    ::freeifaddrs(all);
    std::stable_sort(list.begin(), list.end(),
                     [](const Interface& a, const Interface& b) { return a.index < b.index; });
    return list;
}

bool usable(const Interface& iface)
{
    return (iface.flags & IFF_UP) && (iface.flags & IFF_RUNNING) && !(iface.flags & IFF_LOOPBACK);
}

} // namespace

QString networkIPv4Address()
{
    const QString routeIface = defaultRouteInterface();
    const std::vector<Interface> all = interfaces();
    if (!routeIface.isEmpty()) {
        const QByteArray name = routeIface.toLatin1();
        for (const Interface& iface : all) {
            if (iface.name == name && usable(iface) && !iface.firstIPv4.isEmpty())
                return iface.firstIPv4;
        }
    }
    for (const Interface& iface : all) {
        if (usable(iface) && !iface.firstIPv4.isEmpty())
            return iface.firstIPv4;
    }
    return {};
}

QString localIPv4Address()
{
    const QString address = networkIPv4Address();
    return address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
}

} // namespace tolvine
