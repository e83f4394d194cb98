/*
 * Delivers posted events first, then handles what is pending without waiting for more.
 */
#include "base/system/events.h"

#include <QCoreApplication>

namespace tolvine {

void processPendingEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace tolvine
