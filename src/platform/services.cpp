/*
 * Builds the set of services that reads the actual machine. Clock, screen and address are stored
 * as functions, so each call asks again and sees a changed value.
 */
#include "platform/services.h"

#include "platform/localaddress.h"
#include "platform/twips.h"

#include <QGuiApplication>
#include <QScreen>

namespace tolvine {

PlatformServices PlatformServices::real()
{
    PlatformServices services;
    services.dialogs = std::make_unique<QtDialogs>();
    services.programs = std::make_unique<SystemPrograms>();
    services.now = [] { return QDateTime::currentDateTime(); };
    services.screenTwips = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // With no primary screen, 800 by 600 pixels stand in, so centring still has a size.
        const QSize px = screen ? screen->geometry().size() : QSize(800, 600);
        return QSize(toTwips(px.width()), toTwips(px.height()));
    };
    services.localAddress = [] { return localIPv4Address(); };
    return services;
}

} // namespace tolvine
