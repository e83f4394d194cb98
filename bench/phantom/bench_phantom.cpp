// Soak of the Phantom User: visits through the real browser window and dispatch to a server on
// 127.0.0.1, with the ticks driven directly (13 ticks a visit at "TestMode 2 Mins"). Every visit
// must reach the server, load in the view and put up no box; the process's memory after the
// last visit must stay within 10 % of its memory after the first 20.

#include "base/system/paths.h"
#include "benchrow.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/browser/phantomuser.h"
#include "gui/browser/webview.h"
#include "gui/launcher/cyberspaceform.h"
#include "support/base/httpserver.h"
#include "support/gui/testcontext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

using namespace tolvine;

namespace {

constexpr int kDefaultVisits = 300;
// The count of visits must be above this, or the baseline would be taken at the very end of the
// run or not at all; main refuses such a count.
constexpr int kBaselineVisit = 20;
// A fraction of the baseline: from 200000 kB the run may end at 220000 kB at most.
constexpr double kAllowedGrowth = 0.10;
constexpr int kSites = 20;
constexpr int kLoadTimeoutMs = 20000;

// VmRSS of one process in kB, or 0 when it is gone.
qint64 residentKb(const QString& pid)
{
    // The text only goes into the path, so "self" works as well as a number.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line reads like "VmRSS:   1234 kB": dropping six characters removes the label,
        // trimming removes the padding, and the first word is the number.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // A process without user memory, such as a kernel thread, has no such line and counts as 0.
    return 0;
}

// The parent of a process, from /proc/PID/stat (the field after the command's closing bracket).
QString parentOf(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command may itself hold spaces and brackets, so the split starts after the last bracket.
    // From "42 (a b) S 7 1" this leaves "S 7 1", and the parent is field 1, "7".
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
}

// The web engine's helper processes: everything started below this process.
qint64 descendantsKb()
{
    // Takes one snapshot of every process's parent, then walks up from each process to see whether
    // this one is above it. The walk starts at the parent, so this process is not in its own sum.
    // Pages shared between helpers count once for each of them.
    const QString self = QString::number(QCoreApplication::applicationPid());
    QHash<QString, QString> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : entries) {
        bool number = false;
        // /proc also has directories that are no processes, such as "sys"; they fail the
        // conversion and are left out.
        pid.toLongLong(&number);
        if (number)
            parents.insert(pid, parentOf(pid));
    }
    qint64 total = 0;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        // The walk ends at "0", above the first process, or at an empty text, which the map gives
        // for a parent that ended before the snapshot reached it.
        for (QString up = it.value(); !up.isEmpty() && up != QLatin1String("0");
             up = parents.value(up)) {
            if (up == self) {
                total += residentKb(it.key());
                break;
            }
        }
    }
    return total;
}

qint64 ownKb()
{
    return residentKb(QStringLiteral("self"));
}

QByteArray page(const QString& path)
{
    QByteArray body = "<html><head><title>" + path.toUtf8() + "</title></head><body><h1>" +
                      path.toUtf8() + "</h1>";
    for (int i = 0; i < 40; ++i)
        body += "<p>Paragraph " + QByteArray::number(i) + " of a page kept alive.</p>";
    return body + "</body></html>";
}

