/*
 * Shows how a page request is getting on, through the status line, the progress bar and the
 * hopping spider. A state change of the request control starts the spider timer, whose ticks show
 * one picture after another. Progress reports then move the bar, until a report of -1 resets the
 * display and copies the view's address to the address box and the launcher.
 */
#include "gui/browser/browserstatus.h"

#include "base/net/inetcontrol.h"
#include "base/system/events.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/browser/webview.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

namespace tolvine {

namespace {
constexpr int kSpiderBusyIntervalMs = 300;
} // namespace

// With a bar of 0 to 100 showing 50, a maximum of 40 is refused and 50 is accepted.
bool setBarMaximum(QProgressBar& bar, int maximum)
{
    if (maximum <= bar.minimum() || maximum < bar.value())
        return false;
    bar.setMaximum(maximum);
    return true;
}

bool setBarValue(QProgressBar& bar, int value)
{
    if (value < bar.minimum() || value > bar.maximum())
        return false;
    bar.setValue(value);
    return true;
}

void BrowseForm::Inet1_StateChanged(qint16 State)
{
    Controls& c = controls();
    // Every state restarts the timer, including those without a text of their own below.
    c.spidertimer->setInterval(kSpiderBusyIntervalMs);
    c.spidertimer->start();
    switch (State) {
    case 1:
        setStatusText(c.lblstatus1, QStringLiteral("Crawling..."));
        break;
    case 2:
        setStatusText(c.lblstatus1, QStringLiteral("Found the Web..."));
        break;
    case 11: {
        const QString text = c.Inet1->errorText();
        // An empty error text leads to a message box and leaves the status line as it was.
        if (text.isEmpty()) {
            // The control failed without saying why: the general failure.
            context_.dialogs().message(QStringLiteral("The page could not be reached."),
                                       QStringLiteral("TolvineSurf"), MessageIcon::Critical);
            return;
        }
        setStatusText(c.lblstatus1, text);
        break;
    }
    default:
        break;
    }
}

void BrowseForm::WebBrowser1_ProgressChange(qint32 Progress, qint32 ProgressMax)
{
    Controls& c = controls();
    // Tested before ProgressMax, so the end of a load is handled even when the maximum comes as 0.
    if (Progress == -1) {
        setStatusText(c.lblstatus1, QStringLiteral("All Done!"));
        spiderReset();
        c.picdrink->hide();
        setBarValue(*c.ProgressBar1, 0);
        const QString address = c.WebBrowser1->currentAddress().trimmed();
        c.Text2->setText(address);
        // Loads the launcher, without showing it, when it is not loaded.
        context_.cyberspace().controls().cmboinetsearch->setEditText(address);
        return;
    }
    if (ProgressMax == 0)
        return;
    // The maximum goes first because the value is checked against it: on a bar of 0 to 100, 3000
    // of 10000 would be refused the other way round. If the maximum is refused, the value is
    // judged by the old range.
    setBarMaximum(*c.ProgressBar1, ProgressMax);
    setBarValue(*c.ProgressBar1, Progress);
    setStatusText(c.lblstatus1, QStringLiteral("I'm working..."));
}

void BrowseForm::spidertimer_Timer()
{
    if (!isLoaded())
        return;
    // The fifth tick of a round changes no picture, so the last one stays for two intervals before
    // picture 0 returns.
    if (spiderframe >= 4) {
        spiderframe = 0;
        processPendingEvents();
        return;
    }
    processPendingEvents();
    // The events may have closed the window; a tick never loads it again.
    if (!isLoaded())
        return;
    Controls& c = *c_;
    for (PictureBox* spider : c.Picture1)
        spider->hide();
    c.Picture1[spiderframe]->show();
    ++spiderframe;
}

} // namespace tolvine
