#pragma once

#include <QString>
#include <QStringList>

class QObject;

// Qt plugins of the program's own, loaded only when a feature first needs one.
namespace tolvine::plugins {

// Folders a plugin is looked for in, best first: beside the executable (the build tree), then
// the installed plugin folder relative to it (lib/tolvineposter/ under the prefix). Never a
// folder named at build time, so an installed program can't pick up a build tree's copy.
QStringList searchDirs();

// The root object of the first copy of the plugin (the library's name without prefix or
// suffix, e.g. tolvine_webengine) that loads; null, with *error set, when none does. A loaded
// plugin stays loaded for the rest of the run.
QObject* load(const QString& name, QString* error);

} // namespace tolvine::plugins
