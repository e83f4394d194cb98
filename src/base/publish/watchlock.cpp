#include "base/publish/watchlock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvine::cli {

namespace {

constexpr qint64 kLargest = 4096;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString WatchLock::forState(const QString& statePath)
{
    QString path = statePath;
    if (path.endsWith(QLatin1String(".json")))
        path.chop(5);
    return path + QStringLiteral(".lock");
}

WatchLock::~WatchLock()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

WatchLock::Outcome WatchLock::tryTake(bool once)
{
    if (fd_ >= 0)
        return Outcome::Taken;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const QByteArray name = QFile::encodeName(path_);
    // Non-blocking and no link followed: a FIFO or a link planted here can't make us wait or
    // write elsewhere.
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("could not open the lock file %1: %2").arg(path_, systemError());
        return Outcome::Failed;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error_ = QStringLiteral("the lock file %1 is not a regular file").arg(path_);
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why != EWOULDBLOCK) {
            errno = why;
            error_ = QStringLiteral("could not lock %1: %2").arg(path_, systemError());
            ::close(fd);
            return Outcome::Failed;
        }
        QByteArray bytes(kLargest, '\0');
        const ssize_t n = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
        ::close(fd);
        bytes.truncate(n > 0 ? qsizetype(n) : 0);
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        const qint64 pid = o.value(QStringLiteral("pid")).toInteger();
        const QString since = o.value(QStringLiteral("since")).toString();
        // A holder that has not written itself down yet has only just started: worth a wait.
        holderOnce_ = pid <= 0 || o.value(QStringLiteral("once")).toBool();
        holder_ = pid > 0 ? QStringLiteral("process %1, %2 since %3")
                                .arg(pid)
                                .arg(holderOnce_ ? QStringLiteral("checking once")
                                                 : QStringLiteral("watching"),
                                     since)
                          : QStringLiteral("another process");
        return Outcome::Held;
    }
    fd_ = fd;
    QJsonObject o;
    o.insert(QStringLiteral("pid"), qint64(::getpid()));
    o.insert(QStringLiteral("since"), QDateTime::currentDateTime().toString(Qt::ISODate));
    o.insert(QStringLiteral("once"), once);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    // Only who holds it: a failed write here costs a vaguer message, nothing else.
    // A half-written line is cut again; should that fail too, the reader finds no holder.
    if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, bytes.constData(), size_t(bytes.size()), 0) < 0)
        (void)!::ftruncate(fd_, 0);
    return Outcome::Taken;
}

} // namespace tolvine::cli
