/*
 * Works out where the program's files live, with environment variables taking precedence over the
 * platform's defaults. The paths are computed anew on each call, so they follow a changed
 * variable, and nothing here creates a folder or checks that one exists.
 */
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace tolvine::paths {

namespace {
// An empty variable counts as unset; cleanPath() alone would not tell callers to use their
// default.
QString fromEnv(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString() : QDir::cleanPath(value);
}
} // namespace

QString programDir()
{
    const QString home = fromEnv("TOLVINE_HOME");
    if (!home.isEmpty())
        return home;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object the executable's folder is not available from Qt, so the
    // answer depends on where the program was started.
    return QDir::currentPath();
}

QString driveC()
{
#ifdef Q_OS_WIN
    const QString fallback = QStringLiteral("C:/");
#else
    const QString fallback = QDir::homePath();
#endif
    const QString drive = fromEnv("TOLVINE_DRIVE_C");
    return drive.isEmpty() ? fallback : drive;
}

QString pagePath() { return QDir(driveC()).filePath(QStringLiteral("tolvine.htm")); }
QString sitesPath() { return QDir(programDir()).filePath(QStringLiteral("sites.txt")); }
QString readmePath() { return QDir(programDir()).filePath(QStringLiteral("tolvine.hlp")); }

QString dataDir()
{
    const QString dir = fromEnv("TOLVINE_DATA_DIR");
    if (!dir.isEmpty())
        return dir;
    QString standard = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Only when Qt can name no data folder.
    if (standard.isEmpty())
        standard = QDir::home().filePath(QStringLiteral(".local/share/tolvineposter"));
    return standard;
}

} // namespace tolvine::paths
