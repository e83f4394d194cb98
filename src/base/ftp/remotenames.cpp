#include "base/ftp/remotenames.h"

#include <QRandomGenerator>
#include <algorithm>

namespace tolvine {

namespace {

constexpr int kTempDigits = 8;

} // namespace

bool isControlCharacter(QChar ch)
{
    return ch.category() == QChar::Other_Control || ch.unicode() == 0x2028 ||
           ch.unicode() == 0x2029;
}

bool hasControlCharacter(const QString& name)
{
    return std::any_of(name.begin(), name.end(), isControlCharacter);
}

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // "c:x" names a file relative to drive c's own current directory.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
#ifdef Q_OS_WIN
    // Elsewhere in a name a colon opens a hidden stream of another file.
    if (name.contains(QLatin1Char(':')))
        return false;
#endif
    return !hasControlCharacter(name);
}

QString temporaryName(const QString& target, bool dotted)
{
    // Put together, not by arg(): a '%' in the target's name is the name's own.
    const QString digits = QStringLiteral("%1").arg(QRandomGenerator::global()->generate(),
                                                    kTempDigits, 16, QLatin1Char('0'));
    return (dotted ? QStringLiteral(".") : QString()) + target + QLatin1Char('.') + digits +
           QStringLiteral(".part");
}

bool isTemporaryName(const QString& name, const QString& target)
{
    QStringView rest(name);
    if (rest.startsWith(QLatin1Char('.')))
        rest = rest.mid(1);
    if (!rest.startsWith(target) || !rest.endsWith(QLatin1String(".part")))
        return false;
    rest = rest.mid(target.size());
    rest.chop(5);
    if (rest.size() != kTempDigits + 1 || rest.front() != QLatin1Char('.'))
        return false;
    for (const QChar c : rest.mid(1)) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace tolvine
