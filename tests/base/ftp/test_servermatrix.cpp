// Every server web hosts run, in the configurations they commonly use, with the faults that
// matter: a publish over a page, into an empty folder, again with what the first learned,
// `watch --once` twice through the command, a data connection cut, the server stopped and then
// the upload stopped, the server killed. After each, the live page is whole (or the failure
// says it may not be), what is said is true, and the next publish leaves nothing of ours behind.
// One line "MATRIX|server|config|case|live page|message|litter" per row goes to the log.

#include "base/ftp/curlftpcontrol.h"
#include "base/ftp/remotenames.h"
#include "support/base/cliprocess.h"
#include "support/base/files.h"
#include "support/base/ftpdaemon.h"
#include "support/base/ftpserver.h"
#include "support/base/sshserver.h"
#include "support/base/vsftpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

using tolvine::CurlFtpControl;
using tolvine::FtpStatus;
using tolvine::ServerKnowledge;
using tolvine::test::FtpDaemon;
using tolvine::test::FtpServer;
using tolvine::test::randomBytes;
using tolvine::test::VsftpServer;

namespace {

const QString kPage = QStringLiteral("tolvine.htm");
// A bystander in the site folder: run() writes it beside the page and compares it at the end, so a
// clean-up that takes files other than our temporaries fails the row.
const QString kPicture = QStringLiteral("picture.png");
const QByteArray kOldPage = "<html>the old page</html>";
// At 16 MiB/s, the rate faulted uploads to the C servers are held to, this page lasts about 4 s,
// while kStrikeAt is reached after roughly 16 ms. Lowering the size or raising the rate narrows
// that margin.
constexpr qint64 kFaultBytes = 64 * 1024 * 1024; // a page a fault can strike half way
constexpr qint32 kFaultAt = 1024 * 1024;         // pyftpdlib's own cut
constexpr qint64 kStrikeAt = 256 * 1024;         // what the server has written when a fault comes
// Faults against the servers in C: their uploads are held to this rate (a fault then comes long
// before the end of kFaultBytes, however late the thread that strikes gets the processor).
constexpr int kFaultKBps = 16 * 1024;

// One server under test, whatever runs it.
struct Site
{
    // Not empty when the server could not be started. The fields and functions below are then
    // unset, so run() has to look here first, and it skips the row.
    QString error;
    QString host;
    QString user;
    QString password;
    QString dir;
    // A value here is what makes open() hand over SSH files before it connects; for the FTP
    // servers it stays empty.
    QString knownHosts; // SFTP
    QString key;
    // The functions from here on hide which helper class runs the server. Where they need the
    // helper they hold their own shared pointer to it, so copying or moving a Site leaves them
    // valid.
    std::function<bool(const QString&, const QByteArray&)> write;
    std::function<QByteArray(const QString&)> read;
    std::function<QStringList()> entries;
    // An empty name gives the site folder itself, which is how Striker finds the place to watch.
    std::function<QString(const QString&)> local; // a site file as this process reaches it
    std::function<qint64()> pid;                  // the listening process
    // With this set, run() creates no Striker for Case::Cut, because the server drops the transfer
    // without help.
    bool cutsByItself = false;                    // the server cuts at kFaultAt
    std::function<void(bool)> pause;   // every process of the server stopped, or let go on
    std::function<bool()> killRestart; // after a kill: started again on the same folder
    // Keeps the server running as long as the Site exists. The type is erased, yet
    // shared_ptr<void> still destroys the helper through its real type.
    std::shared_ptr<void> server;
};

// The last three are the faults, as isFault() lists them; a new fault has to be added there too,
// or it gets neither the slowed server nor the follow-up publish.
enum class Case
{
    OverPage,
    EmptyFolder,
    Again,
    WatchOnce,
    Cut,
    Stopped,
    Killed
};

// The text becomes part of the test row's name and of the MATRIX line. The switch has no default,
// so a compiler can warn when a new case lacks a name.
QString caseName(Case c)
{
    switch (c) {
    case Case::OverPage:
        return QStringLiteral("publish over a page");
    case Case::EmptyFolder:
        return QStringLiteral("into an empty folder");
    case Case::Again:
        return QStringLiteral("again");
    case Case::WatchOnce:
        return QStringLiteral("watch --once");
    case Case::Cut:
        return QStringLiteral("data connection cut");
    case Case::Stopped:
        return QStringLiteral("server stopped, then the upload");
    case Case::Killed:
        return QStringLiteral("server killed");
    }
    return {};
}

// A configuration as a row of the matrix.
struct Config
{
    const char* server;
    const char* config;
    // Also what run() expects of the second upload in Case::Again, of both watch runs, and of the
    // small publish that follows a fault or a refused big page.
    bool overOk;   // a publish over a page succeeds
    bool emptyOk;  // one into an empty folder does
    // When set, the publish over a page must fail whatever overOk says. With 128 KiB, for example,
    // a page of 131072 bytes is refused, and the 20002-byte page sent next has to go through.
    qint64 tooBig; // a page over the server's limit (0: none); the publish over a page sends it
    bool faults;   // cut and stopped are tried
    bool killable; // killed and started again
};

// The strings are keys, not just labels: rows() and makeSite() compare the server name, and the
// site builders compare the config text. A config name that a builder doesn't recognise quietly
// runs as the normal server, so spelling must match on both sides.
const Config kConfigs[] = {
    {"pyftpdlib", "normal", true, true, 0, true, true},
    {"pyftpdlib", "renames refused", true, true, 0, true, true},
    {"pyftpdlib", "no rename over a file", true, true, 0, true, true},
    // Another client's clean-up takes our copy at the refused rename: never the live page.
    {"pyftpdlib", "no rename over a file, copy taken", false, true, 0, false, false},
    {"pyftpdlib", "full disk", true, true, 1024 * 1024, false, false},
    {"pyftpdlib", "full disk, renames refused", true, true, 1024 * 1024, false, false},
    {"vsftpd", "writable", true, true, 0, true, true},
    {"vsftpd", "renames refused", true, true, 0, true, true},
    {"vsftpd", "dot names refused", true, true, 0, true, true},
    {"vsftpd", "anonymous upload only", false, true, 0, false, false},
    {"proftpd", "normal", true, true, 0, true, true},
    {"proftpd", "overwrite off", true, true, 0, true, true},
    {"proftpd", "hidden stores", true, true, 0, true, true},
    {"proftpd", "dot names refused", true, true, 0, true, true},
    {"proftpd", "renames refused", true, true, 0, true, true},
    {"proftpd", "anonymous upload only", false, true, 0, false, false},
    {"proftpd", "size limit", true, true, 128 * 1024, false, false},
    {"proftpd", "small disk", true, true, 1024 * 1024, false, false},
    {"proftpd", "small disk, renames refused", true, true, 1024 * 1024, false, false},
    {"pure-ftpd", "normal", true, true, 0, true, true},
    {"pure-ftpd", "dot names refused", true, true, 0, true, true},
    {"pure-ftpd", "renames refused", true, true, 0, true, true},
    {"pure-ftpd", "deletes refused", true, true, 0, true, true},
    {"pure-ftpd", "quota", true, true, 2 * 1024 * 1024, false, false},
    {"pure-ftpd", "small disk", true, true, 1024 * 1024, false, false},
    {"pure-ftpd", "small disk, renames refused", true, true, 1024 * 1024, false, false},
    {"sshd", "normal", true, true, 0, false, false},
};

// Finds the configuration by asking FtpDaemon for the name of each one, so the table has to use
// those names exactly. A name without a match gives Normal.
FtpDaemon::Config daemonConfig(const QString& name)
{
    using C = FtpDaemon::Config;
    for (const C c : {C::Normal, C::NoOverwrite, C::HiddenStores, C::NoDotNames, C::NoRename,
                      C::AnonymousUploadOnly, C::NoDelete, C::SizeLimit, C::Quota, C::SmallDisk,
                      C::SmallDiskNoRename}) {
        if (FtpDaemon::configName(c) == name)
            return c;
    }
    return C::Normal;
}

// Decides three things together: whether a C server is slowed down, whether run() sends the page
// of kFaultBytes, and whether a further publish must succeed in cleaning up.
bool isFault(Case c)
{
    return c == Case::Cut || c == Case::Stopped || c == Case::Killed;
}

Site daemonSite(FtpDaemon::Server which, const QString& config, Case c)
{
    Site site;
    // Only fault cases are slowed; 0 is passed for the others, which send small pages or want a
    // refusal rather than time to strike.
    auto d = std::make_shared<FtpDaemon>(which, daemonConfig(config), isFault(c) ? kFaultKBps : 0);
    site.server = d;
    if (!d->isRunning()) {
        site.error = d->error();
        return site;
    }
    site.host = d->host();
    site.user = d->user();
    site.password = d->password();
    site.dir = d->siteDir();
    // The lambdas capture the shared pointer by value. A reference to the local d would dangle as
    // soon as the Site is returned.
    site.write = [d](const QString& n, const QByteArray& b) { return d->writeFile(n, b); };
    site.read = [d](const QString& n) { return d->readFile(n); };
    site.entries = [d] { return d->entries(); };
    site.local = [d](const QString& n) { return d->local(n); };
    site.pid = [d] { return d->pid(); };
    site.pause = [d](bool stopped) { d->pause(stopped); };
    site.killRestart = [d] { return d->restart(); };
    return site;
}

// Translates the config text into server options by its parts, so one name can switch on several:
// "full disk, renames refused" sets both the DiskFull mode and noRename, and "no rename over a
// file, copy taken" sets NoOverwriteRename and takeRefused.
Site pyftpdlibSite(const QString& config, Case c)
{
    Site site;
    FtpServer::Options o;
    if (config.startsWith(QLatin1String("no rename over")))
        o.mode = FtpServer::Mode::NoOverwriteRename;
    o.takeRefused = config.endsWith(QLatin1String("copy taken"));
    o.noRename = config.contains(QLatin1String("renames refused"));
    if (config.startsWith(QLatin1String("full disk"))) {
        o.mode = FtpServer::Mode::DiskFull;
        // Lies between the two page sizes in play: the 20000-byte pages fit, while the 1 MiB page
        // of the "full disk" rows runs into the limit after 256 KiB.
        o.afterBytes = 256 * 1024;
    }
    // Must come after the config is read: there is a single mode, and for a cut it has to be the
    // one that drops the transfer. noRename is an option of its own and stays in force.
    if (c == Case::Cut) {
        o.mode = FtpServer::Mode::DropMidTransfer;
        o.afterBytes = kFaultAt;
    }
    auto s = std::make_shared<FtpServer>(o);
    site.server = s;
    if (!s->isRunning()) {
        site.error = s->error();
        return site;
    }
    site.host = s->host();
    site.user = QString::fromLatin1(FtpServer::kWriter);
    site.password = QString::fromLatin1(FtpServer::kPassword);
    site.dir = QStringLiteral("/");
    site.write = [s](const QString& n, const QByteArray& b) {
        return s->writeFile(QLatin1Char('/') + n, b);
    };
    site.read = [s](const QString& n) { return s->readFile(QLatin1Char('/') + n); };
    site.entries = [s] { return s->entries(QStringLiteral("/")); };
    site.local = [s](const QString& n) { return s->localPath(QLatin1Char('/') + n); };
    site.pid = [s] { return s->pid(); };
    site.cutsByItself = true;
    site.pause = [s](bool stopped) { tolvine::test::pauseServer(s->pid(), stopped); };
    site.killRestart = [s] { return s->restart(); };
    return site;
}

Site vsftpdSite(const QString& config, Case c)
{
    using M = VsftpServer::Model;
    // Anything but the three names tested here runs as Writable.
    const M model = config == QLatin1String("renames refused")         ? M::NoRenameCommands
                    : config == QLatin1String("dot names refused")     ? M::NoDotNames
                    : config == QLatin1String("anonymous upload only") ? M::AnonymousUploadOnly
                                                                       : M::Writable;
    Site site;
    // This helper is given bytes per second, FtpDaemon above the plain kFaultKBps, hence the
    // factor of 1024: 16384 becomes 16777216.
    auto s = std::make_shared<VsftpServer>(model, isFault(c) ? kFaultKBps * 1024 : 0);
    site.server = s;
    if (!s->isRunning()) {
        site.error = s->error();
        return site;
    }
    site.host = s->host();
    // run() compares against this very name to decide that the command is started without a user
    // and password.
    site.user = QStringLiteral("anonymous");
    site.password = QStringLiteral("guest@example.invalid");
    site.dir = s->siteDir();
    site.write = [s](const QString& n, const QByteArray& b) { return s->writeFile(n, b); };
    site.read = [s](const QString& n) { return s->readFile(n); };
    site.entries = [s] { return s->entries(); };
    site.local = [s](const QString& n) { return QDir(s->siteDir()).filePath(n); };
    site.pid = [s] { return s->pid(); };
    site.pause = [s](bool stopped) { tolvine::test::pauseServer(s->pid(), stopped); };
    site.killRestart = [s] { return s->restart(); };
    return site;
}

// Logs in with a key, so no password is set. local, pid, pause and killRestart stay empty, and
// calling an empty std::function throws; the sshd row in kConfigs must therefore keep faults and
// killable false.
Site sshdSite()
{
    Site site;
    auto s = std::make_shared<tolvine::test::SshServer>();
    site.server = s;
    if (!s->isRunning()) {
        site.error = s->error();
        return site;
    }
    site.host = s->host();
    site.user = tolvine::test::SshServer::userName();
    site.dir = s->siteDir();
    site.knownHosts = s->knownHostsPath();
    site.key = s->clientKeyPath();
    const QString dir = s->siteDir();
    site.write = [dir](const QString& n, const QByteArray& b) {
        return tolvine::test::writeFile(dir + QLatin1Char('/') + n, b);
    };
    site.read = [dir](const QString& n) {
        return tolvine::test::readFile(dir + QLatin1Char('/') + n);
    };
    site.entries = [dir] { return tolvine::test::entries(dir); };
    return site;
}

// Names are tested one by one and the rest falls through to FtpDaemon, where anything but
// "proftpd" means Pure-FTPd.
Site makeSite(const QString& server, const QString& config, Case c)
{
    if (server == QLatin1String("pyftpdlib"))
        return pyftpdlibSite(config, c);
    if (server == QLatin1String("vsftpd"))
        return vsftpdSite(config, c);
    if (server == QLatin1String("sshd"))
        return sshdSite();
    return daemonSite(server == QLatin1String("proftpd") ? FtpDaemon::Server::ProFtpd
                                                         : FtpDaemon::Server::PureFtpd,
                      config, c);
}

// Picks out names an upload can leave behind: our temporary names for the page, and those with the
// ".in." prefix that ProFTPD's HiddenStores gives to a file still being received. Used both for
// the litter check and to find the file a running upload grows in.
QStringList ours(const QStringList& names)
{
    QStringList found;
    for (const QString& n : names) {
        if (tolvine::isTemporaryName(n, kPage) || n.startsWith(QLatin1String(".in.")))
            found << n;
    }
    return found;
}

// A fault struck from a thread of its own, once the server has written kStrikeAt bytes of
// the page: the client's own progress can come too late on a fast machine, with the whole page
// already sent. The server's processes are read again every turn, so the signals go out at
// once.
class Striker
{
public:
    // Reads the process id and folder here, before the thread exists, so the thread needs nothing
    // from the Site afterwards. Both functions must be set, which rules out sshd.
    Striker(const Site& site, Case what) : what_(what)
    {
        pid_ = site.pid();
        folder_ = site.local(QString());
    }
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined on
    // every way out. If start() was never called there is nothing to join.
    ~Striker() { finish(); }

