// tolvineposter publish, run as a script would run it, against a real FTP server and a real
// web server on 127.0.0.1.

#include "base/address/localaddress.h"
#include "support/base/cliprocess.h"
#include "support/base/ftpserver.h"
#include "support/base/httpserver.h"
#include "support/base/pagefixture.h"
#include "support/base/sshserver.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <csignal>
#include <memory>

using namespace tolvine::test;
using FtpServer = ::tolvine::test::FtpServer;
using HttpServer = tolvine::test::HttpServer;

namespace {

// The command runs with the program's own maker lines; the fixtures hold the test maker's.
QByteArray expectedPage(const QString& fixture, const QString& address, const QDateTime& at)
{
    // The stamp time and address are passed in because they differ per run; with defaultMaker set,
    // the fixture's maker lines give way to the program's own, so the result can be compared byte
    // for byte with what the command wrote.
    return tolvine::test::pageFixture(fixture, at, {.address = address, .defaultMaker = true});
}

} // namespace

// Qt Test calls initTestCase first, then for each test its _data slot followed by the test slot
// once per row. The data slots read ftp_, http_ and files_, so those must be filled before any of
// them runs. The FTP site is shared by the tests and keeps its files between rows, which is why
// tests that check the site's page plant a known old one first.
class TestCliPublish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Everything the data slots refer to is set up here. When a check fails in this slot, Qt Test
    // runs none of the tests, so they need not check the servers again.
    void initTestCase();

    void uploadsWhatTheWindowsWrite_data();
    void uploadsWhatTheWindowsWrite();
    void bigPageGoesUpAsItIsWritten_data();
    void bigPageGoesUpAsItIsWritten();
    void noUploadNeedsNoServer();
    void exitCodes_data();
    void exitCodes();
    void addressPageThatNeverAnswers();
    void passwordAppearsNowhere_data();
    void passwordAppearsNowhere();
    void passwordFileOthersCanReadWarns_data();
    void passwordFileOthersCanReadWarns();
    void ipv6AddressGoesInBrackets_data();
    void ipv6AddressGoesInBrackets();
    void limitedAddressWarns_data();
    void limitedAddressWarns();
    void help();
    void publishesOverSftp_data();
    void publishesOverSftp();
    void secondPublishAsksNothingAgain();
    void stopEndsTheCommandAtOnce_data();
    void stopEndsTheCommandAtOnce();

private:
    // Gives the options for the shared FTP server and one user. The password is not an argument
    // here: callers put it in the variable TP of the command's environment, so a row can pair a
    // valid user with a wrong password.
    QStringList login(const QString& user = QString::fromLatin1(FtpServer::kWriter)) const
    {
        return loginArgs(ftp_->host(), user);
    }

    // Created in initTestCase rather than in the constructor, so that a server that can't start is
    // reported as a failed check with its error text.
    std::unique_ptr<FtpServer> ftp_;
    std::unique_ptr<HttpServer> http_;
    QTemporaryDir files_; // inputs the program reads, outside its own folders
};

void TestCliPublish::initTestCase()
{
    ftp_ = std::make_unique<FtpServer>();
    QVERIFY2(ftp_->isRunning(), qPrintable(ftp_->error()));
    // The directory most uploads go to. /missing is deliberately not created, because the row for
    // exit code 6 needs it absent.
    QVERIFY(ftp_->makeDir(QStringLiteral("/site")));
    http_ = std::make_unique<HttpServer>();
    QVERIFY(http_->isListening());
    http_->setHandler(QStringLiteral("/ip"), [](const HttpServer::Request&) {
        return HttpServer::Response{200, "text/plain", "203.0.113.61\n", {}};
    });
    // The line end after the address belongs to the answer, not to the address: the --address-url
    // row in ipv6AddressGoesInBrackets_data expects 2001:db8::42 without it.
    http_->setHandler(QStringLiteral("/ip6"), [](const HttpServer::Request&) {
        return HttpServer::Response{200, "text/plain", "2001:db8::42\n", {}};
    });
    // A page that can be read but holds no address, so the command gets past the HTTP step and
    // fails on the content instead.
    http_->servePage(QStringLiteral("/noaddress"), "<html><body>Sorry, try later.</body></html>");
    // Keeps a request waiting without an answer, which lets addressPageThatNeverAnswers run into
    // the command's own time limit.
    http_->serveNever(QStringLiteral("/hang"));
    // Line ends of either kind become the page's CR LF.
    writeFile(files_.filePath(QStringLiteral("extra.html")),
              "<H3>Welcome!</H3>\r\n<p>Servers up from 8 to 22 h.</p>\n\n"
              "<p>Mail me: me@example.com</p>\n");
    // A regular file used as if it were a folder: plain-file/tolvine.htm can't be created by any
    // user, root included, whereas a folder without write permission would not stop root.
    writeFile(files_.filePath(QStringLiteral("plain-file")), "not a folder");
}

