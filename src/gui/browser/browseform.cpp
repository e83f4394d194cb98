/*
 * Runs the browser window: it builds the controls, connects clicks, timers, menu actions and web
 * view signals to their handlers, and reports downloads in the progress frame. A typed address is
 * not loaded here directly; it is given a scheme if it has none and handed to the launcher's
 * ProcessURL. The handlers work through c_, which exists only between createControls and
 * releaseControls, so code that can run after the window has gone must test it first. The Phantom
 * User controls live in this window, but their events are passed straight on to phantom_.
 */
#include "gui/browser/browseform.h"

#include "base/net/inetcontrol.h"
#include "gui/about/aboutboxform.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseroptions.h"
#include "gui/browser/browserpictures.h"
#include "gui/browser/webcontrols.h"
#include "gui/browser/webview.h"
#include "gui/launcher/cyberspaceform.h"
#include "gui/platform/dialogs.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace tolvine {

namespace {

// A little over eight ticks a second.
constexpr int kSpiderIntervalMs = 120;
constexpr int kInetTimeoutSeconds = 15;

PictureBox* picture(QWidget* parent, const QPixmap& pixmap)
{
    auto* box = new PictureBox(parent);
    box->setPixmap(pixmap);
    return box;
}

} // namespace

// phantom_ is handed this form before any control exists, so its constructor must not reach for
// them.
BrowseForm::BrowseForm(ProgramContext& context)
    : FormWith(context.platform(), QStringLiteral("browse")), context_(context),
      phantom_(context, *this)
{
}

BrowseForm::~BrowseForm() = default;

QString BrowseForm::addressFromEntry(const QString& text)
{
    // Static, so the pattern is compiled once and not at each Enter.
    static const QRegularExpression scheme(QStringLiteral("^\\s*[A-Za-z][A-Za-z0-9+.\\-]*://"));
    if (scheme.match(text).hasMatch())
        return text;
    return QStringLiteral("http://") + text;
}

