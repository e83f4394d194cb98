#include "cli/options.h"

#include "address/ipaddress.h"
#include "app/settings.h"
#include "platform/paths.h"
#include "transfer/ftphost.h"
#include "transfer/remotenames.h"

#include <QCommandLineParser>
#include <QUrl>
#include <utility>

namespace tolvine::cli {

namespace {

const QString kHelp = QStringLiteral("help");
const QString kHost = QStringLiteral("host");
const QString kUser = QStringLiteral("user");
const QString kPasswordEnv = QStringLiteral("password-env");
const QString kPasswordFile = QStringLiteral("password-file");
const QString kPasswordStdin = QStringLiteral("password-stdin");
const QString kDir = QStringLiteral("dir");
const QString kTitle = QStringLiteral("title");
const QString kNotAvailable = QStringLiteral("not-available");
const QString kWeb = QStringLiteral("web");
const QString kFtp = QStringLiteral("ftp");
const QString kTelnet = QStringLiteral("telnet");
const QString kHtmlFile = QStringLiteral("html-file");
const QString kAddress = QStringLiteral("address");
const QString kAddressUrl = QStringLiteral("address-url");
const QString kPage = QStringLiteral("page");
const QString kNoUpload = QStringLiteral("no-upload");
const QString kEvery = QStringLiteral("every");
const QString kForceEvery = QStringLiteral("force-every");
const QString kOnce = QStringLiteral("once");
const QString kAddressFrom = QStringLiteral("address-from");
const QString kForward = QStringLiteral("forward");
const QString kWebPort = QStringLiteral("web-port");
const QString kFtpPort = QStringLiteral("ftp-port");
const QString kTelnetPort = QStringLiteral("telnet-port");

QCommandLineOption valued(const QString& name)
{
    return QCommandLineOption(name, QString(), QStringLiteral("value"));
}

// " 2001:db8::1 " and "[2001:db8::1]" both name the same address.
address::ParsedAddress givenAddress(const QString& text)
{
    QStringView bare = QStringView(text).trimmed();
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    return address::parseAddress(bare);
}

bool seconds(const QString& text, int* out)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > kMaxIntervalSeconds)
        return false;
    *out = value;
    return true;
}

} // namespace

