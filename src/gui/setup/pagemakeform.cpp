/*
 * Walks the user through the settings of a link page, writes the page with its address and time,
 * then opens the FTP login. createControls builds the widgets and menus, Form_Load arranges the
 * first view, and cmdnext_Click moves on by the setupstep kept in the shared state. No step stores
 * its answers: cmdsendok_Click reads the address first and then takes the settings from the
 * controls, hidden ones included. Asking the router runs the event loop, so readingAddress_ keeps
 * a second request from starting meanwhile.
 */
#include "gui/setup/pagemakeform.h"

#include "base/config/version.h"
#include "base/page/pagestamp.h"
#include "base/publish/addresssource.h"
#include "base/system/clock.h"
#include "base/system/paths.h"
#include "gui/about/aboutboxform.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/dialogs.h"
#include "gui/platform/textfit.h"
#include "gui/platform/twips.h"
#include "gui/platform/widgets.h"
#include "gui/transfer/ftploginform.h"
#include "gui/tray/keepcurrenttray.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QWidget>

namespace tolvine {

namespace {
// The version follows the V directly, so a version of 1.2 would end the caption in "V1.2".
// cmdnext_Click replaces this title at its first step and does not bring it back.
const QString kCaption = QStringLiteral("TolvinePoster IP Linker V") + QLatin1String(kVersion);

// Frame and outer window heights of the wizard's short and tall views.
constexpr int kShortFrameHeight = 2895;
// The window is taller than its frame by 4065 - 2895 = 1170 twips here and by 6150 - 5055 = 1095
// in the tall view. A change to one height of a pair needs the other changed with it.
constexpr int kShortWindowHeight = 4065;
constexpr int kTallFrameHeight = 5055;
constexpr int kTallWindowHeight = 6150;

// Only the height is converted from twips; the width stays at its present pixels, so repeated
// calls cannot make it drift by rounding.
void setHeightTwips(QWidget* widget, int height)
{
    widget->resize(widget->width(), toPx(height));
}

// Step 4 comes round again each time the wizard is repeated; the comparison spares the editor a
// second setFont with the same font.
void setEditorFont(QPlainTextEdit* editor)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.5);
    if (editor->font() != font)
        editor->setFont(font);
}
} // namespace

// The context is held by reference and must outlive the form. The widgets are not made here but in
// createControls.
PageMakeForm::PageMakeForm(ProgramContext& context)
    : FormWith(context.platform(), QStringLiteral("pagemake")), context_(context)
{
}

PageMakeForm::~PageMakeForm() = default;

