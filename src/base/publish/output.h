#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tolvine::cli {

// The command's voice: one line per step on standard output, problems on standard error.
// No message is ever made with the password in it, so nothing here needs hiding; a control
// character in a line (from a name or a server's reply) is shown escaped, so every message
// stays one line.
class Output
{
public:
    using Sink = std::function<void(const QString& line)>;

    // Writes to the process's standard output and standard error, each problem prefixed with
    // the program's name ("tolvineposter-cli: ..."); quiet: only warnings and errors.
    explicit Output(const QString& program = QStringLiteral("tolvineposter"), bool quiet = false);
    Output(Sink out, Sink err);

    void step(const QString& line) const;
    void warning(const QString& line) const;
    void error(const QString& line) const;

    // The line with each control character as \xNN or \uNNNN.
    static QString oneLine(const QString& line);

private:
    Sink out_;
    Sink err_;
    QString prefix_ = QStringLiteral("tolvineposter: ");
};

} // namespace tolvine::cli
