// The two panes of the transfer window's file manager: the local one on the process's current
// directory, the remote one on the FTP control's working directory.

#include "base/ftp/ftpcontrol.h"
#include "base/ftp/remotenames.h"
#include "base/system/events.h"
#include "gui/app/programcontext.h"
#include "gui/platform/dialogs.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"
#include "gui/transfer/transferform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace tolvine {

namespace {

std::optional<QString> selectionOf(const QListWidget* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first()->text();
}

QPushButton* paneButton(const QString& caption, QWidget* frame, const QString& name, int top)
{
    return place(new QPushButton(caption, frame), name, 2460, top, 495, 315);
}

// Every row is one line of text, so the list needn't lay out each item to know its size:
// with 100,000 names that is the difference between milliseconds and half a second.
QListWidget* paneList(QWidget* frame, const QString& name, int top, int height)
{
    auto* list = new QListWidget(frame);
    list->setUniformItemSizes(true);
    return place(list, name, 180, top, 2235, height);
}

// Names in the order a person looks for them: by name, case ignored.
class NameList
{
public:
    void add(const QString& name) { entries_.push_back({name.toCaseFolded(), name}); }
    // Sorted in runs merged pairwise, so events can run between the steps; false when told to
    // give up.
    template <typename StillWanted> bool sort(StillWanted stillWanted)
    {
        const auto less = [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.name < b.name;
        };
        constexpr size_t kRun = 8192;
        const size_t n = entries_.size();
        const auto at = [this, n](size_t i) {
            return entries_.begin() + qsizetype(std::min(i, n));
        };
        for (size_t from = 0; from < n; from += kRun) {
            std::sort(at(from), at(from + kRun), less);
            if (!stillWanted())
                return false;
        }
        for (size_t width = kRun; width < n; width *= 2) {
            for (size_t from = 0; from + width < n; from += 2 * width) {
                std::inplace_merge(at(from), at(from + width), at(from + 2 * width), less);
                if (!stillWanted())
                    return false;
            }
        }
        return true;
    }
    QStringList names() const
    {
        QStringList out;
        out.reserve(qsizetype(entries_.size()));
        for (const Entry& e : entries_)
            out.append(e.name);
        return out;
    }

private:
    struct Entry
    {
        QString key;
        QString name;
    };
    std::vector<Entry> entries_;
};

// Adds the names in slices, letting events run between them; false when told to give up.
template <typename StillWanted>
bool fillList(QListWidget* list, const QStringList& names, StillWanted stillWanted)
{
    constexpr qsizetype kSlice = 10000;
    for (qsizetype at = 0; at < names.size(); at += kSlice) {
        list->addItems(names.mid(at, kSlice));
        if (!stillWanted())
            return false;
    }
    return true;
}

} // namespace

