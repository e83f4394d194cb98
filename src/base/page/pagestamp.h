#pragma once

#include "base/page/pagegenerator.h"

#include <QDateTime>
#include <QString>

namespace tolvine {

struct Config;

// The outside ports the page's links carry where the router gave other ones than the usual;
// 0 for a link on its usual port.
struct LinkPorts
{
    int web = 0;
    int ftp = 0;
    int telnet = 0;
};

// What the page says besides its settings: the address, the date and time it was made (in the
// program's own short forms) and the maker's credit, with the links' outside ports.
PageStamp pageStamp(const QString& address, const QDateTime& now, const Config& settings,
                    LinkPorts ports = {});

} // namespace tolvine