// Each row adds options to the same base command and names the fixture the page must equal.
void TestCliPublish::uploadsWhatTheWindowsWrite_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fixture");

    QTest::newRow("setup window's defaults") << QStringList{} << QStringLiteral("defaults.htm");
    QTest::newRow("all three links, in the page's order")
        << QStringList{QStringLiteral("--telnet"), QStringLiteral("--web"), QStringLiteral("--ftp")}
        << QStringLiteral("all-links.htm");
    // The title goes to the process as one argument with no shell between, so the &, < and quotes
    // arrive as typed and appear the same way in the expected page.
    QTest::newRow("title written unescaped")
        << QStringList{QStringLiteral("--title"), QStringLiteral("Tom & Jerry <BBS> & \"more\"")}
        << QStringLiteral("title-specials.htm");
    // The link options come as web, ftp, telnet here and as telnet, web, ftp in the row above, so
    // the two rows differ in option order as well as in availability.
    QTest::newRow("not available")
        << QStringList{QStringLiteral("--not-available"), QStringLiteral("--web"),
                       QStringLiteral("--ftp"), QStringLiteral("--telnet")}
        << QStringLiteral("notavailable-all-links.htm");
    QTest::newRow("extra HTML file")
        << QStringList{QStringLiteral("--html-file"), files_.filePath(QStringLiteral("extra.html"))}
        << QStringLiteral("extra-lines.htm");
}

// Runs one real upload and compares three results: the page on the server, the page kept locally
// and the lines printed. The first two must equal the same expected bytes, so a conversion made
// only on the way to the server would show.
void TestCliPublish::uploadsWhatTheWindowsWrite()
{
    QFETCH(QStringList, args);
    QFETCH(QString, fixture);
    CliRunner runner;
    // With other content in place beforehand, a match afterwards proves that this run replaced the
    // page and not that an earlier row left it there.
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "the old page");

    // The directory is given with blanks around it, while the page is looked for in /site: the
    // command has to trim the value or it would fail to change directory.
    const CliResult r =
        runner.run(QStringList{QStringLiteral("publish")} + login() +
                       QStringList{QStringLiteral("--dir"), QStringLiteral("  /site  "),
                                   QStringLiteral("--address"), QStringLiteral("203.0.113.7")} +
                       args,
                   {}, envWith(QStringLiteral("TP"), QString::fromLatin1(FtpServer::kPassword)));

    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // The page carries a time stamp, so the expected page is built with the runner's fixed time
    // instead of the current one.
    const QByteArray expected =
        expectedPage(fixture, QStringLiteral("203.0.113.7"), runner.fixedTime);
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")), expected);
    QCOMPARE(readFile(runner.pagePath()), expected);
    QVERIFY2(r.out.contains(QStringLiteral("published 203.0.113.7")), qPrintable(r.out));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // One line per step: address, page, login, folder, upload, result.
    QCOMPARE(r.out.trimmed().split(QLatin1Char('\n')).size(), 6);
}

// One row succeeds and three fail at different steps: the upload, the login and the writing of the
// local page. The user, the password and the page path are what select the failing step.
void TestCliPublish::bigPageGoesUpAsItIsWritten_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("pageWritable");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why");
    const QString secret = QString::fromLatin1(FtpServer::kPassword);
    // The empty text is contained in any error output, so for this row the check of the message
    // passes whatever was printed.
    QTest::newRow("published") << QString::fromLatin1(FtpServer::kWriter) << secret << true << 0
                               << QString();
    // The reader's login is accepted and only storing is refused, which gives 7 and not the 5 of a
    // refused login.
    QTest::newRow("upload refused") << QString::fromLatin1(FtpServer::kReader) << secret << true
                                    << 7 << QStringLiteral("could not upload tolvine.htm");
    QTest::newRow("login refused")
        << QString::fromLatin1(FtpServer::kWriter) << QStringLiteral("wrong") << true << 5
        << QStringLiteral("refused the login as writer");
    // Login and upload rights are in order here, so the exit code 4 can come only from the local
    // page.
    QTest::newRow("page not writable") << QString::fromLatin1(FtpServer::kWriter) << secret << false
                                       << 4 << QStringLiteral("could not write the page");
}