void TransferForm::createPanes()
{
    auto& c = *c_;
    QWidget* client = this->client();

    c.Local = place(new QGroupBox(QStringLiteral("Local System"), client), QStringLiteral("Local"),
                    2760, 3360, 3075, 495);
    c.LocalPWD = place(new StatusLabel(c.Local), QStringLiteral("LocalPWD"), 120, 240, 2715, 255);
    tolvine::setStatusText(c.LocalPWD, QString());
    c.LocalDirectories = paneList(c.Local, QStringLiteral("LocalDirectories"), 660, 1035);
    c.LocalFiles = paneList(c.Local, QStringLiteral("LocalFiles"), 1800, 2400);
    c.LocalCD = paneButton(QStringLiteral("CD"), c.Local, QStringLiteral("LocalCD"), 660);
    c.LocalRD = paneButton(QStringLiteral("RD"), c.Local, QStringLiteral("LocalRD"), 1020);
    c.LocalMD = paneButton(QStringLiteral("MD"), c.Local, QStringLiteral("LocalMD"), 1380);
    c.LocalDEL = paneButton(QStringLiteral("DEL"), c.Local, QStringLiteral("LocalDEL"), 1800);

    c.Remote = place(new QGroupBox(QStringLiteral("Remote System"), client),
                     QStringLiteral("Remote"), 5880, 3240, 3075, 615);
    c.RemotePWD =
        place(new StatusLabel(c.Remote), QStringLiteral("RemotePWD"), 180, 300, 2715, 255);
    tolvine::setStatusText(c.RemotePWD, QString());
    c.RemoteDirectories = paneList(c.Remote, QStringLiteral("RemoteDirectories"), 660, 1035);
    c.RemoteFiles = paneList(c.Remote, QStringLiteral("RemoteFiles"), 1800, 2400);
    c.RemoteCD = paneButton(QStringLiteral("CD"), c.Remote, QStringLiteral("RemoteCD"), 660);
    c.RemoteRD = paneButton(QStringLiteral("RD"), c.Remote, QStringLiteral("RemoteRD"), 1020);
    c.RemoteMD = paneButton(QStringLiteral("MD"), c.Remote, QStringLiteral("RemoteMD"), 1380);
    c.RemoteDEL = paneButton(QStringLiteral("DEL"), c.Remote, QStringLiteral("RemoteDEL"), 1800);

    // Lists without labels of their own: a screen reader names them by pane and kind.
    c.LocalDirectories->setAccessibleName(QStringLiteral("Local System folders"));
    c.LocalFiles->setAccessibleName(QStringLiteral("Local System files"));
    c.RemoteDirectories->setAccessibleName(QStringLiteral("Remote System folders"));
    c.RemoteFiles->setAccessibleName(QStringLiteral("Remote System files"));
}

void TransferForm::connectPanes()
{
    auto& c = *c_;
    connect(c.LocalCD, &QPushButton::clicked, this, &TransferForm::LocalCD_Click);
    connect(c.LocalMD, &QPushButton::clicked, this, &TransferForm::LocalMD_Click);
    connect(c.LocalRD, &QPushButton::clicked, this, &TransferForm::LocalRD_Click);
    connect(c.LocalDEL, &QPushButton::clicked, this, &TransferForm::LocalDEL_Click);
    connect(c.RemoteCD, &QPushButton::clicked, this, &TransferForm::RemoteCD_Click);
    connect(c.RemoteMD, &QPushButton::clicked, this, &TransferForm::RemoteMD_Click);
    connect(c.RemoteRD, &QPushButton::clicked, this, &TransferForm::RemoteRD_Click);
    connect(c.RemoteDEL, &QPushButton::clicked, this, &TransferForm::RemoteDEL_Click);
    // The lists lie beyond the window, where no pointer reaches them: an activation, which Enter
    // gives from the keyboard as a double-click gives it with the mouse, is the double-click. It
    // acts on the entry it was given on, which the focus may show without selecting it.
    const auto onActivation = [this](QListWidget* list, void (TransferForm::*handler)()) {
        connect(list, &QListWidget::itemActivated, this,
                [this, list, handler](QListWidgetItem* item) {
                    list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
                    (this->*handler)();
                });
    };
    onActivation(c.LocalDirectories, &TransferForm::LocalDirectories_DblClick);
    onActivation(c.LocalFiles, &TransferForm::LocalFiles_DblClick);
    onActivation(c.RemoteDirectories, &TransferForm::RemoteDirectories_DblClick);
    onActivation(c.RemoteFiles, &TransferForm::RemoteFiles_DblClick);
}

void TransferForm::RefreshAll()
{
    RefreshLocal();
}

