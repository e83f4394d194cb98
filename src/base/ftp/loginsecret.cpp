/*
 * Both functions work by plain text search and keep no state.
 */
#include "base/ftp/loginsecret.h"

namespace tolvine {

bool isSendablePassword(const QString& password)
{
    return !password.contains(QLatin1Char('\r')) && !password.contains(QLatin1Char('\n')) &&
           !password.contains(QChar(u'\0'));
}

QString maskPassword(const QString& reply, const QString& password)
{
    // This also catches an empty password, which replace() would match at every position.
    if (password.size() < kShortestMaskedPassword)
        return reply;
    QString masked = reply;
    masked.replace(password, QStringLiteral("***"));
    return masked;
}

} // namespace tolvine
