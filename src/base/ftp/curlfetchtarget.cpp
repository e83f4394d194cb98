/*
 * Collects a download under a temporary name in the target's own directory, then renames it into
 * place. open() comes first, then the writes, then commit() or discard(); a non-empty name in
 * file_ marks a partial file still to be removed.
 */
#include "base/ftp/curlfetchtarget.h"

#include "base/ftp/remotenames.h"

#include <QFileInfo>
#include <filesystem>

namespace tolvine {

bool FetchTarget::open()
{
    const QFileInfo info(target_);
    if (target_.isEmpty() || info.isDir())
        return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        file_.setFileName(info.absolutePath() + QLatin1Char('/') +
                          temporaryName(info.fileName(), true));
        // NewOnly refuses a name already in use, so no existing file is overwritten.
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
    }
    // Without a name, discard() cannot remove a file that belongs to someone else.
    file_.setFileName(QString());
    return false;
}

bool FetchTarget::commit()
{
    // Closing writes out buffered data, so a full disk may show only here.
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        discard();
        return false;
    }
    // Replaces an existing target in one step, on every platform.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(file_.fileName().toStdU16String()),
                            std::filesystem::path(target_.toStdU16String()), error);
    if (error) {
        discard();
        return false;
    }
    file_.setFileName(QString());
    return true;
}

void FetchTarget::discard()
{
    if (file_.fileName().isEmpty())
        return;
    file_.close();
    file_.remove();
    file_.setFileName(QString());
}

} // namespace tolvine
