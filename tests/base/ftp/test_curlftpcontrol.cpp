// The libcurl FTP control against a real pyftpdlib server on 127.0.0.1.

#include "base/ftp/curlftpcontrol.h"
#include "base/ftp/curlftplisting.h"
#include "base/ftp/ftphost.h"
#include "support/base/files.h"
#include "support/base/ftpserver.h"
#include "support/base/isolatednetwork.h"
#include "support/base/ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <optional>

using tolvine::CurlFtpControl;
using tolvine::FtpError;
using tolvine::FtpHost;
using tolvine::FtpStatus;
using tolvine::test::FtpServer;
using tolvine::test::randomBytes;
using tolvine::test::readFile;
using tolvine::test::writeFile;

// Runs CurlFtpControl against a live local server whose Mode makes it behave, fall silent, stall,
// drop the line, send odd listings or demand TLS. A typical test starts the server, puts files on
// it, logs in, sets the local and remote file and then calls PutFile or GetFile, which take their
// names from those setters. The call returns an FtpStatus, and the result is then checked on the
// server and on disk. Listing entries and progress arrive as signals while the call runs, so their
// handlers act inside it. Host, path and listing parsers are tested without a server.
Q_DECLARE_METATYPE(FtpError)
Q_DECLARE_METATYPE(FtpServer::Mode)

namespace {

// The arguments of one NextDirectoryEntry signal. In attributes the tests rely on bit 16, which
// marks a directory; length is the size in bytes, as a double.
struct Listed
{
    QString name;
    qint32 attributes;
    double length;
};

// Short waits, so the broken servers fail the calls quickly.
CurlFtpControl::Timeouts quick()
{
    return {3, 3, 3};
}

} // namespace

class TestCurlFtpControl : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole test object, so files left by one test are still there in the next.
    // A test that checks what a transfer leaves beside its target uses a QTemporaryDir of its own.
    QTemporaryDir local_;

    // Sets host, user and password and connects. The control keeps these settings, so a test can
    // later call Connect alone to log in again. An empty scheme leaves the choice of host form to
    // the server helper.
    static FtpStatus login(CurlFtpControl& ftp, const FtpServer& server,
                           const char* user = FtpServer::kWriter, const QString& scheme = {})
    {
        ftp.setRemoteHost(server.host(scheme));
        ftp.setLoginUser(QString::fromLatin1(user));
        ftp.setLoginPassword(QString::fromLatin1(FtpServer::kPassword));
        return ftp.Connect();
    }

    // Collects the entries that ListDirectory signals while it runs. The list is returned even
    // when the call fails, so a caller that cares must pass a status and check it.
    static QList<Listed> list(CurlFtpControl& ftp, FtpStatus* status = nullptr)
    {
        QList<Listed> out;
        // Ties the connection to this call. Without it the lambda would stay connected after the
        // return and write into a list that no longer exists at the next listing.
        QObject context;
        QObject::connect(&ftp, &CurlFtpControl::NextDirectoryEntry, &context,
                         [&out](const QString& n, qint32 a, double l) {
                             out.append({n, a, l});
                         });
        const FtpStatus s = ftp.ListDirectory(QStringLiteral("*.*"));
        if (status)
            *status = s;
        return out;
    }

    // Returns the first entry with exactly this name, or null. The pointer leads into the caller's
    // list, so on a temporary list it's good only for a null test within the same expression.
    static const Listed* find(const QList<Listed>& entries, const QString& name)
    {
        for (const Listed& e : entries) {
            if (e.name == name)
                return &e;
        }
        return nullptr;
    }

    QString localPath(const QString& name) const { return local_.filePath(name); }

private Q_SLOTS:
    // The _data slots fill the tables for the slots named like them. The other tests run once,
    // each with its own server and control.
    void hostForms_data();
    void hostForms();
    void resolvePath_data();
    void resolvePath();

    void connects();
    void connectFailures_data();
    void connectFailures();
    void silentServerTimesOut();
    void noSessionReadsNeverFail();

    void workingDirectory_data();
    void workingDirectory();

    void listing_data();
    void listing();
    void listLines_data();
    void listLines();
    void hostileListing_data();
    void hostileListing();

    void putAndGetBinary();
    void asciiMode();
    void progressEvents();
    void cancelUploadKeepsTarget();
    void cancelDownloadKeepsLocalFile();
    void reconnectAfterCancel();
    void droppedConnectionKeepsTarget();
    void stalledTransferFails();
    void slowLineUploads();
    void stopEndsAnyCallAtOnce_data();
    void stopEndsAnyCallAtOnce();
    void renameFallbacks_data();
    void renameFallbacks();
    void readOnlyUser();

    void commands_data();
    void commands();
    void controlCharactersRefused_data();
    void controlCharactersRefused();
    void reentrantCallsAreBusy();
    void disconnectInsideTransfer();

    void tls_data();
    void tls();
    void explicitTlsNeverFallsBack();
};

// --- pure parts ---------------------------------------------------------------------

void TestCurlFtpControl::hostForms_data()
{
    // The url column counts only for valid rows; for the others the test asks for a reason
    // instead.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("url");

    QTest::newRow("plain") << "ftp.example.com" << true << "ftp://ftp.example.com";
    QTest::newRow("spaces") << "  ftp.example.com " << true << "ftp://ftp.example.com";
    QTest::newRow("port") << "127.0.0.1:2121" << true << "ftp://127.0.0.1:2121";
    // The host is lower-cased and the closing slash dropped, but a port that was given stays, even
    // the default 21.
    QTest::newRow("ftp scheme") << "ftp://Example.com:21/" << true << "ftp://example.com:21";
    QTest::newRow("explicit tls") << "ftpes://example.com" << true << "ftp://example.com";
    QTest::newRow("implicit tls") << "FTPS://example.com:990" << true << "ftps://example.com:990";
    QTest::newRow("sftp") << "sftp://example.com" << true << "sftp://example.com";
    QTest::newRow("ipv6") << "[::1]:2121" << true << "ftp://[::1]:2121";
    // The parser accepts this text, as its form is that of a host name; it fails only at the name
    // lookup, which connectFailures covers.
    QTest::newRow("untouched default") << "ftp." << true << "ftp://ftp.";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("inner space") << "ftp example.com" << false << "";
    // Refused at parsing, so a line break in the host field can't carry an FTP command further.
    QTest::newRow("control") << "ftp.example.com\r\nUSER x" << false << "";
    QTest::newRow("other scheme") << "http://example.com" << false << "";
    QTest::newRow("user in host") << "ftp://bob@example.com" << false << "";
    QTest::newRow("path") << "ftp://example.com/dir" << false << "";
    // Ports end at 65535.
    QTest::newRow("bad port") << "example.com:99999" << false << "";
    QTest::newRow("empty port") << "example.com:" << false << "";
}

void TestCurlFtpControl::hostForms()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, url);
    FtpHost host;
    QString why;
    // On success parse fills the host, on failure the reason; each row checks the one that
    // applies.
    QCOMPARE(FtpHost::parse(text, &host, &why), valid);
    if (valid)
        QCOMPARE(host.baseUrl(), url);
    else
        QVERIFY(!why.isEmpty());
    // The URL of an ftpes host looks like that of a plain one, so only this field shows that TLS
    // was asked for.
    if (text.startsWith(QLatin1String("ftpes")))
        QCOMPARE(host.security, FtpHost::Security::ExplicitTls);
}

void TestCurlFtpControl::resolvePath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Results are absolute and lose a closing slash. An absolute path ignores the base.
    QTest::newRow("absolute") << "/a"
                              << "/x/y/"
                              << "/x/y";
    QTest::newRow("relative") << "/a"
                              << "b/c"
                              << "/a/b/c";
    QTest::newRow("parent") << "/a/b"
                            << ".."
                            << "/a";
    // Going up from the root stays at the root, however many steps are asked for.
    QTest::newRow("above root") << "/"
                                << "../.."
                                << "/";
    // The single dot is dropped and ".." takes back b, which leaves /a/c.
    QTest::newRow("dots inside") << "/"
                                 << "/a/./b/../c"
                                 << "/a/c";
    QTest::newRow("doubled slashes") << "/a"
                                     << "b//c"
                                     << "/a/b/c";
}

