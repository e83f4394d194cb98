#pragma once

#include "base/config/config.h"
#include "gui/app/programstate.h"
#include "gui/platform/services.h"

#include <memory>

namespace tolvine {

class PageMakeForm;
class FtpLoginForm;
class TransferForm;
class BrowseForm;
class CyberspaceForm;
class AboutBoxForm;
class KeepCurrentTray;

// Owns the program-wide values, the platform services and the one instance of every window,
// each created on first use. Tests build a fresh context per test.
class ProgramContext
{
public:
    explicit ProgramContext(PlatformServices services, Config settings = Config::defaults());
    ~ProgramContext();
    ProgramContext(const ProgramContext&) = delete;
    ProgramContext& operator=(const ProgramContext&) = delete;

    ProgramState& state() { return state_; }
    Config& settings() { return settings_; }
    PlatformServices& platform() { return services_; }
    Dialogs& dialogs() { return *services_.dialogs; }
    Programs& programs() { return *services_.programs; }

    PageMakeForm& pagemake();
    FtpLoginForm& ftpLogin();
    TransferForm& transfer();
    BrowseForm& browse();
    CyberspaceForm& cyberspace();
    AboutBoxForm& aboutBox();
    // "Keep Page Current": the tray and the engine behind it.
    KeepCurrentTray& keeper();

private:
    PlatformServices services_;
    Config settings_;
    ProgramState state_;
    std::unique_ptr<PageMakeForm> pagemake_;
    std::unique_ptr<FtpLoginForm> ftpLogin_;
    std::unique_ptr<TransferForm> transfer_;
    std::unique_ptr<BrowseForm> browse_;
    std::unique_ptr<CyberspaceForm> cyberspace_;
    std::unique_ptr<AboutBoxForm> aboutBox_;
    std::unique_ptr<KeepCurrentTray> keeper_;
};

} // namespace tolvine
