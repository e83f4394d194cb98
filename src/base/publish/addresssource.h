#pragma once

#include "base/address/addressanswer.h"
#include "base/system/stopcheck.h"

#include <QByteArray>
#include <QString>
#include <chrono>

namespace tolvine::router {
class Router;
}

namespace tolvine::cli {

struct Options;

// The longest an address page may take to answer.
inline constexpr std::chrono::seconds kAddressPageTimeout{15};
// Only the start of a page is read: the address is near the top of every such page.
inline constexpr qint64 kAddressPageLimit = 64 * 1024;

// The address to publish: --address, the page at --address-url, or as --address-from says,
// this machine's address or the router's. A stop request cuts a page fetch short.
address::AddressAnswer readAddress(const Options& options, const StopCheck* stop = nullptr,
                                   std::chrono::milliseconds timeout = kAddressPageTimeout,
                                   router::Router* router = nullptr);

struct PageAddress
{
    QString address; // canonical text
    QString refused; // the first address-like text and why it can't be published

    bool found() const { return !address.isEmpty() || !refused.isEmpty(); }
};

// The first IPv4 or IPv6 address in a page, as a whole word; neither part set when there is
// none.
PageAddress firstAddressIn(const QByteArray& body);

// Why a page showing this address can't be reached from the internet ("a private address"),
// or empty when it can.
QString limitedReach(const QString& address);

} // namespace tolvine::cli
