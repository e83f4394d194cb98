#pragma once

#include <QString>

namespace tolvine {

// The machine's IPv4 address as text: the default route's interface first, empty without a
// network.
QString networkIPv4Address();

// What the windows show and publish: the network address, or 127.0.0.1 without a network.
QString localIPv4Address();

// The default route's IPv4 gateway as text, empty when there is none.
QString defaultIPv4Gateway();

} // namespace tolvine
