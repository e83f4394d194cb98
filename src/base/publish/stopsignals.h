#pragma once

#include <QObject>

class QSocketNotifier;

namespace tolvine::cli {

// SIGINT and SIGTERM ask the command to stop at the next safe point instead of killing it:
// the handler only notes the signal and wakes the event loop through a pipe. A second
// signal ends the program at once, but never while the state file is being replaced
// (see Hold). One instance at a time.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool requested() const;
    // The signal that asked, for the last line (0 when none did).
    int signalNumber() const;

    // While one lives, a second signal waits for it to end before it ends the program,
    // so a write that must not be cut is never cut.
    class Hold
    {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

Q_SIGNALS:
    void stopRequested();

private:
    void onWake();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tolvine::cli
