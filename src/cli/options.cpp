/*
 * Turns a command's words, and the lines of its config file, into one checked Options value or an
 * error text. One table of options feeds both the parser and the --help text. Config lines are
 * rewritten as command-line words and put ahead of the real ones, so they pass through the same
 * checks. Those checks run group by group and stop at the first error text that is not empty; the
 * order matters, since the router and login groups read what the page group has stored.
 */
#include "base/address/ipaddress.h"
#include "base/config/config.h"
#include "base/ftp/ftphost.h"
#include "base/ftp/remotenames.h"
#include "base/system/paths.h"
#include "base/system/regularfile.h"
#include "cli/configfile.h"
#include "cli/optionparser.h"

#include <QCommandLineParser>
#include <QList>
#include <QUrl>
#include <algorithm>
#include <utility>

namespace tolvine::cli {

namespace {

// Long option names, without dashes. The table, the look-ups in the parser and the config file
// share these constants, but the help and error texts spell several names out again, so a renamed
// option has to be changed there too.
const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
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
const QString kReplyTimeout = QStringLiteral("reply-timeout");
const QString kEvery = QStringLiteral("every");
const QString kForceEvery = QStringLiteral("force-every");
const QString kOnce = QStringLiteral("once");
const QString kAddressFrom = QStringLiteral("address-from");
const QString kForward = QStringLiteral("forward");
const QString kWebPort = QStringLiteral("web-port");
const QString kFtpPort = QStringLiteral("ftp-port");
const QString kTelnetPort = QStringLiteral("telnet-port");
const QString kRetryLogin = QStringLiteral("retry-login");
const QString kConfig = QStringLiteral("config");
const QString kQuiet = QStringLiteral("quiet");

// " 2001:db8::1 " and "[2001:db8::1]" both name the same address.
address::ParsedAddress givenAddress(const QString& text)
{
    // Spaces go first, then the brackets, so " [2001:db8::1] " works as well. A lone bracket can't
    // match both tests, so the length passed to mid is never negative; "[]" leaves an empty text
    // for parseAddress to judge.
    QStringView bare = QStringView(text).trimmed();
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    return address::parseAddress(bare);
}

// Accepts a whole number from 1 to kMaxIntervalSeconds, spaces around it allowed. "0", "1.5" and
// "abc" give false and leave *out as it was, so a default already there survives.
bool seconds(const QString& text, int* out)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > kMaxIntervalSeconds)
        return false;
    *out = value;
    return true;
}

// One row per option: what the parser accepts and what --help says, from the same table.
struct OptionRow
{
    QString heading; // the help's section
    // The long name goes last, as in h, help: rowNamed compares only the last one with a config
    // file's line.
    QStringList names;
    QString valueName; // empty for a switch
    QString text;      // lines of the description
    // Rows that publish neither parses nor lists in its help. configWords still looks them up for
    // publish, so one config file can serve both commands.
    bool watchOnly = false;
};

