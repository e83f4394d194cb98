#pragma once

#include "base/publish/options.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tolvine::cli {

// One "name = value" line of a config file: a long option without its dashes.
struct ConfigEntry
{
    QString name;
    QString value;
    bool hasValue = false;
    int line = 0;
};

struct ConfigRead
{
    bool ok = false;
    QList<ConfigEntry> entries;
    QString error; // why the file was refused, with its name
};

// Reads a config file: refused when it is not a regular file, belongs to another user than
// this one or root, or another user could change it; and, when it holds a "password" line,
// when another user could read it.
ConfigRead readConfigFile(const QString& path);

// The file read when no --config is given: the user's own
// (~/.config/tolvineposter/tolvineposter.conf) if there is one, else the system's
// (/etc/tolvineposter/tolvineposter.conf) if there is one; empty when neither exists.
QString defaultConfigFile();
// /etc/tolvineposter/tolvineposter.conf (the install's sysconfdir).
QString systemConfigFile();

// The command line with the config file's options (defaultConfigFile() or --config FILE) in
// front of it: what the command line gives wins, and the config's "password" line becomes the
// password source when the command line names none. help and version need no config file.
ParsedOptions parseCommandLine(Command command, const QStringList& args, const Config& settings);

} // namespace tolvine::cli