// The order matters: captions are fitted before the two lower buttons are matched, and the
// controls exist before they are wired. Qt parents own the widgets; the Controls struct only
// points to them.
void PageMakeForm::createControls()
{
    QWidget* w = window();
    w->setWindowTitle(kCaption);
    // The program's own icon, when it has one, is this same picture: no second reading.
    if (QGuiApplication::windowIcon().isNull())
        w->setWindowIcon(resourceIcon(kProgramIcon));

    // A fresh struct starts with null pointers, so a control must be assigned below before any
    // helper called from here uses it.
    c_ = std::make_unique<Controls>();
    auto& c = *c_;
    QWidget* client = this->client();

    c.frpagemake = place(new QGroupBox(QStringLiteral("Page Setup:"), client),
                         QStringLiteral("frpagemake"), 120, 240, 5295, kShortFrameHeight);
    QGroupBox* fr = c.frpagemake;

    c.Image1 = place(new PictureBox(fr), QStringLiteral("Image1"), 600, 240, 4080, 930);
    c.Image1->setPicture(QStringLiteral(":/tolvine/banner.png"));
    c.Image1->setCursor(Qt::PointingHandCursor);
    // Made after the banner on purpose: a later sibling is stacked above an earlier one, so the
    // address is drawn over the picture.
    c.lblnetstatus = place(new QLabel(fr), QStringLiteral("lblnetstatus"), 3480, 240, 1695, 255);
    c.lblnetstatus->setAlignment(Qt::AlignCenter);
    // The address sits on the banner; clicks there still belong to the banner.
    c.lblnetstatus->setAttribute(Qt::WA_TransparentForMouseEvents);
    c.lblhelp = place(new QLabel(fr), QStringLiteral("lblhelp"), 360, 1200, 4575, 255);
    c.lblhelp->setAlignment(Qt::AlignCenter);
    QFont bold = c.lblhelp->font();
    bold.setBold(true);
    c.lblhelp->setFont(bold);

    // This frame, the link frame and the title controls share the strip from 1560 to 1560 + 735 =
    // 2295 twips, just above the Next button at 2400. They take turns there, so a step that shows
    // one has to hide the one before.
    c.fravailable =
        place(new QGroupBox(
                  QStringLiteral("Select a Header graphic (gifs must exist on your web site)"), fr),
              QStringLiteral("fravailable"), 240, 1560, 4815, 735);
    // Radio buttons with the same parent exclude each other, so pageSettings needs to ask only
    // this one.
    c.ophome = place(new QRadioButton(QStringLiteral("Available (home.gif)"), c.fravailable),
                     QStringLiteral("ophome"), 360, 300, 1815, 255);
    c.ophome->setChecked(true);
    c.opnohome =
        place(new QRadioButton(QStringLiteral("Not Available (nohome.gif)"), c.fravailable),
              QStringLiteral("opnohome"), 2280, 300, 2175, 255);

    c.frlinktype =
        place(new QGroupBox(QStringLiteral("Select link(s) to include in the page:"), fr),
              QStringLiteral("frlinktype"), 240, 1560, 4815, 735);
    // Check boxes, unlike the radio buttons above, allow any combination of links, including none.
    c.optelnetlink = place(new QCheckBox(QStringLiteral("Telnet / BBS"), c.frlinktype),
                           QStringLiteral("optelnetlink"), 360, 300, 1455, 255);
    c.opweblink = place(new QCheckBox(QStringLiteral("Web Server"), c.frlinktype),
                        QStringLiteral("opweblink"), 2040, 300, 1455, 255);
    c.opftplink = place(new QCheckBox(QStringLiteral("FTP "), c.frlinktype),
                        QStringLiteral("opftplink"), 3840, 300, 735, 255);

    c.lblpagetitle = place(new QLabel(QStringLiteral("Specify a Title for tolvine.htm:"), fr),
                           QStringLiteral("lblpagetitle"), 1440, 1680, 2535, 255);
    // The starting title is the default of PageSettings, so the form and the page writer share one
    // source for it. The same holds for the HTML text below.
    c.txtpagetitle = place(new QLineEdit(PageSettings().title, fr), QStringLiteral("txtpagetitle"),
                           240, 1920, 4815, 285);
    c.cmdnext = place(new QPushButton(QStringLiteral("&Move on to the Next Step >>"), fr),
                      QStringLiteral("cmdnext"), 240, 2400, 4815, 320);

    // Below the frame's short edge: they come into view when the last step enlarges it.
    c.inlinehtml = place(new QCheckBox(QStringLiteral("Insert HTML code below"), fr),
                         QStringLiteral("inlinehtml"), 360, 3000, 2295, 255);
    c.bodytext = place(new QPlainTextEdit(PageSettings().extraHtmlText, fr),
                       QStringLiteral("bodytext"), 240, 3360, 4815, 975);
    // Its font is given when it first comes into view (setEditorFont): finding the family's
    // stand-in is a costly font look-up the window's first showing does not need.
    c.bodytext->setEnabled(false);
    c.Command1 = place(new QPushButton(QStringLiteral("&Exit TolvinePoster"), fr),
                       QStringLiteral("Command1"), 240, 4440, 1935, 300);
    c.cmdsendok = place(new QPushButton(QStringLiteral("&Generate and Send >>"), fr),
                        QStringLiteral("cmdsendok"), 3120, 4440, 1935, 300);

    // Frames first: fitting a frame's title leaves the fonts of the controls inside it alone.
    // The hidden header-graphic frame is fitted when the wizard first shows it (a new font
    // engine for its title the first showing does not need); its own controls fit alone.
    for (QGroupBox* frame : fr->findChildren<QGroupBox*>())
        if (frame != c.fravailable)
            fitCaption(frame);
    // findChildren returns what is inside the frame but not the frame itself, so it is fitted
    // separately.
    fitCaption(fr);
    for (QWidget* control : fr->findChildren<QWidget*>())
        if (!qobject_cast<QGroupBox*>(control) && control != c.lblhelp)
            fitCaption(control);

    // Pairs from an earlier build would point to that build's buttons, so the list starts anew
    // together with the controls.
    cutOffKeys_.clear();
    keepAccessKey(c.Command1);
    keepAccessKey(c.cmdsendok);

    // Has to follow the fitting, because it copies the font Command1 ended up with.
    keepButtonsInOneFont();
    placeBannerBelowTheFrameLine();
    // A screen reader names a text box by the label beside it.
    c.lblpagetitle->setBuddy(c.txtpagetitle);
    c.bodytext->setAccessibleName(QStringLiteral("Insert HTML code below"));
    c.Image1->setAccessibleName(QStringLiteral("Tolvine Page Tester"));

    createMenus();
    // After the menus, so the window grows by the menu bar's real height.
    setClientSizeTwips(5550, 3405);
    moveTwips(2910, 1650);

    // clicked comes from a click by the user or from click(), not from setChecked, so setting a
    // check box in code does not run its handler.
    connect(c.cmdnext, &QPushButton::clicked, this, &PageMakeForm::cmdnext_Click);
    connect(c.cmdsendok, &QPushButton::clicked, this, &PageMakeForm::cmdsendok_Click);
    connect(c.inlinehtml, &QCheckBox::clicked, this, &PageMakeForm::inlinehtml_Click);
    connect(c.Command1, &QPushButton::clicked, this, &PageMakeForm::Command1_Click);
    connect(c.Image1, &PictureBox::clicked, this, &PageMakeForm::Image1_Click);

    // No handler clears the help line: it keeps its last text until the mouse moves over another
    // of these controls.
    onMouseMove(c.ophome, [this] { ophome_MouseMove(); });
    onMouseMove(c.opnohome, [this] { opnohome_MouseMove(); });
    onMouseMove(c.opweblink, [this] { opweblink_MouseMove(); });
    onMouseMove(c.opftplink, [this] { opftplink_MouseMove(); });
    onMouseMove(c.optelnetlink, [this] { optelnetlink_MouseMove(); });
    onMouseMove(c.txtpagetitle, [this] { txtpagetitle_MouseMove(); });
    onMouseMove(c.inlinehtml, [this] { inlinehtml_MouseMove(); });
    onMouseMove(c.cmdsendok, [this] { cmdsendok_MouseMove(); });
    onMouseMove(c.Image1, [this] { Image1_MouseMove(); });
}

