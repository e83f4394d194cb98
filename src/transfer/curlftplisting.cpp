/*
 * Turns raw server listings into FtpListEntry values, one line at a time. Both parsers split on
 * LF, drop one trailing CR and decode the name as UTF-8. They keep the server's order and any
 * duplicate names, and an empty listing gives an empty vector.
 */
#include "transfer/curlftplisting.h"

#include <QList>

namespace tolvine {

namespace {

QByteArray withoutCr(const QByteArray& line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

} // namespace

std::vector<FtpListEntry> parseMlsdListing(const QByteArray& listing)
{
    std::vector<FtpListEntry> entries;
    for (const QByteArray& raw : listing.split('\n')) {
        const QByteArray line = withoutCr(raw);
        // The first "; " ends the facts, so a later one stays in the name: "type=dir;sizd=4096; a;
        // b" gives the directory "a; b" with size 4096.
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
        // Tested only after the whole fact loop, because the type may stand anywhere among the
        // facts.
        if (type == "cdir" || type == "pdir" || e.name.isEmpty())
            continue;
        e.directory = type == "dir";
        entries.push_back(e);
    }
    return entries;
}

std::vector<FtpListEntry> parseNameListing(const QByteArray& listing)
{
    std::vector<FtpListEntry> entries;
    for (const QByteArray& raw : listing.split('\n')) {
        FtpListEntry e;
        e.name = QString::fromUtf8(withoutCr(raw));
        if (!e.name.isEmpty())
            entries.push_back(e);
    }
    return entries;
}

} // namespace tolvine
