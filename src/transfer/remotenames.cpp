#include "transfer/remotenames.h"

namespace tolvine {

bool hasControlCharacter(const QString& name)
{
    for (const QChar ch : name) {
        // Line and paragraph separators end a line for some servers too.
        if (ch.category() == QChar::Other_Control || ch.unicode() == 0x2028 ||
            ch.unicode() == 0x2029)
            return true;
    }
    return false;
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