void TestCurlFtpControl::resolvePath()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // A static function that works on text alone, so no control or session is needed.
    QCOMPARE(CurlFtpControl::resolvePath(base, path), expected);
}

// --- sessions -----------------------------------------------------------------------

void TestCurlFtpControl::connects()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    CurlFtpControl ftp;
    // Before the first login the flag is down; below it has to agree with isConnected once the
    // session is up.
    QVERIFY(!ftp.statusFlag());
    const FtpStatus s = login(ftp, server);
    QVERIFY2(s.ok(), qPrintable(s.text));
    QVERIFY(ftp.isConnected());
    QVERIFY(ftp.statusFlag());
    // A new session starts at the root, and without a session the working directory reads as an
    // empty text.
    QCOMPARE(ftp.workingDirectory(), QStringLiteral("/"));
    ftp.Disconnect();
    QVERIFY(!ftp.isConnected());
    QCOMPARE(ftp.workingDirectory(), QString());

    // A second Connect on the same control logs in afresh, with the same login.
    QVERIFY(ftp.Connect().ok());
    QVERIFY(ftp.isConnected());
}

void TestCurlFtpControl::connectFailures_data()
{
    // An empty host means the running server's own address, and "closed" at the end is replaced by
    // a local port from closedPort. Other texts are used as they stand.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<FtpError>("error");

    // Rows that test something other than the user name log in with this valid one, so the
    // expected error can't come from an unknown user.
    const QString writer = QString::fromLatin1(FtpServer::kWriter);
    QTest::newRow("wrong password") << "" << writer << "wrong" << FtpError::LoginRefused;
    QTest::newRow("unknown user") << ""
                                  << "nobody"
                                  << "secret" << FtpError::LoginRefused;
    // A line break would let the login carry a command of its own.
    QTest::newRow("user with CR LF") << ""
                                     << "writer\r\nDELE victim"
                                     << "secret" << FtpError::BadName;
    QTest::newRow("password with LF") << "" << writer << "secret\nDELE victim" << FtpError::BadName;
    QTest::newRow("closed port") << "closed" << writer << "secret" << FtpError::ConnectFailed;
    // The login dialog's untouched Host text.
    QTest::newRow("untouched host") << "ftp." << writer << "secret" << FtpError::HostNotFound;
    QTest::newRow("not a host") << "no such host" << writer << "secret" << FtpError::HostNotFound;
    QTest::newRow("sftp closed port")
        << "sftp://closed" << writer << "secret" << FtpError::ConnectFailed;
}

void TestCurlFtpControl::connectFailures()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(FtpError, error);

    // A name lookup must not reach a name server off this machine.
    const bool lookupOnly = error == FtpError::HostNotFound;
    if (lookupOnly)
        TOLVINE_ISOLATE_NETWORK();

    // Stays empty for the lookup rows. That works because their hosts are neither empty nor end in
    // "closed", so the code below never asks for the server's address in those cases.
    std::optional<FtpServer> server;
    if (!lookupOnly) {
        server.emplace();
        QVERIFY2(server->isRunning(), qPrintable(server->error()));
        // The file that the rows with a line break try to delete through the login.
        QVERIFY(server->writeFile(QStringLiteral("/victim"), "still here"));
    }
    if (host.isEmpty()) {
        host = server->host();
    } else if (host.endsWith(QLatin1String("closed"))) {
        host.replace(QLatin1String("closed"),
                     QStringLiteral("127.0.0.1:%1").arg(tolvine::test::closedPort()));
    }
    CurlFtpControl ftp;
    ftp.setTimeouts(quick());
    ftp.setRemoteHost(host);
    ftp.setLoginUser(user);
    ftp.setLoginPassword(password);
    const FtpStatus s = ftp.Connect();
    QCOMPARE(s.error, error);
    QVERIFY(!s.text.isEmpty());
    // The text may be shown to the user, so it must not repeat the password.
    QVERIFY(!s.text.contains(password));
    if (server)
        QVERIFY(server->exists(QStringLiteral("/victim")));
    // A failed Connect must leave no half-open state: no session, no flag, no directory, and later
    // calls answer NotConnected.
    QVERIFY(!ftp.isConnected());
    QVERIFY(!ftp.statusFlag());
    QCOMPARE(ftp.workingDirectory(), QString());
    QCOMPARE(ftp.ListDirectory(QStringLiteral("*.*")).error, FtpError::NotConnected);
}

void TestCurlFtpControl::silentServerTimesOut()
{
    FtpServer server(FtpServer::Mode::Silent);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    CurlFtpControl ftp;
    // Short waits, since this server never answers and each wait has to run out in full.
    ftp.setTimeouts({2, 2, 2});
    QElapsedTimer clock;
    clock.start();
    const FtpStatus s = login(ftp, server);
    // A server that accepts the connection but says nothing counts as a failed connection, not as
    // a refused login.
    QCOMPARE(s.error, FtpError::ConnectFailed);
    // Bounded by the shortened time-outs, not by the server.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!ftp.isConnected());
}

void TestCurlFtpControl::noSessionReadsNeverFail()
{
    CurlFtpControl ftp;
    // Disconnect without a session does nothing, and may be called again.
    ftp.Disconnect();
    ftp.Disconnect();
    QCOMPARE(ftp.workingDirectory(), QString());
    QVERIFY(!ftp.statusFlag());
    // An empty path would fail in an open session too; here the missing session is what gets
    // reported. The same goes for the transfers below, which have no files set.
    QCOMPARE(ftp.setWorkingDirectory(QString()).error, FtpError::NotConnected);
    QCOMPARE(ftp.ListDirectory(QStringLiteral("*.*")).error, FtpError::NotConnected);
    QCOMPARE(ftp.PutFile().error, FtpError::NotConnected);
    QCOMPARE(ftp.GetFile().error, FtpError::NotConnected);
    // These setters return nothing to compare. The test is that they can be called without a
    // session.
    ftp.setCancelTransfer(true);
    ftp.setOptionFlag(false);
}

// --- directories --------------------------------------------------------------------

void TestCurlFtpControl::workingDirectory_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // empty: the change fails and nothing moves

    // Expected paths carry no closing slash, since workingDirectory gives the resolved path and
    // not the text that was passed in.
    QTest::newRow("absolute") << "/"
                              << "/a/b"
                              << "/a/b";
    QTest::newRow("absolute with slash") << "/"
                                         << "/a/b/"
                                         << "/a/b";
    QTest::newRow("relative") << "/a"
                              << "b/c"
                              << "/a/b/c";
    QTest::newRow("parent") << "/a/b"
                            << ".."
                            << "/a";
    QTest::newRow("parent of root") << "/"
                                    << ".."
                                    << "/";
    // Percent-decoding would turn %41 into A. The folder really has %41 in its name, so a path
    // that got decoded on the way would not be found.
    QTest::newRow("spaces and percent") << "/"
                                        << "/odd name %41"
                                        << "/odd name %41";
    QTest::newRow("missing") << "/a"
                             << "missing"
                             << "";
    QTest::newRow("missing absolute") << "/a/b"
                                      << "/nowhere"
                                      << "";
    // The name exists but is a file, so the change has to fail just like one to a missing folder.
    QTest::newRow("a file") << "/a"
                            << "file.txt"
                            << "";
    // An empty path is an error, not a request for the root or for the current directory.
    QTest::newRow("empty") << "/a"
                           << ""
                           << "";
}