// Builds everything in one pass, and the order matters: c_ first, then the controls, then the
// caption fitting, the menus and last the connections, which need the objects they connect to
// exist.
void BrowseForm::createControls()
{
    QWidget* w = window();
    // No maximise hint is given, so the window has no maximise button; the controls stand at fixed
    // positions.
    w->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    w->setWindowTitle(QStringLiteral("TolvineSurf"));
    w->setWindowIcon(pictures::spider());
    setGreyBackground(w);
    setClientSizeTwips(11325, 7695);

    c_ = std::make_unique<Controls>();
    Controls& c = *c_;
    QWidget* area = client();

    c.Frame2 = place(new QGroupBox(QStringLiteral("Navigation:"), area), QStringLiteral("Frame2"),
                     240, 120, 7575, 1215);
    c.Label1 = place(new QLabel(QStringLiteral("Site:"), c.Frame2), QStringLiteral("Label1"), 240,
                     360, 495, 255);
    c.Text2 = place(new QLineEdit(c.Frame2), QStringLiteral("Text2"), 840, 360, 4575, 285);
    setRedOnBlack(c.Text2);
    QFont addressFont(QStringLiteral("MS Sans Serif"));
    // QFont's constructor takes whole points only, so 8.25 has to be set this way.
    addressFont.setPointSizeF(8.25);
    addressFont.setBold(true);
    c.Text2->setFont(addressFont);
    c.Command2 = place(new QPushButton(QStringLiteral("&Clear URL"), c.Frame2),
                       QStringLiteral("Command2"), 840, 720, 975, 300);
    c.Command3 = place(new QPushButton(QStringLiteral("&STOP "), c.Frame2),
                       QStringLiteral("Command3"), 1920, 720, 1095, 300);
    c.chkphantom = place(new QCheckBox(QStringLiteral("Phantom User Toggle"), c.Frame2),
                         QStringLiteral("chkphantom"), 3240, 750, 1935, 255);
    c.cmbodelay = place(new QComboBox(c.Frame2), QStringLiteral("cmbodelay"), 5400, 720, 1935, 315);
    // Editable so that it can show "Browse Delay", which is not an item of the list.
    c.cmbodelay->setEditable(true);
    // Otherwise Enter in the box would add the typed text to the list as a new delay.
    c.cmbodelay->setInsertPolicy(QComboBox::NoInsert);
    // An editable box completes typed text from its items unless its completer is removed.
    c.cmbodelay->setCompleter(nullptr);
    // Only a pick from the list chooses a delay, never typing that happens to match one.
    disconnect(c.cmbodelay->lineEdit(), &QLineEdit::editingFinished, c.cmbodelay, nullptr);
    c.cmbodelay->addItems({QStringLiteral("Every 5 Mins"), QStringLiteral("Every 10 Mins"),
                           QStringLiteral("Every 15 Mins"), QStringLiteral("Every 20 Mins"),
                           QStringLiteral("Every 25 Mins"), QStringLiteral("TestMode 2 Mins")});
    // Adding items to an empty box selects the first one, which would read as a chosen delay of 5
    // minutes. Clearing the selection also clears the text, so the prompt is set after it.
    c.cmbodelay->setCurrentIndex(-1);
    c.cmbodelay->setEditText(QStringLiteral("Browse Delay"));
    c.cmbodelay->hide();
    c.cmdeditsites = place(new QPushButton(QStringLiteral("&Edit sites"), c.Frame2),
                           QStringLiteral("cmdeditsites"), 5640, 240, 1215, 300);
    c.phantomtimer = new QTimer(c.Frame2);
    c.phantomtimer->setObjectName(QStringLiteral("phantomtimer"));
    // Not started here. At 0 a running timer fires on every pass of the event loop, so a real
    // interval must be set before it is started.
    c.phantomtimer->setInterval(0);

    c.Frameprogress = place(new QGroupBox(QStringLiteral("Page transfer progress"), area),
                            QStringLiteral("Frameprogress"), 7920, 120, 3135, 1215);
    c.ProgressBar1 = place(new QProgressBar(c.Frameprogress), QStringLiteral("ProgressBar1"), 120,
                           360, 2295, 255);
    // The bar counts in percent, both here and for downloads.
    c.ProgressBar1->setRange(0, 100);
    c.ProgressBar1->setValue(0);
    c.ProgressBar1->setTextVisible(false);
    c.picdrink = place(picture(c.Frameprogress, pictures::drink()), QStringLiteral("picdrink"),
                       2520, 240, 495, 495);
    c.lblstatus1 =
        place(new StatusLabel(c.Frameprogress), QStringLiteral("lblstatus1"), 120, 720, 2775, 255);
    QFont statusFont(QStringLiteral("Arial"), 9);
    statusFont.setBold(true);
    c.lblstatus1->setFont(statusFont);
    setStatusText(c.lblstatus1, QString());

    // One spider at four places; pictures 1 and 3 stand over the frames.
    const QPixmap spider = pictures::spider();
    c.Picture1[0] = place(picture(area, spider), QStringLiteral("Picture1_0"), 120, 1560, 615, 495);
    c.Picture1[1] = place(picture(area, spider), QStringLiteral("Picture1_1"), 480, 720, 615, 495);
    // A child of Frame2, unlike the other three, so its position counts from the frame's corner
    // and it needs no raise().
    c.Picture1[2] =
        place(picture(c.Frame2, spider), QStringLiteral("Picture1_2"), 6360, 240, 615, 495);
    c.Picture1[3] =
        place(picture(area, spider), QStringLiteral("Picture1_3"), 10320, 360, 615, 495);
    c.Picture1[1]->raise();
    c.Picture1[3]->raise();
    // Only picture 0 is visible at first; Form_Load and spiderReset put back the same state.
    c.Picture1[1]->hide();
    c.Picture1[2]->hide();
    c.Picture1[3]->hide();

    c.picgoback =
        place(picture(area, pictures::goBack()), QStringLiteral("picgoback"), 120, 2400, 495, 495);
    c.picgoback->setToolTip(tr("Back"));
    c.picgoforward = place(picture(area, pictures::goForward()), QStringLiteral("picgoforward"),
                           120, 2880, 495, 495);
    c.picgoforward->setToolTip(tr("Forward"));
    c.Picture2 = place(picture(area, pictures::decoration()), QStringLiteral("Picture2"), 120, 3600,
                       615, 2415);
    c.Command1 = place(new QPushButton(QStringLiteral("&Exit"), area), QStringLiteral("Command1"),
                       120, 6360, 615, 495);

    // The off-the-record setting is read when the window is built, so a change made later does not
    // reach a view that already exists.
    view_ = createWebView(area, context_.settings().webOffTheRecord);
    view_->setObjectName(QStringLiteral("WebBrowser1"));
    // view_ owns the view; this is a plain pointer for the handlers, good only until
    // releaseControls resets view_.
    c.WebBrowser1 = view_.get();
    place(view_->widget(), QStringLiteral("WebBrowser1"), 840, 1560, 10215, 5895);

    inet_ = createInetControl();
    inet_->setObjectName(QStringLiteral("Inet1"));
    inet_->setRequestTimeout(kInetTimeoutSeconds);
    // Owned by inet_ in the same way.
    c.Inet1 = inet_.get();

    c.spidertimer = new QTimer(area);
    c.spidertimer->setObjectName(QStringLiteral("spidertimer"));
    c.spidertimer->setInterval(kSpiderIntervalMs);
    // Runs from the moment the window is built until spiderReset or releaseControls stops it.
    c.spidertimer->start();

    // Frames first: fitting a frame's title leaves the fonts of the controls inside it alone.
    for (QGroupBox* frame : {c.Frame2, c.Frameprogress})
        fitCaption(frame);
    // The list's type is spelled out because the pointers are of different widget classes.
    for (QWidget* control : std::initializer_list<QWidget*>{
             c.Label1, c.Command1, c.Command2, c.Command3, c.chkphantom, c.cmdeditsites})
        fitCaption(control);

    // Needs c_ filled, as it stores its actions there.
    createMenus();
    // What a screen reader says of the address box, the delay list and the pictures that act.
    c.Label1->setBuddy(c.Text2);
    c.cmbodelay->setAccessibleName(QStringLiteral("Browse Delay"));
    c.picgoback->setAccessibleName(QStringLiteral("Back"));
    c.picgoforward->setAccessibleName(QStringLiteral("Forward"));
    for (PictureBox* spider : c.Picture1)
        spider->setAccessibleName(QStringLiteral("TolvineNavigator"));

    // Enter arrives as a signal without a key, so the code that Text2_KeyPress tests for is passed
    // by hand.
    connect(c.Text2, &QLineEdit::returnPressed, this, [this] { Text2_KeyPress(13); });
    connect(c.Command1, &QPushButton::clicked, this, &BrowseForm::Command1_Click);
    connect(c.Command2, &QPushButton::clicked, this, &BrowseForm::Command2_Click);
    connect(c.Command3, &QPushButton::clicked, this, &BrowseForm::Command3_Click);
    connect(c.picgoback, &PictureBox::clicked, this, &BrowseForm::picgoback_Click);
    connect(c.picgoforward, &PictureBox::clicked, this, &BrowseForm::picgoforward_Click);
    // The index is captured by value; a reference to i would dangle once the loop is done.
    for (int i = 0; i < int(c.Picture1.size()); ++i)
        connect(c.Picture1[i], &PictureBox::clicked, this, [this, i] { Picture1_Click(i); });
    // clicked, unlike toggled, comes only from the user, so setting the box from code does not run
    // the handler.
    connect(c.chkphantom, &QCheckBox::clicked, this, [this] { phantom_.chkphantom_Click(); });
    // activated comes only from a user's pick, so setCurrentIndex and setEditText don't run the
    // handler.
    connect(c.cmbodelay, &QComboBox::activated, this, [this] { phantom_.cmbodelay_Click(); });
    connect(c.cmdeditsites, &QPushButton::clicked, this, [this] { phantom_.cmdeditsites_Click(); });
    connect(c.phantomtimer, &QTimer::timeout, this, [this] { phantom_.phantomtimer_Timer(); });
    connect(c.spidertimer, &QTimer::timeout, this, &BrowseForm::spidertimer_Timer);
    connect(c.Inet1, &InetControl::StateChanged, this, &BrowseForm::Inet1_StateChanged);
    connect(c.WebBrowser1, &WebView::ProgressChange, this, &BrowseForm::WebBrowser1_ProgressChange);
    // Mail, FTP and telnet links of a page (the link page has them) go to the desktop's handler.
    connect(c.WebBrowser1, &WebView::externalUrlRequested, this,
            &BrowseForm::WebBrowser1_ExternalUrl);
    // A callback and not a signal, because the view needs an answer: the path to save to, or an
    // empty string to decline.
    c.WebBrowser1->setDownloadPrompt(
        [this](const WebDownload& download) { return WebBrowser1_DownloadRequested(download); });
    connect(c.WebBrowser1, &WebView::downloadProgress, this,
            &BrowseForm::WebBrowser1_DownloadProgress);
    connect(c.WebBrowser1, &WebView::downloadFinished, this,
            &BrowseForm::WebBrowser1_DownloadFinished);
}

