#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tolvine::cli {

// The command's voice: one line per step on standard output, problems on standard error.
// Every line passes through the same filter, so a password that some reply echoed back
// can't reach the terminal or a log.
class Output
{
public:
    using Sink = std::function<void(const QString& line)>;

    // Writes to the process's standard output and standard error.
    Output();
    Output(Sink out, Sink err);

    void step(const QString& line) const;
    void warning(const QString& line) const;
    void error(const QString& line) const;

    // Text never to be shown; every line is searched for it (and its URL-encoded form).
    void addSecret(const QString& secret);
    QString scrub(QString line) const;

private:
    Sink out_;
    Sink err_;
    QStringList secrets_;
};

} // namespace tolvine::cli
