#include "base/page/pagegenerator.h"

#include "base/address/ipaddress.h"
#include "base/system/openedfile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringConverter>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tolvine {

namespace {
const QString kSpacer = QStringLiteral("<p align=\"center\">&nbsp;</p>");

QString linkLine(const QString& scheme, const QString& address, int port, const QString& text)
{
    // A port only where the router forwards another one than the service's usual port.
    const QString where = port > 0
                              ? addressForLink(address) + QLatin1Char(':') + QString::number(port)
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
    if (!s.extraHtml)
        lines << kSpacer;
    return lines;
}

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
    explicit PageOut(const PageSink& sink) : sink_(sink), buffer_(kBuffer, Qt::Uninitialized) {}
    void add(QByteArrayView bytes)
    {
        if (!ok_)
            return;
        if (used_ + bytes.size() > kBuffer)
            flush();
        if (bytes.size() >= kBuffer) {
            pass(bytes.data(), bytes.size());
        } else {
            std::memcpy(buffer_.data() + used_, bytes.data(), size_t(bytes.size()));
            used_ += bytes.size();
        }
    }
    void line(const QString& text)
    {
        add(text.toLocal8Bit());
        add("\r\n");
    }
    bool finish()
    {
        flush();
        return ok_;
    }

private:
    void flush()
    {
        if (used_ > 0)
            pass(buffer_.constData(), used_);
        used_ = 0;
    }
    void pass(const char* data, qsizetype size)
    {
        if (ok_)
            ok_ = sink_(data, size);
    }

    const PageSink& sink_;
    QByteArray buffer_; // a fixed buffer, its first used_ bytes waiting
    qsizetype used_ = 0;
    bool ok_ = true;
};

// Eight bytes at a time: whether any is one of the three bytes that may start a line break
// (CR, LF, the lead byte E2 of U+2028 and U+2029), and whether any is outside ASCII.
constexpr quint64 kEveryByte = 0x0101010101010101ULL;
constexpr quint64 kHighBits = 0x8080808080808080ULL;
inline quint64 load8(const char* at)
{
    quint64 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline bool hasByte(quint64 v, uchar c)
{
    const quint64 x = v ^ (kEveryByte * c);
    return ((x - kEveryByte) & ~x & kHighBits) != 0;
}
inline bool mayHoldBreak(quint64 v)
{
    return hasByte(v, '\r') || hasByte(v, '\n') || hasByte(v, 0xE2);
}

// The first byte from at that may start a line break, or end.
inline const char* nextMayBreak(const char* at, const char* end)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i e2 = _mm_set1_epi8(char(0xE2));
    while (end - at >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, e2));
        if (const int mask = _mm_movemask_epi8(hit))
            return at + __builtin_ctz(unsigned(mask));
        at += 16;
    }
#endif
    while (end - at >= 8 && !mayHoldBreak(load8(at)))
        at += 8;
    while (at < end && *at != '\r' && *at != '\n' && uchar(*at) != 0xE2)
        ++at;
    return at;
}

// Writes the extra HTML (UTF-8 bytes) with each of its line breaks as CR LF (a CR LF pair is one
// break, even split between two pieces; U+2028 and U+2029 break lines too) and one CR LF after
// its last line. A pass over the bytes that hands on whole runs between breaks: a page of many
// megabytes is neither decoded nor copied a character at a time.
class ExtraHtmlOut
{
public:
    explicit ExtraHtmlOut(PageOut& out) : out_(out) {}
    void add(QByteArrayView piece)
    {
        const char* at = piece.data();
        const char* const end = at + piece.size();
        while (at < end) {
            const char* run = at;
            at = nextMayBreak(at, end);
            if (at > run) {
                out_.add(QByteArrayView(run, at - run));
                afterCr_ = false;
            }
            if (at == end)
                break;
            const qsizetype length = breakLength(at, end);
            if (length == 0) { // an E2 that starts no separator
                out_.add(QByteArrayView(at, 1));
                afterCr_ = false;
                ++at;
                continue;
            }
            if (!(*at == '\n' && afterCr_))
                out_.add("\r\n");
            afterCr_ = *at == '\r';
            at += length;
        }
    }
    void finish() { out_.add("\r\n"); }

private:
    // The bytes of the line break at at, 0 for none. U+2028 and U+2029 are E2 80 A8 and E2 80 A9;
    // a piece holds whole characters, so the three bytes are never split.
    static qsizetype breakLength(const char* at, const char* end)
    {
        if (*at != char(0xE2))
            return 1;
        if (end - at >= 3 && uchar(at[1]) == 0x80 && (uchar(at[2]) == 0xA8 || uchar(at[2]) == 0xA9))
            return 3;
        return 0;
    }

    PageOut& out_;
    bool afterCr_ = false;
};

// Whether bytes are well-formed UTF-8 (the table of well-formed byte sequences of Unicode): such
// bytes decode and encode back to themselves, so they need no decoding at all.
bool isWellFormedUtf8(QByteArrayView bytes)
{
    const auto* at = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = at + bytes.size();
    const auto inRange = [](uchar c, uchar low, uchar high) { return c >= low && c <= high; };
    while (at < end) {
        if (end - at >= 8 && (load8(reinterpret_cast<const char*>(at)) & kHighBits) == 0) {
            at += 8;
            continue;
        }
        const uchar c = *at;
        if (c < 0x80) {
            ++at;
            continue;
        }
        qsizetype n = 0;
        uchar low = 0x80, high = 0xBF; // the range of the second byte
        if (inRange(c, 0xC2, 0xDF))
            n = 2;
        else if (inRange(c, 0xE0, 0xEF))
            n = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (inRange(c, 0xF0, 0xF4))
            n = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        if (n == 0 || end - at < n || !inRange(at[1], low, high))
            return false;
        for (qsizetype i = 2; i < n; ++i) {
            if (!inRange(at[i], 0x80, 0xBF))
                return false;
        }
        at += n;
    }
    return true;
}