// Fills the menu bar and stores each action in c_. The three shortcuts belong to the actions of
// the Options menu.
void BrowseForm::createMenus()
{
    Controls& c = *c_;
    QMenuBar* bar = menuBar();
    c.aboutbrandels = bar->addMenu(QStringLiteral("&Options"));
    c.aboutbrandels->setObjectName(QStringLiteral("aboutbrandels"));
    c.showassistant = c.aboutbrandels->addAction(QStringLiteral("TolvineNavigator"));
    c.showassistant->setObjectName(QStringLiteral("showassistant"));
    c.showassistant->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    c.adjust = c.aboutbrandels->addAction(QStringLiteral("Adjust browser options"));
    c.adjust->setObjectName(QStringLiteral("adjust"));
    c.adjust->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    c.exit = c.aboutbrandels->addAction(QStringLiteral("Exit to TolvinePoster"));
    c.exit->setObjectName(QStringLiteral("exit"));
    c.exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // An action placed directly on the bar, so a click opens the About box at once with no menu in
    // between.
    c.aboutbrandel = bar->addAction(QStringLiteral("&About"));
    c.aboutbrandel->setObjectName(QStringLiteral("aboutbrandel"));
    // The menu bar's actions are not children of the window; shortcuts must reach them anyway.
    window()->addActions({c.showassistant, c.adjust, c.exit});

    connect(c.showassistant, &QAction::triggered, this, &BrowseForm::showassistant_Click);
    connect(c.adjust, &QAction::triggered, this, &BrowseForm::adjust_Click);
    connect(c.exit, &QAction::triggered, this, &BrowseForm::exit_Click);
    connect(c.aboutbrandel, &QAction::triggered, this, &BrowseForm::aboutbrandel_Click);
}