void PageMakeForm::createMenus()
{
    auto& c = *c_;
    QMenuBar* bar = menuBar();
    // Makes one menu entry and wires it to a member function of this form. An empty key sequence
    // gives an entry without a shortcut.
    auto item = [this](QMenu* menu, const QString& name, const QString& caption,
                       const QKeySequence& shortcut, void (PageMakeForm::*handler)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        action->setShortcut(shortcut);
        // triggered, not toggled: setChecked emits only toggled, so the handlers and the set-up
        // below can set ticks without calling a handler again.
        connect(action, &QAction::triggered, this, handler);
        return action;
    };

    c.file = bar->addMenu(QStringLiteral("&File"));
    c.file->setObjectName(QStringLiteral("file"));
    c.later = item(c.file, QStringLiteral("later"), QStringLiteral("Exit Quade's TolvinePoster"),
                   QKeySequence(Qt::CTRL | Qt::Key_X), &PageMakeForm::later_Click);

    c.options = bar->addMenu(QStringLiteral("&Options"));
    c.options->setObjectName(QStringLiteral("options"));
    c.pagetest = item(c.options, QStringLiteral("pagetest"), QStringLiteral("Tolvine Page Tester"),
                      QKeySequence(Qt::CTRL | Qt::Key_P), &PageMakeForm::pagetest_Click);
    c.displayIP = item(c.options, QStringLiteral("displayIP"), QStringLiteral("Display IP Address"),
                       QKeySequence(Qt::CTRL | Qt::Key_I), &PageMakeForm::displayIP_Click);

    // Where the page's address comes from; until the router is chosen, this computer's.
    c.addressSource = c.options->addMenu(QStringLiteral("Page Address From"));
    c.addressSource->setObjectName(QStringLiteral("addressSource"));
    c.addressComputer =
        item(c.addressSource, QStringLiteral("addressComputer"), QStringLiteral("This Computer"),
             QKeySequence(), &PageMakeForm::addressComputer_Click);
    c.addressRouter =
        item(c.addressSource, QStringLiteral("addressRouter"), QStringLiteral("The Router"),
             QKeySequence(), &PageMakeForm::addressRouter_Click);
    // An action group is exclusive by default: ticking one source unticks the other. The rest of
    // the form can therefore tell the source from addressRouter alone.
    auto* sources = new QActionGroup(c.addressSource);
    for (QAction* a : {c.addressComputer, c.addressRouter}) {
        a->setCheckable(true);
        sources->addAction(a);
    }
    // The callback is optional; when it is not set, the choice falls to this computer.
    const bool fromRouter =
        context_.platform().addressFromRouter && context_.platform().addressFromRouter();
    (fromRouter ? c.addressRouter : c.addressComputer)->setChecked(true);

    // The last item: the page follows the address from the tray once it has been sent.
    c.keepCurrent =
        item(c.options, QStringLiteral("keepCurrent"), QStringLiteral("Keep Page Current"),
             QKeySequence(), &PageMakeForm::keepCurrent_Click);
    c.keepCurrent->setCheckable(true);
    // The keeper owns this setting and the tick only mirrors it, here as in keepCurrent_Click.
    c.keepCurrent->setChecked(context_.keeper().ticked());

    c.help = bar->addMenu(QStringLiteral("&Help"));
    c.help->setObjectName(QStringLiteral("help"));
    c.aboutbrandel =
        item(c.help, QStringLiteral("aboutbrandel"), QStringLiteral("About Tolvine..."),
             QKeySequence(Qt::CTRL | Qt::Key_A), &PageMakeForm::aboutbrandel_Click);
    c.readme = item(c.help, QStringLiteral("readme"), QStringLiteral("TolvinePoster README"),
                    QKeySequence(Qt::CTRL | Qt::Key_H), &PageMakeForm::readme_Click);
}