bool isUtf8Continuation(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// A file's text decoded piece by piece as one decoding of the whole would: pieces end between
// characters, only the first one may lose a byte order mark, and the file's own last line end
// is dropped.
class FileTextIn
{
public:
    explicit FileTextIn(ExtraHtmlOut& out) : out_(out) {}
    void add(QByteArrayView bytes)
    {
        pending_.append(bytes);
        // The last bytes wait: they may be a cut character or the file's last line end.
        qsizetype cut = pending_.size() - 4;
        // A character has at most three continuation bytes.
        for (int back = 0; back < 3 && cut > 0 && isUtf8Continuation(pending_[cut]); ++back)
            --cut;
        if (cut <= 0)
            return;
        decode(QByteArrayView(pending_).first(cut));
        pending_.remove(0, cut);
    }
    void finish()
    {
        if (pending_.endsWith('\n'))
            pending_.chop(1);
        if (pending_.endsWith('\r'))
            pending_.chop(1);
        if (!pending_.isEmpty())
            decode(pending_);
        pending_.clear();
    }

private:
    // Well-formed UTF-8 goes on as it is; anything else (invalid bytes, the first piece's byte
    // order mark, which the decoding drops) is decoded as before and encoded again.
    void decode(QByteArrayView part)
    {
        if (first_ && part.startsWith("\xEF\xBB\xBF"))
            out_.add(QString::fromLocal8Bit(part).toLocal8Bit());
        else if (isWellFormedUtf8(part))
            out_.add(part);
        else
            out_.add((first_ ? QString::fromLocal8Bit(part) : QString(rest_(part))).toLocal8Bit());
        first_ = false;
    }

    ExtraHtmlOut& out_;
    QByteArray pending_;
    bool first_ = true;
    QStringDecoder rest_{QStringConverter::System, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom};
};

QString limitText(qint64 bytes)
{
    constexpr qint64 kMiB = 1024 * 1024;
    return bytes % kMiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMiB)
                             : QStringLiteral("%1 bytes").arg(bytes);
}

// Reads the extra HTML's file in pieces. Opened without waiting and refused unless it is a
// regular file, so nothing put in its place can hold the page up.
bool readExtraHtmlFile(const PageSettings& s, qsizetype piece,
                       const std::function<void(QByteArrayView)>& take, QString* why)
{
    const auto fail = [&](const QString& reason) {
        if (why)
            *why =
                QStringLiteral("could not read the HTML file %1: %2").arg(s.extraHtmlPath, reason);
        return false;
    };
    const OpenedFile file(s.extraHtmlPath);
    if (!file.ok())
        return fail(file.error());
    const int fd = file.fd();
    if (!file.isRegular())
        return fail(QStringLiteral("not a regular file"));
    QByteArray buffer(std::max<qsizetype>(piece, 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            return true;
        total += n;
        if (s.extraHtmlLimit > 0 && total > s.extraHtmlLimit)
            return fail(QStringLiteral("larger than %1").arg(limitText(s.extraHtmlLimit)));
        take(QByteArrayView(buffer.constData(), qsizetype(n)));
    }
}

void addText(ExtraHtmlOut& out, QStringView text, qsizetype piece)
{
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = std::min(text.size(), at + std::max<qsizetype>(piece, 2));
        if (end < text.size() && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
            --end; // a pair stays whole
        out.add(text.sliced(at, end - at).toLocal8Bit());
        at = end;
    }
}

} // namespace

QString extraHtmlTextOf(const PageSettings& s)
{
    if (s.extraHtmlPath.isEmpty())
        return s.extraHtmlText;
    QByteArray bytes;
    if (!readExtraHtmlFile(
            s, kPagePiece, [&bytes](QByteArrayView piece) { bytes.append(piece); }, nullptr))
        return QString();
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return QString::fromLocal8Bit(bytes);
}

bool streamLinkPage(const PageSettings& s, const PageStamp& stamp, const PageSink& sink,
                    qsizetype piece, QString* why)
{
    PageOut out(sink);
    for (const QString& line : headLines(s, stamp))
        out.line(line);
    if (s.extraHtml) {
        ExtraHtmlOut extra(out);
        if (!s.extraHtmlPath.isEmpty()) {
            FileTextIn in(extra);
            if (!readExtraHtmlFile(
                    s, piece, [&in](QByteArrayView bytes) { in.add(bytes); }, why))
                return false;
            in.finish();
        } else {
            addText(extra, s.extraHtmlText, piece);
        }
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

PageWriteResult writeLinkPage(const QString& path, const PageSettings& settings,
                              const PageStamp& stamp)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {false, file.errorString()};
    qint64 total = 0;
    QString unread;
    const bool written = streamLinkPage(
        settings, stamp,
        [&](const char* data, qsizetype size) {
            total += size;
            return writeAll(file, data, size);
        },
        kPagePiece, &unread);
    if (!written) {
        const QString why = unread.isEmpty() ? file.errorString() : unread;
        file.cancelWriting();
        return {false, why};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}, total};
}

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
