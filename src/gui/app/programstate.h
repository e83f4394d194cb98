#pragma once

#include <QString>
#include <QtGlobal>

namespace tolvine {

// Program-wide values that outlive every window.
struct ProgramState
{
    QString IPAddress;        // the local address as last read
    qint16 setupstep = 0;     // the setup wizard's step
    QString RemoteDir;        // the remote directory for the page upload
    qint16 phantomdelay = 0;  // ticks between Phantom User visits
    QString WebURL;           // the address of the last site found in the launcher's table
    bool pageSent = false;    // a page went up from the windows in this run
    bool reachWarned = false; // this run has said that the page's address is not reachable
};

} // namespace tolvine
