#pragma once

#include <QByteArray>
#include <QString>

namespace tolvine::cli {

// The most the commands read from the files they are given.
inline constexpr qint64 kHtmlFileLimit = 16 * 1024 * 1024; // the page goes over slow lines
inline constexpr qint64 kPasswordFileLimit = 4 * 1024;
inline constexpr qint64 kStateFileLimit = 64 * 1024;

struct FileRead
{
    bool ok = false;
    QByteArray bytes;
    QString error; // "is not a regular file (a FIFO)", "is larger than 16 MiB", ...
};

// Reads a whole regular file of at most limit bytes. A FIFO, device, socket or directory is
// refused before anything could wait on it or read without end.
FileRead readRegularFile(const QString& path, qint64 limit);

// The same checks without reading: ok when path is a regular file of at most limit bytes now.
FileRead checkRegularFile(const QString& path, qint64 limit);

// "16 MiB", "4 KiB", "100 bytes".
QString sizeText(qint64 bytes);

} // namespace tolvine::cli
