#pragma once

#include "base/system/stopcheck.h"

class QSocketNotifier;

namespace tolvine::cli {

// SIGINT and SIGTERM ask the command to stop at the next safe point instead of killing it:
// the handler only notes the signal and wakes the event loop through a pipe. A second
// signal ends the program at once, but never while the state file is being replaced
// (see StopCheck::Hold). One instance at a time.
class StopSignals final : public StopCheck
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool requested() const override;
    int signalNumber() const override;

private:
    void onWake();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tolvine::cli