// Builds the rows afresh on each call, because some descriptions carry values known only at run
// time: the default directory from settings, the page path and the size limits. Line breaks in a
// description are placed by hand; optionsHelp does no wrapping.
QList<OptionRow> optionTable(Command command, const Config& settings)
{
    const QString upload = QStringLiteral("Upload:");
    const QString page = QStringLiteral("Page:");
    const QString address = QStringLiteral("Address:");
    const QString router = QStringLiteral("Router:");
    const QString watch = QStringLiteral("Watch:");
    const QString general = QStringLiteral("General:");
    // Rows of one section must stay next to each other: optionsHelp prints a heading whenever it
    // differs from the row before, so a stray row would print its heading twice.
    QList<OptionRow> rows = {
        {watch,
         {kEvery},
         QStringLiteral("SECONDS"),
         QStringLiteral("how often to check the address"),
         true},
        {watch,
         {kForceEvery},
         QStringLiteral("SECONDS"),
         QStringLiteral("publish again after this long even when nothing changed"),
         true},
        {watch, {kOnce}, {}, QStringLiteral("check one time and exit"), true},
        {upload,
         {kHost},
         QStringLiteral("HOST"),
         QStringLiteral("the FTP site: host[:port], ftp://, ftpes://, ftps:// or sftp://")},
        {upload,
         {kUser},
         QStringLiteral("USER"),
         QStringLiteral("the login; without it an anonymous login")},
        {upload,
         {kPasswordEnv},
         QStringLiteral("NAME"),
         QStringLiteral("read the password from environment variable NAME")},
        {upload,
         {kPasswordFile},
         QStringLiteral("FILE"),
         QStringLiteral("read the password from the first line of FILE, a regular\n"
                        "file of at most %1")
             .arg(sizeText(kPasswordFileLimit))},
        {upload,
         {kPasswordStdin},
         {},
         QStringLiteral("read the password from the first line of standard input")},
        {upload,
         {kDir},
         QStringLiteral("DIR"),
         QStringLiteral("the remote directory (default %1)").arg(settings.defaultRemoteDir)},
        {upload, {kNoUpload}, {}, QStringLiteral("only write the page")},
        {upload,
         {kRetryLogin},
         {},
         QStringLiteral("log in even though the server refused this login before\n"
                        "(otherwise not tried again until the login options or\n"
                        "the password file change)")},
        {upload,
         {kReplyTimeout},
         QStringLiteral("SECONDS"),
         QStringLiteral("how long to wait for each reply of the server\n"
                        "(default 30; after an upload, longer for a larger page)")},
        {page, {kTitle}, QStringLiteral("TEXT"), QStringLiteral("the page title")},
        {page,
         {kNotAvailable},
         {},
         QStringLiteral("show nohome.gif, with no address stamp and no links")},
        {page, {kWeb}, {}, QStringLiteral("add the http:// link")},
        {page, {kFtp}, {}, QStringLiteral("add the ftp:// link")},
        {page, {kTelnet}, {}, QStringLiteral("add the telnet:// link")},
        {page,
         {kHtmlFile},
         QStringLiteral("FILE"),
         QStringLiteral("insert the HTML in FILE, a regular file of at most %1")
             .arg(sizeText(kHtmlFileLimit))},
        {page,
         {kPage},
         QStringLiteral("FILE"),
         QStringLiteral("where to write the page (default %1)").arg(paths::pagePath())},
        {address,
         {kAddress},
         QStringLiteral("ADDR"),
         QStringLiteral("publish ADDR instead of this machine's address: dotted\n"
                        "decimal IPv4 (no leading zeros) or IPv6, without a zone")},
        {address,
         {kAddressUrl},
         QStringLiteral("URL"),
         QStringLiteral("read the public address from the web page at URL")},
        {address,
         {kAddressFrom},
         QStringLiteral("SOURCE"),
         QStringLiteral("local (this machine, the default), router (the router's\n"
                        "public address, by UPnP IGD or NAT-PMP) or auto (this\n"
                        "machine's when it is public, else the router's)")},
        {router,
         {kForward},
         {},
         QStringLiteral("have the router forward the port of each link to this\n"
                        "machine (http 80, ftp 21, telnet 23), for an hour; watch\n"
                        "renews it and removes it when it stops")},
        {router,
         {kWebPort},
         QStringLiteral("PORT"),
         QStringLiteral("the local port of the web server, when not 80")},
        {router,
         {kFtpPort},
         QStringLiteral("PORT"),
         QStringLiteral("the local port of the FTP server, when not 21")},
        {router,
         {kTelnetPort},
         QStringLiteral("PORT"),
         QStringLiteral("the local port of the telnet server, when not 23")},
        {general,
         {kConfig},
         QStringLiteral("FILE"),
         QStringLiteral("read options from FILE (default %1\n"
                        "or else %2), one \"name = value\" a line;\n"
                        "the command line wins")
             .arg(QStringLiteral("~/.config/tolvineposter/tolvineposter.conf"),
                  systemConfigFile())},
        {general, {kQuiet}, {}, QStringLiteral("print only warnings and errors")},
        {general, {QStringLiteral("h"), kHelp}, {}, QStringLiteral("show this help and exit")},
        {general, {kVersion}, {}, QStringLiteral("show the version and exit")},
    };
    // Without these rows publish treats --every as an unknown option and its parse fails, rather
    // than taking the option and ignoring it. The remaining rows keep their order.
    if (command != Command::Watch)
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [](const OptionRow& r) { return r.watchOnly; }),
                   rows.end());
    return rows;
}

