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
#include <fontconfig/fontconfig.h>
#include <thread>

namespace tolvine {

namespace {

// The setup window's first caption needs the font list, and reading the font configuration
// (some dozens of XML files) is most of its cost: it is read on a thread of its own while the
// application connects to the display, and waited for before any text is measured, so the
// font system never reads it twice.
class FontConfigReader
{
public:
    FontConfigReader() : thread_([] { FcInit(); }) {}
    ~FontConfigReader() { wait(); }
    FontConfigReader(const FontConfigReader&) = delete;
    FontConfigReader& operator=(const FontConfigReader&) = delete;
    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

} // namespace

int runApplication(int argc, char** argv)
{
    FontConfigReader fonts;
    QApplication app(argc, argv);
    fonts.wait();
    // Every window's menu bar is its own (Form::menuBar): a global menu bar is never asked for,
    // which is a question to the session bus for each menu bar made.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication::setApplicationName(QStringLiteral("tolvineposter"));
    QApplication::setWindowIcon(resourceIcon(kProgramIcon));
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
