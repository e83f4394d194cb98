// The transfer window's panes on a folder of 100,000 entries, on a real X display: the local
// pane against `ls -1` of the same folder, the remote pane against `curl ftp://host/dir/` (a
// raw LIST) from vsftpd on 127.0.0.1, each whole process. Beside the time, the longest pause
// in event processing while a pane fills, seen as the longest gap between ticks of a 10 ms
// timer. Prints one ROW line per pane.
// Usage: bench_panes [--entries N] [--rounds N] [--shot FILE.png]

#include "base/ftp/ftpcontrol.h"
#include "benchrow.h"
#include "gui/transfer/transferform.h"
#include "support/base/vsftpserver.h"
#include "support/gui/testcontext.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using bench::median;
using tolvine::TransferForm;
using tolvine::test::TestContext;

namespace {

// Empty files named as people name them: mixed case, numbers, a few folders.
bool makeEntries(const QString& dir, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray path =
            QFile::encodeName(dir) +
            QStringLiteral("/%1 Report-%2.txt")
                .arg(i % 3 == 0 ? QStringLiteral("Holiday") : QStringLiteral("notes"))
                .arg(i, 6, 10, QLatin1Char('0'))
                .toUtf8();
        if (i % 1000 == 0) {
            if (::mkdir(path.constData(), 0755) != 0)
                return false;
            continue;
        }
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Milliseconds the whole process took, or -1 when it failed.
double runProcess(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

struct Refresh
{
    double ms = 0;
    double longestPauseMs = 0;
};

// Times one refresh while a 10 ms timer ticks; the pause is the longest stretch without a tick,
// from the call to its return.
Refresh timeRefresh(const std::function<void()>& refresh)
{
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    ticker.start();
    clock.start();
    refresh();
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - lastTick);
    ticker.stop();
    return {double(end) / 1e6, double(longest) / 1e6};
}

struct Figures
{
    std::vector<double> ours;
    std::vector<double> pauses;
    std::vector<double> yardstick;
};

// The ratio from the rounds' pairs; a pause over 100 ms in any round fails the row.
bool printRow(const char* what, const char* yardstickName, const Figures& f, double goalRatio)
{
    bench::Paired pairs;
    for (size_t i = 0; i < f.ours.size(); ++i)
        pairs.add(f.ours[i], f.yardstick[i]);
    const double pause = *std::max_element(f.pauses.begin(), f.pauses.end());
    const QString ours = QStringLiteral("%1 ms, longest pause %2 ms")
                             .arg(median(f.ours), 0, 'f', 0)
                             .arg(pause, 0, 'f', 0);
    const QString yard = QStringLiteral("%1 %2 ms")
                             .arg(QLatin1String(yardstickName))
                             .arg(median(f.yardstick), 0, 'f', 0);
    if (pause > 100.0)
        return bench::rowOf(what, ours, yard, pairs.spread(),
                            QStringLiteral("<= %1, no pause over 100 ms").arg(goalRatio, 0, 'f', 2),
                            "FAIL");
    return bench::pairedRow(what, ours, yard, pairs, goalRatio);
}

int countItems(const TransferForm::Controls& c, bool remote)
{
    return remote ? c.RemoteDirectories->count() + c.RemoteFiles->count()
                  : c.LocalDirectories->count() + c.LocalFiles->count();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int entries = 100000;
    int rounds = 11;
    QString shot; // --shot FILE.png: the window with both panes filled, to look at
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--entries"))
            entries = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(11, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--shot"))
            shot = args[i + 1];
    }
    std::printf("platform %s, %d entries, %d rounds (medians; the longest pause of all rounds)\n",
                qPrintable(QGuiApplication::platformName()), entries, rounds);

    int status = 0;
    TestContext t;
    TransferForm& main = t.ctx().transfer();
    main.load();
    main.Activated = true; // showing sends no page
    main.show();
    QCoreApplication::processEvents();

    // The local pane.
    {
        QTemporaryDir dir;
        if (!dir.isValid() || !makeEntries(dir.path(), entries)) {
            std::fprintf(stderr, "could not make the local folder\n");
            return 1;
        }
        const QString ls = QStandardPaths::findExecutable(QStringLiteral("ls"));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        Figures f;
        main.RefreshLocal(); // warm: the folder's entries cached as they would be after a look
        for (int r = 0; r < rounds; ++r) {
            // Each goes first in every other round.
            const double before = r % 2 ? runProcess(ls, {QStringLiteral("-1"), dir.path()}) : 0;
            const Refresh one = timeRefresh([&] { main.RefreshLocal(); });
            f.ours.push_back(one.ms);
            f.pauses.push_back(one.longestPauseMs);
            f.yardstick.push_back(r % 2 ? before
                                        : runProcess(ls, {QStringLiteral("-1"), dir.path()}));
        }
        QDir::setCurrent(previous);
        const int shown = countItems(main.controls(), false);
        std::printf("local: %d rows shown (with . and ..); ours %s ms; ls -1 %s ms\n", shown,
                    qPrintable(QString::number(f.ours.front(), 'f', 0)),
                    qPrintable(QString::number(f.yardstick.front(), 'f', 0)));
        if (shown < entries || std::count(f.yardstick.begin(), f.yardstick.end(), -1.0) > 0) {
            std::fprintf(stderr, "local pane: wrong count or ls failed\n");
            status = 1;
        }
        if (!printRow("local pane, folder of 100,000 files", "ls -1", f, 3.0))
            status = 1;
    }

    // The remote pane.
    {
        tolvine::test::VsftpServer server(tolvine::test::VsftpServer::Model::Writable);
        if (!server.isRunning()) {
            bench::row("remote pane, 100,000 entries (vsftpd)", "-", "-", -1, "<= 1.5x", false);
            std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
            return 1;
        }
        if (!makeEntries(server.siteDir(), entries)) {
            std::fprintf(stderr, "could not fill the site folder\n");
            return 1;
        }
        tolvine::FtpControl& ftp = main.ftp();
        ftp.setRemoteHost(server.host());
        ftp.setLoginUser(QStringLiteral("anonymous"));
        ftp.setLoginPassword(QStringLiteral("bench@example.com"));
        if (!ftp.Connect().ok() || !ftp.setWorkingDirectory(server.siteDir()).ok()) {
            std::fprintf(stderr, "could not log in to vsftpd\n");
            return 1;
        }
        const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
        const QString url = QStringLiteral("ftp://%1/%2%3/")
                                .arg(server.host(), QStringLiteral("%2F"), server.siteDir().mid(1));
        Figures f;
        main.RefreshRemote(); // warm: the server's features asked once, as on a first look
        for (int r = 0; r < rounds; ++r) {
            // Each goes first in every other round.
            const double before = r % 2 ? runProcess(curl, {QStringLiteral("-sS"), url}) : 0;
            const Refresh one = timeRefresh([&] { main.RefreshRemote(); });
            f.ours.push_back(one.ms);
            f.pauses.push_back(one.longestPauseMs);
            f.yardstick.push_back(r % 2 ? before : runProcess(curl, {QStringLiteral("-sS"), url}));
        }
        const int shown = countItems(main.controls(), true);
        std::printf("remote: %d rows shown (with . and ..); ours %s ms; curl %s ms\n", shown,
                    qPrintable(QString::number(f.ours.front(), 'f', 0)),
                    qPrintable(QString::number(f.yardstick.front(), 'f', 0)));
        if (shown < entries || std::count(f.yardstick.begin(), f.yardstick.end(), -1.0) > 0) {
            std::fprintf(stderr, "remote pane: wrong count or curl failed\n");
            status = 1;
        }
        if (!printRow("remote pane, 100,000 entries (vsftpd)", "curl ftp://host/dir/", f, 1.5))
            status = 1;
        if (!shot.isEmpty()) {
            QDir::setCurrent(QDir::tempPath());
            main.RefreshLocal();
            // The lists lie beyond the window's own area: each is grabbed on its own beside it.
            const TransferForm::Controls& c = main.controls();
            QList<QPixmap> parts{main.window()->grab()};
            for (QWidget* list :
                 {static_cast<QWidget*>(c.LocalDirectories), static_cast<QWidget*>(c.LocalFiles),
                  static_cast<QWidget*>(c.RemoteDirectories), static_cast<QWidget*>(c.RemoteFiles)})
                parts << list->grab();
            int width = 0;
            int height = 0;
            for (const QPixmap& part : parts) {
                width += part.width() + 4;
                height = std::max(height, part.height());
            }
            QPixmap all(width, height);
            all.fill(Qt::darkGray);
            QPainter painter(&all);
            int x = 0;
            for (const QPixmap& part : parts) {
                painter.drawPixmap(x, 0, part);
                x += part.width() + 4;
            }
            painter.end();
            all.save(shot);
        }
        ftp.Disconnect();
    }
    return status;
}
