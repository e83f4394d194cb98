#pragma once

#include "base/publish/options.h"

#include <QString>
#include <QStringList>

namespace tolvine::cli {

// args are the words after the command's name.
ParsedOptions parseOptions(Command command, const QStringList& args, const Config& settings);

// The command's --help, generated from its option table; program is the name it was run by.
QString usageText(Command command, const Config& settings, const QString& program);

} // namespace tolvine::cli
