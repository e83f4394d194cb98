#pragma once

#include <QtGlobal>
#include <QString>
#include <QStringList>

// Modules the program loads at run time, only when a feature first needs them.
namespace tolvine::modules {

// Folders a module is looked for in, best first: beside the executable, the installed module
// folder relative to it, then the build folder. Works before any application object exists.
QStringList searchDirs();

// The module's file name on this system, e.g. libtolvine_publish.so for tolvine_publish.
QString fileName(const QString& module);

struct Entry
{
    QFunctionPointer function = nullptr;
    QString error; // one line, set when function is null
};

// Loads the first copy of the module that opens and exports symbol. A loaded module stays
// loaded for the rest of the run.
Entry resolve(const QString& module, const char* symbol);

} // namespace tolvine::modules