// "Generate and Send >>" is the longer caption of the two buttons side by side: it keeps their
// font and grows to the left, into the gap between them, until its caption fits.
void PageMakeForm::keepButtonsInOneFont()
{
    // QRect::right() is left + width - 1, hence the + 1 in both sums. With design.right() at 336
    // and gapStart at 152, the button may be at most 336 - 152 + 1 = 185 wide, and its left edge
    // is then 336 - 185 + 1 = 152. The right edge never moves, and the width does not fall below
    // the design's unless the gap itself is too small.
    auto& c = *c_;
    QPushButton* send = c.cmdsendok;
    send->setFont(c.Command1->font());
    const QRect design = send->geometry();
    const int gapStart = c.Command1->geometry().right() + toPx(120);
    const int width =
        std::min(std::max(design.width(), send->sizeHint().width()), design.right() - gapStart + 1);
    send->setGeometry(design.right() - width + 1, design.top(), width, design.height());
}

// The banner stands in the frame, below the line its title draws (the frame's contents start
// there, in every style).
void PageMakeForm::placeBannerBelowTheFrameLine()
{
    // With the banner at y 16 and the contents starting at 20, both widgets move down by 4. A
    // second call then finds a difference of 0 and changes nothing.
    auto& c = *c_;
    const int lower = c.frpagemake->contentsRect().top() - c.Image1->y();
    if (lower <= 0)
        return;
    // The address stays where it stands on the banner.
    for (QWidget* onBanner :
         {static_cast<QWidget*>(c.Image1), static_cast<QWidget*>(c.lblnetstatus)})
        onBanner->move(onBanner->x(), onBanner->y() + lower);
}

// What the frame's edge cuts off is hidden, so neither Tab nor a screen reader finds a control the
// user cannot see; the access keys of the buttons down there still reach them, as they always did.
void PageMakeForm::showOnlyWhatTheFrameHolds()
{
    // A control counts as held only if its whole rectangle lies in the frame. At the short height
    // of 2895 the check box at 3000 is outside; at 5055 even the buttons, which end at 4440 + 300
    // = 4740, are inside. Call this after each change of the frame's height, since it measures the
    // frame as it is now.
    auto& c = *c_;
    const QRect frame = c.frpagemake->rect();
    for (QWidget* lower : {static_cast<QWidget*>(c.inlinehtml), static_cast<QWidget*>(c.bodytext),
                           static_cast<QWidget*>(c.Command1), static_cast<QWidget*>(c.cmdsendok)})
        lower->setVisible(frame.contains(lower->geometry()));
    // isHidden tells whether the button itself was hidden, while isVisible would also be false as
    // long as the window is not shown. The shortcut must be off when the button is in view: two
    // owners of one key make it ambiguous, and neither would act as usual.
    for (const auto& [button, key] : cutOffKeys_)
        key->setEnabled(button->isHidden());
}

