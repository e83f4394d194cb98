// The file transfers of the transfer window: "-->" sends the link page, "<--" fetches the
// selected remote file, with a progress bar and a cancel button while they run.

#include "base/ftp/ftpcontrol.h"
#include "base/ftp/remotenames.h"
#include "base/system/events.h"
#include "base/system/paths.h"
#include "gui/app/programcontext.h"
#include "gui/platform/dialogs.h"
#include "gui/transfer/transferform.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace tolvine {

namespace {
const QString kToRemoteFailed = QStringLiteral("Unable to transfer to remote system");
const QString kFromRemoteFailed = QStringLiteral("Unable to transfer from remote system");
// A bar whose maximum is exactly this has not been sized by the running transfer yet.
constexpr double kUnsized = 1;
} // namespace

void TransferForm::connectTransfers()
{
    auto& c = *c_;
    connect(c.ToRemote, &QPushButton::clicked, this, [this] { ToRemote_Click(); });
    connect(c.ToLocal, &QPushButton::clicked, this, [this] { ToLocal_Click(); });
    connect(c.ASCIIMode, &QRadioButton::toggled, this, &TransferForm::ASCIIMode_Click);
    connect(c.BinaryMode, &QRadioButton::toggled, this, &TransferForm::BinaryMode_Click);
}

TransferResult TransferForm::ToRemote_Click()
{
    if (transferRunning_) {
        // Reached from the progress handler's event processing: one transfer at a time.
        context_.dialogs().beep();
        return TransferResult::Refused;
    }
    FtpControl& f = ftp();
    f.setLocalFile(paths::pagePath());
    f.setRemoteFile(kRemotePageName);
    return runTransfer(true, kToRemoteFailed);
}

TransferResult TransferForm::ToLocal_Click()
{
    if (transferRunning_) {
        context_.dialogs().beep();
        return TransferResult::Refused;
    }
    const QList<QListWidgetItem*> selected = controls().RemoteFiles->selectedItems();
    if (selected.isEmpty()) {
        context_.dialogs().beep();
        return TransferResult::Refused;
    }
    // The name comes from the server: only a plain name may become a file here, and never
    // through a link that points somewhere else.
    const QString name = selected.first()->text();
    const QString target = QDir::current().absoluteFilePath(name);
    if (!isPlainFileName(name) || QFileInfo(target).isSymLink()) {
        exclamation(kFromRemoteFailed);
        return TransferResult::Failed;
    }
    FtpControl& f = ftp();
    f.setRemoteFile(name);
    f.setLocalFile(target);
    return runTransfer(false, kFromRemoteFailed);
}

TransferResult TransferForm::runTransfer(bool put, const QString& failureText)
{
    FtpControl& f = ftp();
    const quint64 thisLoad = loadGeneration_;
    transferRunning_ = true;
    const bool display = f.statusFlag();
    if (display)
        enterTransferDisplay();

    FtpStatus status;
    bool started = false;
    if (sameLoad(thisLoad) && !unloadPending_) {
        f.setCancelTransfer(false);
        BusyPointer busy(context_.dialogs());
        status = put ? f.PutFile() : f.GetFile();
        started = true;
    }
    transferRunning_ = false;
    const bool gone = !sameLoad(thisLoad);

    TransferResult result = TransferResult::Done;
    lastPutMayBeIncomplete_ = put && status.targetMayBeIncomplete;
    lastPutCutRemoved_ = put && status.cutCopyRemoved;
    if (!status.ok() && !status.stopped) {
        exclamation(failureText);
        result = TransferResult::Failed;
    } else {
        if (CancelRequested || status.stopped || !started) {
            result = TransferResult::Stopped;
            if (gone || unloadPending_)
                CancelRequested = false; // the window is going: no new login for it
            else
                cancelRecovery();
        }
        context_.dialogs().beep();
    }

    // A failed reconnect leaves no session to read the flag from; a display left up would keep
    // "&Cancel" on the About button.
    if (!gone && (display || f.statusFlag()))
        leaveTransferDisplay();
    if (gone) {
        closeSession(); // the unload could not close it while the transfer ran
    } else if (unloadPending_) {
        unloadPending_ = false;
        unload();
    }
    return result;
}

void TransferForm::enterTransferDisplay()
{
    auto& c = *c_;
    c.BinaryMode->hide();
    c.ASCIIMode->hide();
    c.ProgressBar->show();
    barValue_ = 0;
    barMax_ = kUnsized;
    showProgress();
    CancelRequested = false;
    c.About->setText(QStringLiteral("&Cancel"));
    processPendingEvents();
}

void TransferForm::leaveTransferDisplay()
{
    auto& c = *c_;
    c.BinaryMode->show();
    c.ASCIIMode->show();
    c.ProgressBar->hide();
    c.About->setText(QStringLiteral("&About"));
}

// A stopped transfer leaves the session in no known state, so it starts a new one and goes back
// to the directory the remote pane shows.
void TransferForm::cancelRecovery()
{
    const QString dir = c_ ? c_->RemotePWD->text() : QString();
    bool connected = false;
    bool returned = true;
    {
        BusyPointer busy(context_.dialogs());
        ftp().Disconnect();
        connected = ftp().Connect().ok();
        if (connected && !dir.isEmpty())
            returned = !hasControlCharacter(dir) && ftp().setWorkingDirectory(dir).ok();
    }
    CancelRequested = false;
    if (!connected) {
        context_.dialogs().message(QStringLiteral("I Couldn't connect to that host."),
                                   QStringLiteral("TolvinePoster Transfer"), MessageIcon::Critical);
    } else if (!returned) {
        exclamation(QStringLiteral("Unable to change directory"));
    }
}

void TransferForm::FTP_TransferProgress(qint32 BytesTransferred, qint32 TotalBytes)
{
    if (CancelRequested)
        ftp().setCancelTransfer(true);
    // The first event sizes the bar; one without a size leaves it for a later event to size.
    if (barMax_ == kUnsized && TotalBytes > 0)
        barMax_ = TotalBytes;
    barValue_ = std::clamp<double>(BytesTransferred, 0, barMax_);
    showProgress();
    // Where the cancel button, and any other input, runs during a transfer.
    processPendingEvents();
}

void TransferForm::showProgress()
{
    if (!c_)
        return;
    c_->ProgressBar->setRange(0, static_cast<int>(barMax_));
    c_->ProgressBar->setValue(static_cast<int>(barValue_));
}

void TransferForm::ASCIIMode_Click()
{
    if (c_ && c_->ASCIIMode->isChecked())
        ftp().setBinaryTransfer(false);
}

void TransferForm::BinaryMode_Click()
{
    if (c_ && c_->BinaryMode->isChecked())
        ftp().setBinaryTransfer(true);
}

} // namespace tolvine
