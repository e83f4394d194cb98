#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace tolvine::cli {

struct Options;

// A login the server refused (530), kept in the data folder so that no later run, a timer's
// `watch --once` every few minutes least of all, tries it again by itself: many hosts lock an
// account after a few failed logins. Kept per host, user and password source; a change to
// any of them, or to the password file, lets the next run try again, as --retry-login does.
// Never the password, nor anything made from it.
class RefusedLogin
{
public:
    // The record for this login in folder; an empty folder keeps nothing.
    RefusedLogin(const QString& folder, const Options& options);

    struct Refusal
    {
        QDateTime at;  // UTC
        QString reply; // the server's reply, as it may be shown
    };
    // The refusal on record, when nothing has changed since.
    std::optional<Refusal> find() const;
    // Best effort: a record that can't be written costs a login attempt, nothing else.
    void remember(const QString& reply, const QDateTime& at) const;
    void forget() const;

    QString path() const { return path_; }

private:
    QString path_;
    QString login_;        // host, user and password source
    QString passwordFile_; // what tells the password file's versions apart; empty for no file
};

} // namespace tolvine::cli