// Takes the window apart in a fixed order: the timers while c_ can still be used, then the base
// class's part, then the two objects this form owns itself.
void BrowseForm::releaseControls()
{
    // The widgets go a little later; their timers end with the window now.
    c_->spidertimer->stop();
    // Otherwise a tick could still reach phantom_ after the controls are gone.
    c_->phantomtimer->stop();
    FormWith::releaseControls();
    // A request waiting for its answer ends at once; the dispatch notices the control is gone.
    inet_.reset();
    // Ends the view itself; WebBrowser1 was only a pointer to it.
    view_.reset();
}

// Sets the starting look: one spider on the left, no busy picture, no edit button, and the web
// view hidden so that its area is empty.
void BrowseForm::Form_Load()
{
    Controls& c = *c_;
    c.cmdeditsites->hide();
    c.Picture1[0]->show();
    c.Picture1[1]->hide();
    c.Picture1[2]->hide();
    c.Picture1[3]->hide();
    centreOnScreen();
    centrePending_ = true;
    c.picdrink->hide();
    c.WebBrowser1->setVisible(false);
}

void BrowseForm::Form_Activate()
{
    // The load centres by the window's size alone; once shown, its frame is known and counts.
    if (centrePending_) {
        // Cleared so that this happens once per load; otherwise each return to the window would
        // move it back to the centre.
        centrePending_ = false;
        centreOnScreen();
    }
}

// Ends the spider's walk and puts it back at its first place. It does not start the timer again;
// whoever wants the walk has to do that.
void BrowseForm::spiderReset()
{
    Controls& c = controls();
    c.spidertimer->stop();
    c.Picture1[0]->show();
    c.Picture1[1]->hide();
    c.Picture1[2]->hide();
    c.Picture1[3]->hide();
}

void BrowseForm::Text2_KeyPress(int KeyAscii)
{
    if (KeyAscii != 13)
        return;
    const QString address = addressFromEntry(controls().Text2->text());
    // The launcher is created on first use, so this works even if its window was never opened.
    context_.cyberspace().ProcessURL(address);
}

void BrowseForm::Command1_Click()
{
    unload();
}

void BrowseForm::Command2_Click()
{
    controls().Text2->clear();
}

