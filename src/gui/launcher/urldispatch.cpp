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
#include <QUrl>
#include <optional>
#include <utility>

namespace tolvine {

// While the request control checks an address, the hidden view already loads it: the check
// and the page's own fetch run together. The view's load reports are kept from the window
// until the check has passed, so the indicators follow the check alone, as without the early
// load, and a failed check leaves the window as the check left it. A download the address
// offers is not asked about before the check has passed: it is refused meanwhile and asked for
// again once the check has passed.
class HeldLoad
{
public:
    HeldLoad(BrowseForm& browse, WebView& view, QString address)
        : browse_(&browse), view_(&view), address_(std::move(address))
    {
        QObject::disconnect(&view, &WebView::ProgressChange, &browse,
                            &BrowseForm::WebBrowser1_ProgressChange);
        kept_ = QObject::connect(&view, &WebView::ProgressChange, &view,
                                 [this](qint32 Progress, qint32 ProgressMax) {
                                     last_ = {Progress, ProgressMax};
                                     // A stopped load has said its last: what follows is news.
                                     if (stopped_ && Progress == -1)
                                         giveBack();
                                 });
        prompt_ = view.downloadPrompt();
        view.setDownloadPrompt([this](const WebDownload&) {
            downloadRefused_ = true;
            return QString();
        });
    }
    ~HeldLoad() { giveBack(); }
    HeldLoad(const HeldLoad&) = delete;
    HeldLoad& operator=(const HeldLoad&) = delete;

    // The same view still loads the address the dispatch is about to show.
    bool loads(WebView* view, const QString& address) const
    {
        return view_ && view_ == view && address_ == address;
    }
    // The check passed: the window hears where the load has got to, then the rest as it comes.
    void pass()
    {
        const auto last = last_;
        const bool askAgain = downloadRefused_;
        giveBack();
        if (last && browse_)
            browse_->WebBrowser1_ProgressChange(last->first, last->second);
        if (askAgain && view_)
            view_->navigate(address_);
    }
    // The check failed: the load stops, and what it still reports up to its end is dropped.
    // True while that end is still to come.
    bool stop()
    {
        if (view_)
            view_->stop();
        stopped_ = true;
        if (!view_ || (last_ && last_->first == -1))
            giveBack();
        return static_cast<bool>(kept_);
    }

private:
    void giveBack()
    {
        if (view_ && !promptGivenBack_) {
            view_->setDownloadPrompt(prompt_);
            promptGivenBack_ = true;
        }
        if (!kept_)
            return;
        QObject::disconnect(kept_);
        kept_ = {};
        if (view_ && browse_)
            QObject::connect(view_.data(), &WebView::ProgressChange, browse_.data(),
                             &BrowseForm::WebBrowser1_ProgressChange);
    }

    QPointer<BrowseForm> browse_;
    QPointer<WebView> view_;
    QString address_;
    QMetaObject::Connection kept_;
    std::optional<std::pair<qint32, qint32>> last_;
    bool stopped_ = false;
    std::function<QString(const WebDownload&)> prompt_;
    bool downloadRefused_ = false;
    bool promptGivenBack_ = false;
};

// Made and destroyed here, where the held load is known.
CyberspaceForm::CyberspaceForm(ProgramContext& context)
    : FormWith(context.platform(), QStringLiteral("Cyberspace")), context_(context)
{
}

CyberspaceForm::~CyberspaceForm() = default;

namespace {

// Addresses the engine fetches just as the request control does, so it may start at once.
bool fetchedAlike(const QString& address)
{
    const QString scheme = QUrl(address).scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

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
    // The reports of a load stopped by an earlier dispatch matter no more.
    stoppedLoad_.reset();
    BrowseForm& browse = context_.browse();
    // A bare host is a web address here as in every browser; the control's own form, read back
    // into the address box, shows it with its scheme.
    const QString address = addressWithScheme(URLSTRING.trimmed());
    int error = kInetNoError;
    std::unique_ptr<HeldLoad> early;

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
        // The page the user has never seen may start loading with the check; a view that
        // shows a page keeps it until the check has passed.
        if (!c.Inet1->stillExecuting() && !c.WebBrowser1->isVisible() &&
            fetchedAlike(c.Text2->text())) {
            early = std::make_unique<HeldLoad>(browse, *c.WebBrowser1, c.Text2->text());
            c.WebBrowser1->navigate(c.Text2->text());
        }

        // The wait runs the event loop: the user may start another dispatch, or close the
        // browser window, which ends this request with the control.
        QPointer<InetControl> inet = c.Inet1;
        result = inet->OpenURL(address);
        if (!inet)
            return Outcome::WindowClosed;
        if (!result.ok()) {
            error = result.error;
            if (early && early->stop())
                stoppedLoad_ = std::move(early);
            return Outcome::Failed;
        }

        BrowseForm::Controls& now = browse.controls();
        // Another dispatch during the wait may have put another address in the box.
        if (early && early->loads(now.WebBrowser1, now.Text2->text())) {
            early->pass();
        } else {
            early.reset();
            now.WebBrowser1->navigate(now.Text2->text());
        }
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
