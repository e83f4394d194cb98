#pragma once

#include <QObject>

namespace tolvine {

// What asks a long wait in the base (an upload, the router search, a page fetch, the watch
// lock) to end early: the command's stop signals, or a window's own stop. Waits in an event
// loop quit on stopRequested; the others ask requested() between their steps.
class StopCheck : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~StopCheck() override = default;

    virtual bool requested() const = 0;
    // The signal that asked, for the last line (0 when none did, or no signal asks).
    virtual int signalNumber() const { return 0; }

    // While one lives, a write that must not be cut is under way: a stop that would end the
    // program at once waits for it to end. Whoever ends programs this way sets the hooks.
    class Hold
    {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        static void setHooks(void (*begin)(), void (*end)());
    };

Q_SIGNALS:
    void stopRequested();
};

} // namespace tolvine