    Striker(const Striker&) = delete;
    Striker& operator=(const Striker&) = delete;

    // To be called once, after login and just before PutFile. ftp must outlive the thread, which
    // put() ensures by calling finish() while its ftp is still in scope.
    void start(CurlFtpControl* ftp)
    {
        thread_ = std::thread([this, ftp] { watch(ftp); });
    }
    // Waits for the thread; whether the fault came.
    bool finish()
    {
        // Ends watch() when the upload is over before the threshold was reached. Calling finish()
        // again is harmless: put(), run() and the destructor may all do so, and the later calls
        // just return the same answer.
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return struck_;
    }

private:
    // Takes the largest candidate because the bytes may go to a temporary copy or to the page
    // itself, depending on the server. The old page, at 25 bytes, is far below kStrikeAt and can't
    // set off the fault.
    qint64 written() const
    {
        qint64 most = 0;
        // Hidden is needed because temporary names may begin with a dot, and QDir leaves such
        // files out otherwise.
        const QFileInfoList files =
            QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& f : files) {
            if (f.fileName() == kPage || !ours({f.fileName()}).isEmpty())
                most = std::max(most, f.size());
        }
        return most;
    }

    void watch(CurlFtpControl* ftp)
    {
        QElapsedTimer clock;
        clock.start();
        // The time limit keeps the thread from polling for good when no data arrives; struck_ then
        // stays false.
        while (!done_ && clock.elapsed() < 60000) {
            const QList<qint64> pids = tolvine::test::serverProcesses(pid_);
            if (written() >= kStrikeAt) {
                strike(pids, ftp);
                return;
            }
            // At the limited rate about 16 KiB arrive per millisecond, so the strike comes soon
            // after 256 KiB and long before the 64 MiB are through.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void strike(QList<qint64> pids, CurlFtpControl* ftp)
    {
        struck_ = true;
        // The listening process is the last in the list. It is split off because a cut must hit
        // the sessions and leave the listener able to take the next login.
        const qint64 listening = pids.isEmpty() ? 0 : pids.takeLast();
        // Stopped first, so that the upload can't run on through the socket buffers.
        tolvine::test::signalProcesses(pids + QList<qint64>{listening}, SIGSTOP);
        // Only the session processes die, which breaks their connections; the listener then goes
        // on, so the follow-up publish needs no restart.
        if (what_ == Case::Cut) {
            tolvine::test::signalProcesses(pids, SIGKILL);
            tolvine::test::signalProcesses({listening}, SIGCONT);
        } else if (what_ == Case::Killed) {
            // The listener dies as well, and the server stays down until run() calls killRestart.
            tolvine::test::signalProcesses(pids + QList<qint64>{listening}, SIGKILL);
        } else {
            // A person's Stop, a moment into the stall, on the client's own thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The queued call runs on the thread ftp lives in, once that thread handles events, so
            // the cancel isn't set from this one. With ftp as the context object, Qt drops the
            // call if ftp is destroyed first. The server stays frozen meanwhile; run() lets it go
            // on.
            QMetaObject::invokeMethod(
                ftp,
                [ftp] {
                    ftp->setProperty("stopAsked", true);
                    ftp->setCancelTransfer(true);
                },
                Qt::QueuedConnection);
        }
    }

    Case what_;
    qint64 pid_ = 0;
    QString folder_;
    std::thread thread_;
    // These two flags cross threads, hence atomic: the test's thread sets done_, the striking
    // thread sets struck_. The other members are fixed before the thread starts.
    std::atomic<bool> done_{false};
    std::atomic<bool> struck_{false};
};

} // namespace

// Lets Case be a column type for addColumn and QFETCH. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class TestServerMatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test pairs each slot with the _data slot of the same name. One pair per server lets a
    // single server be run by naming its slot.
    void pyftpdlib_data() { rows("pyftpdlib"); }
    void pyftpdlib() { run(); }
    void vsftpd_data() { rows("vsftpd"); }
    void vsftpd() { run(); }
    void proftpd_data() { rows("proftpd"); }
    void proftpd() { run(); }
    void pureftpd_data() { rows("pure-ftpd"); }
    void pureftpd() { run(); }
    void sshd_data() { rows("sshd"); }
    void sshd() { run(); }

private:
    void rows(const char* server);
    void run();
    bool open(CurlFtpControl& ftp, const Site& site);
    FtpStatus put(const Site& site, const QByteArray& page, ServerKnowledge* known,
                  Striker* striker = nullptr);
    QString local_(const QString& name) const { return local.filePath(name); }
    QTemporaryDir local;
};

