#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace tolvine {

// sites.txt as the Phantom User reads it, one web address per line. Lines end in LF or CR LF,
// a last line without an end still counts, and bytes that are not valid text never stop the
// reading. The file is opened and closed within each call, so an edit shows at the next call.

// How many lines the file holds; nothing when it can't be opened or read.
std::optional<qint64> countSiteLines(const QString& path);

// Line k, counted from 1, without its line end; nothing when the file can't be opened or read,
// or ends before line k.
std::optional<QString> readSiteLine(const QString& path, qint64 k);

} // namespace tolvine
