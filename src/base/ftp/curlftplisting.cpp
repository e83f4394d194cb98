/*
 * Turns the text of a remote directory listing into entries, from MLSD facts, LIST lines or bare
 * names. MLSD and name listings are split whole at line feeds. LIST bytes go through
 * ListLineParser, which carries an unfinished line from one add() to the next and offers a
 * finished one to the Unix reader, then to the DOS reader if the first refuses it. Both readers
 * split off only the leading words and take the name from the raw line, so spaces inside it
 * survive. finish() must follow the last add() and precede takeEntries(), or an unterminated last
 * line is lost.
 */
#include "base/ftp/curlftplisting.h"

#include <QList>
#include <QVarLengthArray>
#include <cctype>
#include <cstring>

namespace tolvine {

namespace {

QByteArray withoutCr(const QByteArray& line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool hasControl(QByteArrayView name)
{
    for (const char c : name) {
        // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter would be
        // negative there and count as below 0x20.
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return true;
    }
    return false;
}

// Whether c is one of the characters of set (a literal; never the NUL byte).
bool oneOf(char c, const char* set)
{
    // strchr also finds the terminating NUL, so without the first test a NUL byte would match any
    // set.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

bool isMonth(QByteArrayView word)
{
    if (word.size() != 3)
        return false;
    // The three letters in lower case, compared without a call per month.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const char a = lower(word[0]), b = lower(word[1]), c = lower(word[2]);
    static const char months[] = "jan feb mar apr may jun jul aug sep oct nov dec";
    for (const char* m = months; *m; m += 4) {
        if (m[0] == a && m[1] == b && m[2] == c)
            return true;
        // The text is 47 characters long: at "dec", offset 44, m[3] is the terminator, and another
        // step of 4 would go past it.
        if (!m[3])
            break;
    }
    return false;
}

// The words of a line with where each one starts, so the name can be taken as it stands.
struct Word
{
    QByteArrayView text; // into the line: a listing of many thousand lines copies no words
    qsizetype start;
    qsizetype end;
};

using Words = QVarLengthArray<Word, 9>;

Words words(const QByteArray& line, int most)
{
    Words out;
    qsizetype i = 0;
    while (i < line.size() && out.size() < most) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            out.append({QByteArrayView(line).sliced(start, i - start), start, i});
    }
    return out;
}

// "drwxr-xr-x 2 owner group 4096 Jan 01 12:00 name", owner and group each optional.
bool parseUnixLine(const QByteArray& line, FtpListEntry* e)
{
    const Words w = words(line, 9);
    if (w.size() < 6)
        return false;
    const QByteArrayView mode = w[0].text;
    if (mode.size() < 10 || !oneOf(mode[0], "-dlcbps"))
        return false;
    for (qsizetype i = 1; i < 10; ++i) {
        if (!oneOf(mode[i], "rwxsStTl-"))
            return false;
    }
    // The date is the first month name after a size; the name begins one space after it.
    for (qsizetype m = 2; m + 2 < w.size(); ++m) {
        // Numbers on both sides tell the date from other words: in "-rw-r--r-- 1 may users 10 Jan
        // 01 12:00 a b", "may" is passed over because "users" is no number, while "Jan" fits
        // between 10 and 01. The name then starts after "12:00 " and is "a b".
        if (!isMonth(w[m].text) || !isDigits(w[m - 1].text) || !isDigits(w[m + 1].text))
            continue;
        const qsizetype nameStart = w[m + 2].end + 1;
        if (nameStart >= line.size())
            return false;
        QByteArrayView name = QByteArrayView(line).sliced(nameStart);
        if (mode[0] == 'l') {
            const qsizetype arrow = name.indexOf(QByteArrayView(" -> "));
            // "latest -> v2" becomes "latest"; an arrow at position 0 is left alone, as cutting
            // there would empty the name.
            if (arrow > 0)
                name.truncate(arrow);
        }
        if (name.isEmpty() || hasControl(name))
            return false;
        e->name = QString::fromUtf8(name);
        e->directory = mode[0] == 'd';
        e->size = e->directory ? 0.0 : w[m - 1].text.toDouble();
        return true;
    }
    return false;
}

// "01-31-24  09:15PM       <DIR>          name" or "... 1234 name".
bool parseDosLine(const QByteArray& line, FtpListEntry* e)
{
    const Words w = words(line, 3);
    // The length is tested before indexes 2 and 5 are read; a date with a four-digit year passes
    // too.
    if (w.size() < 3 || w[0].text.size() < 8 || w[0].text[2] != '-' || w[0].text[5] != '-')
        return false;
    const QByteArray time = w[1].text.toByteArray().toUpper();
    if (!(time.endsWith("AM") || time.endsWith("PM")) || !time.contains(':'))
        return false;
    const bool dir = w[2].text.compare("<DIR>", Qt::CaseInsensitive) == 0;
    if (!dir && !isDigits(w[2].text))
        return false;
    qsizetype start = w[2].end;
    while (start < line.size() && line[start] == ' ')
        ++start;
    const QByteArray name = line.mid(start);
    if (name.isEmpty() || hasControl(name))
        return false;
    e->name = QString::fromUtf8(name);
    e->directory = dir;
    e->size = dir ? 0.0 : w[2].text.toDouble();
    return true;
}

} // namespace

std::vector<FtpListEntry> parseMlsdListing(const QByteArray& listing)
{
    std::vector<FtpListEntry> entries;
    for (const QByteArray& raw : listing.split('\n')) {
        const QByteArray line = withoutCr(raw);
        // The first "; " ends the facts, so "type=file;size=5; a; b" gives the name "a; b".
        const qsizetype gap = line.indexOf("; ");
        if (gap < 0)
            continue;
        FtpListEntry e;
        e.name = QString::fromUtf8(line.mid(gap + 2));
        QByteArray type;
        for (const QByteArray& fact : line.left(gap).split(';')) {
            const qsizetype eq = fact.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = fact.left(eq).toLower();
            const QByteArray value = fact.mid(eq + 1);
            if (key == "type")
                type = value.toLower();
            else if (key == "size" || key == "sizd")
                e.size = value.toDouble();
        }
        // Decided after the loop because the type may come anywhere among the facts; an entry
        // without one is kept as a file.
        if (type == "cdir" || type == "pdir" || e.name.isEmpty())
            continue;
        e.directory = type == "dir";
        entries.push_back(e);
    }
    return entries;
}

void ListLineParser::add(const char* data, qsizetype size)
{
    QByteArrayView rest(data, size);
    if (!sawText_) {
        for (const char c : rest) {
            if (!std::isspace(uchar(c))) {
                sawText_ = true;
                break;
            }
        }
    }
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        if (end < 0) {
            pending_.append(rest);
            return;
        }
        // A line that lies whole in this piece is parsed in place, without a copy. After "ab\ncd",
        // "ab" has been read and "cd" waits in pending_; a next piece "e\n" completes it to "cde".
        if (pending_.isEmpty()) {
            line(rest.first(end));
        } else {
            pending_.append(rest.first(end));
            line(pending_);
            pending_.clear();
        }
        rest = rest.sliced(end + 1);
    }
}

void ListLineParser::finish()
{
    if (!pending_.isEmpty())
        line(pending_);
    pending_.clear();
}

void ListLineParser::line(QByteArrayView text)
{
    // Dropped here rather than in add(), because the carriage return and its line feed may arrive
    // in different pieces.
    if (text.endsWith('\r'))
        text.chop(1);
    // Wraps the caller's bytes without copying, so bytes must not outlive text; the entry's name
    // is converted into a string of its own.
    const QByteArray bytes = QByteArray::fromRawData(text.data(), text.size());
    FtpListEntry e;
    // Each reader writes to e only once the line has passed its checks, so a refused Unix attempt
    // leaves e clean for the DOS one.
    if (parseUnixLine(bytes, &e) || parseDosLine(bytes, &e)) {
        entries_.push_back(std::move(e));
    }
}

std::vector<FtpListEntry> parseListLines(const QByteArray& listing, int* readable)
{
    ListLineParser parser;
    parser.add(listing.constData(), listing.size());
    parser.finish();
    // Read before takeEntries() moves the entries out, since the count is the size of that same
    // vector.
    if (readable)
        *readable = parser.readable();
    return parser.takeEntries();
}

std::vector<FtpListEntry> parseNameListing(const QByteArray& listing)
{
    std::vector<FtpListEntry> entries;
    for (const QByteArray& raw : listing.split('\n')) {
        FtpListEntry e;
        e.name = QString::fromUtf8(withoutCr(raw));
        // Also drops the empty piece that split() leaves after a final line feed.
        if (!e.name.isEmpty())
            entries.push_back(e);
    }
    return entries;
}

} // namespace tolvine