// A page of a few MiB goes up while it is written: the same bytes on the site and in the file,
// the same lines in the same order as a small page's, and a page that can't be written leaves
// the site's page as it was.
void TestCliPublish::bigPageGoesUpAsItIsWritten()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, pageWritable);
    QFETCH(int, exitCode);
    QFETCH(QString, why);
    const QString html = files_.filePath(QStringLiteral("big.html"));
    // Built by the first row and reused by the later ones, since the text is the same for all.
    // stopEndsTheCommandAtOnce writes different content under this name, but it runs later in slot
    // order.
    if (!QFile::exists(html)) {
        QByteArray text;
        const char* const ends[] = {"\n", "\r\n", "\n", "\r"};
        // The target is 3145728 + 12345 = 3158073 bytes, and the loop stops with the first line
        // that reaches it, so the file is a little longer than that.
        for (int i = 0; text.size() < 3 * 1024 * 1024 + 12345; ++i)
            text += "<p>Line " + QByteArray::number(i) + ": caf\xc3\xa9 open</p>" + ends[i % 4];
        writeFile(html, text);
    }
    CliRunner runner;
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "the old page");
    const QStringList page{QStringLiteral("--address"), QStringLiteral("203.0.113.7"),
                           QStringLiteral("--web"), QStringLiteral("--html-file"), html};
    // No stored fixture exists for this size, so a run with --no-upload writes the page to compare
    // with. Both runs use the same runner and page options, hence the same time stamp and content.
    const QString reference = files_.filePath(QStringLiteral("big-reference.htm"));
    const CliResult written =
        runner.run(QStringList{QStringLiteral("publish"), QStringLiteral("--no-upload"),
                               QStringLiteral("--page"), reference} +
                   page);
    QVERIFY2(written.finished && written.exitCode == 0, qPrintable(written.describe()));
    const QByteArray expected = readFile(reference);
    // Guards the comparison itself: if the command dropped the extra HTML in both runs, the two
    // pages would still be equal, but far smaller than 3 MiB.
    QVERIFY(expected.size() > 3 * 1024 * 1024);

    // The failing path lies below a regular file, so opening it fails at once and no part of the
    // page can be written locally.
    const QString pagePath = pageWritable
                                 ? runner.pagePath()
                                 : files_.filePath(QStringLiteral("plain-file/tolvine.htm"));
    const CliResult r = runner.run(QStringList{QStringLiteral("publish")} + login(user) +
                                       QStringList{QStringLiteral("--dir"), QStringLiteral("/site"),
                                                   QStringLiteral("--page"), pagePath} +
                                       page,
                                   {}, envWith(QStringLiteral("TP"), password));

    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(why), qPrintable(r.describe()));
    // This also covers the refused login and the refused upload: the local page must be complete
    // even when the server takes nothing.
    if (pageWritable)
        QCOMPARE(readFile(pagePath), expected);
    // After a failure the old page must still be there in full. An upload straight over
    // tolvine.htm that broke off would leave it cut short or empty.
    QCOMPARE(ftp_->readFile(QStringLiteral("/site/tolvine.htm")),
             exitCode == 0 ? expected : QByteArray("the old page"));
    const QStringList lines = r.out.trimmed().split(QLatin1Char('\n'));
    if (exitCode == 0) {
        // Must come before the indexed checks: a failed QCOMPARE leaves the test, so lines[4] is
        // never read from a shorter list.
        QCOMPARE(lines.size(), 6);
        // The lines stand in the order address, page, login, folder, upload, result, so index 1 is
        // the page, 2 the login and 4 the upload. Although writing and uploading overlap, the
        // output must not show it.
        QVERIFY2(
            lines[1].startsWith(
                QStringLiteral("wrote the page %1 (%2 bytes)").arg(pagePath).arg(expected.size())),
            qPrintable(r.out));
        QVERIFY2(lines[2].startsWith(QStringLiteral("logged in to ")), qPrintable(r.out));
        QVERIFY2(lines[4].startsWith(
                     QStringLiteral("uploaded tolvine.htm (%1 bytes)").arg(expected.size())),
                 qPrintable(r.out));
    } else {
        QVERIFY2(!r.out.contains(QStringLiteral("published")), qPrintable(r.out));
    }
}

// With neither --address nor --host, the command has to find the machine's own network address and
// must not ask for a server.
void TestCliPublish::noUploadNeedsNoServer()
{
    if (tolvine::networkIPv4Address().isEmpty())
        QSKIP("no network address here (the commands then exit 3: TestCliStrict)");
    CliRunner runner;
    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--no-upload")});

    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // The expected address is found with the same function here, as it depends on the machine. The
    // test therefore covers how the address reaches the page, not how it is found.
    QCOMPARE(readFile(runner.pagePath()),
             expectedPage(QStringLiteral("defaults.htm"), tolvine::networkIPv4Address(),
                          runner.fixedTime));
    QVERIFY2(r.out.contains(QStringLiteral("not uploaded")), qPrintable(r.out));
}

