#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tolvine {

// What the setup window (or the publish command) chose for the link page.
struct PageSettings
{
    QString title = QStringLiteral("Welcome to my Dynamic IP Connector");
    bool available = true; // home.gif; otherwise nohome.gif with no stamp and no links
    bool webLink = false;
    bool ftpLink = false;
    bool telnetLink = false;
    bool extraHtml = false;
    QString extraHtmlText = QStringLiteral("<H3>Welcome!</H3>");
};

struct PageStamp
{
    QString address;
    QString date;
    QString time;
    QString credit;
    QString homepage;
    // The outside port a link carries when it is not the service's usual one; 0 for none.
    int webPort = 0;
    int ftpPort = 0;
    int telnetPort = 0;
};

// The page's lines in order; the extra HTML may span several of them.
QStringList linkPageLines(const PageSettings& settings, const PageStamp& stamp);
// The file's bytes: every line ended by CR LF, in the system's 8-bit encoding.
QByteArray linkPageBytes(const QStringList& lines);

// How an address goes inside a link: IPv6 addresses in brackets.
QString addressForLink(const QString& address);

struct PageWriteResult
{
    bool ok = false;
    QString error; // why the page could not be written
};

// Replaces the file whole or not at all: a failure leaves the last good page in place.
PageWriteResult writeLinkPage(const QString& path, const QByteArray& bytes);

} // namespace tolvine
