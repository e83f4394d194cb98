#include "gui/app/programcontext.h"

#include "gui/about/aboutboxform.h"
#include "gui/browser/browseform.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/setup/pagemakeform.h"
#include "gui/transfer/ftploginform.h"
#include "gui/transfer/transferform.h"
#include "gui/tray/keepcurrenttray.h"

namespace tolvine {

ProgramContext::ProgramContext(PlatformServices services, Config settings)
    : services_(std::move(services)), settings_(std::move(settings))
{
}

ProgramContext::~ProgramContext()
{
    // The tray first: it may hold a window's page settings in use.
    keeper_.reset();
    // Windows go first, in the reverse of their usual order of use, while the services live.
    aboutBox_.reset();
    cyberspace_.reset();
    browse_.reset();
    transfer_.reset();
    ftpLogin_.reset();
    pagemake_.reset();
}

namespace {
template <class F> F& lazy(std::unique_ptr<F>& slot, ProgramContext& ctx)
{
    if (!slot)
        slot = std::make_unique<F>(ctx);
    return *slot;
}
} // namespace

PageMakeForm& ProgramContext::pagemake()
{
    return lazy(pagemake_, *this);
}
FtpLoginForm& ProgramContext::ftpLogin()
{
    return lazy(ftpLogin_, *this);
}
TransferForm& ProgramContext::transfer()
{
    return lazy(transfer_, *this);
}
BrowseForm& ProgramContext::browse()
{
    return lazy(browse_, *this);
}
CyberspaceForm& ProgramContext::cyberspace()
{
    return lazy(cyberspace_, *this);
}
AboutBoxForm& ProgramContext::aboutBox()
{
    return lazy(aboutBox_, *this);
}
KeepCurrentTray& ProgramContext::keeper()
{
    return lazy(keeper_, *this);
}

} // namespace tolvine
