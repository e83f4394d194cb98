#pragma once

#include <QString>

namespace tolvine::cli {

// One watcher per destination: an exclusive lock (flock) on a file beside the destination's
// state, released by the system when the process ends, however it ends. The holder writes
// who it is into the file, so a second watcher can say who is in the way.
class WatchLock
{
public:
    explicit WatchLock(QString path) : path_(std::move(path)) {}
    ~WatchLock();
    WatchLock(const WatchLock&) = delete;
    WatchLock& operator=(const WatchLock&) = delete;

    enum class Outcome
    {
        Taken,
        Held,  // another process holds it: see holder()
        Failed // the file can't be opened or locked: see error()
    };
    // Takes the lock if it is free, without waiting; once tells the holder's mode to others.
    Outcome tryTake(bool once);

    QString path() const { return path_; }
    // Who holds it, as the holder wrote it: "process 1234, watching since 2026-12-22T14:05:09".
    QString holder() const { return holder_; }
    // The holder checks once and ends soon, so waiting for it is worth it.
    bool holderIsOnce() const { return holderOnce_; }
    QString error() const { return error_; }

    // The lock file for a state file: watch-XXXX.json -> watch-XXXX.lock.
    static QString forState(const QString& statePath);

private:
    QString path_;
    int fd_ = -1;
    QString holder_;
    bool holderOnce_ = false;
    QString error_;
};

} // namespace tolvine::cli