void TestCurlFtpControl::workingDirectory()
{
    QFETCH(QString, start);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/a/b/c")));
    QVERIFY(server.makeDir(QStringLiteral("/odd name %41")));
    QVERIFY(server.writeFile(QStringLiteral("/a/file.txt"), "x"));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    // The start is set by a change of its own, so the relative rows resolve against a directory
    // that the server has already accepted.
    QVERIFY(ftp.setWorkingDirectory(start).ok());
    QCOMPARE(ftp.workingDirectory(), start);

    const FtpStatus s = ftp.setWorkingDirectory(path);
    if (expected.isEmpty()) {
        QVERIFY(!s.ok());
        // After a refused change the control must still report the old directory, because later
        // relative names are resolved against it.
        QCOMPARE(ftp.workingDirectory(), start);
    } else {
        QVERIFY2(s.ok(), qPrintable(s.text));
        QCOMPARE(ftp.workingDirectory(), expected);
        // The server agrees: an upload lands there.
        const QString file = localPath(QStringLiteral("here.txt"));
        QVERIFY(writeFile(file, "here"));
        // PutFile gets only the bare name here, so the file lands in the expected folder only if
        // the control really uses its new directory.
        ftp.setLocalFile(file);
        ftp.setRemoteFile(QStringLiteral("here.txt"));
        QVERIFY(ftp.PutFile().ok());
        // For the root this path starts with two slashes, as in //here.txt; the helper has to take
        // that as the root's file.
        QCOMPARE(server.readFile(expected + QStringLiteral("/here.txt")), QByteArray("here"));
    }
}

void TestCurlFtpControl::listing_data()
{
    QTest::addColumn<FtpServer::Mode>("mode");
    QTest::addColumn<bool>("mlsd");
    // The second server offers only LIST, so the control must fall back from MLSD and still
    // produce the same entries.
    QTest::newRow("MLSD") << FtpServer::Mode::Normal << true;
    QTest::newRow("LIST") << FtpServer::Mode::ListOnly << false;
}

void TestCurlFtpControl::listing()
{
    QFETCH(FtpServer::Mode, mode);
    QFETCH(bool, mlsd);

    FtpServer server(mode);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    // Only the deeper path is asked for; the helper makes /site along the way.
    QVERIFY(server.makeDir(QStringLiteral("/site/images")));
    QVERIFY(server.makeDir(QStringLiteral("/site/empty")));
    QVERIFY(server.writeFile(QStringLiteral("/site/page one.htm"), QByteArray(1500, 'p')));
    QVERIFY(server.writeFile(QStringLiteral("/site/.hidden"), "h"));
    QVERIFY(server.writeFile(QStringLiteral("/top.txt"), "top"));

    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());

    FtpStatus s;
    QList<Listed> root = list(ftp, &s);
    QVERIFY2(s.ok(), qPrintable(s.text));
    // Read after a listing has run, to show that the entries came by the intended command and not
    // by the other one.
    QCOMPARE(ftp.usesMlsd(), mlsd);
    // At the root the two links are left out, as there is nothing above it. In the folder below
    // they must be the first two entries.
    QVERIFY(!find(root, QStringLiteral(".")));
    QVERIFY(!find(root, QStringLiteral("..")));
    QVERIFY(find(root, QStringLiteral("site")));
    QCOMPARE(find(root, QStringLiteral("site"))->attributes & 16, 16);
    QCOMPARE(find(root, QStringLiteral("top.txt"))->length, 3.0);

    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("site")).ok());
    const QList<Listed> site = list(ftp, &s);
    QVERIFY2(s.ok(), qPrintable(s.text));
    // Guards the fixed indexes 0 and 1 that follow.
    QVERIFY(site.size() >= 2);
    QCOMPARE(site[0].name, QStringLiteral("."));
    QCOMPARE(site[1].name, QStringLiteral(".."));
    QCOMPARE(site[0].attributes & 16, 16);
    QCOMPARE(site[1].attributes & 16, 16);
    for (const char* dir : {"images", "empty"}) {
        const Listed* e = find(site, QString::fromLatin1(dir));
        QVERIFY2(e, dir);
        QCOMPARE(e->attributes & 16, 16);
    }
    const Listed* page = find(site, QStringLiteral("page one.htm"));
    QVERIFY(page);
    QCOMPARE(page->attributes & 16, 0);
    // A file must not have zero attributes: some bit other than the directory bit is set.
    QVERIFY(page->attributes != 0);
    QCOMPARE(page->length, 1500.0);
    // A name that starts with a dot is listed like any other.
    QVERIFY(find(site, QStringLiteral(".hidden")));

    // An empty directory lists only its two links.
    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("empty")).ok());
    const QList<Listed> empty = list(ftp, &s);
    QVERIFY2(s.ok(), qPrintable(s.text));
    QCOMPARE(empty.size(), 2);
}

void TestCurlFtpControl::listLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name"); // empty: the line gives no entry
    QTest::addColumn<bool>("directory");
    QTest::addColumn<double>("size");

    // The test adds the line feed, so the closing carriage return completes a CR LF ending and
    // must not become part of the name.
    QTest::newRow("unix file")
        << QByteArray("-rw-r--r--   1 owner group   1234 Jan 01 12:00 page one.htm\r")
        << "page one.htm" << false << 1234.0;
    // A year can stand where the time usually does. The 4096 is dropped, as folders are given size
    // 0.
    QTest::newRow("unix folder, a year")
        << QByteArray("drwxr-xr-x 2 o g 4096 Dec 24  2019 images") << "images" << true << 0.0;
    // With the group missing, the fields shift by one; 77 is still the size and must not be read
    // as the group.
    QTest::newRow("no group") << QByteArray("-rw-r--r-- 1 owner 77 Feb  3 09:15 a.txt") << "a.txt"
                              << false << 77.0;
    // One space separates the time from the name, so the second one belongs to the name.
    QTest::newRow("leading space kept")
        << QByteArray("-rw-r--r-- 1 o g 5 Mar 01 10:00  spaced") << " spaced" << false << 5.0;
    // Only the link's own name is kept, without the arrow and its target, and the link doesn't
    // count as a directory.
    QTest::newRow("link") << QByteArray("lrwxrwxrwx 1 o g 7 Apr 01 10:00 www -> public") << "www"
                          << false << 7.0;
    QTest::newRow("dos folder") << QByteArray("01-31-24  09:15PM       <DIR>          Old Stuff")
                                << "Old Stuff" << true << 0.0;
    QTest::newRow("dos file") << QByteArray("01-31-2024  09:15AM              2048 b.htm")
                              << "b.htm" << false << 2048.0;
    QTest::newRow("total") << QByteArray("total 12") << "" << false << 0.0;
    QTest::newRow("what a line break leaves") << QByteArray("DELE victim") << "" << false << 0.0;
    // The last carriage return belongs to the line ending, but the one inside the name spoils the
    // line, which then gives no entry.
    QTest::newRow("carriage return in a name")
        << QByteArray("-rw-r--r-- 1 o g 5 Mar 01 10:00 bare\rcr\r") << "" << false << 0.0;
    // The line stops after the time. It has to be dropped, not turned into an entry without a
    // name.
    QTest::newRow("no name") << QByteArray("-rw-r--r-- 1 o g 5 Mar 01 10:00") << "" << false << 0.0;
}

