#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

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
    // The headless commands' --html-file, used instead of extraHtmlText: a regular file of at
    // most extraHtmlLimit bytes (0: any size) in the system's 8-bit encoding, read into the page
    // piece by piece as it is written, so a big one is never held whole. Its own last line end
    // is no extra line on the page.
    QString extraHtmlPath;
    qint64 extraHtmlLimit = 0;
};

// The extra HTML as text, from whichever of the two the settings hold (a null string when the
// file cannot be read).
QString extraHtmlTextOf(const PageSettings& settings);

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

// Receives the page piece by piece; false stops the page.
using PageSink = std::function<bool(const char* data, qsizetype size)>;
// How much of the extra HTML is converted at a time, in bytes of a file or characters of text.
inline constexpr qsizetype kPagePiece = 64 * 1024;

// The page's bytes in order, in the system's 8-bit encoding, every line ended by CR LF; each
// kind of line break in the extra HTML ends one line. The extra HTML is converted piece by
// piece on its way to the sink, never copied whole nor split into lines. False when the sink
// refused a piece, or when the extra HTML's file could not be read (why says so then).
bool streamLinkPage(const PageSettings& settings, const PageStamp& stamp, const PageSink& sink,
                    qsizetype piece = kPagePiece, QString* why = nullptr);
// The whole page in memory, for small pages.
QByteArray linkPageBytes(const PageSettings& settings, const PageStamp& stamp,
                         qsizetype piece = kPagePiece);

// How an address goes inside a link: IPv6 addresses in brackets.
QString addressForLink(const QString& address);

struct PageWriteResult
{
    bool ok = false;
    QString error;    // why the page could not be written
    qint64 bytes = 0; // the size of the file written
};

// Replaces the file whole or not at all: a failure leaves the last good page in place.
PageWriteResult writeLinkPage(const QString& path, const QByteArray& bytes);
// The page streamed into the file, replaced the same way.
PageWriteResult writeLinkPage(const QString& path, const PageSettings& settings,
                              const PageStamp& stamp);

} // namespace tolvine