void TestServerMatrix::initTestCase()
{
    QVERIFY(local.isValid());
}

// Crosses the server's configurations with the cases each allows. A pyftpdlib "normal" entry gives
// seven rows, "anonymous upload only" four because it has no faults, and sshd three.
void TestServerMatrix::rows(const char* server)
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("config");
    QTest::addColumn<Case>("what");
    QTest::addColumn<bool>("overOk");
    QTest::addColumn<bool>("emptyOk");
    QTest::addColumn<qint64>("tooBig");
    for (const Config& c : kConfigs) {
        if (qstrcmp(c.server, server) != 0)
            continue;
        QList<Case> cases{Case::OverPage, Case::EmptyFolder, Case::Again};
        // The command line built in run() carries no key and no known-hosts file, which the login
        // to sshd here relies on.
        if (qstrcmp(server, "sshd") != 0)
            cases << Case::WatchOnce;
        if (c.faults)
            cases << Case::Cut << Case::Stopped;
        if (c.killable)
            cases << Case::Killed;
        for (const Case what : cases) {
            QTest::addRow("%s, %s", c.config, qPrintable(caseName(what)))
                << QString::fromLatin1(c.server) << QString::fromLatin1(c.config) << what
                << c.overOk << c.emptyOk << c.tooBig;
        }
    }
}