void TestCurlFtpControl::listLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(bool, directory);
    QFETCH(double, size);
    // Between two good lines, so one bad line is seen to spoil nothing else.
    const QByteArray good = "-rw-r--r-- 1 o g 1 Jan 01 12:00 good\r\n";
    int readable = 0;
    const std::vector<tolvine::FtpListEntry> entries =
        tolvine::parseListLines(good + line + "\n" + good, &readable);
    // The count covers lines that gave an entry: the two good ones, plus the middle one if it can
    // be read.
    QCOMPARE(readable, name.isEmpty() ? 2 : 3);
    QCOMPARE(int(entries.size()), readable);
    // The good lines must come out at both ends, which also shows that entries keep the order of
    // the lines.
    QCOMPARE(entries.front().name, QStringLiteral("good"));
    QCOMPARE(entries.back().name, QStringLiteral("good"));
    // With three entries the tested line is number 1; a bad line leaves only two, and index 1
    // would then be the second good line.
    if (!name.isEmpty()) {
        QCOMPARE(entries[1].name, name);
        QCOMPARE(entries[1].directory, directory);
        QCOMPARE(entries[1].size, size);
    }
}

void TestCurlFtpControl::hostileListing_data()
{
    QTest::addColumn<bool>("lineBreaks");
    // Names with CR LF break the listing's lines: libcurl's parser gives up on all of it, yet
    // only the broken lines' own entries may suffer.
    QTest::newRow("lines broken by names") << true;
    QTest::newRow("every line whole") << false;
}

void TestCurlFtpControl::hostileListing()
{
    QFETCH(bool, lineBreaks);
    FtpServer::Options options;
    options.mode = FtpServer::Mode::HostileList;
    // The numbered entries run up to entry04999, whose size is its own number, 4999. That ties
    // names to sizes across the whole list.
    options.extraEntries = 5000;
    options.lineBreakNames = lineBreaks;
    FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    // Its name appears in the listing as a delete command, so its survival shows that listing text
    // was never sent back to the server.
    QVERIFY(server.writeFile(QStringLiteral("/victim"), "still here"));
    QVERIFY(server.writeFile(QStringLiteral("/real.txt"), "12345"));

    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    FtpStatus s;
    const QList<Listed> entries = list(ftp, &s);
    QVERIFY2(s.ok(), qPrintable(s.text));
    // A lower bound, because the odd names and the real files come on top of the 5000 numbered
    // entries.
    QVERIFY(entries.size() >= 5000);

    // Names come through as data, exactly as sent.
    for (const QString& name :
         {QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("..\\x"),
          QStringLiteral("/etc/x"), QStringLiteral("c:x"), QString(5000, u'L'),
          QStringLiteral("../up"), QStringLiteral("entry04999"), QStringLiteral("real.txt")}) {
        // One of the names is 5000 characters long, so the failure message is cut to its first 20.
        QVERIFY2(find(entries, name), qPrintable(name.left(20)));
    }
    // Folders stay folders, sizes stay sizes.
    QCOMPARE(find(entries, QStringLiteral("../up"))->attributes & 16, 16);
    QCOMPARE(find(entries, QStringLiteral("entry04999"))->attributes & 16, 0);
    QCOMPARE(find(entries, QStringLiteral("entry04999"))->length, 4999.0);
    QCOMPARE(find(entries, QStringLiteral("real.txt"))->length, 5.0);
    // What a line break leaves behind, the rest of a name on a line of its own, must not turn up
    // as an entry.
    QVERIFY(!find(entries, QStringLiteral("DELE victim")));
    // A name that held a line break would break later commands, so such entries have to be
    // dropped, not passed on in part.
    for (const Listed& e : entries) {
        QVERIFY(!e.name.isEmpty());
        QVERIFY(!e.name.contains(QLatin1Char('\r')));
        QVERIFY(!e.name.contains(QLatin1Char('\n')));
    }
    // Nothing in the listing was taken as a command, and the session goes on.
    QCOMPARE(server.readFile(QStringLiteral("/victim")), QByteArray("still here"));
    QVERIFY(ftp.isConnected());
    // One more exchange with the server, since isConnected alone wouldn't show that the connection
    // still works.
    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("/")).ok());
}

// --- transfers ----------------------------------------------------------------------

void TestCurlFtpControl::putAndGetBinary()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    QVERIFY(server.writeFile(QStringLiteral("/site/page.bin"), "old"));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("/site")).ok());

    // The odd 17 bytes keep the size off any round block, so a lost or padded last block would
    // show.
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17);
    QVERIFY(writeFile(localPath(QStringLiteral("up.bin")), data));
    ftp.setBinaryTransfer(true);
    ftp.setLocalFile(localPath(QStringLiteral("up.bin")));
    ftp.setRemoteFile(QStringLiteral("page.bin"));
    FtpStatus s = ftp.PutFile();
    QVERIFY2(s.ok(), qPrintable(s.text));
    // A cancelled transfer also reports ok, so stopped is what tells a finished upload from an
    // interrupted one.
    QVERIFY(!s.stopped);
    QCOMPARE(server.readFile(QStringLiteral("/site/page.bin")), data);
    // The upload goes through a temporary name first; nothing of it may remain once the page is in
    // place.
    QCOMPARE(server.entries(QStringLiteral("/site")), QStringList{QStringLiteral("page.bin")});

    // Fetching over an old local file replaces it whole, and leaves nothing beside it.
    QTemporaryDir into;
    const QString target = into.filePath(QStringLiteral("page.bin"));
    QVERIFY(writeFile(target, "old local"));
    ftp.setLocalFile(target);
    ftp.setRemoteFile(QStringLiteral("page.bin"));
    s = ftp.GetFile();
    QVERIFY2(s.ok(), qPrintable(s.text));
    QCOMPARE(readFile(target), data);
    // Hidden files are included so that a temporary file with a leading dot would be seen as well.
    QCOMPARE(QDir(into.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("page.bin")});

    // A missing remote file fails and leaves the local file as it was.
    ftp.setRemoteFile(QStringLiteral("missing.bin"));
    // The local target must be replaced only after the fetch has succeeded; otherwise this failure
    // would already have emptied or removed it.
    QCOMPARE(ftp.GetFile().error, FtpError::TransferFailed);
    QCOMPARE(readFile(target), data);
    QCOMPARE(QDir(into.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("page.bin")});

    // A missing local file fails before anything is sent.
    ftp.setLocalFile(localPath(QStringLiteral("nothing.bin")));
    ftp.setRemoteFile(QStringLiteral("page.bin"));
    // LocalFile rather than TransferFailed tells the caller that the fault lies on this side and
    // that the remote page was not touched.
    QCOMPARE(ftp.PutFile().error, FtpError::LocalFile);
    QCOMPARE(server.readFile(QStringLiteral("/site/page.bin")), data);
}

void TestCurlFtpControl::asciiMode()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());

    // Sent as text: every line goes out ended by CR LF (this server stores what it gets).
    QVERIFY(writeFile(localPath(QStringLiteral("text.txt")), "one\ntwo\r\nthree\n"));
    // The text mixes both line endings on purpose. A plain LF gains a CR, but the line that
    // already ends in CR LF must not come out with two.
    ftp.setBinaryTransfer(false);
    ftp.setLocalFile(localPath(QStringLiteral("text.txt")));
    ftp.setRemoteFile(QStringLiteral("text.txt"));
    QVERIFY(ftp.PutFile().ok());
    QCOMPARE(server.readFile(QStringLiteral("/text.txt")), QByteArray("one\r\ntwo\r\nthree\r\n"));

    // Sent as binary: every byte as it is.
    ftp.setBinaryTransfer(true);
    // Only the mode and the remote name change; the local file is still the one set for the text
    // upload.
    ftp.setRemoteFile(QStringLiteral("binary.txt"));
    QVERIFY(ftp.PutFile().ok());
    QCOMPARE(server.readFile(QStringLiteral("/binary.txt")), QByteArray("one\ntwo\r\nthree\n"));

    // Fetched as text, lines end the local way.
    QVERIFY(server.writeFile(QStringLiteral("/lines.txt"), "a\nb\n"));
    ftp.setBinaryTransfer(false);
    ftp.setRemoteFile(QStringLiteral("lines.txt"));
    ftp.setLocalFile(localPath(QStringLiteral("lines.txt")));
    QVERIFY(ftp.GetFile().ok());
    QCOMPARE(readFile(localPath(QStringLiteral("lines.txt"))), QByteArray("a\nb\n"));
}

