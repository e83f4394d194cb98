#pragma once

// Replacing a file on the server so that the live one is never cut short where the server
// allows it: the plan is made here, the commands are the control's (PutSteps), so the plan can
// be tried against a server held in memory.

#include "base/ftp/ftpcontrol.h"
#include "base/ftp/serverknowledge.h"

#include <QString>
#include <QStringList>

namespace tolvine {

// The server side of one replacement, in the working directory.
class PutSteps
{
public:
    enum class Probe
    {
        Allowed,
        Refused,
        Failed
    };
    enum class Renamed
    {
        Done,
        FromRefused, // RNFR refused: the server renames nothing here
        ToRefused,   // the rename itself refused, as onto an existing file
        Failed,      // no answer: the connection or the server is gone
    };
    enum class Stored
    {
        Done,
        Refused,    // a no before anything was written
        NotStarted, // the server never got to the file (no connection)
        Broken,     // failed or stopped once the server had started writing
    };
    enum class Removed
    {
        Done,
        Refused, // the server said no
        Failed,  // no answer
    };

    virtual ~PutSteps() = default;
    virtual bool stopAsked() = 0;
    // The names in the folder, hidden ones too; false when it can't be listed.
    virtual bool listNames(QStringList* names) = 0;
    // Whether the server would rename the existing file name, asked so that nothing is renamed
    // and no rename is left pending (proftpd refuses all but RNTO after an RNFR).
    virtual Probe probeRename(const QString& name, QString* why) = 0;
    // Whether a DELE of absent, a name that is not there, is refused for want of rights rather
    // than for the missing file; true when the reply does not say.
    virtual bool deletesAllowed(const QString& absent) = 0;
    // Stores the local file as name and checks that the server kept all of it.
    virtual FtpStatus store(const QString& name, Stored* how) = 0;
    // RNTO always follows an accepted RNFR, so no server is left waiting for one.
    virtual Renamed rename(const QString& from, const QString& to) = 0;
    virtual Removed remove(const QString& name) = 0;
    virtual bool exists(const QString& name) = 0;
    // Said to the user before the step it warns of.
    virtual void notice(const QString& text) = 0;
};

// Puts the local file on the server as target, learning into and from known.
FtpStatus putPage(PutSteps& steps, const QString& target, ServerKnowledge& known);

} // namespace tolvine
