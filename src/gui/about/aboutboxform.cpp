/*
 * Shows the program's name, version and a short description in a small window with an OK button.
 * Creating the controls sets out fixed positions in twips inside one frame, and OK, Esc and the
 * button's click all end in the same unload. Centring takes two steps that share centrePending_:
 * the load centres the bare box, and the first activation corrects it for the window frame.
 */
#include "gui/about/aboutboxform.h"

#include "base/config/version.h"
#include "gui/app/programcontext.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace tolvine {

// Makes no control itself; c_ stays empty until createControls fills it.
AboutBoxForm::AboutBoxForm(ProgramContext& context)
    : FormWith(context.platform(), QStringLiteral("AboutBox")), context_(context)
{
}

AboutBoxForm::~AboutBoxForm() = default;

void AboutBoxForm::createControls()
{
    QWidget* w = window();
    // CustomizeWindowHint turns off the default title bar buttons, so the box gets a title and a
    // close button but no minimise or maximise.
    w->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                      Qt::CustomizeWindowHint);
    // Qt leaves tool windows out of the program's lifetime; this box is a window like the others,
    // and the program ends only when it too is closed.
    w->setAttribute(Qt::WA_QuitOnClose, true);
    w->setWindowTitle(QStringLiteral("About TolvinePoster"));
    // Leaves a margin around frabout, which ends at 120 + 5235 = 5355 of 5520 across and 120 +
    // 3975 = 4095 of 4245 down. Change the two sizes together.
    setClientSizeTwips(5520, 4245);

    // The struct holds plain pointers; the widgets belong to their Qt parents.
    c_ = std::make_unique<Controls>();
    auto& c = *c_;
    c.frabout = place(new QGroupBox(client()), QStringLiteral("frabout"), 120, 120, 5235, 3975);
    // The icon at its own size; stretched to the box it would blur.
    c.Picture1 = place(new QLabel(c.frabout), QStringLiteral("Picture1"), 240, 360, 615, 495);
    c.Picture1->setPixmap(resourcePixmap(kProgramIcon));
    c.Picture1->setAlignment(Qt::AlignCenter);
    // One string feeds both Label1 and Label3, so the two can't disagree.
    const QString version = QLatin1String(kVersion);
    c.Label1 =
        place(new QLabel(QStringLiteral("TolvinePoster IP Linker v%1").arg(version), c.frabout),
              QStringLiteral("Label1"), 1080, 360, 3735, 300);
    QFont title(QStringLiteral("MS Sans Serif"), 12);
    title.setBold(true);
    c.Label1->setFont(title);
    c.Label2 = place(
        new QLabel(QStringLiteral("Internet IP Posting Software for Windows 95/NT"), c.frabout),
        QStringLiteral("Label2"), 1080, 720, 3975, 255);
    c.Label3 = place(new QLabel(QStringLiteral("Version %1 for Linux").arg(version), c.frabout),
                     QStringLiteral("Label3"), 1080, 960, 3915, 255);
    c.lblcomments = place(
        new QLabel(QStringLiteral("Publishes your dial-up machine's current IP address on a small "
                                  "web page, uploads it to your web space by FTP and keeps an idle "
                                  "line awake with the Phantom User."),
                   c.frabout),
        QStringLiteral("lblcomments"), 240, 1560, 4695, 1335);
    // The text is far longer than one line of this label and would be cut off without wrapping.
    c.lblcomments->setWordWrap(true);
    c.lblcomments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.Label4 = place(new QLabel(QStringLiteral("Free software. No warranty."), c.frabout),
                     QStringLiteral("Label4"), 240, 2880, 4695, 255);
    QFont note(QStringLiteral("Arial"), 9);
    note.setBold(true);
    c.Label4->setFont(note);
    c.cmdquit = place(new QPushButton(QStringLiteral("&OK"), c.frabout), QStringLiteral("cmdquit"),
                      1920, 3360, 1335, 375);
    c.cmdquit->setDefault(true);
    // Comes after the fonts and texts are set, so each caption is fitted as it will be shown. The
    // casts give the list one type, since it mixes labels and a button.
    for (QWidget* control :
         {static_cast<QWidget*>(c.Label1), static_cast<QWidget*>(c.Label2),
          static_cast<QWidget*>(c.Label3), static_cast<QWidget*>(c.Label4),
          static_cast<QWidget*>(c.lblcomments), static_cast<QWidget*>(c.cmdquit)})
        fitCaption(control);
    connect(c.cmdquit, &QPushButton::clicked, this, &AboutBoxForm::cmdquit_Click);
    // A dialog closes on Esc.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    connect(escape, &QShortcut::activated, this, &AboutBoxForm::cmdquit_Click);
}

void AboutBoxForm::Form_Load()
{
    centreOnScreen();
    centrePending_ = true;
}

void AboutBoxForm::Form_Activate()
{
    // The load centres by the box's size alone; once shown, its frame is known and counts too.
    if (centrePending_) {
        // Cleared so that later activations leave the box where the user has moved it.
        centrePending_ = false;
        centreOnScreen();
    }
}

void AboutBoxForm::cmdquit_Click()
{
    unload();
}

} // namespace tolvine