// The number that opens a row's name is the exit code it expects. Each row is otherwise valid up
// to the step under test, so that no earlier error hides the one that is meant.
void TestCliPublish::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why");

    const QString secret = QString::fromLatin1(FtpServer::kPassword);
    const QString reader = QString::fromLatin1(FtpServer::kReader);
    const QStringList address{QStringLiteral("--address"), QStringLiteral("203.0.113.7")};
    const QStringList site{QStringLiteral("--dir"), QStringLiteral("/site")};
    // A port with no listener makes the connection fail quickly. The same host and port serve as
    // web server in a row for code 3 and as FTP server in one for code 5.
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    // Rows that fail before any upload use this, so a missing host can't be the reason for their
    // exit code.
    const QStringList noUpload{QStringLiteral("--no-upload")};

    QTest::newRow("2 unknown option") << (noUpload + QStringList{QStringLiteral("--bogus")})
                                      << secret << 2 << QStringLiteral("Unknown option 'bogus'");
    // Command line arguments can be seen in the process list. The command has to reject --password
    // as unknown, although host and user are valid.
    QTest::newRow("2 no option takes the password")
        << QStringList{QStringLiteral("--host"),     ftp_->host(),
                       QStringLiteral("--user"),     QStringLiteral("writer"),
                       QStringLiteral("--password"), QStringLiteral("pw")}
        << secret << 2 << QStringLiteral("Unknown option 'password'");
    // The option exists for watch, yet publish must refuse it rather than ignore it.
    QTest::newRow("2 watch's option")
        << (noUpload + QStringList{QStringLiteral("--every"), QStringLiteral("5")}) << secret << 2
        << QStringLiteral("every");
    QTest::newRow("2 no host") << address << secret << 2 << QStringLiteral("--host");
    // Host and user are written out instead of taken from login(), because this row needs a user
    // for whom no password option is given.
    QTest::newRow("2 user without password")
        << (address + QStringList{QStringLiteral("--host"), ftp_->host(), QStringLiteral("--user"),
                                  QStringLiteral("writer")})
        << secret << 2 << QStringLiteral("needs a password");
    // The address ends up inside HTML and links, so text that is no address has to be stopped as a
    // usage error before a page is written.
    QTest::newRow("2 not an address")
        << (noUpload + QStringList{QStringLiteral("--address"), QStringLiteral("<b>")}) << secret
        << 2 << QStringLiteral("not an address to publish");

    // No handler is registered for /missing, so the web server's own status must turn up in the
    // message.
    QTest::newRow("3 address page missing")
        << (noUpload +
            QStringList{QStringLiteral("--address-url"), http_->url(QStringLiteral("/missing"))})
        << secret << 3 << QStringLiteral("404");
    QTest::newRow("3 address page without an address")
        << (noUpload +
            QStringList{QStringLiteral("--address-url"), http_->url(QStringLiteral("/noaddress"))})
        << secret << 3 << QStringLiteral("without an IPv4 or IPv6 address");
    QTest::newRow("3 address server down")
        << (noUpload + QStringList{QStringLiteral("--address-url"),
                                   QStringLiteral("http://%1/ip").arg(closed)})
        << secret << 3 << QStringLiteral("could not read the address");

    // The address is given, so the step for code 3 can't fail, and --no-upload rules out the codes
    // 5 to 7.
    QTest::newRow("4 page folder is a file")
        << (noUpload + address +
            QStringList{QStringLiteral("--page"),
                        files_.filePath(QStringLiteral("plain-file/tolvine.htm"))})
        << secret << 4 << QStringLiteral("could not write the page");

    // The options are the same as in a run that works; only the value of TP, here "wrong", makes
    // the login fail.
    QTest::newRow("5 login refused") << (login() + address + site) << QStringLiteral("wrong") << 5
                                     << QStringLiteral("refused the login as writer");
    QTest::newRow("5 nothing listening")
        << (QStringList{QStringLiteral("--host"), closed} + address + site) << secret << 5
        << QStringLiteral("could not connect to ") + closed;

    // The login is good and the directory change comes after it, so this must give 6 and not 5.
    QTest::newRow("6 missing directory")
        << (login() + address + QStringList{QStringLiteral("--dir"), QStringLiteral("/missing")})
        << secret << 6 << QStringLiteral("could not change to the directory /missing");

    QTest::newRow("7 upload refused") << (login(reader) + address + site) << secret << 7
                                      << QStringLiteral("could not upload tolvine.htm");

    // Code 1 covers failures of the command's local inputs: here an extra file that can't be read,
    // in the next row a variable that isn't there.
    QTest::newRow("1 extra HTML file missing")
        << (noUpload + address +
            QStringList{QStringLiteral("--html-file"),
                        files_.filePath(QStringLiteral("nope.html"))})
        << secret << 1 << QStringLiteral("could not read the HTML file");
    // The test puts the password in TP, while the option names TP_UNSET. The command must report
    // the missing variable instead of trying an empty password.
    QTest::newRow("1 password variable not set")
        << (address + site +
            QStringList{QStringLiteral("--host"), ftp_->host(), QStringLiteral("--user"),
                        QStringLiteral("writer"), QStringLiteral("--password-env"),
                        QStringLiteral("TP_UNSET")})
        << secret << 1 << QStringLiteral("TP_UNSET is not set");
}

void TestCliPublish::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, why);
    CliRunner runner;

    const CliResult r = runner.run(QStringList{QStringLiteral("publish")} + args, {},
                                   envWith(QStringLiteral("TP"), password));

    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(why), qPrintable(r.describe()));
    // Whatever the step that failed, the output must not claim success, since scripts may read it
    // besides the exit code.
    QVERIFY2(!r.out.contains(QStringLiteral("published")), qPrintable(r.out));
}

// Waits out the real limit of 15 s, so this test is slow by design. The exit code is the same 3 as
// for other address failures.
void TestCliPublish::addressPageThatNeverAnswers()
{
    CliRunner runner;
    const CliResult r =
        runner.run({QStringLiteral("publish"), QStringLiteral("--no-upload"),
                    QStringLiteral("--address-url"), http_->url(QStringLiteral("/hang"))});
    QVERIFY2(r.finished, qPrintable(r.describe()));
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("did not answer within 15 s")), qPrintable(r.err));
    // The address is needed before the page can be written, so a failed lookup must leave no page
    // behind.
    QVERIFY(!QFile::exists(runner.pagePath()));
}

// Combines three ways to hand over a password with a refused and an accepted login, six rows in
// all. An error path may print or store things that a successful run does not, so both are
// searched.
void TestCliPublish::passwordAppearsNowhere_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");

    // A distinctive text that would not occur in output or files by chance, so finding it means it
    // was leaked. It is not the server's password, hence the refusal with code 5.
    const QString canary = QStringLiteral("Canary-7f3e9q-Pw!");
    for (const char* source : {"env", "file", "stdin"}) {
        QTest::addRow("%s, refused", source) << QString::fromLatin1(source) << canary << 5;
        QTest::addRow("%s, accepted", source)
            << QString::fromLatin1(source) << QString::fromLatin1(FtpServer::kPassword) << 0;
    }
}

