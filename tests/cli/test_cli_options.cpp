// What the command line of publish and watch means, and what it refuses.

#include "base/config/config.h"
#include "base/system/paths.h"
#include "cli/configfile.h"
#include "cli/optionparser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace tolvine::cli;

// Turns argument lists and config files into a ParsedOptions and checks either its fields or its
// error text. Tests without a config file call parseOptions directly; those with one write it
// through configFile and pass its path to parseCommandLine with --config. Each _data method
// supplies the rows for the method of the same name, which runs once per row, so column names and
// types there must match the QFETCH lines. The tests share the default settings and one temporary
// folder, but none relies on another having run first.
class TestCliOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsAreTheSetupWindows();
    void loginAndFolder();
    void passwordSources_data();
    void passwordSources();
    void refused_data();
    void refused();
    void watchIntervals();
    void configFileFillsWhatTheCommandLineLeaves();
    void configFileRefused_data();
    void configFileRefused();

private:
    // A config file with these lines and mode in a folder of its own.
    QString configFile(const QByteArray& lines, mode_t mode);
    // Lives as long as the test object, so files written for one row stay there while later rows
    // run; the folder is removed with the object.
    QTemporaryDir dir_;
    // Passed to each parse as the fallback for what the arguments leave open: without --dir, for
    // instance, remoteDir is expected to equal its defaultRemoteDir.
    const tolvine::Config settings_ = tolvine::Config::defaults();
};