void TransferForm::RefreshLocal()
{
    auto& c = controls();
    BusyPointer busy(context_.dialogs());
    const quint64 thisRefresh = ++localRefresh_;
    const quint64 thisLoad = loadGeneration_;
    const QDir dir = QDir::current();
    const QString pwd = dir.absolutePath();
    tolvine::setStatusText(c.LocalPWD, QDir::toNativeSeparators(pwd));
    c.LocalDirectories->clear();
    c.LocalFiles->clear();

    // A big folder must not freeze the window: events run at least every 100 ms while it is
    // read, and a refresh or an unload from one of them makes this one give up.
    EventBreaks breaks;
    const auto stillWanted = [&] {
        breaks.maybeProcess();
        return sameLoad(thisLoad) && thisRefresh == localRefresh_;
    };
    const bool root = dir.isRoot();
    // One read of the folder with the type each entry carries, so only links (and file systems
    // that give no type) cost a look at the file; hidden and system entries (dot files, sockets,
    // devices, broken links) are left out.
    NameList directories;
    NameList files;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(QFile::encodeName(pwd).constData()),
                                               &::closedir);
    if (!folder)
        return;
    const int folderFd = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get())) {
        const char* raw = entry->d_name;
        const bool dotOrDotDot = std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0;
        if (dotOrDotDot && root)
            continue; // a root has no parent to show
        if (raw[0] == '.' && !dotOrDotDot)
            continue;
        bool directory = entry->d_type == DT_DIR;
        bool file = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st
            {
            };
            if (::fstatat(folderFd, raw, &st, 0) == 0) {
                directory = S_ISDIR(st.st_mode);
                file = S_ISREG(st.st_mode);
            }
        }
        if (directory || file)
            (directory ? directories : files).add(QFile::decodeName(raw));
        if (!stillWanted())
            return;
    }
    folder.reset();
    for (NameList* list : {&directories, &files}) {
        if (!list->sort(stillWanted))
            return;
    }
    if (fillList(c.LocalDirectories, directories.names(), stillWanted))
        fillList(c.LocalFiles, files.names(), stillWanted);
}

void TransferForm::RefreshRemote()
{
    auto& c = controls();
    BusyPointer busy(context_.dialogs());
    tolvine::setStatusText(c.RemotePWD, ftp().workingDirectory());
    c.RemoteDirectories->clear();
    c.RemoteFiles->clear();
    remoteBreaks_.restart();
    pendingRemoteDirectories_.clear();
    pendingRemoteFiles_.clear();
    slicingRemoteRows_ = true;
    ftp().ListDirectory(QStringLiteral("*.*"));
    slicingRemoteRows_ = false;
    addPendingRemoteRows();
}

void TransferForm::addPendingRemoteRows()
{
    if (c_) {
        c_->RemoteDirectories->addItems(pendingRemoteDirectories_);
        c_->RemoteFiles->addItems(pendingRemoteFiles_);
    }
    pendingRemoteDirectories_.clear();
    pendingRemoteFiles_.clear();
}

void TransferForm::FTP_NextDirectoryEntry(const QString& FileName, qint32 Attributes, double Length)
{
    Q_UNUSED(Length);
    if (!c_)
        return;
    // Added in slices: one by one, 100,000 rows cost the list more than the listing itself.
    if ((Attributes & FtpControl::kDirectoryAttribute) != 0 || Attributes == 0)
        pendingRemoteDirectories_.append(FileName);
    else
        pendingRemoteFiles_.append(FileName);
    // A listing of many thousand entries arrives in one call; the window keeps answering, with
    // the rows so far in the lists.
    if (!slicingRemoteRows_ || remoteBreaks_.due() ||
        pendingRemoteDirectories_.size() + pendingRemoteFiles_.size() >= 10000) {
        addPendingRemoteRows();
        remoteBreaks_.maybeProcess();
    }
}

void TransferForm::LocalCD_Click()
{
    const QString dir = context_.dialogs().input(QStringLiteral("Directory to change to?"));
    if (dir.isEmpty())
        return;
    // The pane is not refreshed: it shows the former directory until its next refresh.
    if (!QDir::setCurrent(dir))
        exclamation(QStringLiteral("Couldn't change to that directory!"));
}

// The pane commands' one shape: the entry selected in the list (a beep without one) or the name
// typed into the prompt (nothing without one); then the call, an exclamation box where it fails,
// and the pane read afresh where it succeeds.
void TransferForm::onSelection(QListWidget* list, const std::function<bool(const QString&)>& call,
                               const QString& failure, void (TransferForm::*refresh)())
{
    const std::optional<QString> name = selectionOf(list);
    if (!name) {
        context_.dialogs().beep();
        return;
    }
    if (!call(*name)) {
        exclamation(failure);
        return;
    }
    (this->*refresh)();
}

