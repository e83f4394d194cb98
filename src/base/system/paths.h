#pragma once

#include <QString>

namespace tolvine::paths {

// Where the program's directory of the original (the read-me, the sites list) is on this
// machine.
struct ProgramFiles
{
    QString readme;       // tolvine.hlp
    QString sites;        // sites.txt, the one the program reads and the user edits
    QString shippedSites; // the installed sample sites.txt is copied from; empty when none
};

// TOLVINE_HOME, when set, holds both files. An installed program (its data beside the
// executable at ../share/tolvineposter/) reads the shipped read-me and a per-user sites.txt in
// userConfigDir. Anything else, such as a build tree, keeps both beside the executable.
ProgramFiles locateProgramFiles(const QString& home, const QString& executableDir,
                                const QString& userConfigDir);
// The same for this run: TOLVINE_HOME, this executable, ~/.config/tolvineposter.
ProgramFiles programFiles();

// Makes the user's sites.txt from the shipped one when the user has none yet. True when
// files.sites exists afterwards (or no shipped list was there to copy); error says why not.
bool provideUserSites(const ProgramFiles& files, QString* error = nullptr);

// What stands for drive c:: TOLVINE_DRIVE_C, or the user's home directory.
QString driveC();
// The link page the generator writes ("c:\tolvine.htm" on the original platform).
QString pagePath();
// The sites list; an installed program's per-user copy is made on the first ask.
QString sitesPath();
QString readmePath();
// The user's data folder, for browser profile and publish state.
QString dataDir();
// The browser's HTTP cache, which may go at any time: the user's cache folder
// (~/.cache/tolvineposter/browser), or browser/cache in TOLVINE_DATA_DIR when that is set.
QString browserCacheDir();

} // namespace tolvine::paths
