/*
 * Builds the set of platform services from the real dialogs, program launcher, clock, screen,
 * address lookups and user settings. Most entries are functions that ask the machine afresh at
 * each call, so a later change of screen or address is seen without building the set again. The
 * choice of address source lives in the settings, where one function writes it and another reads
 * it.
 */
#include "gui/platform/services.h"

#include "base/address/localaddress.h"
#include "base/router/router.h"
#include "gui/platform/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace tolvine {

namespace {

const QString kAddressSourceKey = QStringLiteral("page/addressSource");
const QString kRouter = QStringLiteral("router");

// ~/.config/tolvineposter/tolvineposter.conf
std::unique_ptr<QSettings> userSettings()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("tolvineposter"),
                                       QStringLiteral("tolvineposter"));
}

} // namespace

RouterAddressAnswer PlatformServices::askRouter()
{
    RouterAddressAnswer answer;
    const address::AddressAnswer reply = router::Router().publicAddress();
    if (reply.ok)
        answer.address = reply.address;
    else
        answer.error = reply.error;
    return answer;
}

PlatformServices PlatformServices::real()
{
    PlatformServices services;
    services.dialogs = std::make_unique<QtDialogs>();
    services.programs = std::make_unique<SystemPrograms>();
    services.now = [] { return QDateTime::currentDateTime(); };
    // Without a screen it assumes 800 by 600 pixels, which is 12000 by 9000 twips.
    services.screenTwips = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize px = screen ? screen->geometry().size() : QSize(800, 600);
        return QSize(toTwips(px.width()), toTwips(px.height()));
    };
    services.localAddress = [] { return localIPv4Address(); };
    services.routerAddress = [] { return askRouter(); };
    // A missing setting, or any text but the router's, reads as false.
    services.addressFromRouter = [] {
        return userSettings()->value(kAddressSourceKey).toString() == kRouter;
    };
    services.setAddressFromRouter = [](bool fromRouter) {
        // The temporary settings object writes its change out when it is destroyed, at the end of
        // this statement.
        userSettings()->setValue(kAddressSourceKey,
                                 fromRouter ? kRouter : QStringLiteral("computer"));
    };
    return services;
}

} // namespace tolvine