ParsedOptions parseOptions(Command command, const QStringList& args, const Settings& settings)
{
    ParsedOptions result;
    Options& o = result.options;
    o.command = command;
    o.remoteDir = settings.defaultRemoteDir.trimmed();

    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), kHelp}));
    for (const QString& name : {kHost, kUser, kPasswordEnv, kPasswordFile, kDir, kTitle, kHtmlFile,
                                kAddress, kAddressUrl, kPage, kAddressFrom, kWebPort, kFtpPort,
                                kTelnetPort})
        parser.addOption(valued(name));
    for (const QString& name : {kPasswordStdin, kNotAvailable, kWeb, kFtp, kTelnet, kNoUpload,
                                kForward})
        parser.addOption(QCommandLineOption(name));
    if (command == Command::Watch) {
        parser.addOption(valued(kEvery));
        parser.addOption(valued(kForceEvery));
        parser.addOption(QCommandLineOption(kOnce));
    }

    auto fail = [&result](const QString& why) {
        result.error = why;
        return result;
    };

    if (!parser.parse(QStringList{QStringLiteral("tolvineposter")} + args))
        return fail(parser.errorText());
    if (parser.isSet(kHelp)) {
        o.help = true;
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    for (const QString& name : parser.optionNames()) {
        if (parser.optionNames().count(name) > 1)
            return fail(QStringLiteral("--%1 was given more than once.").arg(name));
    }

    o.noUpload = parser.isSet(kNoUpload);

    // Page settings, with the setup window's defaults for whatever is not given.
    if (parser.isSet(kTitle))
        o.page.title = parser.value(kTitle);
    o.page.available = !parser.isSet(kNotAvailable);
    o.page.webLink = parser.isSet(kWeb);
    o.page.ftpLink = parser.isSet(kFtp);
    o.page.telnetLink = parser.isSet(kTelnet);
    if (parser.isSet(kHtmlFile)) {
        o.htmlFile = parser.value(kHtmlFile);
        if (o.htmlFile.isEmpty())
            return fail(QStringLiteral("--html-file needs a file name."));
        o.page.extraHtml = true;
    }

    if (parser.isSet(kPage)) {
        o.pagePath = parser.value(kPage);
        if (o.pagePath.isEmpty())
            return fail(QStringLiteral("--page needs a file name."));
    } else {
        o.pagePath = paths::pagePath();
    }

    if (parser.isSet(kAddress) && parser.isSet(kAddressUrl))
        return fail(QStringLiteral("Give either --address or --address-url, not both."));
    if (parser.isSet(kAddress)) {
        const address::ParsedAddress given = givenAddress(parser.value(kAddress));
        if (!given.ok())
            return fail(QStringLiteral("--address '%1' is not an address to publish: %2.")
                            .arg(parser.value(kAddress), given.error));
        o.address = given.address->text();
    }
    if (parser.isSet(kAddressUrl)) {
        const QUrl url(parser.value(kAddressUrl), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return fail(QStringLiteral("--address-url '%1' is not an http:// or https:// address.")
                            .arg(parser.value(kAddressUrl)));
        o.addressUrl = url.toString();
    }

    if (parser.isSet(kAddressFrom)) {
        const QString from = parser.value(kAddressFrom).trimmed().toLower();
        o.addressFromGiven = true;
        if (from == QLatin1String("local"))
            o.addressFrom = AddressFrom::Local;
        else if (from == QLatin1String("router"))
            o.addressFrom = AddressFrom::Router;
        else if (from == QLatin1String("auto"))
            o.addressFrom = AddressFrom::Auto;
        else
            return fail(QStringLiteral("--address-from '%1' is not local, router or auto.")
                            .arg(parser.value(kAddressFrom)));
    }
    o.forward = parser.isSet(kForward);
    for (const auto& [name, port] : {std::pair{kWebPort, &o.webPort}, std::pair{kFtpPort, &o.ftpPort},
                                     std::pair{kTelnetPort, &o.telnetPort}}) {
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        *port = parser.value(name).trimmed().toInt(&ok);
        if (!ok || *port < 1 || *port > 65535)
            return fail(QStringLiteral("--%1 needs a port number from 1 to 65535.").arg(name));
        if (!o.forward)
            return fail(QStringLiteral("--%1 only says where --forward sends the link's port.")
                            .arg(name));
    }
    if (o.forward && !(o.page.available && (o.page.webLink || o.page.ftpLink || o.page.telnetLink)))
        return fail(QStringLiteral("--forward forwards the ports of the page's links: give --web, "
                                   "--ftp or --telnet (and not --not-available)."));

    // The login.
    if (parser.isSet(kHost))
        o.host = parser.value(kHost).trimmed();
    if (!o.noUpload) {
        if (o.host.isEmpty())
            return fail(
                QStringLiteral("--host is needed to upload the page (or give --no-upload)."));
        QString why;
        if (!FtpHost::parse(o.host, nullptr, &why))
            return fail(QStringLiteral("--host '%1': %2").arg(o.host, why));
    }
    if (parser.isSet(kDir)) {
        o.remoteDir = parser.value(kDir).trimmed();
        // Sent in CWD, a line break would end the command early and start one of its own.
        if (hasControlCharacter(o.remoteDir))
            return fail(
                QStringLiteral("--dir contains a line break or another control character."));
    }

    int sources = 0;
    if (parser.isSet(kPasswordEnv)) {
        ++sources;
        o.password = {PasswordSource::Kind::Environment, parser.value(kPasswordEnv)};
        if (o.password.name.isEmpty())
            return fail(
                QStringLiteral("--password-env needs the name of an environment variable."));
    }
    if (parser.isSet(kPasswordFile)) {
        ++sources;
        o.password = {PasswordSource::Kind::File, parser.value(kPasswordFile)};
        if (o.password.name.isEmpty())
            return fail(QStringLiteral("--password-file needs a file name."));
    }
    if (parser.isSet(kPasswordStdin)) {
        ++sources;
        o.password = {PasswordSource::Kind::StandardInput, {}};
    }
    if (sources > 1)
        return fail(QStringLiteral(
            "Give only one of --password-env, --password-file and --password-stdin."));

    if (parser.isSet(kUser)) {
        o.user = parser.value(kUser);
        if (o.user.trimmed().isEmpty())
            return fail(
                QStringLiteral("--user needs a name; leave it out for an anonymous login."));
        if (hasControlCharacter(o.user))
            return fail(
                QStringLiteral("--user contains a line break or another control character."));
    }
    if (!o.noUpload) {
        if (!o.anonymous() && sources == 0)
            return fail(QStringLiteral("--user %1 needs a password: give --password-env NAME, "
                                       "--password-file FILE or --password-stdin.")
                            .arg(o.user));
        if (o.anonymous() && sources > 0)
            return fail(
                QStringLiteral("A password needs --user; without it the login is anonymous."));
    }

    if (command == Command::Watch) {
        o.once = parser.isSet(kOnce);
        const QString limits =
            QStringLiteral("a number of seconds from 1 to %1").arg(kMaxIntervalSeconds);
        if (parser.isSet(kEvery)) {
            if (!seconds(parser.value(kEvery), &o.everySeconds))
                return fail(QStringLiteral("--every needs %1.").arg(limits));
        } else if (!o.once) {
            return fail(QStringLiteral("watch needs --every SECONDS (or --once)."));
        }
        if (parser.isSet(kForceEvery) && !seconds(parser.value(kForceEvery), &o.forceEverySeconds))
            return fail(QStringLiteral("--force-every needs %1.").arg(limits));
    }
    return result;
}

QString usageText(Command command, const Settings& settings)
{
    QString text;
    if (command == Command::Watch) {
        text += QStringLiteral(
            "Usage: tolvineposter watch [publish options] --every SECONDS [--force-every SECONDS] "
            "[--once]\n"
            "\n"
            "Checks the address every SECONDS and publishes the page only when it changed, or\n"
            "when --force-every SECONDS have passed since the last publish. The last published\n"
            "address and time are kept in the data folder (a regular file of at most 64 KiB per\n"
            "destination), so a restart does not publish again. One watcher at a time works on a\n"
            "destination: a second one says which process holds it and exits with code 1; with\n"
            "--once it first waits up to 60 s for another --once to finish.\n"
            "After a failure it tries again after 30 s, then about 1, 2, 4, 8, 16 and 30 minutes;\n"
            "after a refused login it stops with exit code 5, after a usage error with 2.\n"
            "SIGINT and SIGTERM stop it.\n"
            "\n"
            "  --every SECONDS        how often to check the address\n"
            "  --force-every SECONDS  publish again after this long even when nothing changed\n"
            "  --once                 check one time and exit\n"
            "\n");
    } else {
        text += QStringLiteral(
            "Usage: tolvineposter publish [options]\n"
            "\n"
            "Writes the link page with the current address and uploads it by FTP as tolvine.htm.\n"
            "\n");
    }
    text += QStringLiteral(
        "Upload:\n"
        "  --host HOST            the FTP site: host[:port], ftp://, ftpes://, ftps:// or sftp://\n"
        "  --user USER            the login; without it an anonymous login\n"
        "  --password-env NAME    read the password from environment variable NAME\n"
        "  --password-file FILE   read the password from the first line of FILE, a regular\n"
        "                         file of at most 4 KiB\n"
        "  --password-stdin       read the password from the first line of standard input\n"
        "  --dir DIR              the remote directory (default %1)\n"
        "  --no-upload            only write the page\n"
        "Page:\n"
        "  --title TEXT           the page title\n"
        "  --not-available        show nohome.gif, with no address stamp and no links\n"
        "  --web, --ftp, --telnet add the http://, ftp:// and telnet:// links\n"
        "  --html-file FILE       insert the HTML in FILE, a regular file of at most 16 MiB\n"
        "  --page FILE            where to write the page (default %2)\n"
        "Address:\n"
        "  --address ADDR         publish ADDR instead of this machine's address: dotted\n"
        "                         decimal IPv4 (no leading zeros) or IPv6, without a zone\n"
        "  --address-url URL      read the public address from the web page at URL\n"
        "  --address-from SOURCE  local (this machine, the default), router (the router's\n"
        "                         public address, by UPnP IGD or NAT-PMP) or auto (this\n"
        "                         machine's when it is public, else the router's)\n"
        "Router:\n"
        "  --forward              have the router forward the port of each link to this\n"
        "                         machine (http 80, ftp 21, telnet 23), for an hour; watch\n"
        "                         renews it and removes it when it stops\n"
        "  --web-port, --ftp-port, --telnet-port PORT\n"
        "                         the local port of the service, when not the usual one\n"
        "\n"
        "Exit codes: 0 published, page written with --no-upload, or address unchanged;\n"
        "1 other failure; 2 bad usage; 3 no address to publish (none could be read, or only\n"
        "a loopback one, which only --address may give); 4 page could not be written;\n"
        "5 could not connect or log in; 6 could not change to the directory; 7 upload failed.\n");
    return text.arg(settings.defaultRemoteDir, paths::pagePath());
}

} // namespace tolvine::cli
