#pragma once

#include "base/system/events.h"
#include "gui/platform/form.h"

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace tolvine {

class FtpControl;
class ProgramContext;

// How a transfer of the window ended.
enum class TransferResult
{
    Done,
    Stopped, // the user cancelled it; the session has been recovered
    Failed,  // the control failed, or the name was refused; the user has been told
    Refused, // another transfer was running: only a beep
};

// The controls of the window, as its design names them.
struct TransferControls
{
    QGroupBox* frsending;
    QLabel* Picture1;
    QLabel* lblstatus;

    QGroupBox* Local;
    QLabel* LocalPWD;
    QListWidget* LocalDirectories;
    QListWidget* LocalFiles;
    QPushButton* LocalCD;
    QPushButton* LocalRD;
    QPushButton* LocalMD;
    QPushButton* LocalDEL;

    QGroupBox* Remote;
    QLabel* RemotePWD;
    QListWidget* RemoteDirectories;
    QListWidget* RemoteFiles;
    QPushButton* RemoteCD;
    QPushButton* RemoteRD;
    QPushButton* RemoteMD;
    QPushButton* RemoteDEL;

    QPushButton* ToLocal;
    QPushButton* ToRemote;
    QRadioButton* BinaryMode;
    QRadioButton* ASCIIMode;
    QPushButton* About;
    QPushButton* exit;
    QProgressBar* ProgressBar;
};

// The page upload window. What the user sees is a small progress frame; a complete two-pane FTP
// file manager sits beyond the visible area, reached only through its keyboard paths.
class TransferForm final : public FormWith<TransferControls>
{
    Q_OBJECT

public:
    explicit TransferForm(ProgramContext& context);
    ~TransferForm() override;

    // The window's FTP control, created on first use and kept for the form's life, so that it is
    // never destroyed inside one of its own calls.
    FtpControl& ftp();

    // True while GetFile or PutFile runs.
    bool isTransferring() const { return transferRunning_; }
    // Unloads a window left open by an earlier attempt, unless a transfer still runs in it.
    void unloadIfIdle();

    // The progress bar's own values; the widget holds them as whole numbers.
    double progressValue() const { return barValue_; }
    double progressMaximum() const { return barMax_; }

    // Window fields.
    bool Activated = false;       // the first-activation upload has started
    bool CancelRequested = false; // the user asked to stop the running transfer

    void Form_Activate() override;
    void exit_Click();
    void About_Click();

    // The panes.
    void RefreshAll();
    void RefreshLocal();
    void RefreshRemote();
    void FTP_NextDirectoryEntry(const QString& FileName, qint32 Attributes, double Length);
    void LocalCD_Click();
    void LocalMD_Click();
    void LocalRD_Click();
    void LocalDEL_Click();
    void RemoteCD_Click();
    void RemoteMD_Click();
    void RemoteRD_Click();
    void RemoteDEL_Click();
    void LocalDirectories_DblClick();
    void LocalFiles_DblClick();
    void RemoteDirectories_DblClick();
    void RemoteFiles_DblClick();

    // The transfers. ToRemote_Click always sends the link page.
    TransferResult ToRemote_Click();
    TransferResult ToLocal_Click();
    void ASCIIMode_Click();
    void BinaryMode_Click();
    void FTP_TransferProgress(qint32 BytesTransferred, qint32 TotalBytes);

protected:
    void createControls() override;
    void releaseControls() override;
    void Form_Load() override;
    void Form_Unload() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createPanes();
    void setTabOrder();
    void connectPanes();
    void connectTransfers();
    void setStatusText(const QString& text);
    void exclamation(const QString& text);
    void onSelection(QListWidget* list, const std::function<bool(const QString&)>& call,
                     const QString& failure, void (TransferForm::*refresh)());
    void onTyped(const QString& prompt, const std::function<bool(const QString&)>& call,
                 const QString& failure, void (TransferForm::*refresh)());

    TransferResult runTransfer(bool put, const QString& failureText);
    void enterTransferDisplay();
    void leaveTransferDisplay();
    void cancelRecovery();
    void requestCancel();
    void showProgress();
    void closeSession();
    bool sameLoad(quint64 generation) const { return c_ && generation == loadGeneration_; }

    ProgramContext& context_;
    std::unique_ptr<FtpControl> ftp_;
    quint64 loadGeneration_ = 0;
    quint64 localRefresh_ = 0; // a newer local refresh makes a running one give up
    EventBreaks remoteBreaks_;
    // Remote rows not yet in the lists: during a refresh they go in in slices.
    bool slicingRemoteRows_ = false;
    QStringList pendingRemoteDirectories_;
    QStringList pendingRemoteFiles_;
    void addPendingRemoteRows();
    bool transferRunning_ = false;
    // The last page upload broke off while writing the page in place on the server.
    bool lastPutMayBeIncomplete_ = false;
    bool lastPutCutRemoved_ = false; // a cut first copy was deleted again
    bool unloadPending_ = false;     // exit or close asked for while a transfer ran
    bool inUnload_ = false;
    bool backToSetup_ = false; // the page upload started and has not succeeded
    double barValue_ = 0;
    double barMax_ = 100;
};

} // namespace tolvine
