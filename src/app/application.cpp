#include "app/application.h"

#include "app/programcontext.h"
#include "cli/commandline.h"
#include "linkpage/pagemakeform.h"

#include <QApplication>
#include <QIcon>

namespace tolvine {

int runApplication(int argc, char** argv)
{
    if (cli::isCommand(argc, argv))
        return cli::run(argc, argv);

    // The browser view needs this before the application exists; the engine itself loads later.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvineposter"));
    QApplication::setApplicationDisplayName(QStringLiteral("TolvinePoster IP Linker"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tolvine/icon.png")));

    ProgramContext context(PlatformServices::real());
    context.pagemake().show();
    return QApplication::exec();
}

} // namespace tolvine