// Uses watch with --once, which makes a single round and then ends, and which also keeps a state
// file. The password is then searched for in the output, in the files the command wrote and in
// everything below the FTP server's root.
void TestCliPublish::passwordAppearsNowhere()
{
    QFETCH(QString, source);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    CliRunner runner;
    // The password file lives in a folder of its own, outside the places searched below; otherwise
    // the test would find its own input.
    QTemporaryDir secrets;

    QStringList args{QStringLiteral("watch"),     QStringLiteral("--once"),
                     QStringLiteral("--host"),    ftp_->host(),
                     QStringLiteral("--user"),    QStringLiteral("writer"),
                     QStringLiteral("--dir"),     QStringLiteral("/site"),
                     QStringLiteral("--address"), QStringLiteral("203.0.113.8"),
                     QStringLiteral("--web")};
    QProcessEnvironment env;
    QByteArray stdinData;
    if (source == QLatin1String("env")) {
        args << QStringLiteral("--password-env") << QStringLiteral("TP");
        env.insert(QStringLiteral("TP"), password);
    } else if (source == QLatin1String("file")) {
        const QString file = secrets.filePath(QStringLiteral("pw"));
        writeFile(file, password.toUtf8() + "\n");
        // Readable and writable by the owner alone, the mode for which
        // passwordFileOthersCanReadWarns expects no warning.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        args << QStringLiteral("--password-file") << file;
    } else {
        args << QStringLiteral("--password-stdin");
        stdinData = password.toUtf8() + "\n";
    }

    const CliResult r = runner.run(args, stdinData, env);

    QVERIFY2(r.finished && r.exitCode == exitCode, qPrintable(r.describe()));
    QVERIFY2(!r.all().contains(password), qPrintable(r.describe()));
    const auto written = runner.writtenFiles();
    // Without this, an empty list would let the search below pass without looking at anything. The
    // page is written even when the login is refused, so there is at least one file in the failing
    // rows too.
    QVERIFY(!written.isEmpty()); // at least the page
    // Proves that the state file, a likely place for login data, exists and is part of what is
    // searched. It is required only after a successful login.
    if (exitCode == 0)
        QVERIFY2(QDir(runner.dataDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size() ==
                     1,
                 "the state file");
    for (const auto& [path, bytes] : written)
        QVERIFY2(!bytes.contains(password.toUtf8()), qPrintable(path));
    // Hidden files and subfolders are included, so a temporary or oddly placed upload would be
    // searched as well.
    QDirIterator it(ftp_->rootDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!readFile(path).contains(password.toUtf8()), qPrintable(path));
    }
}

void TestCliPublish::passwordFileOthersCanReadWarns_data()
{
    // Holds the extra permission bits as a plain int, which a test column can store directly;
    // fromInt turns them back. Group and others gives mode 644, group only 640, others only 604,
    // and 0 leaves 600.
    QTest::addColumn<int>("others"); // QFile::Permissions
    QTest::addColumn<bool>("warns");

    QTest::newRow("group and others") << int(QFile::ReadGroup | QFile::ReadOther) << true;
    QTest::newRow("group only") << int(QFile::ReadGroup) << true;
    QTest::newRow("others only") << int(QFile::ReadOther) << true;
    QTest::newRow("owner only") << 0 << false;
}

void TestCliPublish::passwordFileOthersCanReadWarns()
{
    QFETCH(int, others);
    QFETCH(bool, warns);

    CliRunner runner;
    QTemporaryDir secrets;
    const QString file = secrets.filePath(QStringLiteral("pw"));
    writeFile(file, QByteArray(FtpServer::kPassword) + "\r\n");
    // Checked, because if the mode were not set, the warning would be judged against the wrong
    // permissions.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                            QFile::Permissions::fromInt(others)));

    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--host"),
                                    ftp_->host(), QStringLiteral("--user"),
                                    QStringLiteral("writer"), QStringLiteral("--password-file"),
                                    file, QStringLiteral("--dir"), QStringLiteral("/site"),
                                    QStringLiteral("--address"), QStringLiteral("203.0.113.7")});

    // The line end is not part of the password: the login works.
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // Comparing with warns tests both directions: the warning must appear for 644, 640 and 604 and
    // must be absent for 600. It is advice only, as the exit code stays 0.
    QCOMPARE(r.err.contains(
                 QStringLiteral("warning: other users can read the password file %1 (chmod 600 it)")
                     .arg(file)),
             warns);
}

// The address column holds the short lower-case form: 2001:DB8:0::1 has to come out as
// 2001:db8::1, and brackets already given must not be doubled.
void TestCliPublish::ipv6AddressGoesInBrackets_data()
{
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<QString>("address");

    QTest::newRow("--address") << QStringList{QStringLiteral("--address"),
                                              QStringLiteral("2001:DB8:0::1")}
                               << QStringLiteral("2001:db8::1");
    QTest::newRow("--address in brackets")
        << QStringList{QStringLiteral("--address"), QStringLiteral("[2001:db8::1]")}
        << QStringLiteral("2001:db8::1");
    QTest::newRow("--address-url")
        << QStringList{QStringLiteral("--address-url"), http_->url(QStringLiteral("/ip6"))}
        << QStringLiteral("2001:db8::42");
}

void TestCliPublish::ipv6AddressGoesInBrackets()
{
    QFETCH(QStringList, source);
    QFETCH(QString, address);
    CliRunner runner;

    const CliResult r = runner.run(
        QStringList{QStringLiteral("publish"), QStringLiteral("--no-upload"),
                    QStringLiteral("--web"), QStringLiteral("--ftp"), QStringLiteral("--telnet")} +
        source);

    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    const QByteArray page = readFile(runner.pagePath());
    // In a URL the colons of an IPv6 address would be mistaken for the one before a port, so the
    // address needs brackets there. The page's text line shows it the same way.
    const QByteArray bracketed = '[' + address.toLatin1() + ']';
    QVERIFY(page.contains("IP STAMP :  " + bracketed + "     This page"));
    // Checks the links one at a time before the whole page is compared, so a failure names the
    // scheme that is wrong.
    for (const char* scheme : {"http", "ftp", "telnet"})
        QVERIFY2(page.contains("href=\"" + QByteArray(scheme) + "://" + bracketed + "\""), scheme);
    QCOMPARE(page, expectedPage(QStringLiteral("ipv6.htm"), address, runner.fixedTime));
}

