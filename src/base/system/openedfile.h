#pragma once

#include <QString>
#include <sys/stat.h>

namespace tolvine {

// A file opened for reading without waiting on it, and looked at: a FIFO with no writer opens
// at once instead of holding the caller up, so its type can refuse it. Closed when this dies.
class OpenedFile
{
public:
    explicit OpenedFile(const QString& path);
    ~OpenedFile();

    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // False when it could not be opened or looked at; error() then gives the system's reason.
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    int fd() const { return fd_; }
    const struct stat& status() const { return status_; }
    bool isRegular() const { return S_ISREG(status_.st_mode); }

private:
    int fd_ = -1;
    struct stat status_
    {
    };
    QString error_;
};

} // namespace tolvine
