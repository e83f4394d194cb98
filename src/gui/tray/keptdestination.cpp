/*
 * Keeps one publishing destination in an INI file between runs. save() replaces the whole content,
 * load() builds a fresh value from it and forget() deletes it; they share the path from
 * filePath(). options() turns the value in memory into the settings of a watch run without
 * touching that file. The keys and the group must stay the same in save() and load(), because a
 * key missing on load silently becomes an empty string or false.
 */
#include "gui/tray/keptdestination.h"

#include "base/system/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tolvine {

cli::Options KeptDestination::options() const
{
    cli::Options o;
    o.command = cli::Command::Watch;
    o.host = host;
    o.user = user;
    o.remoteDir = remoteDir;
    o.page = page;
    o.addressFrom = fromRouter ? cli::AddressFrom::Router : cli::AddressFrom::Local;
    o.addressFromGiven = true;
    o.everySeconds = kKeepEverySeconds;
    // The same page file the windows write.
    o.pagePath = paths::pagePath();
    return o;
}

QString KeptDestination::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tolvineposter/keepcurrent.ini");
}

bool KeptDestination::save(QString* why) const
{
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    QSettings s(filePath(), QSettings::IniFormat);
    // Drops what an earlier save left, so keys that are no longer written do not linger.
    s.clear();
    s.setValue(QStringLiteral("host"), host);
    s.setValue(QStringLiteral("user"), user);
    s.setValue(QStringLiteral("folder"), remoteDir);
    s.setValue(QStringLiteral("fromRouter"), fromRouter);
    s.beginGroup(QStringLiteral("page"));
    s.setValue(QStringLiteral("title"), page.title);
    s.setValue(QStringLiteral("available"), page.available);
    s.setValue(QStringLiteral("web"), page.webLink);
    s.setValue(QStringLiteral("ftp"), page.ftpLink);
    s.setValue(QStringLiteral("telnet"), page.telnetLink);
    s.setValue(QStringLiteral("extraHtml"), page.extraHtml);
    s.setValue(QStringLiteral("extraHtmlText"), page.extraHtmlText);
    s.endGroup();
    // Writes now: status() asked before the sync could not report a failed write. On failure why
    // is dereferenced, so callers must pass a valid pointer.
    s.sync();
    if (s.status() != QSettings::NoError) {
        *why = QStringLiteral("could not write %1").arg(filePath());
        return false;
    }
    return true;
}

std::optional<KeptDestination> KeptDestination::load()
{
    if (!QFileInfo::exists(filePath()))
        return std::nullopt;
    QSettings s(filePath(), QSettings::IniFormat);
    KeptDestination d;
    d.host = s.value(QStringLiteral("host")).toString();
    d.user = s.value(QStringLiteral("user")).toString();
    d.remoteDir = s.value(QStringLiteral("folder")).toString();
    d.fromRouter = s.value(QStringLiteral("fromRouter")).toBool();
    s.beginGroup(QStringLiteral("page"));
    d.page.title = s.value(QStringLiteral("title")).toString();
    d.page.available = s.value(QStringLiteral("available")).toBool();
    d.page.webLink = s.value(QStringLiteral("web")).toBool();
    d.page.ftpLink = s.value(QStringLiteral("ftp")).toBool();
    d.page.telnetLink = s.value(QStringLiteral("telnet")).toBool();
    d.page.extraHtml = s.value(QStringLiteral("extraHtml")).toBool();
    d.page.extraHtmlText = s.value(QStringLiteral("extraHtmlText")).toString();
    s.endGroup();
    // The host is the one value required; a file without it, such as an empty one, counts as
    // nothing kept.
    if (d.host.isEmpty())
        return std::nullopt;
    return d;
}

bool KeptDestination::forget()
{
    QFile file(filePath());
    // A file already gone is a success, so false means it exists and could not be removed.
    return !file.exists() || file.remove();
}

} // namespace tolvine
