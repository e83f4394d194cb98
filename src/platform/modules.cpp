/*
 * Finds a shared library in a short list of folders and looks up one function in it. resolve()
 * walks searchDirs() in order and moves on to the next folder when a copy does not load or lacks
 * the symbol, collecting the reasons for its error text.
 */
#include "platform/modules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace tolvine::modules {

namespace {

// QCoreApplication only knows its folder once it exists; a headless command asks before that.
QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Linux only: the link leads to the running program. Elsewhere the path does not exist, the
    // result is empty and searchDirs() leaves out the folders based on it.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

} // namespace

QStringList searchDirs()
{
    QStringList dirs;
    const QString appDir = executableDir();
    if (!appDir.isEmpty()) {
        dirs << appDir;
#ifdef TOLVINE_MODULE_RELATIVE_DIR
        // Folds the relative part: /usr/bin with ../lib becomes /usr/lib.
        dirs << QDir::cleanPath(appDir + QLatin1Char('/') + QStringLiteral(TOLVINE_MODULE_RELATIVE_DIR));
#endif
    }
#ifdef TOLVINE_MODULE_BUILD_DIR
    dirs << QStringLiteral(TOLVINE_MODULE_BUILD_DIR);
#endif
    // Keeps the first of equal folders, so the order of preference holds and no copy is tried
    // twice.
    dirs.removeDuplicates();
    return dirs;
}

QString fileName(const QString& module)
{
#ifdef Q_OS_WIN
    return module + QStringLiteral(".dll");
#else
    return QStringLiteral("lib") + module + QStringLiteral(".so");
#endif
}

Entry resolve(const QString& module, const char* symbol)
{
    const QString file = fileName(module);
    const QStringList dirs = searchDirs();
    QStringList failures;
    for (const QString& dir : dirs) {
        const QString path = QDir(dir).filePath(file);
        if (!QFileInfo::exists(path))
            continue;
        // Kept for the rest of the run: code from it may still be on the stack or in use.
        auto* library = new QLibrary(path);
        if (!library->load()) {
            failures << library->errorString();
            delete library;
            continue;
        }
        // On success the QLibrary object is deliberately not deleted, and the module stays loaded.
        if (QFunctionPointer function = library->resolve(symbol))
            return {function, QString()};
        // Taken before unload(), while it still describes the failed lookup.
        failures << library->errorString();
        library->unload();
        delete library;
    }
    // No failures means no file existed at all, so the searched folders are named instead.
    if (failures.isEmpty())
        return {nullptr, QStringLiteral("%1 is in none of %2").arg(file, dirs.join(QStringLiteral(", ")))};
    return {nullptr, failures.join(QStringLiteral("; "))};
}

} // namespace tolvine::modules
