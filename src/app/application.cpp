#include "app/application.h"

#include "app/programcontext.h"
#include "linkpage/pagemakeform.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

namespace tolvine {

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvineposter"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tolvine/icon.png")));
    // How a Wayland desktop finds the installed desktop entry (dist/), and with it the icon.
    QApplication::setDesktopFileName(QStringLiteral("com.example.TolvinePoster"));

    ProgramContext context(PlatformServices::real());
    context.pagemake().show();
    // For the start-up benchmark: quit as soon as the shown window has gone idle.
    if (qEnvironmentVariableIntValue("TOLVINE_QUIT_WHEN_IDLE") == 1)
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QApplication::exec();
}

} // namespace tolvine
