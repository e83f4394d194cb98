/*
 * Browses sites from the user's list unattended, at a chosen delay. Ticking the check box only
 * reveals the delay box and the edit button; picking a delay shrinks the window and starts the
 * timer. Timer ticks are counted in phantomticks until a visit is due, and the visit then picks a
 * line of the list and hands it to the launcher's ProcessURL. Clearing the check box stops the
 * timer and restores the window.
 */
#include "gui/browser/phantomuser.h"

#include "base/sites/siteslist.h"
#include "base/system/events.h"
#include "base/system/paths.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/textfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace tolvine {

namespace {

constexpr int kNormalHeightTwips = 8385;
constexpr int kRunningHeightTwips = 2175;
// One tick is 10 seconds; phantomticks counts in this unit.
constexpr int kTickMs = 10000;

const QString kBrowseCaption = QStringLiteral("TolvineSurf");
const QString kRunningCaption = QStringLiteral("Auto-Browse");

// Restores the flag on every way out of a visit.
class Flag
{
public:
    // Holds a reference, so the flag must outlive this object. Copying is barred because the first
    // copy to go would clear the flag too early.
    explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
    ~Flag() { flag_ = false; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

private:
    bool& flag_;
};

} // namespace

const QString PhantomUser::kSkippedNoList = QStringLiteral("Visit skipped: no sites.txt");
const QString PhantomUser::kSkippedEmptyList = QStringLiteral("Visit skipped: list empty");
const QString PhantomUser::kSkippedListChanged = QStringLiteral("Visit skipped: list changed");

PhantomUser::PhantomUser(ProgramContext& context, BrowseForm& browse)
    : context_(context), browse_(browse)
{
}

void PhantomUser::chkphantom_Click()
{
    BrowseForm::Controls& c = browse_.controls();
    // The spider stops where it stands.
    c.spidertimer->stop();
    // Anything but unchecked counts as on, and nothing runs yet: the timer waits for
    // cmbodelay_Click.
    if (c.chkphantom->checkState() != Qt::Unchecked) {
        c.cmbodelay->show();
        c.cmdeditsites->show();
        return;
    }
    browse_.setOuterHeightTwips(kNormalHeightTwips);
    browse_.window()->setWindowTitle(kBrowseCaption);
    c.cmbodelay->hide();
    c.cmdeditsites->hide();
    c.phantomtimer->stop();
}

void PhantomUser::cmbodelay_Click()
{
    const QString sites = paths::sitesPath();
    if (!QFile::exists(sites)) {
        context_.dialogs().message(
            QStringLiteral("The file SITES.TXT must exist in the applications directory. I could "
                           "not find the file. You can create the file with NOTEPAD, it must web "
                           "site addresses in the form of ") +
                context_.settings().sitesExampleAddress +
                QStringLiteral(", one per line and as many as you wish"),
            QStringLiteral("Missing Sites file!"), MessageIcon::Critical);
        return;
    }
    {
        // Opened only to see whether the list can be read; the file closes again at the end of
        // this block.
        QFile probe(sites);
        if (!probe.open(QIODevice::ReadOnly))
            return; // only a missing list is reported
    }
    // Copied before the message boxes open, since the window and its combo box may be gone by the
    // time they close.
    const QString choice = browse_.controls().cmbodelay->currentText();

    context_.dialogs().message(
        QStringLiteral("You have activated the Phantom User. The Phantom user browses web sites by "
                       "itself to keep you connected to the net without a timeout. Use the phantom "
                       "while running a server daemon for incoming connections. To disable the "
                       "phantom, click on the checkbox again."),
        QStringLiteral("You have called upon the phantom"), MessageIcon::Information);

    // Neither an empty choice nor one that delayForChoice gives no value for ends the call.
    // phantomdelay keeps its earlier value and the timer still starts below.
    if (choice.isEmpty()) {
        context_.dialogs().message(QStringLiteral("You didn't pick a delay"),
                                   QStringLiteral("Ooops!"), MessageIcon::Critical);
    } else if (const auto ticks = delayForChoice(choice)) {
        context_.state().phantomdelay = *ticks;
    }
    // The window may have been closed while a box was up; don't bring it back hidden.
    if (!browse_.isLoaded())
        return;

    BrowseForm::Controls& c = browse_.controls();
    c.cmdeditsites->hide();
    browse_.setOuterHeightTwips(kRunningHeightTwips);
    browse_.window()->setWindowTitle(kRunningCaption);
    c.phantomtimer->setInterval(kTickMs);
    c.phantomtimer->start();
    c.Text2->setText(QStringLiteral("Browsing sites ") + choice);
}

void PhantomUser::cmdeditsites_Click()
{
    // Made absolute so that the message below can tell the user exactly where the list is.
    const QString sites = QFileInfo(paths::sitesPath()).absoluteFilePath();
    if (!context_.programs().openInEditor(sites, EditorUse::Edit)) {
        context_.dialogs().message(QStringLiteral("I could not start a text editor. Edit the list "
                                                  "of sites in ") +
                                       sites + QStringLiteral(" with any text editor."),
                                   kBrowseCaption, MessageIcon::Exclamation);
    }
}

void PhantomUser::phantomtimer_Timer()
{
    // A tick that comes while our own visit still waits for its site only counts: a second
    // visit would find the request control busy and put up a box nobody is there to answer.
    if (visiting_ || !visitDue(phantomticks, context_.state().phantomdelay)) {
        processPendingEvents();
        ++phantomticks;
        return;
    }
    visit();
}

void PhantomUser::visit()
{
    // Set before the queued events run, so a timer tick among them is only counted and does not
    // start a second visit.
    Flag busy(visiting_);
    processPendingEvents();
    // Closed while the queued events ran: the Phantom User went with the window.
    if (!browse_.isLoaded())
        return;
    // Reset before the list is read, so a skipped visit also waits out the delay instead of being
    // retried on the next tick. Ticks that arrive while ProcessURL is still at work already count
    // towards the next visit.
    phantomticks = 0;

    const QString sites = paths::sitesPath();
    // No value means the list could not be counted, which is reported differently from a list with
    // no lines.
    const std::optional<qint64> lines = countSiteLines(sites);
    if (!lines)
        return skipVisit(kSkippedNoList);
    if (*lines < 1)
        return skipVisit(kSkippedEmptyList);

    const qint64 k = lineToVisit(random(), *lines);
    // The list is read a second time here and may have been edited or deleted since it was
    // counted. A missing line is therefore reported by whether the file still exists.
    const std::optional<QString> line = readSiteLine(sites, k);
    if (!line)
        return skipVisit(QFile::exists(sites) ? kSkippedListChanged : kSkippedNoList);

    // busy stays in force until this call returns, which keeps visits from overlapping. Trimming
    // removes blanks and line-end characters around the address.
    context_.cyberspace().ProcessURL(line->trimmed());
}

// Uses the status line and not a message box, because a box would wait for an answer while nobody
// is at the machine.
void PhantomUser::skipVisit(const QString& why)
{
    setStatusText(browse_.controls().lblstatus1, why);
}

} // namespace tolvine
