// The first-page yardstick: a bare QWebEngineView loading one address. Prints "loaded" when the
// page has finished, then quits.

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bare_webengine URL\n");
        return 2;
    }
    QWebEngineView view;
    view.resize(800, 600);
    QObject::connect(&view, &QWebEngineView::loadFinished, &app, [&app](bool ok) {
        std::printf("loaded %d\n", ok ? 1 : 0);
        std::fflush(stdout);
        app.quit();
    });
    view.setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    QTimer::singleShot(60000, &app, [&app] { app.exit(1); });
    return QApplication::exec();
}