// Rows come from inside the special ranges and from just outside them, so a wrong prefix length
// shows up.
void TestCliPublish::limitedAddressWarns_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("kind"); // empty: reachable, no warning

    QTest::newRow("10/8") << QStringLiteral("10.1.2.3") << QStringLiteral("a private address");
    QTest::newRow("172.16/12") << QStringLiteral("172.31.0.9")
                               << QStringLiteral("a private address");
    QTest::newRow("192.168/16") << QStringLiteral("192.168.1.5")
                                << QStringLiteral("a private address");
    QTest::newRow("shared") << QStringLiteral("100.64.0.1") << QStringLiteral("a shared address");
    QTest::newRow("shared top") << QStringLiteral("100.127.255.254")
                                << QStringLiteral("a shared address");
    QTest::newRow("link-local") << QStringLiteral("169.254.10.20")
                                << QStringLiteral("a link-local address");
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1")
                              << QStringLiteral("a loopback address");
    QTest::newRow("v6 loopback") << QStringLiteral("::1") << QStringLiteral("a loopback address");
    QTest::newRow("v6 link-local")
        << QStringLiteral("fe80::1") << QStringLiteral("a link-local address");
    // Unique local addresses are fc00::/7, which includes those that begin with fd.
    QTest::newRow("v6 unique local")
        << QStringLiteral("fd12:3456::1") << QStringLiteral("unique local");
    QTest::newRow("mapped private")
        << QStringLiteral("::ffff:192.168.0.1") << QStringLiteral("a private address");
    QTest::newRow("public") << QStringLiteral("203.0.113.7") << QString();
    QTest::newRow("next to shared") << QStringLiteral("100.128.0.1") << QString();
    QTest::newRow("next to 172.16/12") << QStringLiteral("172.32.0.1") << QString();
    QTest::newRow("v6 public") << QStringLiteral("2001:db8::1") << QString();
}

void TestCliPublish::limitedAddressWarns()
{
    QFETCH(QString, address);
    QFETCH(QString, kind);
    CliRunner runner;

    const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--no-upload"),
                                    QStringLiteral("--address"), address});

    // A limited address is still published: the command warns but succeeds, since such a page can
    // be of use inside a local network.
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    if (kind.isEmpty()) {
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    } else {
        // The warning has to name the kind of address, say what follows from it and point to
        // --address-url as a way out, so the parts are checked separately.
        QVERIFY2(r.err.contains(QStringLiteral("warning: ")) && r.err.contains(kind) &&
                     r.err.contains(QStringLiteral("not be reachable from outside")) &&
                     r.err.contains(QStringLiteral("--address-url")),
                 qPrintable(r.err));
    }
}

void TestCliPublish::help()
{
    CliRunner runner;
    for (const char* command : {"publish", "watch"}) {
        const CliResult r = runner.run({QLatin1String(command), QStringLiteral("--help")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY(r.out.contains(QStringLiteral("--password-stdin")));
        QVERIFY(r.out.contains(QStringLiteral("7 upload failed")));
        // Tests presence for watch and absence for publish in one comparison, so an option shown
        // under the wrong command fails too.
        QCOMPARE(r.out.contains(QStringLiteral("--force-every")), qstrcmp(command, "watch") == 0);
    }
}

// The row with another key gives a password as well, to show that a password does not get round
// the check of the server's identity.
void TestCliPublish::publishesOverSftp_data()
{
    QTest::addColumn<bool>("rightKey");     // the known hosts file names the server's own key
    QTest::addColumn<bool>("withPassword"); // a password given besides the key
    QTest::newRow("known server") << true << true;
    QTest::newRow("known server, the key alone") << true << false;
    QTest::newRow("server with another key") << false << true;
}

// Publishes to a local SSH server with a client key. The known hosts file and the key are named
// through environment variables, which keeps the user's own SSH files out of the test.
void TestCliPublish::publishesOverSftp()
{
    QFETCH(bool, rightKey);
    QFETCH(bool, withPassword);
    tolvine::test::SshServer sshd;
    // A machine without a usable SSH server skips the test and shows the reason, unlike the FTP
    // server, whose failure stops the whole run.
    if (!sshd.isRunning())
        QSKIP(qPrintable(sshd.error()));
    // A path on the local disk that also serves as the remote directory, so the test can look at
    // the result without an SFTP client.
    const QString dir = sshd.siteDir() + QStringLiteral("/www/home");
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + QStringLiteral("/tolvine.htm"), "the old page");

    CliRunner runner;
    QProcessEnvironment env;
    // This text is not a valid password, so when the row with a password succeeds, it was the key
    // that logged in.
    env.insert(QStringLiteral("TP"), QStringLiteral("not used: the key logs in"));
    env.insert(QStringLiteral("TOLVINE_SSH_KNOWN_HOSTS"),
               rightKey ? sshd.knownHostsPath() : sshd.wrongKnownHostsPath());
    env.insert(QStringLiteral("TOLVINE_SSH_KEY"), sshd.clientKeyPath());
    QStringList args{QStringLiteral("publish"), QStringLiteral("--host"), sshd.host(),
                     QStringLiteral("--user"), tolvine::test::SshServer::userName()};
    if (withPassword)
        args << QStringLiteral("--password-env") << QStringLiteral("TP");
    args << QStringLiteral("--dir") << dir << QStringLiteral("--address")
         << QStringLiteral("203.0.113.9");
    const CliResult r = runner.run(args, {}, env);
    QVERIFY2(r.finished, qPrintable(r.describe()));
    // Listed with hidden entries and before the two outcomes are told apart: after success and
    // after refusal alike, no temporary file may remain beside the page.
    const QStringList left =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList{QStringLiteral("tolvine.htm")});
    // The same for the folder above, in case something was created next to the target directory.
    QCOMPARE(QDir(sshd.siteDir() + QStringLiteral("/www"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("home")});
    if (rightKey) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY2(r.out.contains(QStringLiteral("published 203.0.113.9")), qPrintable(r.out));
        QCOMPARE(readFile(dir + QStringLiteral("/tolvine.htm")), readFile(runner.pagePath()));
    } else {
        // An unexpected server key counts as a failed login step, code 5, and must stop the
        // command before it changes anything on the site.
        QCOMPARE(r.exitCode, 5);
        QCOMPARE(readFile(dir + QStringLiteral("/tolvine.htm")), QByteArray("the old page"));
    }
}

