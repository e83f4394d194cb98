#pragma once

#include <QElapsedTimer>

namespace tolvine {

// Lets the event loop run what is queued so far, then returns to the handler.
void processPendingEvents();

// For long loops on the UI thread: lets events run whenever a slice of time has passed, so the
// window never stops answering for longer than that.
class EventBreaks
{
public:
    EventBreaks() { clock_.start(); }
    // 50 ms in use; tests set 0 to let events run at every step.
    static inline qint64 sliceMs = 50;
    void restart() { clock_.start(); }
    // True when the next maybeProcess() lets events run.
    bool due() const { return clock_.elapsed() >= sliceMs; }
    // True when events ran.
    bool maybeProcess()
    {
        if (clock_.elapsed() < sliceMs)
            return false;
        processPendingEvents();
        clock_.start();
        return true;
    }

private:
    QElapsedTimer clock_;
};

} // namespace tolvine
