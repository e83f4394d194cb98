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

// A bare name listing (NLST): one name a line, all taken as files.
std::vector<FtpListEntry> parseNameListing(const QByteArray& listing);

} // namespace tolvine
