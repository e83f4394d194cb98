#include "gui/app/application.h"

#include "gui/app/programcontext.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"
#include "gui/tray/keepcurrenttray.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tolvine {

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvineposter"));
    QApplication::setWindowIcon(QIcon(kProgramIcon));
    // How a Wayland desktop finds the installed desktop entry (dist/), and with it the icon.
    QApplication::setDesktopFileName(QStringLiteral("com.example.TolvinePoster"));

    ProgramContext context(PlatformServices::real());
    // --keep-current (the session's autostart entry): straight to the tray, no window, when a
    // destination was kept; otherwise the setup window as usual.
    const bool keepCurrent =
        QCoreApplication::arguments().contains(QStringLiteral("--keep-current"));
    if (!keepCurrent || !context.keeper().startFromKept())
        context.pagemake().show();
    // For the start-up benchmark: quit once the window is mapped and painted (exposed) and the
    // event loop has gone idle.
    if (qEnvironmentVariableIntValue("TOLVINE_QUIT_WHEN_IDLE") == 1) {
        auto* idle = new QTimer(&app);
        QObject::connect(idle, &QTimer::timeout, &app, [&context] {
            const QWindow* window = context.pagemake().window()->windowHandle();
            if (window && window->isExposed())
                QCoreApplication::quit();
        });
        idle->start(0);
    }
    return QApplication::exec();
}

} // namespace tolvine
