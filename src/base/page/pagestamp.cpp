/*
 * Fills a PageStamp by plain copying; the date and time texts both come from the one moment passed
 * in, so they can't fall on either side of midnight.
 */
#include "base/page/pagestamp.h"

#include "base/config/config.h"
#include "base/system/clock.h"

namespace tolvine {

PageStamp pageStamp(const QString& address, const QDateTime& now, const Config& settings,
                    LinkPorts ports)
{
    PageStamp stamp;
    stamp.address = address;
    stamp.date = shortDateText(now.date());
    stamp.time = timeText(now.time());
    stamp.credit = settings.makerCredit;
    stamp.homepage = settings.makerHomePage;
    stamp.webPort = ports.web;
    stamp.ftpPort = ports.ftp;
    stamp.telnetPort = ports.telnet;
    return stamp;
}

} // namespace tolvine
