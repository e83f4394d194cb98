#include "gui/platform/plugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

namespace tolvine::plugins {

QStringList searchDirs()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList dirs{appDir};
    dirs << QDir::cleanPath(appDir + QLatin1Char('/') +
                            QStringLiteral(TOLVINE_PLUGIN_RELATIVE_DIR));
    dirs.removeDuplicates();
    return dirs;
}

QObject* load(const QString& name, QString* error)
{
    QStringList failures;
    for (const QString& dir : searchDirs()) {
        // The loader adds the system's prefix and suffix (libNAME.so) and checks that the
        // plugin was built against this Qt.
        QPluginLoader loader(QDir(dir).filePath(name));
        if (loader.fileName().isEmpty())
            continue; // no such file here
        if (QObject* root = loader.instance())
            return root;
        failures << loader.errorString();
    }
    *error = failures.isEmpty() ? QStringLiteral("%1 is in none of %2")
                                      .arg(name, searchDirs().join(QStringLiteral(", ")))
                                : failures.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace tolvine::plugins