// "  -h, --help", "  --host HOST"
QString optionLabel(const OptionRow& row)
{
    QStringList names;
    for (const QString& name : row.names)
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString label = QStringLiteral("  ") + names.join(QStringLiteral(", "));
    if (!row.valueName.isEmpty())
        label += QLatin1Char(' ') + row.valueName;
    return label;
}

// Lays the rows out in two columns, labels on the left and descriptions from kColumn on, with a
// heading line where a new section begins.
QString optionsHelp(const QList<OptionRow>& rows)
{
    constexpr int kColumn = 25;
    QString text;
    QString heading;
    for (const OptionRow& row : rows) {
        if (row.heading != heading) {
            heading = row.heading;
            text += heading + QLatin1Char('\n');
        }
        QString label = optionLabel(row);
        const QStringList lines = row.text.split(QLatin1Char('\n'));
        // A label that fills the column gets a line of its own, or the description would touch it.
        // "  --reply-timeout SECONDS" is exactly 25 characters and is moved; "  --password-file
        // FILE" has 22 and is padded with three spaces.
        if (label.size() >= kColumn) {
            text += label + QLatin1Char('\n');
            label.clear();
        }
        // Only the first line carries the label. It is empty from then on, so the padding alone
        // indents the lines that follow.
        for (const QString& line : lines) {
            text += label.leftJustified(kColumn) + line + QLatin1Char('\n');
            label.clear();
        }
    }
    return text;
}

} // namespace

