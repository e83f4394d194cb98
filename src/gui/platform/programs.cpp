#include "gui/platform/programs.h"

#include "gui/platform/plaintextwindow.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace tolvine {

SystemPrograms::SystemPrograms(DesktopEnvironment env) : env_(std::move(env)) {}

bool SystemPrograms::start(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool SystemPrograms::openInEditor(const QString& path, EditorUse use)
{
#ifdef Q_OS_WIN
    Q_UNUSED(use);
    return start(QStringLiteral("notepad"), {path});
#else
    // Not the desktop's handler for the file's own type: to the desktop a read-me ending in
    // .hlp is a help file, not text.
    const QString file = QFileInfo(path).absoluteFilePath();
    for (const Command& command : textEditorCommands(file, env_))
        if (start(command.program, command.arguments))
            return true;
    PlainTextWindow::open(file, use == EditorUse::View ? PlainTextWindow::Mode::View
                                                       : PlainTextWindow::Mode::Edit);
    return true;
#endif
}

bool SystemPrograms::openWithSystem(const QString& url)
{
#ifdef Q_OS_WIN
    return QDesktopServices::openUrl(QUrl(url));
#else
    // Looked up here rather than left to xdg-open, which starts even where no program takes the
    // address and then fails unseen.
    for (const Command& command : urlHandlerCommands(url, env_))
        if (start(command.program, command.arguments))
            return true;
    return false;
#endif
}

} // namespace tolvine