// Stops everything the window is busy with: the spider, the busy picture, the page being loaded
// and the downloads.
void BrowseForm::Command3_Click()
{
    spiderReset();
    Controls& c = controls();
    c.picdrink->hide();
    c.WebBrowser1->stop();
    c.WebBrowser1->cancelDownloads();
}

// The border marks the arrow used last, so it is taken from one picture and given to the other. It
// moves even when there is no page to go back to; the message box tells the user that.
void BrowseForm::picgoback_Click()
{
    Controls& c = controls();
    if (c.picgoforward->hasBorder())
        c.picgoforward->setBorder(false);
    c.picgoback->setBorder(true);
    if (c.WebBrowser1->goBack() == kGeneralFailure)
        context_.dialogs().message(
            QStringLiteral("You can't go back, there's nothing there! SORRY!"),
            QStringLiteral("TolvineSurf"), MessageIcon::Critical);
}

// The mirror of picgoback_Click. Here the other border is cleared without asking whether it is
// set.
void BrowseForm::picgoforward_Click()
{
    Controls& c = controls();
    c.picgoback->setBorder(false);
    c.picgoforward->setBorder(true);
    if (c.WebBrowser1->goForward() == kGeneralFailure)
        context_.dialogs().message(
            QStringLiteral("You can't go forward, there's nothing there! SORRY!"),
            QStringLiteral("TolvineSurf"), MessageIcon::Critical);
}

void BrowseForm::Picture1_Click(int Index)
{
    Q_UNUSED(Index); // every spider leads to the launcher
    context_.cyberspace().show();
}

void BrowseForm::showassistant_Click()
{
    context_.cyberspace().show();
}

void BrowseForm::adjust_Click()
{
#ifdef Q_OS_WIN
    // Opens the system's own Internet options on Windows; elsewhere the program shows its own
    // dialog.
    context_.programs().start(QStringLiteral("control"), {QStringLiteral("Inetcpl.cpl")});
#else
    showBrowserOptions();
#endif
}

// Keeps one options dialog per window. It is a child of the window, so a second call finds it,
// even hidden, and it goes when the window does.
void BrowseForm::showBrowserOptions()
{
    QWidget* w = window();
    // The name is not set here, so the dialog's constructor must set it; otherwise the search
    // fails and each call makes another dialog.
    auto* dialog = w->findChild<BrowserOptionsDialog*>(QStringLiteral("browseroptions"),
                                                       Qt::FindDirectChildrenOnly);
    if (!dialog)
        dialog = new BrowserOptionsDialog(*controls().WebBrowser1, w);
    dialog->show();
    // show() does nothing for a dialog that is already open, so it is brought to the front as
    // well.
    dialog->raise();
    dialog->activateWindow();
}

// Closes this window like Command1_Click, and then also brings up the setup window. The form
// object belongs to ProgramContext and outlives its window, so context_ can still be used after
// unload().
void BrowseForm::exit_Click()
{
    unload();
    context_.pagemake().show();
}

void BrowseForm::aboutbrandel_Click()
{
    context_.aboutBox().show();
}

// Downloads and the addresses the window hands to other programs.

namespace {

const QString kBrowseTitle = QStringLiteral("TolvineSurf");

// The user's Downloads folder, or the home folder where there is none.
QString downloadFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The system may name a folder that was never created, hence the isDir() test.
    return !downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads : QDir::homePath();
}

// A server's name for a file, without what no file name should hold: control characters (a line
// break would split the status line, an escape sequence reaches a terminal that lists the folder)
// and format characters (a right-to-left override shows "exe.txt" for "txt.exe"). What is left is
// the name offered, shown and saved alike.
QString cleanName(const QString& suggested)
{
    QString name;
    // fileName() keeps only what follows the last slash, so "../../notes.txt" gives "notes.txt"
    // and the name can't lead out of the chosen folder.
    for (const QChar ch : QFileInfo(suggested).fileName()) {
        const QChar::Category category = ch.category();
        if (category != QChar::Other_Control && category != QChar::Other_Format)
            name += ch;
    }
    // Trimmed after the filter, as removing characters can leave spaces at the ends.
    name = name.trimmed();
    // These two name folders, not files. Returning an empty string lets nameFor try its next
    // choice.
    return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
}

QString nameFor(const WebDownload& download)
{
    QString name = cleanName(download.fileName);
    if (name.isEmpty())
        name = cleanName(QUrl(download.url).path());
    return name.isEmpty() ? QStringLiteral("download") : name;
}

} // namespace