void TestCurlFtpControl::progressEvents()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    const QByteArray data = randomBytes(8 * 1024 * 1024);
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), data));

    // The order matters: the upload puts big.bin on the server, and the download then fetches that
    // same file back over the local one.
    for (const bool upload : {true, false}) {
        // Created anew in each round, so the first and last event belong to one direction only.
        QSignalSpy spy(&ftp, &CurlFtpControl::TransferProgress);
        ftp.setLocalFile(localPath(QStringLiteral("big.bin")));
        ftp.setRemoteFile(QStringLiteral("big.bin"));
        QVERIFY(upload ? ftp.PutFile().ok() : ftp.GetFile().ok());
        // At least two events are needed for the first and the last to be different ones.
        QVERIFY2(spy.size() >= 2, upload ? "upload" : "download");
        // The first event already knows the size; the last one says it is all there.
        QCOMPARE(spy.first().at(1).toInt(), int(data.size()));
        QCOMPARE(spy.last().at(0).toInt(), int(data.size()));
        QCOMPARE(spy.last().at(1).toInt(), int(data.size()));
        // The first argument is the bytes done and the second the total. The bytes done may repeat
        // but never fall, and never pass the total.
        int previous = 0;
        for (const QList<QVariant>& event : std::as_const(spy)) {
            QVERIFY(event.at(0).toInt() >= previous);
            QVERIFY(event.at(0).toInt() <= event.at(1).toInt());
            previous = event.at(0).toInt();
        }
    }
    // The download has overwritten the original with the copy from the server, so equal bytes
    // prove both directions.
    QCOMPARE(readFile(localPath(QStringLiteral("big.bin"))), data);

    // Commands raise no progress.
    QSignalSpy spy(&ftp, &CurlFtpControl::TransferProgress);
    QVERIFY(ftp.MakeDirectory(QStringLiteral("d")).ok());
    list(ftp);
    QCOMPARE(spy.size(), 0);
}

void TestCurlFtpControl::cancelUploadKeepsTarget()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), "old page"));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("/site")).ok());
    // 64 MiB is far more than the 1 MiB at which the handler cancels, so the transfer is still
    // running when the cancel comes.
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), randomBytes(64 * 1024 * 1024)));

    // The handler runs inside PutFile. It only raises the cancel request; the running call notices
    // it and winds itself up.
    connect(&ftp, &CurlFtpControl::TransferProgress, this, [&ftp](qint32 done, qint32) {
        if (done > 1024 * 1024)
            ftp.setCancelTransfer(true);
    });
    ftp.setLocalFile(localPath(QStringLiteral("big.bin")));
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    const FtpStatus s = ftp.PutFile();
    // A cancel the user asked for is not an error: ok holds, and stopped says that the file was
    // not delivered.
    QVERIFY2(s.ok(), qPrintable(s.text));
    QVERIFY(s.stopped);
    // The new bytes had gone to a temporary file, so the old page is whole, and the cancel has
    // removed that file as well.
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), QByteArray("old page"));
    QCOMPARE(server.entries(QStringLiteral("/site")), QStringList{QStringLiteral("tolvine.htm")});
    // The session goes on, in the same directory.
    QVERIFY(ftp.isConnected());
    QCOMPARE(ftp.workingDirectory(), QStringLiteral("/site"));
    // A listing after the cancel shows that the session isn't left in the middle of a reply from
    // the interrupted upload.
    QVERIFY(find(list(ftp), QStringLiteral("tolvine.htm")));
}

void TestCurlFtpControl::cancelDownloadKeepsLocalFile()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/big.bin"), randomBytes(64 * 1024 * 1024)));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    // A folder of its own, so that a partly fetched file left behind would show up in the entry
    // list below.
    QTemporaryDir into;
    const QString target = into.filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(target, "old local"));

    // By then more than 1 MiB has arrived and must be lying somewhere other than in the target.
    connect(&ftp, &CurlFtpControl::TransferProgress, this, [&ftp](qint32 done, qint32) {
        if (done > 1024 * 1024)
            ftp.setCancelTransfer(true);
    });
    ftp.setLocalFile(target);
    ftp.setRemoteFile(QStringLiteral("big.bin"));
    const FtpStatus s = ftp.GetFile();
    QVERIFY2(s.ok(), qPrintable(s.text));
    QVERIFY(s.stopped);
    // The old content has to survive, so the fetched bytes may replace the file only at the very
    // end.
    QCOMPARE(readFile(target), QByteArray("old local"));
    QCOMPARE(QDir(into.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("big.bin")});
}

void TestCurlFtpControl::reconnectAfterCancel()
{
    // The window's recovery: Disconnect, Connect with the same login, back to the directory.
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("/site")).ok());
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), randomBytes(32 * 1024 * 1024)));
    // Cancels at the first progress event, and again at any later one, so repeated requests must
    // do no harm.
    connect(&ftp, &CurlFtpControl::TransferProgress, this,
            [&ftp](qint32, qint32) { ftp.setCancelTransfer(true); });
    ftp.setLocalFile(localPath(QStringLiteral("big.bin")));
    ftp.setRemoteFile(QStringLiteral("big.bin"));
    QVERIFY(ftp.PutFile().stopped);
    // Must be read before Disconnect, after which the directory reads as empty.
    const QString pwd = ftp.workingDirectory();
    ftp.Disconnect();
    // No login is set again here: Connect uses the host, user and password that the control still
    // holds.
    QVERIFY(ftp.Connect().ok());
    QVERIFY(ftp.setWorkingDirectory(pwd).ok());
    QCOMPARE(ftp.workingDirectory(), QStringLiteral("/site"));
    // Neither the page nor its temporary file may remain, so the clean-up was finished before the
    // session was closed.
    QVERIFY(server.entries(QStringLiteral("/site")).isEmpty());
}

void TestCurlFtpControl::droppedConnectionKeepsTarget()
{
    FtpServer server(FtpServer::Mode::DropMidTransfer);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/tolvine.htm"), "old page"));
    CurlFtpControl ftp;
    // The server breaks off the transfer, so the control may have to wait for replies that don't
    // come.
    ftp.setTimeouts(quick());
    QVERIFY(login(ftp, server).ok());
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), randomBytes(4 * 1024 * 1024)));

    ftp.setLocalFile(localPath(QStringLiteral("big.bin")));
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    FtpStatus s = ftp.PutFile();
    QCOMPARE(s.error, FtpError::TransferFailed);
    // A lost connection is a failure and must not look like a cancel, which would report ok.
    QVERIFY(!s.stopped);
    QCOMPARE(server.readFile(QStringLiteral("/tolvine.htm")), QByteArray("old page"));
    // The half-sent temporary file was removed over a new connection.
    QCOMPARE(server.entries(QStringLiteral("/")), QStringList{QStringLiteral("tolvine.htm")});

    // A broken fetch leaves the old local file whole.
    const QString target = localPath(QStringLiteral("fetched.htm"));
    QVERIFY(server.writeFile(QStringLiteral("/large.bin"), randomBytes(4 * 1024 * 1024)));
    QVERIFY(writeFile(target, "old local"));
    ftp.setLocalFile(target);
    ftp.setRemoteFile(QStringLiteral("large.bin"));
    // The same control is used with no new login. TransferFailed rather than NotConnected shows
    // that it could begin another transfer after the broken one.
    s = ftp.GetFile();
    QCOMPARE(s.error, FtpError::TransferFailed);
    QCOMPARE(readFile(target), QByteArray("old local"));
}

