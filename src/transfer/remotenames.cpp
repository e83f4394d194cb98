#include "transfer/remotenames.h"

#include <algorithm>

namespace tolvine {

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

} // namespace tolvine
