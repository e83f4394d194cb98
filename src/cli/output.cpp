/*
 * Sends lines to two replaceable sinks, steps to one and problems to the other, after masking each
 * known secret. A secret must be added before a line that could contain it, since lines already
 * written can't be changed.
 */
#include "cli/output.h"

#include <QUrl>
#include <algorithm>
#include <cstdio>

namespace tolvine::cli {

namespace {
const QString kPrefix = QStringLiteral("tolvineposter: ");
const QString kHidden = QStringLiteral("********");

void writeLine(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // A script or the journal reads these as they come, not when the program ends.
    std::fflush(stream);
}
} // namespace

Output::Output()
    : out_([](const QString& line) { writeLine(stdout, line); }),
      err_([](const QString& line) { writeLine(stderr, line); })
{
}

Output::Output(Sink out, Sink err) : out_(std::move(out)), err_(std::move(err)) {}

void Output::step(const QString& line) const
{
    out_(scrub(line));
}
void Output::warning(const QString& line) const
{
    err_(scrub(kPrefix + QStringLiteral("warning: ") + line));
}
void Output::error(const QString& line) const
{
    err_(scrub(kPrefix + line));
}

void Output::addSecret(const QString& secret)
{
    // Searching for an empty text would match between all characters and fill each line with
    // asterisks.
    if (secret.isEmpty())
        return;
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    // A secret of plain letters is its own encoded form and is stored once; "a b" is stored also
    // as "a%20b".
    for (const QString& s : {secret, encoded}) {
        if (!secrets_.contains(s))
            secrets_ << s;
    }
    // The longest first, so a secret holding another is hidden whole.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString Output::scrub(QString line) const
{
    for (const QString& secret : secrets_)
        line.replace(secret, kHidden);
    return line;
}

} // namespace tolvine::cli
