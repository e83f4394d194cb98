#include "base/net/inetcontrol.h"
#include "base/sites/sitetable.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/browser/webview.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace tolvine {

namespace {

// How the steps before the spider reset ended.
enum class Outcome
{
    Shown,
    Failed,
    WindowClosed
};

} // namespace

void CyberspaceForm::ProcessURL(const QString& URLSTRING)
{
    Q_EMIT dispatching(URLSTRING);
    BrowseForm& browse = context_.browse();
    // A bare host is a web address here as in every browser; the control's own form, read back
    // into the address box, shows it with its scheme.
    const QString address = addressWithScheme(URLSTRING.trimmed());
    int error = kInetNoError;

    const Outcome outcome = [&] {
        BrowseForm::Controls& c = browse.controls();
        setStatusText(c.lblstatus1, QString());
        c.picdrink->show();
        InetResult result = c.Inet1->setURL(address);
        if (!result.ok()) {
            error = result.error;
            return Outcome::Failed;
        }
        c.Text2->setText(c.Inet1->URL());

        // The wait runs the event loop: the user may start another dispatch, or close the
        // browser window, which ends this request with the control.
        QPointer<InetControl> inet = c.Inet1;
        result = inet->OpenURL(address);
        if (!inet)
            return Outcome::WindowClosed;
        if (!result.ok()) {
            error = result.error;
            return Outcome::Failed;
        }

        BrowseForm::Controls& now = browse.controls();
        now.WebBrowser1->navigate(now.Text2->text());
        now.WebBrowser1->setVisible(true);
        return Outcome::Shown;
    }();

    // Closing the browser cancelled the request; nothing is left to reset or report.
    if (outcome == Outcome::WindowClosed)
        return;

    browse.spiderReset();
    browse.controls().picdrink->hide();
    if (outcome == Outcome::Shown)
        return;

    switch (error) {
    case kInetMalformedUrl:
        context_.dialogs().message(
            QStringLiteral("You select a blank entry by accident. Try again."),
            QStringLiteral("Ouch!"), MessageIcon::Information);
        show();
        break;
    case kInetTimeout:
        // An unattended Phantom User must not be held up by a box.
        if (!browse.controls().chkphantom->isChecked())
            context_.dialogs().message(
                QStringLiteral("Boy, is that server bogged down. It took way too long so I "
                               "cancelled for you, try again or select another site"),
                QStringLiteral("Bottleneck detected!"), MessageIcon::Information);
        if (browse.isLoaded()) {
            browse.controls().spidertimer->stop();
            browse.controls().picdrink->hide();
        }
        show();
        break;
    case kInetStillExecuting:
        context_.dialogs().message(
            QStringLiteral("Still busy with last request, please wait or click the stop button, "
                           "then continue, I will cancel it for you in a moment."),
            QStringLiteral("Sorry."), MessageIcon::Information);
        break;
    default:
        // Any other failure of the request is not reported (the status line already has it).
        break;
    }
}

} // namespace tolvine
