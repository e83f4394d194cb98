#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace tolvine {

// The largest listing read. An entry read from a LIST line holds about 0.85 times the line's
// bytes (measured on 1M vsftpd lines: 78 MiB of listing, 65 MiB of entries), an MLSD one the
// listing and its entries both, so what a listing holds stays under 3 times its bytes; 192 MiB
// takes a folder of 1M entries with names up to about 140 characters.
inline constexpr qint64 kListingCap = qint64(192) * 1024 * 1024;

// One entry of a remote directory listing, as the server gave it.
struct FtpListEntry
{
    QString name;
    bool directory = false;
    double size = 0;
};

// An MLSD listing ("fact=value;...; name" lines). The directory's own entries (cdir,
// pdir) are left out; lines without facts are skipped.
std::vector<FtpListEntry> parseMlsdListing(const QByteArray& listing);

// A LIST listing read line by line: Unix "ls -l" lines and DOS/IIS lines. A line that can't be
// read, or whose name has a control character (what a line break in a name leaves), is left
// out; the others stand. Fed as the listing arrives, so the reading overlaps the transfer;
// pieces may end anywhere in a line.
class ListLineParser
{
public:
    void add(const char* data, qsizetype size);
    // The last line, when nothing ended it.
    void finish();
    std::vector<FtpListEntry> takeEntries() { return std::move(entries_); }
    // The lines that gave an entry.
    int readable() const { return int(entries_.size()); }
    // Whether the listing held anything but white space.
    bool sawText() const { return sawText_; }

private:
    void line(QByteArrayView text);

    QByteArray pending_;
    std::vector<FtpListEntry> entries_;
    bool sawText_ = false;
};

// A whole LIST listing read the same way; readable counts the lines that gave an entry.
std::vector<FtpListEntry> parseListLines(const QByteArray& listing, int* readable = nullptr);

// A bare name listing (NLST): one name a line, all taken as files.
std::vector<FtpListEntry> parseNameListing(const QByteArray& listing);

} // namespace tolvine