// Sets everything before Connect(), then enters the site folder. Failures are only logged and
// returned as false, so the caller decides what they mean for the row.
bool TestServerMatrix::open(CurlFtpControl& ftp, const Site& site)
{
    ftp.setTimeouts({5, 5, 5});
    if (!site.knownHosts.isEmpty())
        ftp.setSshFiles(site.knownHosts, site.key);
    ftp.setRemoteHost(site.host);
    ftp.setLoginUser(site.user);
    ftp.setLoginPassword(site.password);
    const FtpStatus c = ftp.Connect();
    if (!c.ok()) {
        qWarning("connect: %s", qPrintable(c.text));
        return false;
    }
    const FtpStatus d = ftp.setWorkingDirectory(site.dir);
    if (!d.ok())
        qWarning("cwd: %s", qPrintable(d.text));
    return d.ok();
}

// One call is one session: a new client, a login, one PutFile. known is read before the upload and
// written back after it, also when the upload failed; null means first contact and throws away
// what was learned.
FtpStatus TestServerMatrix::put(const Site& site, const QByteArray& page, ServerKnowledge* known,
                                Striker* striker)
{
    CurlFtpControl ftp;
    // Returns before the striker starts, so a failed login shows up as a failed upload with no
    // fault struck.
    if (!open(ftp, site))
        return FtpStatus::failure(tolvine::FtpError::ConnectFailed, QStringLiteral("no login"));
    const QString file = local_(QStringLiteral("page.htm"));
    tolvine::test::writeFile(file, page);
    ftp.setLocalFile(file);
    ftp.setRemoteFile(kPage);
    ftp.setServerKnowledge(known ? *known : ServerKnowledge());
    if (striker)
        striker->start(&ftp);
    const FtpStatus s = ftp.PutFile();
    // Joined here because the thread holds a pointer to ftp, which goes away when this function
    // returns.
    if (striker)
        striker->finish();
    if (known)
        *known = ftp.serverKnowledge();
    return s;
}

