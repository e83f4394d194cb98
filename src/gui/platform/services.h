#pragma once

#include "gui/platform/dialogs.h"
#include "gui/platform/programs.h"

#include <QDateTime>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

namespace tolvine {

// The router's answer about its public address: the address, or why there is none.
struct RouterAddressAnswer
{
    QString address;
    QString error;
};

// What the windows take from the machine. Tests swap any of these for scripted ones.
struct PlatformServices
{
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Programs> programs;
    std::function<QDateTime()> now;
    // The screen's size in twips, for centring.
    std::function<QSize()> screenTwips;
    std::function<QString()> localAddress;
    std::function<RouterAddressAnswer()> routerAddress;
    // Where the page's address comes from: this computer (false) or the router (true),
    // remembered between runs.
    std::function<bool()> addressFromRouter;
    std::function<void(bool)> setAddressFromRouter;

    static PlatformServices real();
    // The router's own answer, asked now.
    static RouterAddressAnswer askRouter();
};

} // namespace tolvine
