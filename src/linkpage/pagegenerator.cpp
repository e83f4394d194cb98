#include "linkpage/pagegenerator.h"

#include "address/ipaddress.h"

#include <QSaveFile>

namespace tolvine {

namespace {
const QString kSpacer = QStringLiteral("<p align=\"center\">&nbsp;</p>");

QString linkLine(const QString& scheme, const QString& address, int port, const QString& text)
{
    // A port only where the router forwards another one than the service's usual port.
    const QString where =
        port > 0 ? addressForLink(address) + QLatin1Char(':') + QString::number(port)
                 : addressForLink(address);
    return QStringLiteral("<p align=\"center\"><a href=\"%1://%2\"><strong><font size=\"5\">%3"
                          "</strong></a></p></font>")
        .arg(scheme, where, text);
}
} // namespace

QString addressForLink(const QString& address)
{
    return address::hostForLink(address);
}

QStringList linkPageLines(const PageSettings& s, const PageStamp& stamp)
{
    QStringList lines;
    lines << QStringLiteral("<HTML>") << QStringLiteral("<HEAD>")
          << QStringLiteral("<TITLE>%1</TITLE>").arg(s.title)
          << QStringLiteral(
                 "<META NAME=\"GENERATOR\" content=\"Brandel Quade's TolvinePoster v2.0\">")
          << QStringLiteral("</HEAD>") << QStringLiteral("<BODY BGCOLOR=\"#FFFFFF\">");
    lines << (s.available ? QStringLiteral("<p align=\"center\"><img src=\"home.gif\">")
                          : QStringLiteral("<p align=\"center\"><img src=\"nohome.gif\">"));
    if (s.available) {
        lines << QStringLiteral("<p align=\"center\"><H4>IP STAMP :  [%1]     This page was "
                                "generated on %2   At %3</H4></p>")
                     .arg(stamp.address, stamp.date, stamp.time);
    }
    lines << kSpacer << kSpacer;
    if (s.extraHtml) {
        // Every kind of line break an editor may hold ends one page line.
        QString text = s.extraHtmlText;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
            .replace(QLatin1Char('\r'), QLatin1Char('\n'))
            .replace(QChar::LineSeparator, QLatin1Char('\n'))
            .replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        lines << text.split(QLatin1Char('\n'));
    } else {
        lines << kSpacer;
    }
    if (s.available) {
        if (s.webLink)
            lines << linkLine(QStringLiteral("http"), stamp.address, stamp.webPort,
                              QStringLiteral("Click Here to Connect to my Web Site"));
        if (s.ftpLink)
            lines << linkLine(QStringLiteral("ftp"), stamp.address, stamp.ftpPort,
                              QStringLiteral("Click Here to Download files with FTP"));
        if (s.telnetLink)
            lines << linkLine(QStringLiteral("telnet"), stamp.address, stamp.telnetPort,
                              QStringLiteral("Click here to Connect to the BBS"));
    }
    for (int i = 0; i < 6; ++i)
        lines << kSpacer;
    lines << QStringLiteral("<H4>Powered By: TolvinePoster v2.1 %1</H4>").arg(stamp.credit)
          << QStringLiteral("<H4>TolvinePoster for Windows 95/NT - %1</H4>").arg(stamp.homepage)
          << QStringLiteral("</HTML>");
    return lines;
}

QByteArray linkPageBytes(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLocal8Bit();
        bytes += "\r\n";
    }
    return bytes;
}

PageWriteResult writeLinkPage(const QString& path, const QByteArray& bytes)
{
    // Unbuffered, so a short write (full disk, size limit) shows at once: a buffered write is
    // only flushed on commit, which then reports success for a cut-off page.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {false, file.errorString()};
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            return {false, why};
        }
        done += n;
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}};
}

} // namespace tolvine
