/*
 * Turns the host text a user types into a security kind, host and port, and builds the base URL
 * back from them. parse strips the scheme, refuses anything beyond host and port, and lets QUrl
 * check the rest; baseUrl relies on the bracketed form parse gives IPv6 addresses.
 */
#include "base/ftp/ftphost.h"

#include "base/ftp/remotenames.h"

#include <QUrl>

namespace tolvine {

QString FtpHost::baseUrl() const
{
    QString scheme;
    // Explicit TLS has no scheme of its own here, so the URL alone does not tell it from plain
    // FTP.
    switch (security) {
    case Security::Plain:
    case Security::ExplicitTls:
        scheme = QStringLiteral("ftp");
        break;
    case Security::ImplicitTls:
        scheme = QStringLiteral("ftps");
        break;
    case Security::Sftp:
        scheme = QStringLiteral("sftp");
        break;
    }
    QString url = scheme + QStringLiteral("://") + host;
    // Port 0 means that none was given, which leaves the scheme's default.
    if (port > 0)
        url += QLatin1Char(':') + QString::number(port);
    return url;
}

// out is written only on success; out and why may both be null.
bool FtpHost::parse(const QString& text, FtpHost* out, QString* why)
{
    const QString trimmed = text.trimmed();
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (trimmed.isEmpty())
        return fail(QStringLiteral("No host name was given."));
    for (const QChar c : trimmed) {
        if (isControlCharacter(c) || c.isSpace())
            return fail(QStringLiteral("The host name contains a space or a control character."));
    }

    FtpHost result;
    QString rest = trimmed;
    const qsizetype sep = rest.indexOf(QStringLiteral("://"));
    if (sep >= 0) {
        const QString scheme = rest.left(sep).toLower();
        if (scheme == QLatin1String("ftp"))
            result.security = Security::Plain;
        else if (scheme == QLatin1String("ftpes"))
            result.security = Security::ExplicitTls;
        else if (scheme == QLatin1String("ftps"))
            result.security = Security::ImplicitTls;
        else if (scheme == QLatin1String("sftp"))
            result.security = Security::Sftp;
        else
            return fail(QStringLiteral("Unknown kind of server \"%1://\".").arg(scheme));
        rest = rest.mid(sep + 3);
    }
    // A bare "/" at the end is harmless; any other path is not ours to guess.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('?')) ||
        rest.contains(QLatin1Char('#')) || rest.contains(QLatin1Char('\\')))
        return fail(QStringLiteral("The host name must not contain a path."));
    if (rest.contains(QLatin1Char('@')))
        return fail(QStringLiteral("The user name goes in its own field, not in the host name."));

    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setAuthority(rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("\"%1\" is not a valid host name.").arg(rest));
    const int port = url.port(0);
    // "host:" is refused by its last character, because QUrl treats an empty port as no port.
    if (port < 0 || port > 65535 || (rest.endsWith(QLatin1Char(':'))))
        return fail(QStringLiteral("The port number is not valid."));

    // Names outside ASCII come out in their encoded form. QUrl returns an IPv6 address without
    // brackets, so "::1" becomes "[::1]" and a port can follow it unambiguously.
    const QString host = url.host(QUrl::FullyEncoded);
    result.host =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    result.port = port;
    if (out)
        *out = result;
    return true;
}

} // namespace tolvine