// What the first publish learned of the server is kept, in the file a watch of the same
// destination reads: the second goes up in one data connection with no listing and no probe,
// and a watch then finds the page current.
void TestCliPublish::secondPublishAsksNothingAgain()
{
    // One runner serves all three runs, because what the first learns is kept in its data folder;
    // a fresh runner would start without it.
    CliRunner runner;
    ftp_->writeFile(QStringLiteral("/site/tolvine.htm"), "the old page");
    const QStringList args =
        login() + QStringList{QStringLiteral("--dir"), QStringLiteral("/site"),
                              QStringLiteral("--address"), QStringLiteral("203.0.113.7")};
    const QProcessEnvironment env =
        envWith(QStringLiteral("TP"), QString::fromLatin1(FtpServer::kPassword));
    // Reduces the log to its verbs in upper case: "rnfr old.htm" becomes "RNFR". Arguments such as
    // file names therefore can't be taken for commands.
    const auto verbs = [](const QStringList& commands) {
        QStringList found;
        for (const QString& c : commands)
            found << c.section(QLatin1Char(' '), 0, 0).toUpper();
        return found;
    };
    // Overwritten in each pass, so after the loop it holds the commands of the second publish
    // alone.
    QStringList second;
    for (int run = 0; run < 2; ++run) {
        // The server's log goes on growing over all tests. Noting its length first and cutting
        // there leaves just this run's commands: with 40 entries before, mid(40) starts at the new
        // ones.
        const qsizetype before = ftp_->commands().size();
        const CliResult r = runner.run(QStringList{QStringLiteral("publish")} + args, {}, env);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        second = verbs(ftp_->commands().mid(before));
    }
    const QString said = second.join(u' ');
    // Each of the two verbs asks for a data connection, so the sum counts them whichever the
    // client prefers. A try of one followed by the other would give 2 and fail.
    QCOMPARE(second.count(QStringLiteral("EPSV")) + second.count(QStringLiteral("PASV")), 1);
    for (const QString& verb : {QStringLiteral("NLST"), QStringLiteral("LIST"),
                                QStringLiteral("MLSD"), QStringLiteral("DELE")})
        QVERIFY2(!second.contains(verb), qPrintable(said));
    // Exactly one rename means that the new page was stored under another name and then moved into
    // place, with no further rename to try out what the server can do.
    QVERIFY2(second.count(QStringLiteral("RNFR")) == 1, qPrintable(said));
    QCOMPARE(readFile(runner.pagePath()), ftp_->readFile(QStringLiteral("/site/tolvine.htm")));

    // The watch gets the same destination and address options, so it must find what publish stored
    // and report the page as unchanged instead of uploading it again.
    const CliResult w =
        runner.run(QStringList{QStringLiteral("watch"), QStringLiteral("--once")} + args, {}, env);
    QVERIFY2(w.finished && w.exitCode == 0, qPrintable(w.describe()));
    QVERIFY2(w.out.contains(QStringLiteral("unchanged since")), qPrintable(w.describe()));
}

// Crosses the two commands with moments at which the client is blocked: writing to a full socket,
// waiting for a greeting, or waiting for the last reply. SIGTERM and SIGINT both occur for each
// command.
void TestCliPublish::stopEndsTheCommandAtOnce_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("server"); // stall: stops reading mid-upload; silent: never
                                         // greets; noreply: never gives its final reply

    QTest::newRow("publish, SIGTERM in a stalled upload") << "publish" << int(SIGTERM) << "stall";
    QTest::newRow("publish, SIGINT while connecting") << "publish" << int(SIGINT) << "silent";
    QTest::newRow("publish, SIGTERM awaiting the final reply")
        << "publish" << int(SIGTERM) << "noreply";
    QTest::newRow("watch, SIGTERM in a stalled upload") << "watch" << int(SIGTERM) << "stall";
    QTest::newRow("watch, SIGINT while connecting") << "watch" << int(SIGINT) << "silent";
}

