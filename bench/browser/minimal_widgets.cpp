// The start-up yardstick: a Qt Widgets program that shows one window and quits once it is
// mapped and painted (exposed) and the event loop has gone idle, as the program does under
// TOLVINE_QUIT_WHEN_IDLE=1.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.resize(640, 480);
    window.show();
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, &app, [&window] {
        if (window.windowHandle() && window.windowHandle()->isExposed())
            QCoreApplication::quit();
    });
    idle.start(0);
    return QApplication::exec();
}