void TestCurlFtpControl::stalledTransferFails()
{
    FtpServer server(FtpServer::Mode::StallMidTransfer);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/tolvine.htm"), "old page"));
    CurlFtpControl ftp;
    // The last wait is shorter still: this test is about data that stops moving, not about
    // connecting.
    ftp.setTimeouts({3, 3, 2});
    QVERIFY(login(ftp, server).ok());
    // 16 MiB is meant to be more than the socket buffers swallow, so the upload really stands
    // still and can't seem finished early.
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), randomBytes(16 * 1024 * 1024)));
    ftp.setLocalFile(localPath(QStringLiteral("big.bin")));
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    QElapsedTimer clock;
    clock.start();
    const FtpStatus s = ftp.PutFile();
    QCOMPARE(s.error, FtpError::TransferFailed);
    // The bound is wide, to allow for clean-up and slow machines, but it shows that the call ends
    // by itself.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(server.readFile(QStringLiteral("/tolvine.htm")), QByteArray("old page"));
}

void TestCurlFtpControl::slowLineUploads()
{
    // A server behind a slow line: when the page's last byte leaves the program, seconds of it
    // still wait in the socket buffers, far longer than the wait for any one reply.
    FtpServer::Options options;
    options.mode = FtpServer::Mode::SlowReader;
    // 384 KiB at 96 KiB per second take 4 s.
    options.bytesPerSecond = 96 * 1024;
    FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/tolvine.htm"), "old page"));
    CurlFtpControl ftp;
    // The 4 s lie above the middle wait of 2 and below the others of 5. A control that gave the
    // final reply only those 2 seconds would report a good upload as failed.
    ftp.setTimeouts({5, 2, 5}); // the page takes 4 s
    QVERIFY(login(ftp, server).ok());
    const QByteArray page = randomBytes(384 * 1024);
    QVERIFY(writeFile(localPath(QStringLiteral("page.htm")), page));
    ftp.setLocalFile(localPath(QStringLiteral("page.htm")));
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    const FtpStatus s = ftp.PutFile();
    // Both are checked, because a stopped upload would report ok as well.
    QVERIFY2(s.ok() && !s.stopped, qPrintable(s.text));
    QCOMPARE(server.readFile(QStringLiteral("/tolvine.htm")), page);
    QCOMPARE(server.entries(QStringLiteral("/")), QStringList{QStringLiteral("tolvine.htm")});
}

void TestCurlFtpControl::stopEndsAnyCallAtOnce_data()
{
    // Each row pairs a server that hangs in a certain place with the call that gets stuck there,
    // the way of stopping it and the time allowed.
    QTest::addColumn<FtpServer::Mode>("mode");
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("byCancel"); // the window's CancelTransfer, else the stop check
    QTest::addColumn<int>("withinMs");

    const auto stall = FtpServer::Mode::StallMidTransfer;
    QTest::newRow("stop, stalled upload") << stall << "put" << false << 1000;
    QTest::newRow("cancel, stalled upload") << stall << "put" << true << 1000;
    QTest::newRow("stop, stalled download") << stall << "get" << false << 1000;
    QTest::newRow("cancel, stalled download") << stall << "get" << true << 1000;
    // libcurl waits for the final reply on its own, asking back once a second: a stop that
    // comes from the event loop is seen at its next tick. (A signal cuts the wait short.)
    QTest::newRow("stop, no final reply")
        << FtpServer::Mode::NoFinalReply << "put" << false << 1250;
    QTest::newRow("cancel, no final reply")
        << FtpServer::Mode::NoFinalReply << "put" << true << 1250;
    // Here the stop check has to end a login that the server never answers. There is no cancel row
    // for connecting.
    QTest::newRow("stop, silent server") << FtpServer::Mode::Silent << "connect" << false << 1000;
}

void TestCurlFtpControl::stopEndsAnyCallAtOnce()
{
    QFETCH(FtpServer::Mode, mode);
    QFETCH(QString, call);
    QFETCH(bool, byCancel);
    QFETCH(int, withinMs);

    FtpServer server(mode);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    CurlFtpControl ftp;
    // Long enough that only the stop can end the call in time.
    ftp.setTimeouts({20, 20, 20});
    // The control asks for this flag through the stop check, which captures it by reference, so
    // the flag has to exist as long as calls may run.
    bool stop = false;
    ftp.setStopCheck([&stop] { return stop; });
    // Well after the server has stalled (256 KiB in, on loopback) or the connect has begun.
    // Counted from when the stop was due, not from when the timer got through: inside
    // libcurl's own waits, events run only at its ticks.
    const int due = call == QLatin1String("connect") ? 500 : 1500;
    // Started right before the timer is armed, so elapsed time and due count from the same moment.
    QElapsedTimer clock;
    clock.start();
    // Shows later that the timer really fired while the call was running, and that the call didn't
    // end for another reason.
    bool asked = false;
    // Armed before the login and the file set-up, which must be done within the 1500 ms for the
    // stop to strike during the transfer. It can fire only because the control serves events while
    // it waits.
    QTimer::singleShot(due, &ftp, [&] {
        asked = true;
        if (byCancel)
            ftp.setCancelTransfer(true);
        else
            stop = true;
    });

    FtpStatus s;
    if (call == QLatin1String("connect")) {
        s = login(ftp, server);
        // A stopped Connect is not ok, as there is no session to go on with, while a stopped
        // transfer is. Both report stopped.
        QVERIFY(!s.ok());
        QVERIFY(!ftp.isConnected());
    } else {
        QVERIFY(server.writeFile(QStringLiteral("/tolvine.htm"), "old page"));
        QVERIFY(server.writeFile(QStringLiteral("/big.bin"), randomBytes(4 * 1024 * 1024)));
        QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), randomBytes(4 * 1024 * 1024)));
        QVERIFY(writeFile(localPath(QStringLiteral("fetched.bin")), "old local"));
        QVERIFY(login(ftp, server).ok());
        const bool put = call == QLatin1String("put");
        // Each direction has its own local file: the upload reads big.bin, while the download aims
        // at fetched.bin, whose old text must survive.
        ftp.setLocalFile(
            localPath(put ? QStringLiteral("big.bin") : QStringLiteral("fetched.bin")));
        ftp.setRemoteFile(put ? QStringLiteral("tolvine.htm") : QStringLiteral("big.bin"));
        s = put ? ftp.PutFile() : ftp.GetFile();
        QVERIFY2(s.ok(), qPrintable(s.text));
    }
    QVERIFY(asked);
    // The time from when the stop was due to the end of the call. With a due time of 1500 and 1900
    // on the clock, it took 400 ms.
    const qint64 took = clock.elapsed() - due;
    qInfo("stopped %lld ms after the stop was due", took);
    QVERIFY(s.stopped);
    QVERIFY2(took < withinMs, qPrintable(QString::number(took)));
    // Whatever was live stays as it was.
    if (call == QLatin1String("put"))
        QCOMPARE(server.readFile(QStringLiteral("/tolvine.htm")), QByteArray("old page"));
    // The partly fetched bytes must not have reached the target, just as the old page must survive
    // a stopped upload.
    if (call == QLatin1String("get"))
        QCOMPARE(readFile(localPath(QStringLiteral("fetched.bin"))), QByteArray("old local"));
}

void TestCurlFtpControl::renameFallbacks_data()
{
    QTest::addColumn<FtpServer::Mode>("mode");
    // Putting the temporary file in place can take three ways, tried here by what the server
    // allows: rename over the old file, delete the old one first, or do without rename and upload
    // directly.
    QTest::newRow("rename over the target") << FtpServer::Mode::Normal;
    QTest::newRow("delete, then rename") << FtpServer::Mode::NoOverwriteRename;
    QTest::newRow("no rename: direct upload") << FtpServer::Mode::NoRename;
}

