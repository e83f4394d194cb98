/*
 * Builds the link page as HTML and delivers it as bytes to a sink, a byte array or a file.
 * streamLinkPage() sends the head lines, the optional extra HTML and the tail lines through one
 * PageOut, which encodes and buffers them, so large extra HTML is converted in pieces instead of
 * as a whole. ExtraHtmlOut sits in front of PageOut for the extra HTML alone and normalizes its
 * line breaks. A sink that returns false ends the output, and that result travels back to the
 * caller. The file writers use QSaveFile, so the target changes only on commit.
 */
#include "linkpage/pagegenerator.h"

#include "address/ipaddress.h"

#include <QSaveFile>
#include <QStringConverter>
#include <QStringList>

#include <algorithm>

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

namespace {

// Everything above the extra HTML. The title goes in as given, without HTML escaping, so markup
// characters in it reach the page.
QStringList headLines(const PageSettings& s, const PageStamp& stamp)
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
    // Three spacers in a row without extra HTML, two when it follows.
    if (!s.extraHtml)
        lines << kSpacer;
    return lines;
}

// Everything below the extra HTML. The links depend on the page being available as well as on
// their own setting; the six spacers and the closing lines are written either way.
QStringList tailLines(const PageSettings& s, const PageStamp& stamp)
{
    QStringList lines;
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

// Gathers the page's bytes and hands them to the sink in pieces of about this size.
class PageOut
{
public:
    static constexpr qsizetype kBuffer = 64 * 1024;
    explicit PageOut(const PageSink& sink) : sink_(sink) { buffer_.reserve(kBuffer); }
    void add(QByteArrayView bytes)
    {
        if (!ok_)
            return;
        // Flushing first keeps the buffer within its limit and the bytes in order. With 60000
        // bytes waiting and 10000 coming, 70000 exceeds 65536, so the 60000 go to the sink and the
        // 10000 start a new buffer.
        if (buffer_.size() + bytes.size() > kBuffer)
            flush();
        // The buffer is empty by now, so a large piece can go straight to the sink without
        // overtaking earlier bytes.
        if (bytes.size() >= kBuffer)
            pass(bytes.data(), bytes.size());
        else
            buffer_.append(bytes);
    }
    void line(const QString& text)
    {
        add(text.toLocal8Bit());
        add("\r\n");
    }
    // Has to be called last: until then up to a full buffer has not reached the sink, and a
    // refusal of it would go unnoticed.
    bool finish()
    {
        flush();
        return ok_;
    }

private:
    void flush()
    {
        if (!buffer_.isEmpty())
            pass(buffer_.constData(), buffer_.size());
        buffer_.clear();
    }
    void pass(const char* data, qsizetype size)
    {
        if (ok_)
            ok_ = sink_(data, size);
    }

    // A reference, so the sink has to outlive this object.
    const PageSink& sink_;
    QByteArray buffer_;
    // Once false it stays false: later bytes are dropped and the sink is not called again.
    bool ok_ = true;
};

bool isLineBreak(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Writes the extra HTML with each of its line breaks as CR LF (a CR LF pair is one break, even
// split between two pieces) and one CR LF after its last line.
class ExtraHtmlOut
{
public:
    explicit ExtraHtmlOut(PageOut& out) : out_(out) {}
    void add(QStringView piece)
    {
        text_.clear();
        // Room for some growth, since a lone CR or LF becomes two characters.
        text_.reserve(piece.size() + piece.size() / 8 + 2);
        for (const QChar ch : piece) {
            const char16_t c = ch.unicode();
            if (!isLineBreak(c)) {
                text_.append(ch);
                afterCr_ = false;
                continue;
            }
            // An LF right after a CR belongs to a break already written. "a\r" followed by a piece
            // "\nb" gives a, CR LF, b, because afterCr_ survives between calls; "\n\n" still gives
            // two breaks.
            if (!(c == u'\n' && afterCr_))
                text_.append(u"\r\n");
            afterCr_ = c == u'\r';
        }
        out_.add(text_.toLocal8Bit());
    }
    // Written even after empty text or text that already ends in a break, so the tail starts on a
    // line of its own.
    void finish() { out_.add("\r\n"); }

private:
    PageOut& out_;
    QString text_;
    bool afterCr_ = false;
};

bool isUtf8Continuation(char c) { return (uchar(c) & 0xC0) == 0x80; }

// The file's bytes decoded piece by piece as one decoding of the whole would: pieces end
// between characters, only the first one may lose a byte order mark.
void addFileText(ExtraHtmlOut& out, QByteArrayView bytes, qsizetype piece)
{
    // ConvertInitialBom makes this decoder keep a byte order mark as a character. It serves the
    // pieces after the first, where such bytes are part of the text.
    QStringDecoder rest(QStringConverter::System,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    qsizetype at = 0;
    while (at < bytes.size()) {
        // At least 4 bytes, so stepping back by up to three still leaves one and the loop moves
        // on. With a piece of 4 and the UTF-8 bytes of "abcé", the cut at 4 would fall inside the
        // é; it moves to 3, and the é goes whole into the next piece.
        qsizetype end = std::min(bytes.size(), at + std::max<qsizetype>(piece, 4));
        // A sequence has at most three continuation bytes.
        for (int back = 0; back < 3 && end < bytes.size() && end > at + 1 &&
                           isUtf8Continuation(bytes[end]);
             ++back)
            --end;
        const QByteArrayView part = bytes.sliced(at, end - at);
        out.add(at == 0 ? QString::fromLocal8Bit(part) : QString(rest(part)));
        at = end;
    }
}

void addText(ExtraHtmlOut& out, QStringView text, qsizetype piece)
{
    qsizetype at = 0;
    while (at < text.size()) {
        // At least 2 units, so giving up a high surrogate still leaves one to send. For "a"
        // followed by a pair and a piece of 2, the cut moves from 2 to 1 and the pair goes out
        // next.
        qsizetype end = std::min(text.size(), at + std::max<qsizetype>(piece, 2));
        if (end < text.size() && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
            --end; // a pair stays whole
        out.add(text.sliced(at, end - at));
        at = end;
    }
}

} // namespace

// File bytes win over the typed text when both are set. The whole file is decoded at once here,
// unlike in streamLinkPage().
QString extraHtmlTextOf(const PageSettings& s)
{
    return s.extraHtmlFile ? QString::fromLocal8Bit(*s.extraHtmlFile) : s.extraHtmlText;
}

// Returns false when the sink refused a piece. The data pointer handed to the sink points into
// temporary buffers, so the sink has to use or copy the bytes before it returns. A smaller piece
// means smaller conversions, not smaller calls to the sink.
bool streamLinkPage(const PageSettings& s, const PageStamp& stamp, const PageSink& sink,
                    qsizetype piece)
{
    PageOut out(sink);
    for (const QString& line : headLines(s, stamp))
        out.line(line);
    if (s.extraHtml) {
        ExtraHtmlOut extra(out);
        if (s.extraHtmlFile)
            addFileText(extra, *s.extraHtmlFile, piece);
        else
            addText(extra, s.extraHtmlText, piece);
        extra.finish();
    }
    for (const QString& line : tailLines(s, stamp))
        out.line(line);
    return out.finish();
}

QByteArray linkPageBytes(const PageSettings& s, const PageStamp& stamp, qsizetype piece)
{
    QByteArray bytes;
    streamLinkPage(
        s, stamp,
        [&bytes](const char* data, qsizetype size) {
            bytes.append(data, size);
            return true;
        },
        piece);
    return bytes;
}

namespace {

// Unbuffered, so a short write (full disk, size limit) shows at once: a buffered write is only
// flushed on commit, which then reports success for a cut-off page.
bool writeAll(QSaveFile& file, const char* data, qsizetype size)
{
    // write() may take fewer bytes than asked, so the rest is offered again; a result of 0 counts
    // as failure, or the loop might never end.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.write(data + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// Streams the page into a temporary file that commit() renames over path. On success the result
// carries the number of bytes written.
PageWriteResult writeLinkPage(const QString& path, const PageSettings& settings,
                              const PageStamp& stamp)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {false, file.errorString()};
    qint64 total = 0;
    const bool written = streamLinkPage(settings, stamp, [&](const char* data, qsizetype size) {
        total += size;
        return writeAll(file, data, size);
    });
    if (!written) {
        // Read before cancelWriting(), which sets an error message of its own.
        const QString why = file.errorString();
        file.cancelWriting();
        return {false, why};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}, total};
}

// The same replacement for a page already held in memory, with the same failure handling.
PageWriteResult writeLinkPage(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {false, file.errorString()};
    if (!writeAll(file, bytes.constData(), bytes.size())) {
        const QString why = file.errorString();
        file.cancelWriting();
        return {false, why};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}, bytes.size()};
}

} // namespace tolvine