// Asks where to save a download and returns the full path; an empty string declines it. The box
// runs its own event loop, so the window can be closed before it returns, and c_ may be used only
// after the test below.
QString BrowseForm::WebBrowser1_DownloadRequested(const WebDownload& download)
{
    const QString name = nameFor(download);
    const QString path = context_.dialogs().saveFile(QStringLiteral("Save download"),
                                                     QDir(downloadFolder()).filePath(name));
    if (!c_)
        return {}; // the window went while the box was open
    Controls& c = *c_;
    if (path.isEmpty()) {
        setStatusText(c.lblstatus1, QStringLiteral("The download of %1 was cancelled.").arg(name));
        return {};
    }
    // The user may have changed the name in the box, so later messages use the chosen one and not
    // the name offered.
    downloadName_ = QFileInfo(path).fileName();
    c.ProgressBar1->setRange(0, 100);
    c.ProgressBar1->setValue(0);
    setStatusText(c.lblstatus1, QStringLiteral("Downloading %1...").arg(downloadName_));
    return path;
}

// Shows a percentage when the total size is known. A total of zero or less means it is not, and
// then only the amount received is shown and the bar is left alone, which also keeps the division
// below from dividing by zero.
void BrowseForm::WebBrowser1_DownloadProgress(qint64 received, qint64 total)
{
    if (!c_)
        return;
    Controls& c = *c_;
    const QLocale locale;
    if (total > 0) {
        // In hundredths: a size past the bar's range still shows.
        c.ProgressBar1->setRange(0, 100);
        // With 3,000,000 of 4,000,000 bytes this is 300,000,000 / 4,000,000 = 75. The bound keeps
        // the bar at 100 if more arrives than was announced.
        c.ProgressBar1->setValue(int(qBound(qint64(0), received * 100 / total, qint64(100))));
        // Short enough for the status line; the sizes are in its tool tip.
        setStatusText(
            c.lblstatus1,
            QStringLiteral("Downloading %1: %2%").arg(downloadName_).arg(c.ProgressBar1->value()));
        c.lblstatus1->setToolTip(QStringLiteral("Downloading %1: %2 of %3")
                                     .arg(downloadName_, locale.formattedDataSize(received),
                                          locale.formattedDataSize(total)));
    } else {
        setStatusText(c.lblstatus1, QStringLiteral("Downloading %1: %2")
                                        .arg(downloadName_, locale.formattedDataSize(received)));
    }
}

// Reports one of three endings: saved, stopped or failed. All three empty the bar and write to the
// status line; only a failure opens a message box too.
void BrowseForm::WebBrowser1_DownloadFinished(bool ok, bool stopped, const QString& path,
                                              const QString& reason)
{
    if (!c_)
        return;
    Controls& c = *c_;
    c.ProgressBar1->setValue(0);
    // The path may carry no file name, for instance when it is empty; then the name remembered
    // from the save box is used.
    const QString name =
        QFileInfo(path).fileName().isEmpty() ? downloadName_ : QFileInfo(path).fileName();
    if (ok) {
        setStatusText(c.lblstatus1,
                      QStringLiteral("Downloaded %1 to %2")
                          .arg(name, QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    } else if (stopped) {
        setStatusText(c.lblstatus1, QStringLiteral("The download of %1 was stopped.").arg(name));
    } else {
        // The view's own reason comes first; without one, the message at least says which path
        // could not be written.
        const QString why =
            !reason.isEmpty()
                ? reason
                : QStringLiteral("it could not be saved as %1").arg(QDir::toNativeSeparators(path));
        const QString text = QStringLiteral("The download of %1 failed: %2").arg(name, why);
        setStatusText(c.lblstatus1, text);
        // Comes last, with no use of c after it, because the window may be closed while the box is
        // open.
        context_.dialogs().message(text, kBrowseTitle, MessageIcon::Critical);
    }
}

void BrowseForm::WebBrowser1_ExternalUrl(const QString& url)
{
    if (context_.programs().openWithSystem(url))
        return;
    const QString scheme = QUrl(url).scheme();
    context_.dialogs().message(
        QStringLiteral("No program on this system opens %1 links, so %2 can't be opened.")
            .arg(scheme, url),
        kBrowseTitle, MessageIcon::Exclamation);
}

} // namespace tolvine