// The key is taken from the caption's ampersand: "&Generate and Send >>" gives Alt+G. It is a
// child of the window, so it works while the button is hidden, and click() sends it through the
// same handler as the mouse.
void PageMakeForm::keepAccessKey(QPushButton* button)
{
    auto* key = new QShortcut(QKeySequence::mnemonic(button->text()), window());
    connect(key, &QShortcut::activated, button, [button] {
        if (button->isEnabled())
            button->click();
    });
    cutOffKeys_.push_back({button, key});
}

void PageMakeForm::Form_Load()
{
    // The link frame is left showing, so the link choices are the first view, before any press of
    // Next. The address shown is the one already in the shared state; nothing is read from the
    // network here.
    auto& c = *c_;
    c.fravailable->hide();
    c.lblpagetitle->hide();
    c.txtpagetitle->hide();
    showOnlyWhatTheFrameHolds();
    showAddress(context_.state().IPAddress);
    context_.state().setupstep = 0;
}

// Hiding a control does not change its value, so this gives the full settings at any step. The
// HTML tick and the HTML text are passed on separately, whatever the tick says.
PageSettings PageMakeForm::pageSettings()
{
    auto& c = controls();
    PageSettings s;
    s.title = c.txtpagetitle->text();
    s.available = c.ophome->isChecked();
    s.webLink = c.opweblink->isChecked();
    s.ftpLink = c.opftplink->isChecked();
    s.telnetLink = c.optelnetlink->isChecked();
    s.extraHtml = c.inlinehtml->isChecked();
    s.extraHtmlText = c.bodytext->toPlainText();
    return s;
}

void PageMakeForm::cmdnext_Click()
{
    auto& c = controls();
    // A reference, so both the increment and the return to 0 in step 4 are written to the shared
    // state.
    qint16& step = context_.state().setupstep;
    ++step;
    switch (step) {
    case 1:
        window()->setWindowTitle(QStringLiteral("Pick header graphic to use"));
        // On the first round the frame already has this height. After step 4 the wizard starts
        // over here, and the window and frame must shrink back from the tall view.
        setHeightTwips(c.frpagemake, kShortFrameHeight);
        setOuterHeightTwips(kShortWindowHeight);
        fitCaption(c.fravailable);
        c.fravailable->show();
        c.frlinktype->hide();
        showOnlyWhatTheFrameHolds();
        break;
    case 2:
        window()->setWindowTitle(QStringLiteral("Pick what appears here on the page"));
        c.txtpagetitle->show();
        c.lblpagetitle->show();
        c.fravailable->hide();
        break;
    case 3:
        window()->setWindowTitle(QStringLiteral("Verify your link settings"));
        // The link frame of the first view returns for checking with its ticks intact, and it
        // stays in view through step 4.
        c.frlinktype->show();
        c.txtpagetitle->hide();
        c.lblpagetitle->hide();
        break;
    case 4:
        window()->setWindowTitle(QStringLiteral("Generate and send when ready."));
        setOuterHeightTwips(kTallWindowHeight);
        setEditorFont(c.bodytext);
        // The frame has to be tall before showOnlyWhatTheFrameHolds measures it, or the lower
        // controls would stay hidden. Centring comes last because it depends on the new outer
        // size.
        setHeightTwips(c.frpagemake, kTallFrameHeight);
        showOnlyWhatTheFrameHolds();
        centreOnScreen();
        // The next press raises this to 1, so the wizard goes round from step 4 to step 1 without
        // passing the first view again.
        step = 0;
        break;
    default:
        break;
    }
}

