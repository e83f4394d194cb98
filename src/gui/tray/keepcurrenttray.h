#pragma once

#include "gui/tray/keptdestination.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tolvine {

class ProgramContext;

// "Keep Page Current": once a page has been sent with the menu item ticked, the program keeps
// the destination and republishes by the engine `watch` runs on (KeepCurrent and the
// watcher's check), living in the system tray while its windows are closed. The password
// goes to the keyring, or stays in memory only where no keyring answers.
class KeepCurrentTray : public QObject
{
    Q_OBJECT

public:
    explicit KeepCurrentTray(ProgramContext& context);
    ~KeepCurrentTray() override;

    // The menu item's state; ticking writes the session's autostart entry, unticking stops
    // keeping and removes what was kept.
    bool ticked() const { return ticked_; }
    void setTicked(bool on);

    // From the login dialog: what the page is about to be sent to.
    void loginGiven(const QString& host, const QString& user, const QString& password,
                    const QString& remoteDir);
    // From the transfer window: the page went up.
    void pageSent();
    // --keep-current: from the kept destination, the password from the keyring or asked for.
    // False when nothing was kept.
    bool startFromKept();

    bool keeping() const { return engine_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QString toolTip() const;
    // The tray's notifications so far, "title: text".
    QStringList notifications() const { return notifications_; }

    // The engine's check, and the tray menu's items.
    void check();
    void publishNow();
    void openBrowser();
    void stopKeeping();
    void exitProgram();

Q_SIGNALS:
    void keepingChanged(bool keeping);
    void published();

private:
    struct Engine;
    void start(const KeptDestination& destination, const QString& password);
    void makeTray();
    void noTray();
    void finishCheck(int exitCode, bool loginRefused);
    void notify(const QString& title, const QString& text, bool failure);
    void refreshToolTip();
    void forgetKept();
    // Runs what was asked for during a check; true when there was something.
    bool runAfterCheck();

    ProgramContext& context_;
    bool ticked_ = false;
    std::optional<KeptDestination> pending_;
    QString pendingPassword_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
    QStringList notifications_;
    bool toldNoTray_ = false;
    bool toldNoKeyring_ = false;
    // A check is running (its upload lets events through): one due meanwhile comes after it.
    bool checking_ = false;
    bool checkAgain_ = false;
    // Stop or Exit asked for during a check: done once the check is over.
    std::function<void()> afterCheck_;
};

} // namespace tolvine
