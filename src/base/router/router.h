#pragma once

#include "base/net/boundedhttp.h"
#include "base/router/igd.h"
#include "base/router/routeraddress.h"

#include <QString>
#include <chrono>
#include <optional>

namespace tolvine::router {

struct RouterLimits
{
    std::chrono::milliseconds discovery{2000};
    quint16 ssdpPort = 1900;
    net::HttpLimits http;
    std::chrono::milliseconds natPmp{2000};
    // Ends the search, its HTTP and NAT-PMP at once; the answer then says stopped.
    const StopCheck* stop = nullptr;
};

enum class Protocol
{
    Igd,
    NatPmp
};

struct MappingRequest
{
    QString name; // the link it serves: http, ftp, telnet
    int externalPort = 0;
    int internalPort = 0;
    int leaseSeconds = 3600;
    QString description = QStringLiteral("TolvinePoster");
};

struct Mapping
{
    MappingRequest request;
    int externalPort = 0; // the one the router gave, which may differ from the one asked for
    QString internalClient;
    int leaseSeconds = 0; // what the router granted; 0 for a permanent one
    Protocol via = Protocol::Igd;
    QString note; // why the port differs from the one asked for
};

struct MappingResult
{
    bool ok = false;
    bool stopped = false;
    Mapping mapping;
    QString error; // the router's reason
};

// The LAN's router: its public address and the port mappings we make on it. It speaks UPnP
// IGD when a gateway answers the discovery, NAT-PMP with the default gateway otherwise. Every
// exchange is bounded in time and size. Blocking: it waits in local event loops.
class Router
{
public:
    explicit Router(RouterLimits limits = {});

    // The router's public address, checked (see checkRouterAddress); origin says how it was
    // asked: "UPnP IGD 192.168.1.1" or "NAT-PMP 192.168.1.1".
    address::AddressAnswer publicAddress();
    // The UPnP gateway, found on first use; none when the LAN has none (why says so).
    std::optional<IgdService> gateway(QString* why = nullptr) { return igd(why); }
    // Looks for the gateway again on next use, as after it stopped answering (a restart).
    void forgetGateway()
    {
        igd_.reset();
        igdFailedAt_.reset();
    }
    // Adds the mapping, or renews it when it is already ours.
    MappingResult map(const MappingRequest& request);
    // Removes a mapping we made, and only while the router still holds it for us; the text
    // says what happened.
    MappingResult unmap(const Mapping& mapping);

private:
    // A copy: a failed command may make us forget the gateway while the copy is in use.
    std::optional<IgdService> igd(QString* why);
    // After a command found no one at the gateway's address: it may have restarted elsewhere.
    const SoapAnswer& noted(const SoapAnswer& answer);
    MappingResult mapIgd(const IgdService& igd, const MappingRequest& request);
    MappingResult mapNatPmp(const MappingRequest& request, const QString& igdWhy);

    RouterLimits limits_;
    // A discovery that found nothing is not repeated for a while: one publish asks several times.
    std::optional<std::chrono::steady_clock::time_point> igdFailedAt_;
    std::optional<IgdService> igd_;
    QString igdError_;
    bool igdStopped_ = false; // the last search was cut short by a stop
};

} // namespace tolvine::router
