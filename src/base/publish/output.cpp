/*
 * Sends each message through oneLine() to one of two sinks, either the process's streams or
 * functions the caller gives. The quiet setting lives inside the standard output sink, so an
 * Output made with the caller's sinks passes on every step.
 */
#include "base/publish/output.h"

#include "base/ftp/remotenames.h"

#include <cstdio>

namespace tolvine::cli {

namespace {

void writeLine(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // A script or the journal reads these as they come, not when the program ends.
    std::fflush(stream);
}
} // namespace

Output::Output(const QString& program, bool quiet)
    : out_([quiet](const QString& line) {
          if (!quiet)
              writeLine(stdout, line);
      }),
      err_([](const QString& line) { writeLine(stderr, line); }),
      prefix_(program + QStringLiteral(": "))
{
}

// prefix_ keeps its default here, so problems reach err still prefixed; HeldLines takes that same
// text off before it shows them again, and the two must stay alike.
Output::Output(Sink out, Sink err) : out_(std::move(out)), err_(std::move(err)) {}

void Output::step(const QString& line) const
{
    out_(oneLine(line));
}
void Output::warning(const QString& line) const
{
    err_(oneLine(prefix_ + QStringLiteral("warning: ") + line));
}
void Output::error(const QString& line) const
{
    err_(oneLine(prefix_ + line));
}

QString Output::oneLine(const QString& line)
{
    if (!hasControlCharacter(line))
        return line;
    // A newline comes out as \x0a, the zero filling it to two digits.
    QString shown;
    for (const QChar ch : line) {
        if (!isControlCharacter(ch))
            shown += ch;
        else if (ch.unicode() < 0x100)
            shown += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

} // namespace tolvine::cli