void TestCurlFtpControl::renameFallbacks()
{
    QFETCH(FtpServer::Mode, mode);
    FtpServer server(mode);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/tolvine.htm"), "old page"));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    const QByteArray page = randomBytes(300 * 1024);
    QVERIFY(writeFile(localPath(QStringLiteral("page.htm")), page));
    ftp.setLocalFile(localPath(QStringLiteral("page.htm")));

    // One name already exists and the other is new, so each way is tried with and without an old
    // file to replace.
    for (const char* name : {"tolvine.htm", "new.htm"}) {
        ftp.setRemoteFile(QString::fromLatin1(name));
        const FtpStatus s = ftp.PutFile();
        QVERIFY2(s.ok(), qPrintable(s.text));
        QCOMPARE(server.readFile(QLatin1Char('/') + QString::fromLatin1(name)), page);
    }
    // The outer brackets are needed: without them the preprocessor would take the comma inside the
    // braces as one between macro arguments. The list also shows that no temporary file is left in
    // any mode.
    QCOMPARE(server.entries(QStringLiteral("/")),
             (QStringList{QStringLiteral("new.htm"), QStringLiteral("tolvine.htm")}));
}

void TestCurlFtpControl::readOnlyUser()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/tolvine.htm"), "old page"));
    CurlFtpControl ftp;
    // The login itself succeeds; only the changes that follow are refused.
    QVERIFY(login(ftp, server, FtpServer::kReader).ok());
    QVERIFY(writeFile(localPath(QStringLiteral("page.htm")), "new page"));
    ftp.setLocalFile(localPath(QStringLiteral("page.htm")));
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    // An upload that the server forbids is TransferFailed, while a refused command such as making
    // a folder is CommandRefused.
    QCOMPARE(ftp.PutFile().error, FtpError::TransferFailed);
    QCOMPARE(server.readFile(QStringLiteral("/tolvine.htm")), QByteArray("old page"));
    QCOMPARE(server.entries(QStringLiteral("/")), QStringList{QStringLiteral("tolvine.htm")});
    QCOMPARE(ftp.MakeDirectory(QStringLiteral("d")).error, FtpError::CommandRefused);
    QCOMPARE(ftp.DeleteFile(QStringLiteral("tolvine.htm")).error, FtpError::CommandRefused);

    // Reading is allowed.
    ftp.setLocalFile(localPath(QStringLiteral("fetched.htm")));
    // The remote file is still tolvine.htm from the refused upload, so only the local name had to
    // change.
    QVERIFY(ftp.GetFile().ok());
    QCOMPARE(readFile(localPath(QStringLiteral("fetched.htm"))), QByteArray("old page"));
}

// --- commands -----------------------------------------------------------------------

void TestCurlFtpControl::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("succeeds");
    // For a command that succeeds this is the path it changes. For a refused one it is something
    // that must still be there, so that a failure is seen to have no side effect.
    QTest::addColumn<QString>("existsAfter"); // remote path checked afterwards
    QTest::addColumn<bool>("expectExists");

    QTest::newRow("delete file") << "DEL"
                                 << "file.txt" << true << "/w/file.txt" << false;
    QTest::newRow("delete missing") << "DEL"
                                    << "nothing" << false << "/w/file.txt" << true;
    // Deleting a file must not remove a folder, even when the name matches.
    QTest::newRow("delete directory") << "DEL"
                                      << "full" << false << "/w/full" << true;
    QTest::newRow("make directory") << "MD"
                                    << "new dir" << true << "/w/new dir" << true;
    // The file inside is checked, because a folder that was made anew would exist but be empty.
    QTest::newRow("make existing") << "MD"
                                   << "full" << false << "/w/full/inner.txt" << true;
    QTest::newRow("remove empty") << "RD"
                                  << "empty" << true << "/w/empty" << false;
    // Only empty folders can be removed; the control must not clear the contents by itself.
    QTest::newRow("remove full") << "RD"
                                 << "full" << false << "/w/full/inner.txt" << true;
    QTest::newRow("remove missing") << "RD"
                                    << "nothing" << false << "/w/empty" << true;
}

void TestCurlFtpControl::commands()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(bool, succeeds);
    QFETCH(QString, existsAfter);
    QFETCH(bool, expectExists);

    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/w/file.txt"), "f"));
    QVERIFY(server.writeFile(QStringLiteral("/w/full/inner.txt"), "i"));
    QVERIFY(server.makeDir(QStringLiteral("/w/empty")));
    // Same names one level up, which the commands must not touch.
    QVERIFY(server.writeFile(QStringLiteral("/file.txt"), "f"));
    QVERIFY(server.makeDir(QStringLiteral("/empty")));

    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("/w")).ok());
    // Names are passed without a path, so the control has to resolve them against /w. A command
    // text other than DEL or MD counts as RD.
    FtpStatus s;
    if (command == QLatin1String("DEL"))
        s = ftp.DeleteFile(name);
    else if (command == QLatin1String("MD"))
        s = ftp.MakeDirectory(name);
    else
        s = ftp.RemoveDirectory(name);
    QCOMPARE(s.ok(), succeeds);
    if (!succeeds)
        QCOMPARE(s.error, FtpError::CommandRefused);
    QCOMPARE(server.exists(existsAfter), expectExists);
    // The commands use names that exist at the root too, so these would be gone if the working
    // directory had been ignored.
    QVERIFY(server.exists(QStringLiteral("/file.txt")));
    QVERIFY(server.exists(QStringLiteral("/empty")));
    // Acting on a name must not move the session into or out of a directory, whether it succeeds
    // or not.
    QCOMPARE(ftp.workingDirectory(), QStringLiteral("/w"));
}

void TestCurlFtpControl::controlCharactersRefused_data()
{
    QTest::addColumn<QString>("name");
    // FTP ends a command at the line break, so if this name were sent, its second half would be a
    // command of its own.
    QTest::newRow("CR LF") << QStringLiteral("x\r\nDELE victim");
    QTest::newRow("LF") << QStringLiteral("x\nDELE victim");
    QTest::newRow("CR") << QStringLiteral("x\rDELE victim");
    // The length is given because the text would otherwise end at the NUL and become the valid
    // name "victim": six letters, the NUL and the x make 8.
    QTest::newRow("NUL") << QString::fromUtf8("victim\0x", 8);
    QTest::newRow("tab") << QStringLiteral("vic\ttim");
    // The one ASCII control character that lies above the printable ones, so a check for codes
    // below 32 alone would miss it.
    QTest::newRow("DEL char") << QStringLiteral("victim\x7f");
}

void TestCurlFtpControl::controlCharactersRefused()
{
    QFETCH(QString, name);
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/victim"), "still here"));
    QVERIFY(server.makeDir(QStringLiteral("/victimdir")));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    QVERIFY(writeFile(localPath(QStringLiteral("page.htm")), "page"));

    // Each call that sends a name has to refuse it before anything goes out, with the same error.
    QCOMPARE(ftp.DeleteFile(name).error, FtpError::BadName);
    QCOMPARE(ftp.MakeDirectory(name).error, FtpError::BadName);
    QCOMPARE(ftp.RemoveDirectory(name).error, FtpError::BadName);
    QCOMPARE(ftp.setWorkingDirectory(name).error, FtpError::BadName);
    ftp.setLocalFile(localPath(QStringLiteral("page.htm")));
    ftp.setRemoteFile(name);
    // The local file exists, so only the remote name can be the reason for the refusal.
    QCOMPARE(ftp.PutFile().error, FtpError::BadName);
    // A name that no other test writes in the shared folder, so that its absence at the end means
    // this GetFile created nothing.
    ftp.setLocalFile(localPath(QStringLiteral("got")));
    QCOMPARE(ftp.GetFile().error, FtpError::BadName);

    QCOMPARE(server.readFile(QStringLiteral("/victim")), QByteArray("still here"));
    QCOMPARE(server.entries(QStringLiteral("/")),
             (QStringList{QStringLiteral("victim"), QStringLiteral("victimdir")}));
    QVERIFY(!QFile::exists(localPath(QStringLiteral("got"))));
    // A bad name is turned down on this side and costs the caller neither the session nor a new
    // login.
    QVERIFY(ftp.isConnected());
}

