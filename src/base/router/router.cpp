#include "base/router/router.h"

#include "base/router/natpmp.h"
#include "base/router/ssdp.h"

namespace tolvine::router {

namespace {

// The UPnP errors a mapping meets.
constexpr int kConflictInMappingEntry = 718;
constexpr int kOnlyPermanentLeasesSupported = 725;

QString port(int number)
{
    return QString::number(number);
}

// What names a port mapping on the router: any remote host, the external port, TCP.
QList<QPair<QString, QString>> mappingKey(int externalPort)
{
    return {{QStringLiteral("NewRemoteHost"), QString()},
            {QStringLiteral("NewExternalPort"), port(externalPort)},
            {QStringLiteral("NewProtocol"), QStringLiteral("TCP")}};
}

} // namespace

Router::Router(RouterLimits limits) : limits_(std::move(limits)) {}

std::optional<IgdService> Router::igd(QString* why)
{
    constexpr std::chrono::seconds kRediscoverAfter{30};
    const auto now = std::chrono::steady_clock::now();
    if (!igd_ && (!igdFailedAt_ || now - *igdFailedAt_ >= kRediscoverAfter)) {
        igdFailedAt_ = now;
        SsdpLimits ssdp;
        ssdp.timeout = limits_.discovery;
        ssdp.port = limits_.ssdpPort;
        const SsdpResult found = discoverGateway(ssdp);
        if (!found.found) {
            igdError_ = found.error;
        } else {
            const IgdFound described = readDescription(found.location, found.gateway, limits_.http);
            if (described.ok) {
                igd_ = described.service;
                igdFailedAt_.reset();
            } else
                igdError_ = described.error;
        }
    }
    if (why)
        *why = igdError_;
    return igd_;
}

const SoapAnswer& Router::noted(const SoapAnswer& answer)
{
    if (!answer.answered) {
        igd_.reset();
        igdFailedAt_.reset();
    }
    return answer;
}

PublicAddress Router::publicAddress()
{
    PublicAddress result;
    // Taken unless it is no address anyone could use.
    auto take = [&result](const QString& address, const QString& via) {
        result.checked = checkRouterAddress(address);
        result.via = via;
        result.ok = result.checked.kind != CheckedAddress::Kind::Unusable;
        return result.ok;
    };
    QString igdWhy;
    if (const std::optional<IgdService> service = igd(&igdWhy)) {
        const SoapAnswer answer =
            noted(soapCall(*service, QStringLiteral("GetExternalIPAddress"), {}, limits_.http));
        if (answer.ok) {
            if (take(answer.values.value(QStringLiteral("NewExternalIPAddress")),
                     QStringLiteral("UPnP IGD %1").arg(service->gateway.toString())))
                return result;
            igdWhy = result.checked.why;
        } else {
            igdWhy = answer.error;
        }
        igdWhy = QStringLiteral("UPnP gateway %1: %2").arg(service->gateway.toString(), igdWhy);
    }

    const NatPmpAnswer pmp = natPmpPublicAddress(limits_.natPmp);
    if (pmp.ok) {
        if (take(pmp.publicAddress, QStringLiteral("NAT-PMP %1").arg(pmp.gateway)))
            return result;
        result.error =
            QStringLiteral("%1; NAT-PMP %2: %3").arg(igdWhy, pmp.gateway, result.checked.why);
        return result;
    }
    result.error = QStringLiteral("%1; %2").arg(igdWhy, pmp.error);
    return result;
}

MappingResult Router::map(const MappingRequest& request)
{
    QString igdWhy;
    if (const std::optional<IgdService> service = igd(&igdWhy))
        return mapIgd(*service, request);
    return mapNatPmp(request, igdWhy);
}

MappingResult Router::mapIgd(const IgdService& service, const MappingRequest& request)
{
    MappingResult result;
    Mapping& m = result.mapping;
    m.request = request;
    m.via = Protocol::Igd;
    m.internalClient = service.lanAddress.toString();
    m.externalPort = request.externalPort;
    m.leaseSeconds = request.leaseSeconds;

    auto add = [&](const QString& action, int lease) {
        return noted(
            soapCall(service, action,
                     mappingKey(request.externalPort) +
                         QList<QPair<QString, QString>>{
                             {QStringLiteral("NewInternalPort"), port(request.internalPort)},
                             {QStringLiteral("NewInternalClient"), m.internalClient},
                             {QStringLiteral("NewEnabled"), QStringLiteral("1")},
                             {QStringLiteral("NewPortMappingDescription"), request.description},
                             {QStringLiteral("NewLeaseDuration"), port(lease)}},
                     limits_.http));
    };
    SoapAnswer answer = add(QStringLiteral("AddPortMapping"), request.leaseSeconds);
    if (!answer.ok && answer.upnpError == kOnlyPermanentLeasesSupported) {
        m.leaseSeconds = 0;
        answer = add(QStringLiteral("AddPortMapping"), 0);
    }
    if (!answer.ok && answer.upnpError == kConflictInMappingEntry &&
        service.serviceType.endsWith(QLatin1String(":2"))) {
        // Another machine has the port: a version 2 gateway can give us another one.
        const QString conflict = answer.error;
        answer = add(QStringLiteral("AddAnyPortMapping"), m.leaseSeconds);
        const int reserved = answer.values.value(QStringLiteral("NewReservedPort")).toInt();
        if (answer.ok && reserved > 0 && reserved < 65536) {
            m.externalPort = reserved;
            if (reserved != request.externalPort)
                m.note =
                    QStringLiteral("port %1 is taken (%2)").arg(request.externalPort).arg(conflict);
        } else if (answer.ok) {
            answer.ok = false;
            answer.error = QStringLiteral("the router gave no port for AddAnyPortMapping");
        } else {
            answer.error = conflict;
        }
    }
    if (!answer.ok) {
        result.error = answer.error;
        return result;
    }
    result.ok = true;
    return result;
}

MappingResult Router::mapNatPmp(const MappingRequest& request, const QString& igdWhy)
{
    MappingResult result;
    Mapping& m = result.mapping;
    m.request = request;
    m.via = Protocol::NatPmp;
    const NatPmpAnswer answer = natPmpMapTcp(request.internalPort, request.externalPort,
                                             request.leaseSeconds, limits_.natPmp);
    if (!answer.ok) {
        result.error = QStringLiteral("%1; %2").arg(igdWhy, answer.error);
        return result;
    }
    m.internalClient = QStringLiteral("this machine");
    m.externalPort = answer.publicPort;
    m.leaseSeconds = answer.lifetimeSeconds;
    if (m.externalPort != request.externalPort)
        m.note = QStringLiteral("the gateway gave another port than %1").arg(request.externalPort);
    result.ok = true;
    return result;
}

MappingResult Router::unmap(const Mapping& mapping)
{
    MappingResult result;
    result.mapping = mapping;
    if (mapping.via == Protocol::NatPmp) {
        // NAT-PMP only ever touches the asking machine's own mappings.
        const NatPmpAnswer answer =
            natPmpMapTcp(mapping.request.internalPort, 0, 0, limits_.natPmp);
        result.ok = answer.ok;
        result.error = answer.error;
        return result;
    }
    QString why;
    const std::optional<IgdService> service = igd(&why);
    if (!service) {
        result.error = why;
        return result;
    }
    const SoapAnswer entry = noted(soapCall(*service, QStringLiteral("GetSpecificPortMappingEntry"),
                                            mappingKey(mapping.externalPort), limits_.http));
    if (!entry.ok) {
        result.error = QStringLiteral("the router no longer holds it (%1)").arg(entry.error);
        return result;
    }
    const QString client = entry.values.value(QStringLiteral("NewInternalClient"));
    const int internalPort = entry.values.value(QStringLiteral("NewInternalPort")).toInt();
    const QString description = entry.values.value(QStringLiteral("NewPortMappingDescription"));
    if (client != mapping.internalClient || internalPort != mapping.request.internalPort ||
        description != mapping.request.description) {
        result.error =
            QStringLiteral("left alone: the router now forwards port %1 to %2:%3 (\"%4\"), "
                           "not for us")
                .arg(mapping.externalPort)
                .arg(client.left(64))
                .arg(internalPort)
                .arg(description.left(64));
        return result;
    }
    const SoapAnswer removed = noted(soapCall(*service, QStringLiteral("DeletePortMapping"),
                                              mappingKey(mapping.externalPort), limits_.http));
    result.ok = removed.ok;
    result.error = removed.error;
    return result;
}

} // namespace tolvine::router
