/*
 * Hands programs, files and URLs to the system and returns at once; true means the start or the
 * request was accepted, not that the other program succeeded.
 */
#include "platform/programs.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace tolvine {

bool SystemPrograms::start(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool SystemPrograms::openInEditor(const QString& path)
{
#ifdef Q_OS_WIN
    return start(QStringLiteral("notepad"), {path});
#else
    // fromLocalFile() keeps characters such as # and % part of the file name.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

bool SystemPrograms::openWithSystem(const QString& url)
{
    return QDesktopServices::openUrl(QUrl(url));
}

} // namespace tolvine
