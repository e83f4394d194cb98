/*
 * Works out where the program's files, the user's sites list, the drive folder and the browser's
 * data lie. Environment variables come first, then the standard folders or the executable's place.
 * Nothing is cached, so each call looks at the environment and the disk again. Only asking for the
 * sites list writes to the disk: it may first copy the shipped sample into the user's folder.
 */
#include "base/system/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvine::paths {

namespace {

const QString kReadme = QStringLiteral("tolvine.hlp");
const QString kSites = QStringLiteral("sites.txt");

// An unset variable and an empty one give the same empty result, which callers take as "not set".
QString fromEnv(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString() : QDir::cleanPath(value);
}

QString executableDir()
{
    // applicationDirPath() needs an application object. Before there is one, the link to the
    // running executable in /proc gives the folder, and the current folder is the last resort.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

} // namespace

ProgramFiles locateProgramFiles(const QString& home, const QString& executableDir,
                                const QString& userConfigDir)
{
    // A given home wins without a look at whether the files are there: "/opt/t" gives
    // "/opt/t/tolvine.hlp" and "/opt/t/sites.txt".
    if (!home.isEmpty()) {
        const QDir dir(home);
        return {dir.filePath(kReadme), dir.filePath(kSites), QString()};
    }
    // Relative to bin/, from the install folders the build was configured with.
    const QDir shipped(QDir::cleanPath(executableDir + QLatin1Char('/') +
                                       QStringLiteral(TOLVINE_DATA_RELATIVE_DIR)));
    // The read-me's presence alone decides that this is an installed program; the sample list may
    // still be missing.
    if (QFileInfo::exists(shipped.filePath(kReadme))) {
        return {shipped.filePath(kReadme), QDir(userConfigDir).filePath(kSites),
                shipped.filePath(kSites)};
    }
    // The empty third member tells provideUserSites() that there is nothing to copy.
    const QDir beside(executableDir);
    return {beside.filePath(kReadme), beside.filePath(kSites), QString()};
}

ProgramFiles programFiles()
{
    // The generic config folder carries no application name, so it is added here.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/tolvineposter");
    return locateProgramFiles(fromEnv("TOLVINE_HOME"), executableDir(), config);
}

bool provideUserSites(const ProgramFiles& files, QString* error)
{
    // A list the user already has is left alone, even an empty one. A missing sample also counts
    // as success, though files.sites doesn't exist then.
    if (files.shippedSites.isEmpty() || QFileInfo::exists(files.sites) ||
        !QFileInfo::exists(files.shippedSites))
        return true;
    // QFile::copy() makes no folders, so the target's has to be there first.
    const QString dir = QFileInfo(files.sites).absolutePath();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("could not make the folder %1").arg(dir);
        return false;
    }
    QFile shipped(files.shippedSites);
    if (!shipped.copy(files.sites)) {
        if (error)
            *error = shipped.errorString();
        return false;
    }
    // The shipped file may be read-only; the user's copy is the user's to edit.
    QFile::setPermissions(files.sites, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
    return true;
}

QString driveC()
{
    const QString drive = fromEnv("TOLVINE_DRIVE_C");
    return drive.isEmpty() ? QDir::homePath() : drive;
}

QString pagePath()
{
    return QDir(driveC()).filePath(QStringLiteral("tolvine.htm"));
}

QString sitesPath()
{
    const ProgramFiles files = programFiles();
    QString error;
    // A failed copy is only logged: the caller gets the path all the same and must cope with a
    // file that isn't there.
    if (!provideUserSites(files, &error))
        qWarning("Could not make %s from %s: %s", qPrintable(files.sites),
                 qPrintable(files.shippedSites), qPrintable(error));
    return files.sites;
}

QString readmePath()
{
    return programFiles().readme;
}

QString dataDir()
{
    const QString dir = fromEnv("TOLVINE_DATA_DIR");
    if (!dir.isEmpty())
        return dir;
    QString standard = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (standard.isEmpty())
        standard = QDir::home().filePath(QStringLiteral(".local/share/tolvineposter"));
    return standard;
}

QString browserCacheDir()
{
    // With TOLVINE_DATA_DIR set, the cache moves under it too, so one variable keeps all the
    // browser's files together.
    const QString data = fromEnv("TOLVINE_DATA_DIR");
    if (!data.isEmpty())
        return QDir(data).filePath(QStringLiteral("browser/cache"));
    QString standard = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (standard.isEmpty())
        standard = QDir::home().filePath(QStringLiteral(".cache/tolvineposter"));
    return QDir(standard).filePath(QStringLiteral("browser"));
}

} // namespace tolvine::paths