void TestCurlFtpControl::reentrantCallsAreBusy()
{
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), randomBytes(4 * 1024 * 1024)));

    QList<FtpError> nested;
    bool asked = false;
    // Runs inside the outer PutFile, which is the only time the control is busy.
    connect(&ftp, &CurlFtpControl::TransferProgress, this, [&](qint32, qint32) {
        if (asked)
            return;
        // Set before the nested calls, so that these six are made only once even if progress is
        // raised again.
        asked = true;
        // A second call on the same session would mix its commands into the running transfer, so
        // all six have to be turned away at once.
        nested << ftp.PutFile().error << ftp.GetFile().error << ftp.Connect().error
               << ftp.ListDirectory(QStringLiteral("*.*")).error
               << ftp.setWorkingDirectory(QStringLiteral("/")).error
               << ftp.MakeDirectory(QStringLiteral("d")).error;
        // Reads still answer.
        QCOMPARE(ftp.workingDirectory(), QStringLiteral("/"));
        QVERIFY(ftp.statusFlag());
    });
    ftp.setLocalFile(localPath(QStringLiteral("big.bin")));
    ftp.setRemoteFile(QStringLiteral("big.bin"));
    // The outer upload must finish normally: refusing the nested calls may neither stop nor damage
    // it.
    QVERIFY(ftp.PutFile().ok());
    QCOMPARE(nested, QList<FtpError>(6, FtpError::Busy));
    // The nested MakeDirectory was refused for good, not put off until the transfer was over.
    QVERIFY(!server.exists(QStringLiteral("/d")));
    QCOMPARE(server.readFile(QStringLiteral("/big.bin")).size(), 4 * 1024 * 1024);
}

void TestCurlFtpControl::disconnectInsideTransfer()
{
    // Closing the window mid-transfer: the call stops, then the session closes.
    FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("/big.bin"), "old"));
    CurlFtpControl ftp;
    QVERIFY(login(ftp, server).ok());
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), randomBytes(32 * 1024 * 1024)));
    connect(&ftp, &CurlFtpControl::TransferProgress, this, [&ftp](qint32, qint32) {
        // Inside a running call Disconnect can only ask for the end: the session is still needed
        // to wind up the transfer. It is asked again at any later event, which must be harmless.
        ftp.Disconnect();
        QVERIFY(ftp.isConnected()); // not while the call runs
    });
    ftp.setLocalFile(localPath(QStringLiteral("big.bin")));
    ftp.setRemoteFile(QStringLiteral("big.bin"));
    // When PutFile returns, the stop and the requested Disconnect have both been carried out, so
    // the next line finds no session.
    QVERIFY(ftp.PutFile().stopped);
    QVERIFY(!ftp.isConnected());
    QCOMPARE(server.readFile(QStringLiteral("/big.bin")), QByteArray("old"));
    // No temporary file is left, so it was removed before the session closed.
    QCOMPARE(server.entries(QStringLiteral("/")), QStringList{QStringLiteral("big.bin")});
}

// --- TLS ----------------------------------------------------------------------------

void TestCurlFtpControl::tls_data()
{
    QTest::addColumn<FtpServer::Mode>("mode");
    QTest::addColumn<QString>("scheme");
    // Chooses the certificate file the control is given: the server's own, that of an unrelated
    // authority, or none.
    QTest::addColumn<QString>("trust"); // "server", "none", "stranger"
    QTest::addColumn<bool>("succeeds");
    const auto explicitTls = FtpServer::Mode::Tls;
    const auto implicitTls = FtpServer::Mode::ImplicitTls;
    QTest::newRow("ftpes, trusted test certificate") << explicitTls << "ftpes"
                                                     << "server" << true;
    // The test certificate isn't signed by an authority the system knows, so without a file of its
    // own the control must refuse the server.
    QTest::newRow("ftpes, system authorities only") << explicitTls << "ftpes"
                                                    << "none" << false;
    // Having some certificate file is not enough; it has to be one that vouches for this server.
    QTest::newRow("ftpes, another authority") << explicitTls << "ftpes"
                                              << "stranger" << false;
    QTest::newRow("ftps, trusted test certificate") << implicitTls << "ftps"
                                                    << "server" << true;
    QTest::newRow("ftps, system authorities only") << implicitTls << "ftps"
                                                   << "none" << false;
}

void TestCurlFtpControl::tls()
{
    QFETCH(FtpServer::Mode, mode);
    QFETCH(QString, scheme);
    QFETCH(QString, trust);
    QFETCH(bool, succeeds);
    FtpServer server(mode);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QVERIFY(server.makeDir(QStringLiteral("/site")));
    QVERIFY(server.writeFile(QStringLiteral("/site/tolvine.htm"), "old page"));
    // Stays empty for "none", which leaves the control with its default authorities.
    QString bundle;
    if (trust == QLatin1String("server"))
        bundle = server.certificatePath();
    else if (trust == QLatin1String("stranger"))
        bundle = server.strangerCertificatePath();
    // Without this check a missing file could make the refusal rows pass for the wrong reason.
    if (!bundle.isEmpty())
        QVERIFY(QFile::exists(bundle));

    CurlFtpControl ftp(bundle);
    ftp.setTimeouts(quick());
    const FtpStatus s = login(ftp, server, FtpServer::kWriter, scheme);
    if (!succeeds) {
        QCOMPARE(s.error, FtpError::ConnectFailed);
        // ConnectFailed also covers a dead port or a time-out; the word in the text shows that the
        // certificate was the reason.
        QVERIFY2(s.text.contains(QLatin1String("certificate"), Qt::CaseInsensitive),
                 qPrintable(s.text));
        QVERIFY(!ftp.isConnected());
        return;
    }
    QVERIFY2(s.ok(), qPrintable(s.text));
    QVERIFY(ftp.setWorkingDirectory(QStringLiteral("/site")).ok());
    // The upload and the listing below each open a data connection, so TLS is tried there as well
    // and not only for the login.
    const QByteArray page = randomBytes(700 * 1024);
    QVERIFY(writeFile(localPath(QStringLiteral("page.htm")), page));
    ftp.setLocalFile(localPath(QStringLiteral("page.htm")));
    ftp.setRemoteFile(QStringLiteral("tolvine.htm"));
    FtpStatus put = ftp.PutFile();
    QVERIFY2(put.ok(), qPrintable(put.text));
    QCOMPARE(server.readFile(QStringLiteral("/site/tolvine.htm")), page);
    FtpStatus listed;
    QVERIFY(find(list(ftp, &listed), QStringLiteral("tolvine.htm")));
    QVERIFY2(listed.ok(), qPrintable(listed.text));
}

void TestCurlFtpControl::explicitTlsNeverFallsBack()
{
    // A server without TLS is refused rather than spoken to in the clear...
    FtpServer plain;
    QVERIFY2(plain.isRunning(), qPrintable(plain.error()));
    // No certificate file is needed, as this server never gets as far as showing one.
    CurlFtpControl ftp;
    ftp.setTimeouts(quick());
    QCOMPARE(login(ftp, plain, FtpServer::kWriter, QStringLiteral("ftpes")).error,
             FtpError::ConnectFailed);

    // ...and a TLS-only server refuses a plain login.
    FtpServer tls(FtpServer::Mode::Tls);
    QVERIFY2(tls.isRunning(), qPrintable(tls.error()));
    // Knows the server's certificate, so the refusal below can't be put down to an unknown
    // authority.
    CurlFtpControl clear(tls.certificatePath());
    clear.setTimeouts(quick());
    QVERIFY(!login(clear, tls).ok());
}

// The application object made here also provides the event handling that the timer in
// stopEndsAnyCallAtOnce depends on.
QTEST_MAIN(TestCurlFtpControl)
#include "test_curlftpcontrol.moc"
