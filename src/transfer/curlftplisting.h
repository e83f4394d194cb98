#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace tolvine {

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

// A LIST listing read line by line, for when libcurl's parser gives up on the whole of it:
// Unix "ls -l" lines and DOS/IIS lines. A line that can't be read, or whose name has a control
// character (what a line break in a name leaves), is left out; the others stand. readable
// counts the lines that gave an entry.
std::vector<FtpListEntry> parseListLines(const QByteArray& listing, int* readable = nullptr);

// A bare name listing (NLST): one name a line, all taken as files.
std::vector<FtpListEntry> parseNameListing(const QByteArray& listing);

} // namespace tolvine
