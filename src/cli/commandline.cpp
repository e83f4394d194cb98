/*
 * Runs the headless commands from argument parsing to exit code. run settles everything that can
 * fail locally first (options, extra HTML, password), then gathers the clock, output, stop
 * signals, FTP factory and optional router objects in a PublishEnvironment for one Publisher. A
 * publish reads the address, forwards ports and uploads once, while a watch hands the same
 * Publisher to a Watcher loop. runWithoutCommand answers help and version requests and turns other
 * input into a usage error.
 */
#include "cli/commandline.h"

#include "base/config/config.h"
#include "base/config/version.h"
#include "base/ftp/curlftpcontrol.h"
#include "base/ftp/loginsecret.h"
#include "base/publish/exitcodes.h"
#include "base/publish/output.h"
#include "base/publish/publisher.h"
#include "base/publish/watcher.h"
#include "base/router/portforwarder.h"
#include "base/router/router.h"
#include "base/system/paths.h"
#include "base/system/regularfile.h"
#include "cli/configfile.h"
#include "cli/optionparser.h"
#include "cli/password.h"
#include "cli/stopsignals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <cstring>
#include <optional>

namespace tolvine::cli {

namespace {

// Tests pin the page's date and time with TOLVINE_FIXED_TIME (ISO 8601, local time) so they
// can compare the page byte for byte; it changes nothing but the clock.
std::function<QDateTime()> pageClock()
{
    // An unset or unreadable variable gives an invalid QDateTime, and the real clock is used.
    const QDateTime fixed =
        QDateTime::fromString(qEnvironmentVariable("TOLVINE_FIXED_TIME"), Qt::ISODate);
    // The time is captured by value, so the returned function stays valid after this one ends and
    // gives the same moment on each call.
    if (fixed.isValid())
        return [fixed] { return fixed; };
    return [] { return QDateTime::currentDateTime(); };
}

// Succeeds with nothing to do when no file was named. Otherwise it changes options.page, so it has
// to run before the Publisher is built from those options.
bool readExtraHtml(Options& options, const Output& out)
{
    if (options.htmlFile.isEmpty())
        return true;
    // Checked now, before anything connects; read into the page as it is written, piece by
    // piece, so a big one is never held whole.
    const FileRead file = checkRegularFile(options.htmlFile, kHtmlFileLimit);
    if (!file.ok) {
        out.error(QStringLiteral("could not read the HTML file %1: %2")
                      .arg(options.htmlFile, file.error));
        return false;
    }
    options.page.extraHtmlPath = options.htmlFile;
    options.page.extraHtmlLimit = kHtmlFileLimit;
    return true;
}

// One mapping for each link of the page, from the usual outside port to the service's port.
QList<router::MappingRequest> forwardRequests(const Options& options)
{
    QList<router::MappingRequest> requests;
    // With a web link and webPort 8080, the request maps outside port 80 to port 8080 here. Links
    // switched off add nothing, so the list can be empty.
    auto add = [&requests](const QString& name, int outside, int local) {
        router::MappingRequest r;
        r.name = name;
        r.externalPort = outside;
        r.internalPort = local;
        r.leaseSeconds = router::defaultLeaseSeconds();
        requests.append(r);
    };
    if (options.page.webLink)
        add(QStringLiteral("http"), 80, options.webPort);
    if (options.page.ftpLink)
        add(QStringLiteral("ftp"), 21, options.ftpPort);
    if (options.page.telnetLink)
        add(QStringLiteral("telnet"), 23, options.telnetPort);
    return requests;
}

// The name the program was run by, as the usage lines show it.
QString programName()
{
    // Needs a living QCoreApplication, which supplies the arguments. value(0) gives an empty
    // string instead of failing when there are none.
    const QString name = QFileInfo(QCoreApplication::arguments().value(0)).fileName();
    return name.isEmpty() ? QStringLiteral("tolvineposter") : name;
}

void print(const QString& text)
{
    // Converted to the locale's encoding and written by length, so percent signs in the text are
    // not taken as format codes.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

QString versionText()
{
    return QStringLiteral("%1 %2\n").arg(programName(), QLatin1String(kVersion));
}

QString topLevelHelp()
{
    return QStringLiteral(
               "Usage: %1 [-h | --help | --version]\n"
               "       %1 publish [options]\n"
               "       %1 watch [options] --every SECONDS\n"
               "\n"
               "TolvinePoster IP Linker writes a small HTML link page with this machine's current\n"
               "IP address and uploads it by FTP. Run as tolvineposter without a command, it "
               "opens\n"
               "the setup window.\n"
               "\n"
               "Commands:\n"
               "  publish                write the page and upload it once\n"
               "  watch                  publish whenever the address changes\n"
               "General:\n"
               "  -h, --help             show this help and exit\n"
               "  --version              show the version and exit\n"
               "\n"
               "'%1 COMMAND --help' shows a command's options.\n")
        .arg(programName());
}

} // namespace

int runWithoutCommand(int argc, char** argv)
{
    // Created first because arguments() and programName() depend on it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvineposter"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    // Help and version count only as the sole argument; with anything after them they end in the
    // usage error below.
    if (args.size() == 1 &&
        (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        print(topLevelHelp());
        return Success;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        print(versionText());
        return Success;
    }
    const Output out(programName());
    // args[0] is touched only when the list is not empty. Both values go into one arg() call, so a
    // "%2" typed by the user is shown as typed and not replaced.
    out.error(
        args.isEmpty()
            ? QStringLiteral("give a command: publish or watch (see %1 --help)").arg(programName())
            : QStringLiteral("'%1' is not a command: give publish or watch (see %2 --help)")
                  .arg(args[0], programName()));
    return BadUsage;
}

int run(int argc, char** argv)
{
    // No display is needed or touched: only the core application, whatever QT_QPA_PLATFORM says.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvineposter"));

    // The caller must have checked isCommand: argv[1] has to exist, and whatever is not "watch" is
    // treated as publish.
    const Command command = std::strcmp(argv[1], "watch") == 0 ? Command::Watch : Command::Publish;
    const Config settings = Config::defaults();

    // mid(2) drops the program name and the command, leaving the options alone.
    const ParsedOptions parsed =
        parseCommandLine(command, QCoreApplication::arguments().mid(2), settings);
    // quiet is honoured only after a successful parse.
    const Output out(programName(), parsed.ok() && parsed.options.quiet);
    if (!parsed.ok()) {
        out.error(QStringLiteral("%1 (see %2 %3 --help)")
                      .arg(parsed.error, programName(),
                           command == Command::Watch ? QStringLiteral("watch")
                                                     : QStringLiteral("publish")));
        return BadUsage;
    }
    Options options = parsed.options;
    // Help and version are answered before the HTML file, the password or the network is touched.
    // Help wins when both are given.
    if (options.help) {
        print(usageText(command, settings, programName()));
        return Success;
    }
    if (options.version) {
        print(versionText());
        return Success;
    }

    if (!readExtraHtml(options, out))
        return OtherFailure;

    // Read before the stop handlers go in, so Ctrl+C at the prompt simply ends the program.
    QString password;
    // With no upload, an anonymous login or no password source, nothing is read or asked for and
    // password stays empty.
    if (!options.noUpload && !options.anonymous() &&
        options.password.kind != PasswordSource::Kind::None) {
        const PasswordResult read = readPassword(options.password);
        if (!read.ok) {
            out.error(QStringLiteral("no password: %1").arg(read.error));
            return OtherFailure;
        }
        password = read.password;
        // A warning does not stop the run; the password is still used.
        if (!read.warning.isEmpty())
            out.warning(read.warning);
        // Sent in PASS, a line break would end the command early and start one of its own.
        if (!isSendablePassword(password)) {
            out.error(QStringLiteral("the password contains a line break or a NUL character"));
            return BadUsage;
        }
    }

    // The objects below keep pointers to out, stop and the router. Locals are destroyed in reverse
    // order, so each user goes before what it points to; keep the declarations in this order.
    StopSignals stop;
    PublishEnvironment env;
    env.settings = settings;
    env.output = &out;
    env.stop = &stop;
    env.now = pageClock();
    // Each call builds a new FTP control with the chosen reply timeout. settings and options are
    // captured by reference, so the factory may be called only while run is active.
    env.makeFtp = [&settings, &options]() -> std::unique_ptr<FtpControl> {
        auto ftp = std::make_unique<CurlFtpControl>(settings);
        CurlFtpControl::Timeouts timeouts;
        timeouts.responseSeconds = options.replyTimeoutSeconds;
        ftp->setTimeouts(timeouts);
        return ftp;
    };
    env.refusedLoginFolder = paths::dataDir();
    std::optional<router::Router> lanRouter;
    std::optional<router::PortForwarder> forwarder;
    // The router is set up only for port forwarding or for an address that does not come from this
    // machine.
    if (options.forward || options.addressFrom != AddressFrom::Local) {
        router::RouterLimits limits;
        limits.stop = &stop;
        lanRouter.emplace(limits);
        env.router = &*lanRouter;
    }
    if (options.forward) {
        // lanRouter is filled at this point, since the condition above also holds whenever forward
        // is set.
        forwarder.emplace(*lanRouter, forwardRequests(options));
        env.forwarder = &*forwarder;
    }
    // env is complete before the Publisher receives it, so new fields should be set above this
    // line.
    Publisher publisher(options, password, env);

    if (command == Command::Publish) {
        // An interrupted read and a failed one give different exit codes, so a calling script can
        // tell them apart.
        const address::AddressAnswer address = publisher.readAddress();
        if (!address.ok)
            return address.stopped ? OtherFailure : AddressUnreadable;
        // The mappings stay until their lease ends: watch is the one that renews and removes.
        publisher.forward(address.address);
        // Runs after the forwarding request, so the ports are asked for before the page that links
        // to them goes out.
        return publishByHand(publisher, address.address, env.now, out);
    }

    WatchClock clock = WatchClock::real(&stop);
    // The watcher reads the same clock as the page, so a fixed test time applies to both; the rest
    // of clock stays as real() made it.
    clock.now = env.now;
    Watcher watcher(publisher, WatchStateFile::forDestination(options), out, clock, &stop);
    return watcher.run();
}

} // namespace tolvine::cli
