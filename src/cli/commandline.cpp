#include "cli/commandline.h"

#include "app/settings.h"
#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/password.h"
#include "cli/publisher.h"
#include "cli/regularfile.h"
#include "cli/stopsignals.h"
#include "cli/watcher.h"
#include "router/portforwarder.h"
#include "router/router.h"
#include "transfer/curlftpcontrol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstring>
#include <optional>

namespace tolvine::cli {

namespace {

// Tests pin the page's date and time with TOLVINE_FIXED_TIME (ISO 8601, local time) so they
// can compare the page byte for byte; it changes nothing but the clock.
std::function<QDateTime()> pageClock()
{
    const QDateTime fixed =
        QDateTime::fromString(qEnvironmentVariable("TOLVINE_FIXED_TIME"), Qt::ISODate);
    if (fixed.isValid())
        return [fixed] { return fixed; };
    return [] { return QDateTime::currentDateTime(); };
}

bool readExtraHtml(Options& options, const Output& out)
{
    if (options.htmlFile.isEmpty())
        return true;
    const FileRead file = readRegularFile(options.htmlFile, kHtmlFileLimit);
    if (!file.ok) {
        out.error(QStringLiteral("could not read the HTML file %1: %2")
                      .arg(options.htmlFile, file.error));
        return false;
    }
    QString text = QString::fromLocal8Bit(file.bytes);
    // The file's own last line end is not an extra empty line on the page.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    options.page.extraHtmlText = text;
    return true;
}

// One mapping for each link of the page, from the usual outside port to the service's port.
QList<router::MappingRequest> forwardRequests(const Options& options)
{
    QList<router::MappingRequest> requests;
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

} // namespace

int run(int argc, char** argv)
{
    // No display is needed or touched: only the core application, whatever QT_QPA_PLATFORM says.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvineposter"));

    const Command command = std::strcmp(argv[1], "watch") == 0 ? Command::Watch : Command::Publish;
    const Settings settings = Settings::defaults();
    Output out;

    ParsedOptions parsed = parseOptions(command, QCoreApplication::arguments().mid(2), settings);
    if (!parsed.ok()) {
        out.error(QStringLiteral("%1 (see tolvineposter %2 --help)")
                      .arg(parsed.error, command == Command::Watch ? QStringLiteral("watch")
                                                                   : QStringLiteral("publish")));
        return BadUsage;
    }
    Options options = parsed.options;
    if (options.help) {
        const QByteArray text = usageText(command, settings).toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return Success;
    }

    if (!readExtraHtml(options, out))
        return OtherFailure;

    // Read before the stop handlers go in, so Ctrl+C at the prompt simply ends the program.
    QString password;
    if (!options.noUpload && !options.anonymous()) {
        const PasswordResult read = readPassword(options.password);
        if (!read.ok) {
            out.error(QStringLiteral("no password: %1").arg(read.error));
            return OtherFailure;
        }
        password = read.password;
        if (!read.warning.isEmpty())
            out.warning(read.warning);
        // Sent in PASS, a line break would end the command early and start one of its own.
        if (password.contains(QLatin1Char('\r')) || password.contains(QLatin1Char('\n')) ||
            password.contains(QChar(u'\0'))) {
            out.error(QStringLiteral("the password contains a line break or a NUL character"));
            return BadUsage;
        }
    }

    StopSignals stop;
    PublishEnvironment env;
    env.settings = settings;
    env.output = &out;
    env.stop = &stop;
    env.now = pageClock();
    env.makeFtp = [&settings]() -> std::unique_ptr<FtpControl> {
        return std::make_unique<CurlFtpControl>(settings);
    };
    std::optional<router::Router> lanRouter;
    std::optional<router::PortForwarder> forwarder;
    if (options.forward || options.addressFrom != AddressFrom::Local) {
        lanRouter.emplace();
        env.router = &*lanRouter;
    }
    if (options.forward) {
        forwarder.emplace(*lanRouter, forwardRequests(options));
        env.forwarder = &*forwarder;
    }
    const Publisher publisher(options, password, env);

    if (command == Command::Publish) {
        const AddressResult address = publisher.readAddress();
        if (!address.ok)
            return AddressUnreadable;
        // The mappings stay until their lease ends: watch is the one that renews and removes.
        publisher.forward(address.address);
        return publisher.publish(address.address).exitCode;
    }

    WatchClock clock = WatchClock::real(&stop);
    clock.now = env.now;
    Watcher watcher(publisher, WatchStateFile::forDestination(options), out, clock, &stop);
    return watcher.run();
}

} // namespace tolvine::cli
