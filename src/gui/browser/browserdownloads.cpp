// The browser window's downloads and the addresses it hands to other programs.

#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/browser/webview.h"
#include "gui/platform/dialogs.h"
#include "gui/platform/textfit.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QStandardPaths>
#include <QUrl>

namespace tolvine {

namespace {

const QString kBrowseTitle = QStringLiteral("TolvineSurf");

// The user's Downloads folder, or the home folder where there is none.
QString downloadFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return !downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads : QDir::homePath();
}

// A server's name for a file, without what no file name should hold: control characters (a line
// break would split the status line, an escape sequence reaches a terminal that lists the folder)
// and format characters (a right-to-left override shows "exe.txt" for "txt.exe"). What is left is
// the name offered, shown and saved alike.
QString cleanName(const QString& suggested)
{
    QString name;
    for (const QChar ch : QFileInfo(suggested).fileName()) {
        const QChar::Category category = ch.category();
        if (category != QChar::Other_Control && category != QChar::Other_Format)
            name += ch;
    }
    name = name.trimmed();
    return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
}

QString nameFor(const WebDownload& download)
{
    QString name = cleanName(download.fileName);
    if (name.isEmpty())
        name = cleanName(QUrl(download.url).path());
    return name.isEmpty() ? QStringLiteral("download") : name;
}

} // namespace

QString BrowseForm::WebBrowser1_DownloadRequested(const WebDownload& download)
{
    const QString name = nameFor(download);
    const QString path = context_.dialogs().saveFile(QStringLiteral("Save download"),
                                                     QDir(downloadFolder()).filePath(name));
    if (!c_)
        return {}; // the window went while the box was open
    Controls& c = *c_;
    if (path.isEmpty()) {
        setStatusText(c.lblstatus1, QStringLiteral("The download of %1 was cancelled.").arg(name));
        return {};
    }
    downloadName_ = QFileInfo(path).fileName();
    c.ProgressBar1->setRange(0, 100);
    c.ProgressBar1->setValue(0);
    setStatusText(c.lblstatus1, QStringLiteral("Downloading %1...").arg(downloadName_));
    return path;
}

void BrowseForm::WebBrowser1_DownloadProgress(qint64 received, qint64 total)
{
    if (!c_)
        return;
    Controls& c = *c_;
    const QLocale locale;
    if (total > 0) {
        // In hundredths: a size past the bar's range still shows.
        c.ProgressBar1->setRange(0, 100);
        c.ProgressBar1->setValue(int(qBound(qint64(0), received * 100 / total, qint64(100))));
        // Short enough for the status line; the sizes are in its tool tip.
        setStatusText(
            c.lblstatus1,
            QStringLiteral("Downloading %1: %2%").arg(downloadName_).arg(c.ProgressBar1->value()));
        c.lblstatus1->setToolTip(QStringLiteral("Downloading %1: %2 of %3")
                                     .arg(downloadName_, locale.formattedDataSize(received),
                                          locale.formattedDataSize(total)));
    } else {
        setStatusText(c.lblstatus1, QStringLiteral("Downloading %1: %2")
                                        .arg(downloadName_, locale.formattedDataSize(received)));
    }
}

void BrowseForm::WebBrowser1_DownloadFinished(bool ok, bool stopped, const QString& path,
                                              const QString& reason)
{
    if (!c_)
        return;
    Controls& c = *c_;
    c.ProgressBar1->setValue(0);
    const QString name =
        QFileInfo(path).fileName().isEmpty() ? downloadName_ : QFileInfo(path).fileName();
    if (ok) {
        setStatusText(c.lblstatus1,
                      QStringLiteral("Downloaded %1 to %2")
                          .arg(name, QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    } else if (stopped) {
        setStatusText(c.lblstatus1, QStringLiteral("The download of %1 was stopped.").arg(name));
    } else {
        const QString why =
            !reason.isEmpty()
                ? reason
                : QStringLiteral("it could not be saved as %1").arg(QDir::toNativeSeparators(path));
        const QString text = QStringLiteral("The download of %1 failed: %2").arg(name, why);
        setStatusText(c.lblstatus1, text);
        context_.dialogs().message(text, kBrowseTitle, MessageIcon::Critical);
    }
}

void BrowseForm::WebBrowser1_ExternalUrl(const QString& url)
{
    if (context_.programs().openWithSystem(url))
        return;
    const QString scheme = QUrl(url).scheme();
    context_.dialogs().message(
        QStringLiteral("No program on this system opens %1 links, so %2 can't be opened.")
            .arg(scheme, url),
        kBrowseTitle, MessageIcon::Exclamation);
}

} // namespace tolvine
