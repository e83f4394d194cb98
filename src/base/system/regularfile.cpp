/*
 * Reads or checks an input file under a size limit and reports failure as text in the result. Both
 * entry points open the file through OpenedFile and put it through the same refusal test. The size
 * found there is only a first guess: the read goes on to the end of the file and applies the limit
 * again to what really came.
 */
#include "base/system/regularfile.h"

#include "base/system/openedfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvine::cli {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

FileRead failed(const QString& why)
{
    FileRead r;
    r.error = why;
    return r;
}

} // namespace

// A unit is used only when it divides evenly, so the text is exact: 4096 gives "4 KiB", but 1536
// gives "1536 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Why an opened file is no input: not open, not a regular file, or over the limit; empty when
// it will do.
static QString refusal(const OpenedFile& file, qint64 limit)
{
    // This comes first because status() holds nothing useful when the open failed.
    if (!file.ok())
        return file.error();
    if (!file.isRegular())
        return QStringLiteral("not a regular file (%1)").arg(kindOf(file.status().st_mode));
    // A file of exactly limit bytes passes.
    if (file.status().st_size > limit)
        return QStringLiteral("larger than %1").arg(sizeText(limit));
    return {};
}

FileRead checkRegularFile(const QString& path, qint64 limit)
{
    // The descriptor closes on return, so the answer holds for this moment only; a later read does
    // its own checks.
    const OpenedFile file(path);
    if (const QString why = refusal(file, limit); !why.isEmpty())
        return failed(why);
    FileRead r;
    r.ok = true;
    return r;
}

FileRead readRegularFile(const QString& path, qint64 limit)
{
    const OpenedFile file(path);
    if (const QString why = refusal(file, limit); !why.isEmpty())
        return failed(why);
    const int fd = file.fd();
    const struct stat& st = file.status();

    FileRead r;
    // The spare byte lets the end be seen without growing the buffer: for 100 bytes the buffer is
    // 101, the first read can bring 100, and the next finds the end with 1 byte of room.
    r.bytes.resize(qsizetype(st.st_size) + 1);
    qint64 done = 0;
    while (true) {
        if (done == r.bytes.size()) {
            // The file grew while it was read.
            if (done > limit)
                return failed(QStringLiteral("larger than %1").arg(sizeText(limit)));
            // Growth stops at limit + 1, just enough to prove that the file is too long without
            // reading the rest.
            r.bytes.resize(qMin<qint64>(limit + 1, done * 2 + 1));
        }
        const ssize_t n = ::read(fd, r.bytes.data() + done, size_t(r.bytes.size() - done));
        // A signal cut the read short before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        done += n;
    }
    // The one byte past the limit can be filled just before the loop ends, so the total is checked
    // once more.
    if (done > limit)
        return failed(QStringLiteral("larger than %1").arg(sizeText(limit)));
    r.bytes.truncate(qsizetype(done));
    r.ok = true;
    return r;
}

} // namespace tolvine::cli
