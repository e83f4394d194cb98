#pragma once

#include "base/ftp/serverknowledge.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tolvine::cli {

struct Options;

// What was last published to one destination. Kept per destination (site, login, folder and
// page settings), so two watchers publishing to different places don't undo each other.
struct WatchState
{
    QString address;
    QDateTime publishedAt;  // UTC
    ServerKnowledge server; // how the page went up there (FtpControl::serverKnowledge)
};

// The upload plan as the state file spells it; "" for Unknown, and Unknown for any other text.
QString uploadPlanText(UploadPlan plan);
UploadPlan uploadPlanFromText(const QString& text);

class WatchStateFile
{
public:
    explicit WatchStateFile(const QString& path) : path_(path) {}

    // The file for this destination in the user's data folder.
    static WatchStateFile forDestination(const Options& options);
    // What tells one destination from another; never the password.
    static QString destinationKey(const Options& options);

    QString path() const { return path_; }

    struct Loaded
    {
        std::optional<WatchState> state; // none yet, or unreadable
        QString problem;                 // set when a file is there but can't be used
        bool unusable = false; // it can't even be replaced: not a regular file, unreadable
    };
    Loaded load() const;

    // Replaces the file whole (every write checked, then a rename), or leaves the old one;
    // a stop signal waits for it.
    bool save(const WatchState& state, QString* why) const;

private:
    QString path_;
};

} // namespace tolvine::cli