void TestCliOptions::defaultsAreTheSetupWindows()
{
    // With no arguments at all publish is refused for want of a host, so --no-upload is the least
    // that parses and leaves the other options at their defaults.
    const ParsedOptions p =
        parseOptions(Command::Publish, {QStringLiteral("--no-upload")}, settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    // A default-constructed PageSettings is the reference for title and available, so these checks
    // follow a change of those defaults. The links and extraHtml are compared with a literal false
    // and would not.
    const tolvine::PageSettings window;
    QCOMPARE(p.options.page.title, window.title);
    QCOMPARE(p.options.page.available, window.available);
    QCOMPARE(p.options.page.webLink || p.options.page.ftpLink || p.options.page.telnetLink, false);
    QCOMPARE(p.options.page.extraHtml, false);
    QCOMPARE(p.options.pagePath, tolvine::paths::pagePath());
    QCOMPARE(p.options.remoteDir, settings_.defaultRemoteDir);
    QVERIFY(p.options.address.isEmpty() && p.options.addressUrl.isEmpty());
}

void TestCliOptions::loginAndFolder()
{
    // Outer blanks go, inner ones stay: "  /my site/www/  " must become "/my site/www/", trailing
    // slash included. The host keeps its scheme and port as typed. Without --user the login counts
    // as anonymous.
    ParsedOptions p =
        parseOptions(Command::Publish,
                     {QStringLiteral("--host"), QStringLiteral(" ftpes://ftp.example.com:2121 "),
                      QStringLiteral("--dir"), QStringLiteral("  /my site/www/  ")},
                     settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    QCOMPARE(p.options.host, QStringLiteral("ftpes://ftp.example.com:2121"));
    QCOMPARE(p.options.remoteDir, QStringLiteral("/my site/www/"));
    QVERIFY(p.options.anonymous());

    // Covers the --host=value spelling next to the two-word one. The address comes back trimmed,
    // without brackets and in lower case: " [2001:DB8::7] " becomes "2001:db8::7".
    p = parseOptions(Command::Publish,
                     {QStringLiteral("--host=ftp.example.com"), QStringLiteral("--user"),
                      QStringLiteral("me"), QStringLiteral("--password-stdin"),
                      QStringLiteral("--address"), QStringLiteral(" [2001:DB8::7] ")},
                     settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    QCOMPARE(p.options.user, QStringLiteral("me"));
    QCOMPARE(p.options.address, QStringLiteral("2001:db8::7"));
}

void TestCliOptions::passwordSources_data()
{
    QTest::addColumn<QStringList>("args");
    // The kind travels as a plain int, since a test data column needs a type that Qt's meta-type
    // system knows; the test casts the parsed kind the same way before comparing.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");

    // The name column is the variable's name here, the path in the next row and empty for standard
    // input. Neither FTP_PW nor /etc/pw is set up by the test: parsing has to record the source
    // without needing its content.
    QTest::newRow("environment") << QStringList{QStringLiteral("--password-env"),
                                                QStringLiteral("FTP_PW")}
                                 << int(PasswordSource::Kind::Environment)
                                 << QStringLiteral("FTP_PW");
    QTest::newRow("file") << QStringList{QStringLiteral("--password-file"),
                                         QStringLiteral("/etc/pw")}
                          << int(PasswordSource::Kind::File) << QStringLiteral("/etc/pw");
    QTest::newRow("stdin") << QStringList{QStringLiteral("--password-stdin")}
                           << int(PasswordSource::Kind::StandardInput) << QString();
}

void TestCliOptions::passwordSources()
{
    QFETCH(QStringList, args);
    QFETCH(int, kind);
    QFETCH(QString, name);
    // Host and user are in each run because a password source without --user is itself refused,
    // which would hide what the row is about.
    const ParsedOptions p =
        parseOptions(Command::Publish,
                     QStringList{QStringLiteral("--host"), QStringLiteral("h"),
                                 QStringLiteral("--user"), QStringLiteral("u")} +
                         args,
                     settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    QCOMPARE(int(p.options.password.kind), kind);
    QCOMPARE(p.options.password.name, name);
}

void TestCliOptions::refused_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QStringList>("args");
    // A fragment that the error must contain, not the whole message, so the wording around it may
    // change.
    QTest::addColumn<QString>("why");

    const int publish = int(Command::Publish);
    const int watch = int(Command::Watch);
    // Not valid on its own, as a user needs a password source; one row below uses it bare for
    // exactly that error.
    const QStringList upload{QStringLiteral("--host"), QStringLiteral("h"),
                             QStringLiteral("--user"), QStringLiteral("u")};
    // Valid alone for publish, so in the publish rows the added arguments are the cause of the
    // refusal. For watch it still lacks --every or --once.
    const QStringList local{QStringLiteral("--no-upload")};

    QTest::newRow("password on the command line")
        << publish << (upload + QStringList{QStringLiteral("--password"), QStringLiteral("x")})
        << QStringLiteral("password");
    QTest::newRow("two password sources")
        << publish
        << (upload + QStringList{QStringLiteral("--password-stdin"),
                                 QStringLiteral("--password-env"), QStringLiteral("X")})
        << QStringLiteral("only one");
    QTest::newRow("user without a password")
        << publish << upload << QStringLiteral("needs a password");
    QTest::newRow("password without a user")
        << publish
        << QStringList{QStringLiteral("--host"), QStringLiteral("h"),
                       QStringLiteral("--password-stdin")}
        << QStringLiteral("needs --user");
    // The option is present with an empty value. That must not pass as an anonymous login, which
    // is what leaving --user out means.
    QTest::newRow("empty user") << publish
                                << QStringList{QStringLiteral("--host"), QStringLiteral("h"),
                                               QStringLiteral("--user"), QString()}
                                << QStringLiteral("--user needs a name");
    QTest::newRow("no host") << publish << QStringList{} << QStringLiteral("--host is needed");
    QTest::newRow("host with a path")
        << publish << QStringList{QStringLiteral("--host"), QStringLiteral("ftp.example.com/www")}
        << QStringLiteral("path");
    QTest::newRow("host with a login")
        << publish << QStringList{QStringLiteral("--host"), QStringLiteral("me@ftp.example.com")}
        << QStringLiteral("user name");
    QTest::newRow("address and address page")
        << publish
        << (local + QStringList{QStringLiteral("--address"), QStringLiteral("203.0.113.1"),
                                QStringLiteral("--address-url"),
                                QStringLiteral("http://example.com/")})
        << QStringLiteral("not both");
    QTest::newRow("short ipv4") << publish
                                << (local + QStringList{QStringLiteral("--address"),
                                                        QStringLiteral("10.1")})
                                << QStringLiteral("not an address to publish");
    QTest::newRow("markup as address")
        << publish
        << (local + QStringList{QStringLiteral("--address"), QStringLiteral("\"><script>")})
        << QStringLiteral("not an address to publish");
    // The fragment is part of the expected message, which names the scheme an address page needs,
    // and not of the argument given.
    QTest::newRow("address page by ftp")
        << publish
        << (local +
            QStringList{QStringLiteral("--address-url"), QStringLiteral("ftp://example.com/ip")})
        << QStringLiteral("http://");
    // The two values differ, so accepting either one would silently drop the other.
    QTest::newRow("given twice") << publish
                                 << (local +
                                     QStringList{QStringLiteral("--title"), QStringLiteral("a"),
                                                 QStringLiteral("--title"), QStringLiteral("b")})
                                 << QStringLiteral("more than once");
    QTest::newRow("stray word") << publish << (local + QStringList{QStringLiteral("now")})
                                << QStringLiteral("Unexpected argument 'now'");
    QTest::newRow("watch option in publish")
        << publish << (local + QStringList{QStringLiteral("--once")}) << QStringLiteral("once");
    QTest::newRow("watch without interval") << watch << local << QStringLiteral("--every");
    QTest::newRow("zero interval")
        << watch << (local + QStringList{QStringLiteral("--every"), QStringLiteral("0")})
        << QStringLiteral("--every needs");
    // 99999999 seconds is about 1157 days. The number fits a 32-bit int, so an upper limit has to
    // catch it, not a failed conversion.
    QTest::newRow("interval too long")
        << watch << (local + QStringList{QStringLiteral("--every"), QStringLiteral("99999999")})
        << QStringLiteral("--every needs");
    // The whole value must be a number: reading the leading 5 and dropping the "m" would turn five
    // minutes into five seconds.
    QTest::newRow("interval not a number")
        << watch << (local + QStringList{QStringLiteral("--every"), QStringLiteral("5m")})
        << QStringLiteral("--every needs");
    // --once already meets watch's need for an interval, leaving --force-every as the cause. The
    // "-1" has to be taken as its value, not as another option.
    QTest::newRow("bad forced interval")
        << watch
        << (local + QStringList{QStringLiteral("--once"), QStringLiteral("--force-every"),
                                QStringLiteral("-1")})
        << QStringLiteral("--force-every needs");
}

void TestCliOptions::refused()
{
    QFETCH(int, command);
    QFETCH(QStringList, args);
    QFETCH(QString, why);
    const ParsedOptions p = parseOptions(Command(command), args, settings_);
    QVERIFY(!p.ok());
    QVERIFY2(p.error.contains(why), qPrintable(p.error));
}

void TestCliOptions::watchIntervals()
{
    // Both intervals are in seconds: 300 is five minutes and 86400 is a day.
    ParsedOptions p = parseOptions(Command::Watch,
                                   {QStringLiteral("--no-upload"), QStringLiteral("--every"),
                                    QStringLiteral("300"), QStringLiteral("--force-every"),
                                    QStringLiteral("86400")},
                                   settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    QCOMPARE(p.options.everySeconds, 300);
    QCOMPARE(p.options.forceEverySeconds, 86400);
    QVERIFY(!p.options.once);

    // --once stands in for --every; the same arguments without it are refused in the "watch
    // without interval" row.
    p = parseOptions(Command::Watch, {QStringLiteral("--no-upload"), QStringLiteral("--once")},
                     settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    QVERIFY(p.options.once);
}

// Returns the path of the new file, or an empty string if it can't be opened or fully written;
// callers check for that before parsing.
QString TestCliOptions::configFile(const QByteArray& lines, mode_t mode)
{
    // Counts across all calls, so each gets a fresh name, starting with tolvineposter-1.conf, and
    // no row meets the content or mode of an earlier one.
    static int n = 0;
    const QString path = dir_.filePath(QStringLiteral("tolvineposter-%1.conf").arg(++n));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(lines) != lines.size())
        return {};
    // The mode is set on the finished file because creation is subject to the umask: with 022, a
    // requested 0664 would end up as 0644 and the group-write row would test nothing.
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

void TestCliOptions::configFileFillsWhatTheCommandLineLeaves()
{
    // The lines cover the syntax: a comment, blanks around "=", a blank kept inside a value, a
    // bare switch that means yes, and a switch turned off with "no". Mode 0600 is needed because
    // the file holds a password.
    const QString path = configFile("# the site\n"
                                    "host = ftp.example.com\n"
                                    "user = alice\n"
                                    "password = s3cret word\n"
                                    "address-url = https://ip.example.net/\n"
                                    "web\n"
                                    "ftp = no\n"
                                    "every = 300\n",
                                    0600);
    QVERIFY(!path.isEmpty());
    const QStringList config{QStringLiteral("--config"), path};

    ParsedOptions p = parseCommandLine(Command::Watch, config, settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    QCOMPARE(p.options.host, QStringLiteral("ftp.example.com"));
    QCOMPARE(p.options.user, QStringLiteral("alice"));
    // For this kind the password itself is kept in text, whereas the environment and file kinds
    // carry a name that says where to find it.
    QCOMPARE(int(p.options.password.kind), int(PasswordSource::Kind::ConfigFile));
    QCOMPARE(p.options.password.text, QStringLiteral("s3cret word"));
    QCOMPARE(p.options.addressUrl, QStringLiteral("https://ip.example.net/"));
    QVERIFY(p.options.page.webLink && !p.options.page.ftpLink);
    QCOMPARE(p.options.everySeconds, 300);
    QCOMPARE(p.options.configFile, path);

    // The command line wins, a password source there sets the file's password aside, an
    // address there the file's address page; publish passes over watch's lines.
    p = parseCommandLine(
        Command::Publish,
        config + QStringList{QStringLiteral("--host"), QStringLiteral("ftp.example.org"),
                             QStringLiteral("--password-env"), QStringLiteral("TP"),
                             QStringLiteral("--address"), QStringLiteral("192.0.2.1"),
                             QStringLiteral("--quiet")},
        settings_);
    QVERIFY2(p.ok(), qPrintable(p.error));
    QCOMPARE(p.options.host, QStringLiteral("ftp.example.org"));
    QCOMPARE(int(p.options.password.kind), int(PasswordSource::Kind::Environment));
    QCOMPARE(p.options.address, QStringLiteral("192.0.2.1"));
    // --address and --address-url together are refused on the command line, so the file's address
    // page must be dropped here, not merely outranked.
    QVERIFY(p.options.addressUrl.isEmpty());
    QVERIFY(p.options.quiet);
}

void TestCliOptions::configFileRefused_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why");
    // Two valid contents, so the mode is what gets them refused: the first has no password and
    // meets the write rule, the second is there for the read rule.
    const QByteArray plain = "host = ftp.example.com\nno-upload\n";
    const QByteArray secret = "host = ftp.example.com\nuser = a\npassword = x\n";
    // 0664 lets the group write and 0602 lets others write; either bit is enough for refusal, even
    // without a password in the file.
    QTest::newRow("others may change it") << plain << 0664 << QStringLiteral("chmod go-w");
    QTest::newRow("anyone may change it") << plain << 0602 << QStringLiteral("chmod go-w");
    // 0640 gives the group read access but no write access, so the write rule passes and the
    // password is what makes the mode unacceptable.
    QTest::newRow("a password others may read")
        << secret << 0640 << QStringLiteral("holds a password and other users can read it");
    QTest::newRow("an unknown name")
        << QByteArray("hots = x\n") << 0600 << QStringLiteral("line 1: 'hots' is not an option");
    QTest::newRow("help in the file")
        << QByteArray("help\n") << 0600 << QStringLiteral("'help' is not an option");
    QTest::newRow("no name") << QByteArray("\n= x\n") << 0600
                             << QStringLiteral("line 2: not \"name = value\"");
    QTest::newRow("a switch with a value")
        << QByteArray("no-upload = maybe\n") << 0600 << QStringLiteral("'maybe' is not yes or no");
    // Looks like the bare switch "web", but host takes a value and so can't stand alone.
    QTest::newRow("an option without its value")
        << QByteArray("host\n") << 0600 << QStringLiteral("host needs a value");
}

void TestCliOptions::configFileRefused()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, mode);
    QFETCH(QString, why);
    const QString path = configFile(lines, mode_t(mode));
    QVERIFY(!path.isEmpty());
    const ParsedOptions p =
        parseCommandLine(Command::Publish, {QStringLiteral("--config"), path}, settings_);
    QVERIFY(!p.ok());
    // The error must also name the config file, in addition to the reason.
    QVERIFY2(p.error.contains(path), qPrintable(p.error));
    QVERIFY2(p.error.contains(why), qPrintable(p.error));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