// Publishes in one of three ways according to the case, then checks what is common to them: the
// picture, a follow-up publish where a failure may have left something, and the litter. The checks
// return from the function when they fail, so later steps can rely on the earlier ones.
void TestServerMatrix::run()
{
    QFETCH(QString, server);
    QFETCH(QString, config);
    QFETCH(Case, what);
    QFETCH(bool, overOk);
    QFETCH(bool, emptyOk);
    QFETCH(qint64, tooBig);

    const Site site = makeSite(server, config, what);
    if (!site.error.isEmpty())
        QSKIP(qPrintable(site.error));
    const bool fault = isFault(what);
    if (what != Case::EmptyFolder) {
        QVERIFY(site.write(kPage, kOldPage));
        QVERIFY(site.write(kPicture, "picture"));
    }
    const QByteArray small = randomBytes(20000, 5);
    QString message; // the row's verdict on what was said
    QString livePage;

    if (what == Case::OverPage || what == Case::EmptyFolder || what == Case::Again) {
        // The oversized page is sent only over an existing page; the other cases use the small
        // one, even on a server with a limit.
        const bool limited = what == Case::OverPage && tooBig > 0;
        const QByteArray page = limited ? randomBytes(tooBig, 9) : small;
        ServerKnowledge known;
        FtpStatus s = put(site, page, &known);
        const bool expected = limited ? false : what == Case::EmptyFolder ? emptyOk : overOk;
        QVERIFY2(s.ok() == expected, qPrintable(s.text));
        const QByteArray live = site.read(kPage);
        if (s.ok()) {
            QCOMPARE(live, page);
        } else {
            // Said to be unchanged: it is.
            QVERIFY2(!s.targetMayBeIncomplete, qPrintable(s.text));
            // With no page before, a refused upload must leave none, which reads as empty.
            QCOMPARE(live, what == Case::EmptyFolder ? QByteArray() : kOldPage);
            QVERIFY2(!s.text.isEmpty(), qPrintable(s.text));
        }
        message = s.ok() ? QStringLiteral("ok") : s.text;
        if (what == Case::Again) {
            // A second session with what the first learned, as the state file hands it on.
            const QByteArray second = randomBytes(20001, 6);
            // Differs from the first page in both length and content, so the first page still
            // being there can't pass for success. If the server refuses, the page must be just
            // what the first round left.
            s = put(site, second, &known);
            QVERIFY2(s.ok() == overOk, qPrintable(s.text));
            QCOMPARE(site.read(kPage), s.ok() ? second : live);
        }
        livePage = s.ok() ? QStringLiteral("new, whole") : QStringLiteral("old, whole");
    } else if (what == Case::WatchOnce) {
        tolvine::test::CliRunner runner;
        QStringList args{QStringLiteral("watch"),  QStringLiteral("--once"),
                         QStringLiteral("--host"), site.host,
                         QStringLiteral("--dir"),  site.dir};
        QProcessEnvironment env;
        if (site.user != QLatin1String("anonymous")) {
            // The password goes through an environment variable named by the option, so the
            // command's arguments don't contain it.
            args << QStringLiteral("--user") << site.user << QStringLiteral("--password-env")
                 << QStringLiteral("TP");
            env = tolvine::test::envWith(QStringLiteral("TP"), site.password);
        }
        // Two runs with different addresses: the second must find its own address in the page,
        // which a page left over from the first run would not contain.
        for (const QString& address :
             {QStringLiteral("203.0.113.7"), QStringLiteral("203.0.113.8")}) {
            const tolvine::test::CliResult r = runner.run(
                args + QStringList{QStringLiteral("--address"), address}, {}, env, 60000);
            QVERIFY2(r.finished, qPrintable(r.describe()));
            QVERIFY2((r.exitCode == 0) == overOk, qPrintable(r.describe()));
            const QByteArray live = site.read(kPage);
            if (overOk) {
                QVERIFY2(live.contains(address.toLatin1()), qPrintable(r.describe()));
            } else {
                QCOMPARE(live, kOldPage);
                QVERIFY2(r.err.contains(QLatin1String("The page on the site is unchanged")),
                         qPrintable(r.describe()));
            }
            message = r.exitCode == 0 ? QStringLiteral("ok") : r.err.trimmed().split(u'\n').last();
        }
        livePage = overOk ? QStringLiteral("new, whole") : QStringLiteral("old, whole");
    } else {
        const QByteArray big = randomBytes(kFaultBytes, 3);
        // pyftpdlib cuts by itself; every other fault comes from outside.
        std::unique_ptr<Striker> striker;
        if (!(what == Case::Cut && site.cutsByItself))
            striker = std::make_unique<Striker>(site, what);
        QElapsedTimer clock;
        clock.start();
        ServerKnowledge known;
        const FtpStatus s = put(site, big, &known, striker.get());
        const qint64 tookMs = clock.elapsed();
        // put() has already joined the thread, so this only asks whether the fault was struck.
        const bool struck = striker && striker->finish();
        // The server's processes have been frozen since the strike and would not answer the
        // follow-up publish below.
        if (what == Case::Stopped)
            site.pause(false);
        if (what == Case::Killed)
            QVERIFY(site.killRestart());
        QVERIFY2(struck || site.cutsByItself, "no fault came");
        QVERIFY2(!s.ok() || s.stopped, qPrintable(s.text));
        // Only a Stop by the person counts as stopped; a cut connection or a killed server must be
        // reported as a failure.
        QCOMPARE(s.stopped, what == Case::Stopped);
        // Every server here renames, or takes a copy first that shows the page fits.
        QVERIFY2(!s.targetMayBeIncomplete, qPrintable(s.text));
        QCOMPARE(site.read(kPage), kOldPage);
        livePage = QStringLiteral("old, whole");
        message = s.stopped ? QStringLiteral("stopped (%1 ms), unchanged").arg(tookMs)
                            : QStringLiteral("failed, unchanged: ") + s.text;
    }
    QCOMPARE(site.read(kPicture), what == Case::EmptyFolder ? QByteArray() : QByteArray("picture"));

    // The next publish, first contact again: it cleans up whatever the last left.
    if (what == Case::OverPage || fault) {
        const QByteArray next = randomBytes(20002, 8);
        // Without the earlier knowledge the client treats the server as new, which is the
        // situation in which leftovers have to be found and removed.
        const FtpStatus s = put(site, next, nullptr);
        const bool expected = overOk;
        QVERIFY2(s.ok() == expected, qPrintable(s.text));
        if (s.ok())
            QCOMPARE(site.read(kPage), next);
    }
    // Checked in every case. Into an empty folder, again and watch have no follow-up publish, so
    // there each upload must have cleaned up after itself.
    const QStringList left = ours(site.entries());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    qInfo("MATRIX|%s|%s|%s|%s|%s|%s", qPrintable(server), qPrintable(config),
          qPrintable(caseName(what)), qPrintable(livePage), qPrintable(message),
          left.isEmpty() ? "none" : qPrintable(left.join(u' ')));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestServerMatrix)
#include "test_servermatrix.moc"