// The router is asked only if it is chosen and the platform offers a way to ask it; otherwise the
// local address is returned at once, without a wait.
QString PageMakeForm::readAddress()
{
    PlatformServices& platform = context_.platform();
    // The menu holds the remembered choice, read once when the window loaded.
    if (!controls().addressRouter->isChecked() || !platform.routerAddress)
        return platform.localAddress();
    // Declared outside the block so that it outlives the busy pointer and the input hold. Both
    // must end before the message below, which the user has to be able to answer.
    RouterAddressAnswer answer;
    {
        // The question takes seconds and runs the event loop: the window waits with it.
        const BusyPointer busy(context_.dialogs());
        const InputHold hold(window());
        // Raised only around the wait itself; cmdsendok_Click and displayIP_Click return at once
        // while it is set.
        readingAddress_ = true;
        answer = platform.routerAddress();
        readingAddress_ = false;
    }
    if (!answer.address.isEmpty())
        return answer.address;
    const QString local = platform.localAddress();
    // Both values go into one arg call, which fills the places together. In chained calls, a "%2"
    // inside the router's error text would be taken for the second place.
    context_.dialogs().message(
        QStringLiteral("The router's public address could not be read:\n%1\n\nThis computer's "
                       "address %2 is used instead.")
            .arg(answer.error, local),
        kProgramTitle, MessageIcon::Exclamation);
    return local;
}

// The same warning the command line gives, once a run, with this window's way out.
void PageMakeForm::warnOfAnUnreachableAddress(const QString& address)
{
    // The box appears only if the address has a limited reach, the page says the user is
    // available, and this computer is the chosen source. With the router chosen, readAddress has
    // already reported any fall back to the local address.
    auto& c = controls();
    const QString reach = cli::limitedReach(address);
    if (reach.isEmpty() || !c.ophome->isChecked() || c.addressRouter->isChecked() ||
        context_.state().reachWarned)
        return;
    // Set before the box opens, so another call made while it is up does not open a second one.
    // The flag is in the shared state and so outlasts this window's controls.
    context_.state().reachWarned = true;
    context_.dialogs().message(
        QStringLiteral("%1 is %2: the page will not be reachable from outside this network. "
                       "Choose Options \u25B8 Page Address From \u25B8 The Router to publish "
                       "the router's public address instead.")
            .arg(address, reach),
        kProgramTitle, MessageIcon::Exclamation);
}

// The tick is set here too, so a call from code has the same effect as a click in the menu. The
// choice is then passed on only if the platform takes it.
void PageMakeForm::addressComputer_Click()
{
    controls().addressComputer->setChecked(true);
    if (context_.platform().setAddressFromRouter)
        context_.platform().setAddressFromRouter(false);
}

void PageMakeForm::addressRouter_Click()
{
    controls().addressRouter->setChecked(true);
    if (context_.platform().setAddressFromRouter)
        context_.platform().setAddressFromRouter(true);
}

void PageMakeForm::keepCurrent_Click()
{
    // Qt has already flipped the tick when this runs. The wish goes to the keeper and its answer
    // is read back, so the menu shows what the keeper really holds.
    context_.keeper().setTicked(controls().keepCurrent->isChecked());
    controls().keepCurrent->setChecked(context_.keeper().ticked());
}

bool PageMakeForm::addressFromRouter()
{
    return controls().addressRouter->isChecked();
}

// Address, warning, stamp, page and FTP login follow in this order, because the stamp needs the
// address and the login comes only after a page has been written.
void PageMakeForm::cmdsendok_Click()
{
    if (readingAddress_)
        return; // a Generate is under way
    const QString address = readAddress();
    context_.state().IPAddress = address;
    warnOfAnUnreachableAddress(address);

    const PageStamp stamp = pageStamp(address, context_.platform().now(), context_.settings());

    const QString page = paths::pagePath();
    // Native separators are for the messages only; the file itself is written by the path as Qt
    // uses it.
    const QString shownPage = QDir::toNativeSeparators(page);
    const PageWriteResult written = writeLinkPage(page, pageSettings(), stamp);
    // A failed write ends here with the controls untouched, so the user can press Generate again.
    if (!written.ok) {
        context_.dialogs().message(QStringLiteral("The link page could not be written to %1.\n\n%2")
                                       .arg(shownPage, written.error),
                                   kProgramTitle, MessageIcon::Critical);
        return;
    }

    context_.dialogs().message(
        QStringLiteral("You're page was generated and was saved to file ") + shownPage +
            QStringLiteral(
                ". The next step in the process is to provide you're FTP site information "
                "and most importantly the destination path on the server. THIS MUST BE "
                "CORRECT. If it's not correct, it could cause a considerable delay in "
                "processing."),
        QStringLiteral("Tolvine Generation stage"), MessageIcon::Information);
    context_.ftpLogin().show();
}