// Starts the command, waits until it is really blocked at the wanted point, sends the signal and
// measures the time to the end. A signal sent too early would only test the start of the program.
void TestCliPublish::stopEndsTheCommandAtOnce()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    QFETCH(QString, server);
    // True for "noreply" as well: both of these rows use the FTP server below and need part of the
    // page to have arrived.
    const bool stalledUpload = server != QLatin1String("silent");

    // Also started for the silent rows, where no client connects to it; there the other listener
    // takes its place.
    FtpServer stalling(server == QLatin1String("noreply") ? FtpServer::Mode::NoFinalReply
                                                          : FtpServer::Mode::StallMidTransfer);
    QVERIFY2(stalling.isRunning(), qPrintable(stalling.error()));
    QVERIFY(stalling.makeDir(QStringLiteral("/site")));
    QVERIFY(stalling.writeFile(QStringLiteral("/site/tolvine.htm"), "the old page"));
    QTcpServer silent; // accepts and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Records the connection when the event loop runs, which QTRY_VERIFY_WITH_TIMEOUT takes care
    // of below.
    QSignalSpy accepted(&silent, &QTcpServer::newConnection);
    // A page well past the point where the server stops reading.
    const QString extra = files_.filePath(QStringLiteral("big.html"));
    writeFile(extra, QByteArray(8 * 1024 * 1024, 'x'));

    CliRunner runner;
    const QString host =
        stalledUpload ? stalling.host() : QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    const auto started = startSending(runner, command, host, QStringLiteral("/site"), extra);
    // The reference is valid as long as started lives, which is to the end of the test.
    QProcess& process = *started;
    QCOMPARE(process.state(), QProcess::Running);

    if (stalledUpload) {
        // The server holds a part of the page and reads no more...
        auto serverStalled = [&stalling] {
            // Goes through all names in the directory, because the upload need not be under the
            // page's final name. The old page has 12 bytes, so it can't reach the 256 KiB by
            // itself.
            for (const QString& name : stalling.entries(QStringLiteral("/site"))) {
                if (QFileInfo(stalling.localPath(QStringLiteral("/site/") + name)).size() >=
                    256 * 1024)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(serverStalled(), 20000);
        // ...and the command has filled its socket buffers: it writes nothing for half a second.
        // Its I/O counts are readable to root alone (it holds a password and is not dumpable);
        // to others, what the server holds stands still instead.
        const QString io = QStringLiteral("/proc/%1/io").arg(process.processId());
        // Decided once, before polling, so that both sides of a later comparison come from the
        // same source.
        const bool ioReadable = !readFile(io).isEmpty();
        // Joins the sizes of all files into one text, such as "12 262144 ". Any file that grows,
        // appears or goes away changes the text, so one comparison covers them all.
        auto held = [&stalling] {
            QByteArray sizes;
            for (const QString& name : stalling.entries(QStringLiteral("/site")))
                sizes +=
                    QByteArray::number(
                        QFileInfo(stalling.localPath(QStringLiteral("/site/") + name)).size()) +
                    ' ';
            return sizes;
        };
        QByteArray lastIo;
        QElapsedTimer unchanged;
        unchanged.start();
        // A change restarts the timer, so the result is true only after 500 ms without one. The
        // first reading differs from the empty start value and restarts it too. An empty reading
        // never counts as stalled, as it would also come from a process that is gone.
        auto clientStalled = [&] {
            const QByteArray now = ioReadable ? readFile(io) : held();
            if (now != lastIo) {
                lastIo = now;
                unchanged.restart();
            }
            return !now.isEmpty() && unchanged.elapsed() >= 500;
        };
        QTRY_VERIFY_WITH_TIMEOUT(clientStalled(), 20000);
    } else {
        // The connection is made and no greeting will follow, so from here on the command can only
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT(accepted.size() > 0, 20000);
    }

    QElapsedTimer clock;
    // Started right before the signal, so the time measured holds nothing of the start or the
    // waiting above.
    clock.start();
    ::kill(pid_t(process.processId()), signal);
    // Much longer than the second allowed below: a slow end is then reported with its time and
    // output, and a command that hangs still can't block the test for good.
    QVERIFY(waitForEnd(process, 30000));
    const qint64 took = clock.elapsed();
    qInfo("ended %lld ms after the signal", took);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // A process killed by the signal's default action would count as crashed. A normal exit shows
    // that the command caught the signal and ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(took < 1000, qPrintable(QString::number(took) + QLatin1Char('\n') + out + err));
    if (command == QLatin1String("publish")) {
        // For publish a stop means that the job was not done, so the exit code is 1. For watch,
        // which otherwise runs on, it is the usual way to end and gives 0.
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("stopped")), qPrintable(err));
    } else {
        QCOMPARE(process.exitCode(), 0);
        const QString name =
            signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
        QVERIFY2(out.contains(QStringLiteral("stopped by ") + name), qPrintable(out));
        // A stop breaks the transfer off, which watch must not take for a network failure that
        // calls for another attempt.
        QVERIFY2(!out.contains(QStringLiteral("trying again")), qPrintable(out));
    }
    QVERIFY2(!out.contains(QStringLiteral("published 203")), qPrintable(out));
    // Holds also where the server had the data and just kept back its final reply: without that
    // reply the new page must not take the old one's place.
    QCOMPARE(stalling.readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("the old page"));
}

// Runs the tests under a QCoreApplication, so no display is needed, while QProcess and QTcpServer
// still have their event loop. The moc file is included because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliPublish)
#include "test_cli_publish.moc"
