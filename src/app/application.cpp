#include "app/application.h"

#include "app/programcontext.h"
#include "cli/module.h"
#include "linkpage/pagemakeform.h"
#include "platform/modules.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>

namespace tolvine {

namespace {

// The headless commands live in a module, so the windowed program never loads what they need.
// No application object exists here: the module makes its own.
int runCommand(int argc, char** argv)
{
    const modules::Entry entry =
        modules::resolve(QString::fromLatin1(cli::kModuleName), cli::kRunSymbol);
    if (!entry.function) {
        std::fprintf(stderr, "tolvineposter: cannot run %s: its module could not be loaded: %s\n",
                     argv[1], entry.error.toLocal8Bit().constData());
        return 1;
    }
    return reinterpret_cast<cli::RunCommand>(entry.function)(argc, argv);
}

} // namespace

int runApplication(int argc, char** argv)
{
    if (cli::isCommand(argc, argv))
        return runCommand(argc, argv);

    // The browser view needs this before the application exists; the engine itself loads later.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvineposter"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tolvine/icon.png")));

    ProgramContext context(PlatformServices::real());
    context.pagemake().show();
    // For the start-up benchmark: quit as soon as the shown window has gone idle.
    if (qEnvironmentVariableIntValue("TOLVINE_QUIT_WHEN_IDLE") == 1)
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QApplication::exec();
}

} // namespace tolvine