void PageMakeForm::inlinehtml_Click()
{
    controls().bodytext->setEnabled(true);
}

// Reads the address afresh by the chosen source, so with the router it can take as long as a
// Generate does. The result replaces the one in the shared state.
void PageMakeForm::displayIP_Click()
{
    if (readingAddress_)
        return;
    context_.state().IPAddress = readAddress();
    showAddress(context_.state().IPAddress);
}

void PageMakeForm::Command1_Click()
{
    context_.dialogs().message(
        QStringLiteral("Thank's for using Brandel Quade's TolvinePoster for Windows 95/NT."),
        QStringLiteral("Parting is sweet sorrow."), MessageIcon::Information);
    // This window is unloaded last, after the launcher and the browser, and nothing that follows
    // uses its controls.
    context_.cyberspace().unload();
    context_.browse().unload();
    unload();
}

void PageMakeForm::later_Click()
{
    Command1_Click();
}

void PageMakeForm::pagetest_Click()
{
    unload();
    context_.cyberspace().show();
}

void PageMakeForm::Image1_Click()
{
    pagetest_Click();
}

void PageMakeForm::aboutbrandel_Click()
{
    context_.aboutBox().show();
}

void PageMakeForm::readme_Click()
{
    const QString readme = paths::readmePath();
    const QString shown = QDir::toNativeSeparators(readme);
    // Checked first so that a missing file and an editor that would not open it get different
    // messages.
    if (!QFileInfo::exists(readme)) {
        context_.dialogs().message(QStringLiteral("The read-me %1 is missing.").arg(shown),
                                   kProgramTitle, MessageIcon::Exclamation);
        return;
    }
    if (!context_.programs().openInEditor(readme, EditorUse::View))
        context_.dialogs().message(
            QStringLiteral("The read-me %1 could not be opened in a text editor.").arg(shown),
            kProgramTitle, MessageIcon::Exclamation);
}

// Both labels change at run time, so their captions are fitted afresh from the design's font.
void PageMakeForm::setFittedText(QLabel* label, const QString& text, bool bold)
{
    // Starting from the client's font rather than the label's own keeps a font fitted to a long
    // text from being carried over to a short one. The text must be set before fitCaption, which
    // works on what the label holds.
    QFont font = client()->font();
    font.setBold(bold);
    label->setFont(font);
    label->setText(text);
    fitCaption(label);
}

void PageMakeForm::showAddress(const QString& address)
{
    setFittedText(controls().lblnetstatus, address, false);
}

// Bold is asked for each time, because setFittedText discards the font createControls gave the
// label.
void PageMakeForm::setHelp(const QString& text)
{
    setFittedText(controls().lblhelp, text, true);
}

void PageMakeForm::ophome_MouseMove()
{
    setHelp(QStringLiteral("Shows users you are available"));
}
void PageMakeForm::opnohome_MouseMove()
{
    setHelp(QStringLiteral("Shows users you are not available"));
}
void PageMakeForm::opweblink_MouseMove()
{
    setHelp(QStringLiteral("Creates a web gateway to your PC"));
}
void PageMakeForm::opftplink_MouseMove()
{
    setHelp(QStringLiteral("Creates an FTP Gateway to your PC"));
}
void PageMakeForm::optelnetlink_MouseMove()
{
    setHelp(QStringLiteral("Creates a telnet/bbs gateway to your PC"));
}
void PageMakeForm::txtpagetitle_MouseMove()
{
    setHelp(QStringLiteral("specify a Title for the web page"));
}
void PageMakeForm::inlinehtml_MouseMove()
{
    setHelp(QStringLiteral("Add additional HTML to the page"));
}
// A hidden button gets no mouse moves, so this help can appear only once the tall view shows the
// button.
void PageMakeForm::cmdsendok_MouseMove()
{
    setHelp(QStringLiteral("Start generating link page"));
}
// The click this text invites runs pagetest_Click, which unloads this window before the launcher
// appears.
void PageMakeForm::Image1_MouseMove()
{
    setHelp(QStringLiteral("Click here to browse the web"));
}

} // namespace tolvine
