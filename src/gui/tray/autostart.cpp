/*
 * Writes, deletes and looks for the desktop entry that makes the session start the program at
 * login, with write, remove and present sharing entryPath(). The first two return false on failure
 * and put the reason in *why, so why must not be null.
 */
#include "gui/tray/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tolvine::autostart {

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/com.example.TolvinePoster.KeepCurrent.desktop");
}

QByteArray entryText()
{
    // The installed program by name: the session finds it on PATH as it finds every other.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=TolvinePoster IP Linker\n"
           "Comment=Keeps the link page current with this computer's address\n"
           "Exec=tolvineposter --keep-current\n"
           "Icon=tolvineposter\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool write(QString* why)
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *why = QStringLiteral("could not make %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // QSaveFile fills a temporary file and puts it in place only at commit(), so a failed or short
    // write leaves an earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText()) != entryText().size() ||
        !file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

bool remove(QString* why)
{
    QFile file(entryPath());
    // An entry that is already gone counts as removed.
    if (!file.exists() || file.remove())
        return true;
    *why = file.errorString();
    return false;
}

bool present()
{
    return QFileInfo::exists(entryPath());
}

} // namespace tolvine::autostart
