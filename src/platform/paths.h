#pragma once

#include <QString>

namespace tolvine::paths {

// Where sites.txt and tolvine.hlp live: TOLVINE_HOME, or the executable's folder.
QString programDir();
// What stands for drive c:: TOLVINE_DRIVE_C, or the user's home directory.
QString driveC();
// The link page the generator writes ("c:\tolvine.htm" on the original platform).
QString pagePath();
QString sitesPath();
QString readmePath();
// The user's data folder, for browser profile and publish state.
QString dataDir();

} // namespace tolvine::paths
