#include "gui/transfer/transferform.h"

#include "base/ftp/curlftpcontrol.h"
#include "base/ftp/remotenames.h"
#include "base/system/events.h"
#include "gui/about/aboutboxform.h"
#include "gui/app/programcontext.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/dialogs.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"
#include "gui/tray/keepcurrenttray.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QWidget>

namespace tolvine {

namespace {
const QString kPleaseWait = QStringLiteral(
    " Please wait, Preparing and sending Page...   If the system does not respond for a long "
    "period of time, press CTRL-ALT-DEL at the same time and End the task called tolvine. You "
    "can watch the modem lights near the clock, if you see lights blinking, it's working. Do "
    "not just jump the gun! :)");
// The way out of a window that shows no button of its own.
const QString kTryAgain = QStringLiteral(" Press Esc to close this window and try again.");
} // namespace

TransferForm::TransferForm(ProgramContext& context)
    : FormWith(context.platform(), QStringLiteral("Main")), context_(context)
{
    // A page that was not sent leaves the user where the page is made, to try again.
    connect(this, &Form::unloaded, this, [this] {
        if (!backToSetup_)
            return;
        backToSetup_ = false;
        context_.pagemake().show();
    });
}

TransferForm::~TransferForm() = default;

FtpControl& TransferForm::ftp()
{
    if (!ftp_) {
        ftp_ = std::make_unique<CurlFtpControl>(context_.settings());
        connect(ftp_.get(), &FtpControl::NextDirectoryEntry, this,
                &TransferForm::FTP_NextDirectoryEntry);
        connect(ftp_.get(), &FtpControl::TransferProgress, this,
                &TransferForm::FTP_TransferProgress);
    }
    return *ftp_;
}

void TransferForm::createControls()
{
    ++loadGeneration_;
    QWidget* w = window();
    w->setWindowTitle(QStringLiteral("Uploading, this may take a minute..."));
    setClientSizeTwips(4515, 2955);

    c_ = std::make_unique<Controls>();
    auto& c = *c_;
    QWidget* client = this->client();
    c.frsending = place(new QGroupBox(QStringLiteral("Progress:"), client),
                        QStringLiteral("frsending"), 120, 240, 4215, 2415);
    c.Picture1 = place(new QLabel(c.frsending), QStringLiteral("Picture1"), 1800, 360, 615, 495);
    // The icon at its own size, in the middle of its box: stretched, it would lose its shape.
    c.Picture1->setPixmap(resourcePixmap(kProgramIcon));
    c.Picture1->setAlignment(Qt::AlignCenter);
    c.lblstatus =
        place(new StatusLabel(c.frsending), QStringLiteral("lblstatus"), 360, 960, 3495, 1335);
    c.lblstatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    c.lblstatus->setWordWrap(true);
    tolvine::setStatusText(c.lblstatus, kPleaseWait);

    // The file manager lies beyond the client area: never seen, reached by its keyboard paths.
    createPanes();
    c.ToLocal = place(new QPushButton(QStringLiteral("<--"), client), QStringLiteral("ToLocal"),
                      7080, 2280, 495, 375);
    c.ToRemote = place(new QPushButton(QStringLiteral("-->"), client), QStringLiteral("ToRemote"),
                       7200, 2880, 495, 375);
    c.BinaryMode = place(new QRadioButton(QStringLiteral("Binary"), client),
                         QStringLiteral("BinaryMode"), 2520, 4560, 855, 195);
    c.BinaryMode->setChecked(true);
    c.ASCIIMode = place(new QRadioButton(QStringLiteral("ASCII"), client),
                        QStringLiteral("ASCIIMode"), 3540, 4560, 855, 195);
    c.About = place(new QPushButton(QStringLiteral("&About"), client), QStringLiteral("About"),
                    5640, 6120, 1035, 375);
    c.exit = place(new QPushButton(QStringLiteral("E&xit"), client), QStringLiteral("exit"), 5640,
                   5640, 1035, 375);
    c.ProgressBar =
        place(new QProgressBar(client), QStringLiteral("ProgressBar"), 960, 6000, 4395, 195);
    c.ProgressBar->setRange(0, 100);
    c.ProgressBar->setValue(0);
    c.ProgressBar->hide();
    barValue_ = 0;
    barMax_ = 100;
    fitCaptions(client);

    setTabOrder();
    connectPanes();
    connectTransfers();
    connect(c.About, &QPushButton::clicked, this, &TransferForm::About_Click);
    connect(c.exit, &QPushButton::clicked, this, &TransferForm::exit_Click);
    // Esc closes the window as its close button does, stopping a transfer that still runs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    connect(escape, &QShortcut::activated, this, &TransferForm::exit_Click);
}

void TransferForm::setTabOrder()
{
    auto& c = *c_;
    // Frames and labels take no focus, so the chain starts at ToLocal, the focus at opening.
    QWidget* const chain[] = {
        c.ToLocal,  c.ToRemote,          c.LocalDirectories, c.LocalFiles, c.LocalCD,  c.LocalRD,
        c.LocalMD,  c.RemoteDirectories, c.RemoteFiles,      c.RemoteCD,   c.RemoteRD, c.RemoteMD,
        c.LocalDEL, c.RemoteDEL,         c.BinaryMode,       c.ASCIIMode,  c.About,    c.exit,
    };
    for (std::size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TransferForm::releaseControls()
{
    FormWith::releaseControls();
    inUnload_ = false;
}

void TransferForm::Form_Load()
{
    centreOnScreen();
    Activated = false;
    unloadPending_ = false;
    backToSetup_ = false;
    ftp().setBinaryTransfer(true);
    ftp().setOptionFlag(false);
    c_->ToLocal->setFocus(Qt::OtherFocusReason);
}

void TransferForm::Form_Activate()
{
    if (Activated || !c_)
        return;
    Activated = true;
    const quint64 thisLoad = loadGeneration_;
    processPendingEvents();
    if (!sameLoad(thisLoad))
        return; // closed while the queued events ran
    RefreshAll();
    // The remote pane holds the directory the cancel path returns to.
    RefreshRemote();

    setStatusText(QStringLiteral("Sending tolvine.htm please wait..."));
    // Until the page is sent, closing the window goes back to the setup window.
    backToSetup_ = true;
    processPendingEvents();
    if (!sameLoad(thisLoad))
        return;

    const QString dir = context_.state().RemoteDir;
    const bool changed = !hasControlCharacter(dir) && ftp().setWorkingDirectory(dir).ok();
    if (!changed) {
        setStatusText(QStringLiteral("Unable to change directory, the page was not sent.") +
                      kTryAgain);
        exclamation(QStringLiteral("Unable to change directory"));
        return;
    }
    RefreshRemote();

    const TransferResult sent = ToRemote_Click();
    if (!sameLoad(thisLoad))
        return; // closed during the transfer
    // Written in place (the server renames nothing, or there was no page yet), a page that
    // broke off may be cut short on the site.
    const QString cut = QStringLiteral("tolvine.htm on the site may be incomplete.");
    if (sent == TransferResult::Stopped) {
        // Otherwise a stopped upload has left the old page, or none, on the server.
        setStatusText((lastPutMayBeIncomplete_ ? QStringLiteral("The upload was stopped: ") + cut
                       : lastPutCutRemoved_
                           ? QStringLiteral("The upload was stopped, and its cut copy deleted: "
                                            "the site has no tolvine.htm yet.")
                           : QStringLiteral("The upload was stopped, the page was not sent.")) +
                      kTryAgain);
        return;
    }
    if (sent != TransferResult::Done) {
        setStatusText(
            (lastPutMayBeIncomplete_
                 ? QStringLiteral("Unable to transfer to remote system: ") + cut
                 : QStringLiteral("Unable to transfer to remote system, the page was not sent.")) +
            kTryAgain);
        return;
    }
    backToSetup_ = false;

    setStatusText(QStringLiteral("The page was sent, all done!"));
    context_.keeper().pageSent();
    processPendingEvents();
    context_.dialogs().message(
        QStringLiteral("You're dynamic address has been posted. Click OK to test you're link."),
        QStringLiteral("All Done!"), MessageIcon::Information);
    exit_Click();
    context_.cyberspace().show();
}

void TransferForm::Form_Unload()
{
    inUnload_ = true;
    if (transferRunning_) {
        // The control is inside its own call: stop it, and close the session once it returns.
        requestCancel();
        return;
    }
    closeSession();
}

void TransferForm::closeSession()
{
    if (!ftp_)
        return;
    ftp_->Disconnect();
    // The login dialog writes it afresh for every session.
    ftp_->setLoginPassword(QString());
}

void TransferForm::unloadIfIdle()
{
    if (isLoaded() && !transferRunning_) {
        backToSetup_ = false; // the user is trying again already
        unload();
    }
}

bool TransferForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && transferRunning_ && !inUnload_ && isLoaded() &&
        watched == window()) {
        // Closing mid-transfer stops the transfer; the window goes once the transfer returns.
        event->ignore();
        exit_Click();
        return true;
    }
    return Form::eventFilter(watched, event);
}

void TransferForm::exit_Click()
{
    if (transferRunning_) {
        requestCancel();
        unloadPending_ = true;
        return;
    }
    unload();
}

void TransferForm::requestCancel()
{
    CancelRequested = true;
    // Straight to the control as well: a stalled transfer raises no progress event to carry it.
    if (transferRunning_ && ftp_)
        ftp_->setCancelTransfer(true);
}

void TransferForm::About_Click()
{
    if (!c_)
        return;
    if (c_->About->text() == QLatin1String("&About"))
        context_.aboutBox().showModal();
    else
        requestCancel();
}

void TransferForm::setStatusText(const QString& text)
{
    if (c_)
        tolvine::setStatusText(c_->lblstatus, text);
}

void TransferForm::exclamation(const QString& text)
{
    context_.dialogs().message(text, kProgramTitle, MessageIcon::Exclamation);
}

} // namespace tolvine
