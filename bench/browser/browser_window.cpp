// The program's browser window, driven as the launcher drives it.
//   bench_browser_window page URL
//       shows the browser window, dispatches URL, prints "loaded" once the page is shown.
//   bench_browser_window dispatch URL... ROUNDS
//       times ROUNDS dispatches of each URL in turn, printing "dispatch URL NANOSECONDS";
//       each page's load is stopped, and the window left to settle, before the next dispatch.

#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/browser/webview.h"
#include "gui/launcher/cyberspaceform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace tolvine;

namespace {

// Runs the event loop until the view reports a finished load or the wait runs out.
// Lets the event loop run for a while: the server and the engine finish the last page's
// teardown before the next dispatch is timed.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitForLoad(WebView& view, int ms)
{
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&view, &WebView::ProgressChange, &loop, [&](qint32 progress, qint32) {
        if (progress == -1) {
            finished = true;
            loop.quit();
        }
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return finished;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_browser_window page URL | dispatch URL... ROUNDS\n");
        return 2;
    }
    ProgramContext context(PlatformServices::real());
    BrowseForm& browse = context.browse();
    browse.show();
    WebView& view = *browse.controls().WebBrowser1;

    if (args[1] == QLatin1String("page")) {
        // Shown: loaded and the view made visible, in either order (the view may finish its
        // load while the dispatch still waits for its check).
        bool loaded = false;
        const auto shown = [] {
            std::printf("loaded\n");
            std::fflush(stdout);
        };
        QObject::connect(&view, &WebView::ProgressChange, &app,
                         [&app, &view, &loaded, shown](qint32 progress, qint32) {
                             if (progress != -1)
                                 return;
                             loaded = true;
                             if (view.isVisible()) {
                                 shown();
                                 app.quit();
                             }
                         });
        context.cyberspace().ProcessURL(args[2]);
        if (loaded && view.isVisible()) {
            shown();
            return 0;
        }
        QTimer::singleShot(60000, &app, [&app] { app.exit(1); });
        return QApplication::exec();
    }

    const int rounds = args.last().toInt();
    const QStringList urls = args.mid(2, args.size() - 3);
    // One untimed round first: the engine and the connections warm up.
    for (const QString& url : urls) {
        context.cyberspace().ProcessURL(url);
        view.stop();
        waitForLoad(view, 1000);
    }
    for (int round = 0; round < rounds; ++round) {
        // Every other round backwards, so that no address always follows the same one.
        QStringList order = urls;
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (const QString& url : order) {
            QElapsedTimer clock;
            clock.start();
            context.cyberspace().ProcessURL(url);
            const qint64 ns = clock.nsecsElapsed();
            std::printf("dispatch %s %lld\n", qPrintable(url), static_cast<long long>(ns));
            std::fflush(stdout);
            // The view's own load is not part of the dispatch: stopped before the next one.
            view.stop();
            waitForLoad(view, 1000);
            settle(300);
        }
    }
    return 0;
}
