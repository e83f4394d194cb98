#pragma once

#include "platform/dialogs.h"
#include "platform/programs.h"

#include <QDateTime>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace tolvine {

// What the windows take from the machine. Tests swap any of these for scripted ones.
struct PlatformServices
{
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Programs> programs;
    std::function<QDateTime()> now;
    // The screen's size in twips, for centring.
    std::function<QSize()> screenTwips;
    std::function<QString()> localAddress;

    static PlatformServices real();
};

} // namespace tolvine