void TransferForm::onTyped(const QString& prompt, const std::function<bool(const QString&)>& call,
                           const QString& failure, void (TransferForm::*refresh)())
{
    const QString name = context_.dialogs().input(prompt);
    if (name.isEmpty())
        return;
    if (!call(name)) {
        exclamation(failure);
        return;
    }
    (this->*refresh)();
}

void TransferForm::LocalMD_Click()
{
    onTyped(
        QStringLiteral("Enter new directory name"),
        [](const QString& name) { return QDir::current().mkdir(name); },
        QStringLiteral("Unable to make local directory"), &TransferForm::RefreshLocal);
}

void TransferForm::LocalRD_Click()
{
    onSelection(
        controls().LocalDirectories,
        [](const QString& name) {
            const bool removable = name != QLatin1String(".") && name != QLatin1String("..");
            return removable && QDir::current().rmdir(name);
        },
        QStringLiteral("Unable to remove local directory"), &TransferForm::RefreshLocal);
}

void TransferForm::LocalDEL_Click()
{
    // After a CD the list may be stale; the name is taken in the current directory.
    onSelection(
        controls().LocalFiles,
        [](const QString& name) { return QFile::remove(QDir::current().absoluteFilePath(name)); },
        QStringLiteral("Unable to delete local file"), &TransferForm::RefreshLocal);
}

void TransferForm::RemoteCD_Click()
{
    onTyped(
        QStringLiteral("Enter directory to change to"),
        [this](const QString& dir) {
            return !hasControlCharacter(dir) && ftp().setWorkingDirectory(dir).ok();
        },
        QStringLiteral("Unable to change directory"), &TransferForm::RefreshRemote);
}

void TransferForm::RemoteMD_Click()
{
    onTyped(
        QStringLiteral("Enter new directory name"),
        [this](const QString& name) {
            return !hasControlCharacter(name) && ftp().MakeDirectory(name).ok();
        },
        QStringLiteral("Unable to make remote directory"), &TransferForm::RefreshRemote);
}

void TransferForm::RemoteRD_Click()
{
    onSelection(
        controls().RemoteDirectories,
        [this](const QString& name) {
            return !hasControlCharacter(name) && ftp().RemoveDirectory(name).ok();
        },
        QStringLiteral("Unable to remove remote directory"), &TransferForm::RefreshRemote);
}

void TransferForm::RemoteDEL_Click()
{
    onSelection(
        controls().RemoteFiles,
        [this](const QString& name) {
            return !hasControlCharacter(name) && ftp().DeleteFile(name).ok();
        },
        QStringLiteral("Unable to delete remote file"), &TransferForm::RefreshRemote);
}

void TransferForm::LocalDirectories_DblClick()
{
    onSelection(
        controls().LocalDirectories, [](const QString& name) { return QDir::setCurrent(name); },
        QStringLiteral("Couldn't change to that directory!"), &TransferForm::RefreshLocal);
}

void TransferForm::LocalFiles_DblClick()
{
    // Whatever file was double-clicked, "-->" sends the link page.
    controls().ToRemote->click();
}

void TransferForm::RemoteDirectories_DblClick()
{
    const QString name = selectionOf(controls().RemoteDirectories).value_or(QString());
    if (hasControlCharacter(name) || !ftp().setWorkingDirectory(name).ok()) {
        context_.dialogs().message(QStringLiteral("I couldn't change to that directory, be sure "
                                                  "to check and be sure it's the correct path"),
                                   QStringLiteral("Tolvine Error!"), MessageIcon::Exclamation);
        return;
    }
    RefreshRemote();
}

void TransferForm::RemoteFiles_DblClick()
{
    controls().ToLocal->click();
}

} // namespace tolvine
