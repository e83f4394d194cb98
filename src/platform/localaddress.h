#pragma once

#include <QString>

namespace tolvine {

// The machine's IPv4 address as text: the default route's interface first, 127.0.0.1 without a network.
QString localIPv4Address();

} // namespace tolvine
