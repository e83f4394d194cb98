/*
 * Opens first and asks the descriptor, not the path, for type and size, so they describe the very
 * file that is read later.
 */
#include "base/system/openedfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tolvine {

OpenedFile::OpenedFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    fd_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // When only fstat fails, fd_ stays open until the destructor closes it.
    if (fd_ < 0 || ::fstat(fd_, &status_) != 0)
        error_ = QString::fromLocal8Bit(std::strerror(errno));
}

OpenedFile::~OpenedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace tolvine
