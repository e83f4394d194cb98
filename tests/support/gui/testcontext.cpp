/*
 * Builds a ProgramContext for one test on top of a temporary folder, with recording objects for
 * boxes and programs and with callbacks for clock, screen and addresses. The folders and the
 * environment must be ready before the context is made, and the destructor takes things down in
 * the opposite order.
 */
#include "support/gui/testcontext.h"

#include "base/address/localaddress.h"

#include <QDir>
#include <QFile>

namespace tolvine::test {

TestContext::TestContext()
{
    QDir root(temp_.path());
    root.mkpath(QStringLiteral("home"));
    root.mkpath(QStringLiteral("c"));
    root.mkpath(QStringLiteral("data"));
    // The environment belongs to the whole process, so two of these objects alive at once would
    // share the paths set last.
    qputenv("TOLVINE_HOME", homeDir().toLocal8Bit());
    qputenv("TOLVINE_DRIVE_C", driveC().toLocal8Bit());
    qputenv("TOLVINE_DATA_DIR", dataDir().toLocal8Bit());

    PlatformServices services;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // Taken before the move below, which leaves the unique_ptr empty; the test keeps only a plain
    // pointer and does not own the object.
    dialogs_ = dialogs.get();
    auto programs = std::make_unique<RecordingPrograms>();
    programs_ = programs.get();
    services.dialogs = std::move(dialogs);
    services.programs = std::move(programs);
    // Reads the member at each call, so a test can move the clock after construction.
    services.now = [this] { return now; };
    services.screenTwips = [] { return kTestScreenTwips; };
    services.localAddress = [this] {
        return localAddress.isEmpty() ? localIPv4Address() : localAddress;
    };
    services.routerAddress = [] { return PlatformServices::askRouter(); };
    services.addressFromRouter = [this] { return addressFromRouter; };
    services.setAddressFromRouter = [this](bool fromRouter) { addressFromRouter = fromRouter; };
    context_ = std::make_unique<ProgramContext>(std::move(services));
    context_->settings().webOffTheRecord = true;
}

TestContext::~TestContext()
{
    // Done by hand because members die only after this body, when the variables would already be
    // gone.
    context_.reset();
    qunsetenv("TOLVINE_HOME");
    qunsetenv("TOLVINE_DRIVE_C");
    qunsetenv("TOLVINE_DATA_DIR");
}

QString TestContext::homeDir() const
{
    return temp_.filePath(QStringLiteral("home"));
}
QString TestContext::driveC() const
{
    return temp_.filePath(QStringLiteral("c"));
}
QString TestContext::dataDir() const
{
    return temp_.filePath(QStringLiteral("data"));
}

} // namespace tolvine::test
