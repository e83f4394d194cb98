#pragma once

#include <QString>

namespace tolvine {

// Where the FTP control connects, read from the Host field: "host", "host:port",
// "ftp://host[:port]" (plain FTP), "ftpes://host[:port]" (explicit TLS, required),
// "ftps://host[:port]" (implicit TLS), "sftp://host[:port]". IPv6 literals in brackets.
struct FtpHost
{
    enum class Security
    {
        Plain,
        ExplicitTls,
        ImplicitTls,
        Sftp
    };

    Security security = Security::Plain;
    QString host; // as libcurl wants it in a URL: IPv6 literals keep their brackets
    int port = 0; // 0: the scheme's own port

    // The URL of the server's root, without a path: "ftp://host:port", "sftp://host".
    QString baseUrl() const;

    // Returns false and says why for anything else (a path, a user name, a bad port).
    static bool parse(const QString& text, FtpHost* out, QString* why);
};

} // namespace tolvine