namespace {

using Fail = QString; // why the words make no sense; empty: they do

// An empty valueName makes the option a switch for QCommandLineOption; any other makes the parser
// demand a value after it.
void addOptions(QCommandLineParser& parser, const QList<OptionRow>& rows)
{
    for (const OptionRow& row : rows)
        parser.addOption(QCommandLineOption(row.names, row.text, row.valueName));
}

// Page settings, with the setup window's defaults for whatever is not given.
Fail parsePage(const QCommandLineParser& parser, Options& o)
{
    // Stored before the login group runs: parseHost and parseLogin read it to decide whether a
    // host and a matching user and password are required.
    o.noUpload = parser.isSet(kNoUpload);
    if (parser.isSet(kTitle))
        o.page.title = parser.value(kTitle);
    o.page.available = !parser.isSet(kNotAvailable);
    o.page.webLink = parser.isSet(kWeb);
    o.page.ftpLink = parser.isSet(kFtp);
    o.page.telnetLink = parser.isSet(kTelnet);
    if (parser.isSet(kHtmlFile)) {
        o.htmlFile = parser.value(kHtmlFile);
        // The parser takes --html-file= as given with an empty value, so that case has to be
        // caught here. The file itself is not opened at this point.
        if (o.htmlFile.isEmpty())
            return QStringLiteral("--html-file needs a file name.");
        o.page.extraHtml = true;
    }
    if (!parser.isSet(kPage)) {
        o.pagePath = paths::pagePath();
        return {};
    }
    o.pagePath = parser.value(kPage);
    if (o.pagePath.isEmpty())
        return QStringLiteral("--page needs a file name.");
    return {};
}

// Case and surrounding spaces don't matter, so " Router " is accepted, while the error quotes the
// word as it was typed.
Fail parseAddressFrom(const QString& text, Options& o)
{
    const QString from = text.trimmed().toLower();
    // Tells an explicit "local" from the default, which leaves the same value in addressFrom.
    o.addressFromGiven = true;
    if (from == QLatin1String("local"))
        o.addressFrom = AddressFrom::Local;
    else if (from == QLatin1String("router"))
        o.addressFrom = AddressFrom::Router;
    else if (from == QLatin1String("auto"))
        o.addressFrom = AddressFrom::Auto;
    else
        return QStringLiteral("--address-from '%1' is not local, router or auto.").arg(text);
    return {};
}

Fail parseAddress(const QCommandLineParser& parser, Options& o)
{
    if (parser.isSet(kAddress) && parser.isSet(kAddressUrl))
        return QStringLiteral("Give either --address or --address-url, not both.");
    if (parser.isSet(kAddress)) {
        const address::ParsedAddress given = givenAddress(parser.value(kAddress));
        if (!given.ok())
            return QStringLiteral("--address '%1' is not an address to publish: %2.")
                .arg(parser.value(kAddress), given.error);
        // Stores the text of the parsed address, not the words typed, so brackets or spaces that
        // givenAddress removed don't come back.
        o.address = given.address->text();
    }
    if (parser.isSet(kAddressUrl)) {
        const QUrl url(parser.value(kAddressUrl), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return QStringLiteral("--address-url '%1' is not an http:// or https:// address.")
                .arg(parser.value(kAddressUrl));
        o.addressUrl = url.toString();
    }
    if (parser.isSet(kAddressFrom))
        return parseAddressFrom(parser.value(kAddressFrom), o);
    return {};
}

// Needs the page group to have run, because the last check reads o.page.
Fail parseRouter(const QCommandLineParser& parser, Options& o)
{
    o.forward = parser.isSet(kForward);
    // Each option is paired with a pointer to its field, so one loop body checks the three ports
    // alike. A port not given keeps the value Options starts with.
    for (const auto& [name, port] :
         {std::pair{kWebPort, &o.webPort}, std::pair{kFtpPort, &o.ftpPort},
          std::pair{kTelnetPort, &o.telnetPort}}) {
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        *port = parser.value(name).trimmed().toInt(&ok);
        // A word that is no number fails through ok, while 0 and 70000 fail the range. The field
        // has been written by then, but the error returned makes the options unusable anyway.
        if (!ok || *port < 1 || *port > 65535)
            return QStringLiteral("--%1 needs a port number from 1 to 65535.").arg(name);
        if (!o.forward)
            return QStringLiteral("--%1 only says where --forward sends the link's port.")
                .arg(name);
    }
    // Forwarding takes its ports from the links, so there must be at least one link shown.
    // --forward --web passes; adding --not-available fails, because that page has no links.
    if (o.forward && !(o.page.available && (o.page.webLink || o.page.ftpLink || o.page.telnetLink)))
        return QStringLiteral("--forward forwards the ports of the page's links: give --web, "
                              "--ftp or --telnet (and not --not-available).");
    return {};
}

// With --no-upload a host is stored but neither required nor checked. The directory is checked in
// both cases.
Fail parseHost(const QCommandLineParser& parser, Options& o)
{
    if (parser.isSet(kHost))
        o.host = parser.value(kHost).trimmed();
    if (!o.noUpload) {
        if (o.host.isEmpty())
            return QStringLiteral("--host is needed to upload the page (or give --no-upload).");
        QString why;
        // Only the verdict and its reason are wanted here, hence no place for the parsed host;
        // Options keeps the text.
        if (!FtpHost::parse(o.host, nullptr, &why))
            return QStringLiteral("--host '%1': %2").arg(o.host, why);
    }
    // parseWords has already put the default directory in remoteDir, so it changes only when --dir
    // is given.
    if (parser.isSet(kDir)) {
        o.remoteDir = parser.value(kDir).trimmed();
        // Sent in CWD, a line break would end the command early and start one of its own.
        if (hasControlCharacter(o.remoteDir))
            return QStringLiteral("--dir contains a line break or another control character.");
    }
    return {};
}

// How many places name the password; o.password is the last of them.
int passwordSources(const QCommandLineParser& parser, const PasswordSource& fromConfig, Options& o)
{
    // Counting, rather than stopping at the first source found, is what lets parseLogin refuse a
    // mixture. When the count is above one, o.password is of no use.
    int sources = 0;
    if (parser.isSet(kPasswordEnv)) {
        ++sources;
        o.password = {PasswordSource::Kind::Environment, parser.value(kPasswordEnv), {}};
    }
    if (parser.isSet(kPasswordFile)) {
        ++sources;
        o.password = {PasswordSource::Kind::File, parser.value(kPasswordFile), {}};
    }
    if (parser.isSet(kPasswordStdin)) {
        ++sources;
        o.password = {PasswordSource::Kind::StandardInput, {}, {}};
    }
    // A password line in the file can't meet a source from the command line, which sets it aside.
    // It can meet another from the same file: password and password-file together count as two.
    if (fromConfig.kind != PasswordSource::Kind::None) {
        ++sources;
        o.password = fromConfig;
    }
    return sources;
}

Fail parseLogin(const QCommandLineParser& parser, const PasswordSource& fromConfig, Options& o)
{
    o.retryLogin = parser.isSet(kRetryLogin);
    if (parser.isSet(kReplyTimeout) &&
        !seconds(parser.value(kReplyTimeout), &o.replyTimeoutSeconds))
        return QStringLiteral("--reply-timeout needs a number of seconds from 1 to %1.")
            .arg(kMaxIntervalSeconds);
    if (const Fail why = parseHost(parser, o); !why.isEmpty())
        return why;
    const int sources = passwordSources(parser, fromConfig, o);
    if (sources > 1)
        return QStringLiteral(
            "Give only one of --password-env, --password-file and --password-stdin.");
    // Standard input has no name to check, and a config file's password carries the path
    // parseCommandLine found not to be empty. So an empty name here means an environment variable
    // or a password file.
    if (sources == 1 && o.password.kind != PasswordSource::Kind::StandardInput &&
        o.password.name.isEmpty())
        return o.password.kind == PasswordSource::Kind::Environment
                   ? QStringLiteral("--password-env needs the name of an environment variable.")
                   : QStringLiteral("--password-file needs a file name.");

    if (parser.isSet(kUser)) {
        o.user = parser.value(kUser);
        // Trimming serves only this test: a name of nothing but spaces is refused, yet any other
        // name is kept with its spaces as typed.
        if (o.user.trimmed().isEmpty())
            return QStringLiteral("--user needs a name; leave it out for an anonymous login.");
        if (hasControlCharacter(o.user))
            return QStringLiteral("--user contains a line break or another control character.");
    }
    // Without an upload nobody logs in, so a user without a password, or the reverse, is let
    // through. The values themselves have been checked above.
    if (o.noUpload)
        return {};
    // SFTP logs in with the user's key: a password is then not needed.
    const bool keyLogin = o.host.trimmed().startsWith(QLatin1String("sftp://"));
    if (!o.anonymous() && sources == 0 && !keyLogin)
        return QStringLiteral("--user %1 needs a password: give --password-env NAME, "
                              "--password-file FILE or --password-stdin.")
            .arg(o.user);
    if (o.anonymous() && sources > 0)
        return QStringLiteral("A password needs --user; without it the login is anonymous.");
    return {};
}

// --force-every is optional, but one of --every and --once has to be there, or watch would not
// know when to check.
Fail parseWatch(const QCommandLineParser& parser, Options& o)
{
    o.once = parser.isSet(kOnce);
    const QString limits =
        QStringLiteral("a number of seconds from 1 to %1").arg(kMaxIntervalSeconds);
    // With --once alone everySeconds keeps its initial value. When both are given, --every is
    // still checked, so --once --every 0 fails.
    if (parser.isSet(kEvery)) {
        if (!seconds(parser.value(kEvery), &o.everySeconds))
            return QStringLiteral("--every needs %1.").arg(limits);
    } else if (!o.once) {
        return QStringLiteral("watch needs --every SECONDS (or --once).");
    }
    if (parser.isSet(kForceEvery) && !seconds(parser.value(kForceEvery), &o.forceEverySeconds))
        return QStringLiteral("--force-every needs %1.").arg(limits);
    return {};
}

// What may be said only once and stands alone, before any group is read.
Fail parseGeneral(const QCommandLineParser& parser, Options& o)
{
    // Words without dashes are not options: "watch every 60" stops here and names 'every'.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument '%1'.")
            .arg(parser.positionalArguments().first());
    // optionNames lists a name as often as it was given, so --web --web has "web" twice. This
    // holds across the config file too, which is why configWords leaves out names already on the
    // command line.
    for (const QString& name : parser.optionNames()) {
        if (parser.optionNames().count(name) > 1)
            return QStringLiteral("--%1 was given more than once.").arg(name);
    }
    o.quiet = parser.isSet(kQuiet);
    if (parser.isSet(kConfig)) {
        o.configFile = parser.value(kConfig);
        if (o.configFile.isEmpty())
            return QStringLiteral("--config needs a file name.");
    }
    return {};
}

// The one path from words to Options, for the command line alone and for the file's words joined
// with it. fromConfig is a password read from the file, or of kind None.
ParsedOptions parseWords(Command command, const QStringList& args, const Config& settings,
                         const PasswordSource& fromConfig)
{
    ParsedOptions result;
    Options& o = result.options;
    o.command = command;
    o.remoteDir = settings.defaultRemoteDir.trimmed();

    QCommandLineParser parser;
    addOptions(parser, optionTable(command, settings));
    // The parser skips the first word as the program's name, so one is put in front; without it
    // the first real option would be lost.
    if (!parser.parse(QStringList{QStringLiteral("tolvineposter")} + args)) {
        result.error = parser.errorText();
        return result;
    }
    // Returns before any check, so --help works beside incomplete or contradictory options. If
    // both are given, help wins and version stays false.
    if (parser.isSet(kHelp) || parser.isSet(kVersion)) {
        o.help = parser.isSet(kHelp);
        o.version = !o.help;
        return result;
    }
    // From here each group runs only while no earlier one has failed, so the user sees the first
    // problem and a group can rely on the fields set before it.
    Fail why = parseGeneral(parser, o);
    if (why.isEmpty())
        why = parsePage(parser, o);
    if (why.isEmpty())
        why = parseAddress(parser, o);
    if (why.isEmpty())
        why = parseRouter(parser, o);
    if (why.isEmpty())
        why = parseLogin(parser, fromConfig, o);
    // Run for publish, this would fail for want of --every, an option publish doesn't have.
    if (why.isEmpty() && command == Command::Watch)
        why = parseWatch(parser, o);
    result.error = why;
    return result;
}

// Options the command line gives that set aside more of the config file than their own line:
// a password source there replaces any in the file, an address source the file's.
QStringList setAsideByCommandLine(const QCommandLineParser& parser)
{
    // --password-env on the command line sets aside all four password names. Otherwise a
    // password-file line would be counted as a second source, and parseLogin would refuse the
    // pair.
    const QList<QStringList> groups = {
        {QStringLiteral("password"), kPasswordEnv, kPasswordFile, kPasswordStdin},
        {kAddress, kAddressUrl},
    };
    // Starts with the options given, so their own lines in the file are skipped. Names may occur
    // twice in this list, which does no harm as it is only searched.
    QStringList aside = parser.optionNames();
    for (const QStringList& group : groups) {
        for (const QString& name : group) {
            if (parser.isSet(name))
                aside << group;
        }
    }
    return aside;
}

// The pointer leads into rows, so the list must outlive it and stay unchanged. Null means no
// option has that name.
const OptionRow* rowNamed(const QList<OptionRow>& rows, const QString& name)
{
    for (const OptionRow& row : rows) {
        if (row.names.last() == name)
            return &row;
    }
    return nullptr;
}

// "yes" for a switch's line: a switch alone, or one of the usual words for on and off.
Fail switchValue(const ConfigEntry& entry, bool* on)
{
    // A bare "web" line turns the switch on. A line with a value must use one of the listed words
    // in any case: "web = Off" turns it off, and "web = maybe" is an error with *on false.
    const QString v = entry.value.trimmed().toLower();
    *on = !entry.hasValue || v == QLatin1String("yes") || v == QLatin1String("true") ||
          v == QLatin1String("on") || v == QLatin1String("1");
    if (*on || v == QLatin1String("no") || v == QLatin1String("false") ||
        v == QLatin1String("off") || v == QLatin1String("0"))
        return {};
    return QStringLiteral("'%1' is not yes or no").arg(entry.value);
}

// The password travels beside the words because no option takes one as text. When error is set,
// the words stop at the line that failed.
struct ConfigWords
{
    QStringList words;
    PasswordSource password;
    Fail error;
};

// The config file's lines as the words of a command line, leaving out what the command line
// gives itself and, for publish, the lines only watch reads.
ConfigWords configWords(Command command, const QString& path, const QList<ConfigEntry>& entries,
                        const QStringList& aside, const Config& settings)
{
    ConfigWords r;
    // The table of watch serves publish as well: a line such as "every = 60" is then recognised
    // and skipped further down, not reported as an unknown option.
    const QList<OptionRow> rows = optionTable(Command::Watch, settings);
    // These have rows in the table but are refused in a file: it can't ask for help or the
    // version, or name another config file.
    const QStringList notInFile = {kHelp, kVersion, kConfig};
    for (const ConfigEntry& e : entries) {
        const OptionRow* row = rowNamed(rows, e.name);
        // Puts the file and line in front of the reason and hands back the whole result, so
        // "return fail(...)" ends configWords at the first bad line.
        const auto fail = [&](const QString& why) {
            r.error = QStringLiteral("%1 line %2: %3").arg(path).arg(e.line).arg(why);
            return r;
        };
        const bool isPassword = e.name == QLatin1String("password");
        // Past this test row is null only for a password line, which has no row of its own; the
        // branches below count on that. Unknown names are refused even for publish.
        if (!isPassword && (row == nullptr || notInFile.contains(e.name)))
            return fail(QStringLiteral("'%1' is not an option of the config file.").arg(e.name));
        // A skipped line had its name checked but not its value, so "every = soon" doesn't stop
        // publish.
        if (aside.contains(e.name) ||
            (row != nullptr && row->watchOnly && command != Command::Watch))
            continue;
        if (isPassword) {
            if (!e.hasValue)
                return fail(QStringLiteral("password needs a value."));
            r.password = {PasswordSource::Kind::ConfigFile, path, e.value};
        } else if (row->valueName.isEmpty()) {
            bool on = false;
            if (const Fail why = switchValue(e, &on); !why.isEmpty())
                return fail(QStringLiteral("%1: %2.").arg(e.name, why));
            // A switch turned off adds nothing, just as if its line were absent, since the command
            // line has no word for "off".
            if (on)
                r.words << QStringLiteral("--") + e.name;
        } else {
            if (!e.hasValue)
                return fail(QStringLiteral("%1 needs a value.").arg(e.name));
            // Name and value stay two separate words, so "title = My page" becomes --title and "My
            // page" with no quoting or splitting.
            r.words << QStringLiteral("--") + e.name << e.value;
        }
    }
    return r;
}

} // namespace

// Reads the given words only and leaves the config file alone; parseCommandLine is the form that
// adds it.
ParsedOptions parseOptions(Command command, const QStringList& args, const Config& settings)
{
    return parseWords(command, args, settings, {});
}

// Parses twice: the command line by itself, then again with the file's words in front once it is
// known which file to read and what to leave out of it.
ParsedOptions parseCommandLine(Command command, const QStringList& args, const Config& settings)
{
    // Its error may be dropped later: with no --host this pass fails, though a host line in the
    // file can still supply one.
    ParsedOptions plain = parseWords(command, args, settings, {});
    // parseWords keeps its parser to itself, so the words are parsed once more to learn which
    // options were given.
    QCommandLineParser parser;
    addOptions(parser, optionTable(command, settings));
    // In these cases the first result is final and the file is not read, so a broken config file
    // can't get in the way of --help.
    if (!parser.parse(QStringList{QStringLiteral("tolvineposter")} + args) || plain.options.help ||
        plain.options.version || (parser.isSet(kConfig) && parser.value(kConfig).isEmpty()))
        return plain;
    const QString path = parser.isSet(kConfig) ? parser.value(kConfig) : defaultConfigFile();
    // With no config file to read, the command line has to stand by itself, and any error of the
    // first pass counts.
    if (path.isEmpty())
        return plain;

    ParsedOptions result;
    const ConfigRead config = readConfigFile(path);
    if (!config.ok) {
        result.error = config.error;
        return result;
    }
    const ConfigWords fromFile =
        configWords(command, path, config.entries, setAsideByCommandLine(parser), settings);
    if (!fromFile.error.isEmpty()) {
        result.error = fromFile.error;
        return result;
    }
    // The two sets of words have no option name in common, because configWords left out what the
    // command line gives. That is how the command line wins without an option being reported as
    // given twice.
    result = parseWords(command, fromFile.words + args, settings, fromFile.password);
    // parseGeneral records a file only for --config; this also covers the default one, and a
    // result that holds an error.
    result.options.configFile = path;
    return result;
}

// Joins an introduction for the command, the option list and the exit codes. The numbers in the
// last part are plain text, so they must be kept in step with the codes the program returns.
QString usageText(Command command, const Config& settings, const QString& program)
{
    QString text;
    if (command == Command::Watch) {
        // Both values go into a single arg call, which fills the places in one pass, so a program
        // name containing "%2" is not filled in itself.
        text +=
            QStringLiteral(
                "Usage: %1 watch [publish options] --every SECONDS [--force-every SECONDS] "
                "[--once]\n"
                "\n"
                "Checks the address every SECONDS and publishes the page only when it changed, or\n"
                "when --force-every SECONDS have passed since the last publish. The last "
                "published\n"
                "address and time are kept in the data folder (a regular file of at most %2 per\n"
                "destination), so a restart does not publish again. One watcher at a time works on "
                "a\n"
                "destination: a second one says which process holds it and exits with code 1; "
                "with\n"
                "--once it first waits up to 60 s for another --once to finish.\n"
                "After a failure it tries again after 30 s, then about 1, 2, 4, 8, 16 and 30 "
                "minutes;\n"
                "after a refused login it stops with exit code 5, after a usage error with 2.\n"
                "SIGINT and SIGTERM stop it.\n"
                "\n")
                .arg(program, sizeText(kStateFileLimit));
    } else {
        text += QStringLiteral("Usage: %1 publish [options]\n"
                               "\n"
                               "Writes the link page with the current address and uploads it by "
                               "FTP as tolvine.htm.\n"
                               "\n")
                    .arg(program);
    }
    // The same table the parser uses, so help for publish leaves out the watch section.
    text += optionsHelp(optionTable(command, settings));
    text += QStringLiteral(
        "\n"
        "Exit codes: 0 published, page written with --no-upload, or address unchanged;\n"
        "1 other failure; 2 bad usage; 3 no address to publish (none could be read, or only\n"
        "a loopback one, which only --address may give); 4 page could not be written;\n"
        "5 could not connect or log in; 6 could not change to the directory; 7 upload failed.\n");
    return text;
}

} // namespace tolvine::cli
