#pragma once

#include <QFile>
#include <QString>

namespace tolvine {

// A fetched file, written beside its target and renamed over it only once complete, so a
// failed fetch never leaves half a file in place of an old one. (QSaveFile would also
// force every fetch to disk, halving the download rate.)
class FetchTarget
{
public:
    explicit FetchTarget(const QString& target) : target_(target) {}
    ~FetchTarget() { discard(); }
    FetchTarget(const FetchTarget&) = delete;
    FetchTarget& operator=(const FetchTarget&) = delete;

    bool open();
    bool write(const char* data, qint64 n) { return file_.write(data, n) == n; }
    // Puts the complete file in place of the target.
    bool commit();
    // Removes the partial file; the target stays as it was.
    void discard();

private:
    QString target_;
    QFile file_;
};

} // namespace tolvine
