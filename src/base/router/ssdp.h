#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <chrono>

namespace tolvine {
class StopCheck;
}

namespace tolvine::router {

struct SsdpLimits
{
    std::chrono::milliseconds timeout{2000};
    quint16 port = 1900;             // the router's SSDP port; tests move it
    const StopCheck* stop = nullptr; // ends the search at once
};

struct SsdpResult
{
    bool found = false;
    bool stopped = false;
    QHostAddress gateway; // who answered
    QUrl location;        // its description document, always on that same address
    QString error;
    int ignored = 0; // answers that were not usable (no location, or one on another host)
};

// Asks the LAN's multicast group for an Internet gateway device and takes the first usable
// answer. Only the group is asked, with a TTL that keeps it on the LAN; an answer whose
// description lives on another address than the one that answered is ignored, so a device
// can't send us anywhere else. Bounded by the timeout however many answers come, and ended at
// once by a stop.
SsdpResult discoverGateway(const SsdpLimits& limits = {});

} // namespace tolvine::router