// True once the view has reported a finished load since the spy began.
bool waitLoaded(QSignalSpy& progress)
{
    QElapsedTimer clock;
    clock.start();
    // Looks at every recorded signal, not just the newest, so a load that finished before the wait
    // began counts too.
    auto finished = [&] {
        for (const auto& args : progress) {
            if (args.at(0).toInt() == -1)
                return true;
        }
        return false;
    };
    // Each wait runs the event loop, which the page needs to load, for at most 100 ms before the
    // signals and the clock are looked at again.
    while (!finished() && clock.elapsed() < kLoadTimeoutMs)
        progress.wait(100);
    return finished();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Text that is no number becomes 0 and is refused just below, with exit code 2; a failed soak
    // ends with 1.
    const int visits = argc > 1 ? std::atoi(argv[1]) : kDefaultVisits;
    if (visits <= kBaselineVisit) {
        std::fprintf(stderr, "phantom soak: needs more than %d visits\n", kBaselineVisit);
        return 2;
    }

    tolvine::test::TestContext t;
    tolvine::test::HttpServer server;
    if (!server.isListening()) {
        std::fprintf(stderr, "phantom soak: the local server does not listen\n");
        return 1;
    }
    server.setHandler(QStringLiteral("*"), [](const tolvine::test::HttpServer::Request& r) {
        tolvine::test::HttpServer::Response response;
        response.body = page(r.path);
        return response;
    });
    QStringList sites;
    QByteArray list;
    for (int i = 1; i <= kSites; ++i) {
        sites << server.url(QStringLiteral("/site%1").arg(i));
        list += sites.last().toUtf8() + "\r\n";
    }
    tolvine::test::writeFile(paths::sitesPath(), list);

    BrowseForm& browse = t.ctx().browse();
    PhantomUser& phantom = browse.phantom();
    browse.show();
    QSignalSpy dispatched(&t.ctx().cyberspace(), &CyberspaceForm::dispatching);
    // A click also emits clicked(), which setChecked() would not.
    browse.controls().chkphantom->click();
    QComboBox* delay = browse.controls().cmbodelay;
    delay->setCurrentIndex(delay->findText(QStringLiteral("TestMode 2 Mins")));
    // Setting the index from code does not emit activated(), so the handler is called directly.
    phantom.cmbodelay_Click();
    QTimer* timer = browse.controls().phantomtimer;
    // Twelve ticks of 10000 ms are the 2 minutes of the chosen entry. Without this check a wrong
    // setting would only show up as failed visits.
    if (!timer->isActive() || timer->interval() != 10000 || t.ctx().state().phantomdelay != 12) {
        std::fprintf(stderr, "phantom soak: the Phantom User did not start\n");
        return 1;
    }
    // The soak drives the ticks itself; the real timer must not add any of its own.
    timer->start(24 * 3600 * 1000);
    // 12 + 1 = 13: the visit is expected on the tick after the delay has run down.
    const int ticksPerVisit = t.ctx().state().phantomdelay + 1;
    const int startBoxes = int(t.dialogs().messages().size());

    QStringList failures;
    // Only records, so the soak runs on to its last visit; one visit can add several entries.
    auto fail = [&](int visit, const QString& what) {
        failures << QStringLiteral("visit %1: %2").arg(visit).arg(what);
    };
    qint64 baselineKb = 0;
    qint64 baselineEngineKb = 0;
    qint64 slowestMs = 0;
    QElapsedTimer total;
    total.start();
    for (int visit = 1; visit <= visits; ++visit) {
        QElapsedTimer one;
        one.start();
        // A new spy for each visit, set up before the first tick: the finished load of an earlier
        // visit must not pass for this one's.
        QSignalSpy progress(browse.controls().WebBrowser1, &WebView::ProgressChange);
        const qsizetype before = dispatched.size();
        const qsizetype requestsBefore = server.requests().size();
        int ticks = 0;
        // Stops at the first dispatch, or after 14 ticks. The one tick beyond the expected 13 lets
        // a late visit be reported as late instead of missing.
        while (dispatched.size() == before && ticks < ticksPerVisit + 1) {
            phantom.phantomtimer_Timer();
            ++ticks;
        }
        // Two dispatches on one tick fail here as well as none. The rest of the loop is skipped,
        // the baseline reading at visit 20 included.
        if (dispatched.size() != before + 1) {
            fail(visit, QStringLiteral("no visit after %1 ticks (%2)")
                            .arg(ticks)
                            .arg(browse.controls().lblstatus1->text()));
            continue;
        }
        if (ticks != ticksPerVisit)
            fail(visit, QStringLiteral("visited on tick %1, not %2").arg(ticks).arg(ticksPerVisit));
        const QString address = dispatched.last().at(0).toString();
        if (!sites.contains(address))
            fail(visit, QStringLiteral("visited %1, not on the list").arg(address));
        // Compared before the wait for the page, so what counts is the requests that came in while
        // the ticks ran.
        if (server.requests().size() == requestsBefore)
            fail(visit, QStringLiteral("the server saw no request"));
        if (!waitLoaded(progress))
            fail(visit, QStringLiteral("the page did not finish loading"));
        if (t.dialogs().messages().size() != startBoxes) {
            const auto box = t.dialogs().messages().last();
            fail(visit, QStringLiteral("a box came up: [%1] %2").arg(box.title, box.text));
            t.dialogs().clear();
        }
        // Covers the ticks and the load together; visits without a single clear dispatch never get
        // here.
        slowestMs = std::max(slowestMs, one.elapsed());
        if (visit == kBaselineVisit) {
            baselineKb = ownKb();
            baselineEngineKb = descendantsKb();
        }
    }
    // Holds milliseconds; the time line below divides by 1000 to print seconds.
    const qint64 seconds = total.elapsed();
    const qint64 endKb = ownKb();
    const qint64 endEngineKb = descendantsKb();
    // From 200000 kB to 215000 kB is 0.075. Without a baseline the growth is set to 1.0, far above
    // the limit, so a run that measured nothing cannot pass.
    const double growth = baselineKb > 0 ? double(endKb - baselineKb) / double(baselineKb) : 1.0;

    // The ticks are worked out, not counted: 300 visits give 3900.
    std::printf("phantom soak: %d visits, %d ticks, %d failures\n", visits, visits * ticksPerVisit,
                int(failures.size()));
    std::printf("  memory (VmRSS) after %d visits: %lld kB\n", kBaselineVisit,
                static_cast<long long>(baselineKb));
    std::printf("  memory (VmRSS) after %d visits: %lld kB (%+.1f %%, allowed %+.0f %%)\n", visits,
                static_cast<long long>(endKb), growth * 100.0, kAllowedGrowth * 100.0);
    std::printf("  web engine helper processes: %lld kB -> %lld kB (not judged)\n",
                static_cast<long long>(baselineEngineKb), static_cast<long long>(endEngineKb));
    std::printf("  time: %.1f s, %.0f ms a visit on average, slowest %lld ms\n",
                double(seconds) / 1000.0, double(seconds) / visits,
                static_cast<long long>(slowestMs));
    // Prints the first ten only; the full number stands in the heading line above.
    for (qsizetype i = 0; i < failures.size() && i < 10; ++i)
        std::printf("  FAIL %s\n", qPrintable(failures[i]));

    // Memory that shrank gives a negative growth and passes.
    const bool ok = failures.isEmpty() && growth <= kAllowedGrowth;
    // The row shows the ratio of end to baseline, so a growth limit of 0.10 appears as 1.10; -1
    // takes the place of a ratio when there is no baseline.
    bench::row(QStringLiteral("Phantom User soak, %1 visits: memory after the last visit vs after "
                              "the %2th (%3 failed)")
                   .arg(visits)
                   .arg(kBaselineVisit)
                   .arg(failures.size()),
               bench::mib(double(endKb)), bench::mib(double(baselineKb)),
               baselineKb > 0 ? double(endKb) / double(baselineKb) : -1,
               QStringLiteral("<= %1, no visit failed").arg(1.0 + kAllowedGrowth, 0, 'f', 2), ok);
    std::printf("phantom soak: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
