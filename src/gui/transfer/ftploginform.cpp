#include "gui/transfer/ftploginform.h"

#include "base/ftp/ftpcontrol.h"
#include "base/system/events.h"
#include "gui/app/programcontext.h"
#include "gui/platform/dialogs.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"
#include "gui/transfer/transferform.h"
#include "gui/tray/keepcurrenttray.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace tolvine {

namespace {
// Only spaces are trimmed: anything else typed around the directory goes to the server as typed.
QString trimSpaces(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}
} // namespace

FtpLoginForm::FtpLoginForm(ProgramContext& context)
    : FormWith(context.platform(), QStringLiteral("FTPLogin")), context_(context)
{
}

FtpLoginForm::~FtpLoginForm() = default;

void FtpLoginForm::createControls()
{
    QWidget* w = window();
    w->setWindowTitle(QStringLiteral("TolvinePoster Link page transfer"));
    setClientSizeTwips(5445, 3420);

    c_ = std::make_unique<Controls>();
    auto& c = *c_;
    QWidget* client = this->client();
    c.frloginframe = place(new QGroupBox(QStringLiteral("Login:"), client),
                           QStringLiteral("frloginframe"), 240, 240, 4935, 3015);
    QGroupBox* fr = c.frloginframe;
    c.Picture1 = place(new QLabel(fr), QStringLiteral("Picture1"), 240, 360, 615, 495);
    // The icon at its own size, in the middle of its box: stretched, it would lose its shape.
    c.Picture1->setPixmap(resourcePixmap(kProgramIcon));
    c.Picture1->setAlignment(Qt::AlignCenter);
    c.Label1 = place(new QLabel(QStringLiteral("Ready to send tolvine.htm via FTP.."), fr),
                     QStringLiteral("Label1"), 1005, 360, 3225, 195);
    QFont bold = c.Label1->font();
    bold.setBold(true);
    c.Label1->setFont(bold);
    c.Label1->setAlignment(Qt::AlignCenter);
    c.Label2 = place(new QLabel(QStringLiteral("FTP Site:"), fr), QStringLiteral("Label2"), 240,
                     960, 900, 195);
    c.Host = place(new QLineEdit(QStringLiteral("ftp."), fr), QStringLiteral("Host"), 1320, 960,
                   3195, 285);
    c.lblremotepath = place(new QLabel(QStringLiteral("Remote Dir:"), fr),
                            QStringLiteral("lblremotepath"), 240, 1320, 975, 255);
    c.txtremotedir = place(new QLineEdit(context_.settings().defaultRemoteDir, fr),
                           QStringLiteral("txtremotedir"), 1320, 1320, 3195, 285);
    c.Label3 = place(new QLabel(QStringLiteral("Username:"), fr), QStringLiteral("Label3"), 240,
                     1680, 885, 195);
    c.UserName = place(new QLineEdit(fr), QStringLiteral("UserName"), 1320, 1680, 1515, 285);
    c.Label4 = place(new QLabel(QStringLiteral("Password:"), fr), QStringLiteral("Label4"), 240,
                     2040, 1095, 195);
    c.Password = place(new QLineEdit(fr), QStringLiteral("Password"), 1320, 2040, 1515, 285);
    c.Password->setEchoMode(QLineEdit::Password);
    c.Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    c.OK = place(new QPushButton(QStringLiteral("&Login and send Web Page"), fr),
                 QStringLiteral("OK"), 360, 2520, 4215, 315);
    c.OK->setDefault(true);
    c.Cancel = place(new QPushButton(QStringLiteral("&Cancel"), fr), QStringLiteral("Cancel"), 3360,
                     1800, 975, 315);
    // Below the client area, so never seen; first in the tab order, so it has the focus at open.
    c.Anonymous = place(new QCheckBox(QStringLiteral("&Anonymous"), client),
                        QStringLiteral("Anonymous"), 540, 3960, 1215, 255);

    fitCaptions(client);
    // A screen reader names each text box by the label beside it.
    c.Label2->setBuddy(c.Host);
    c.lblremotepath->setBuddy(c.txtremotedir);
    c.Label3->setBuddy(c.UserName);
    c.Label4->setBuddy(c.Password);

    QWidget::setTabOrder(c.Anonymous, c.Host);
    QWidget::setTabOrder(c.Host, c.txtremotedir);
    QWidget::setTabOrder(c.txtremotedir, c.UserName);
    QWidget::setTabOrder(c.UserName, c.Password);
    QWidget::setTabOrder(c.Password, c.OK);
    QWidget::setTabOrder(c.OK, c.Cancel);

    connect(c.Anonymous, &QCheckBox::clicked, this, &FtpLoginForm::Anonymous_Click);
    connect(c.OK, &QPushButton::clicked, this, &FtpLoginForm::OK_Click);
    connect(c.Cancel, &QPushButton::clicked, this, &FtpLoginForm::Cancel_Click);

    // A plain window has no default and cancel buttons of its own; Enter and Esc are given here.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), w);
        connect(shortcut, &QShortcut::activated, this, &FtpLoginForm::defaultButtonKey);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    connect(escape, &QShortcut::activated, this, &FtpLoginForm::cancelButtonKey);
}

void FtpLoginForm::Form_Load()
{
    centreOnScreen();
    c_->Anonymous->setFocus(Qt::OtherFocusReason);
}

void FtpLoginForm::defaultButtonKey()
{
    if (!c_)
        return;
    // Enter presses the focused button, like any dialog, and the default button elsewhere.
    auto* focused = qobject_cast<QPushButton*>(window()->focusWidget());
    QPushButton* target = focused ? focused : c_->OK;
    if (target->isEnabled())
        target->click();
}

void FtpLoginForm::cancelButtonKey()
{
    if (c_ && c_->Cancel->isEnabled())
        c_->Cancel->click();
}

void FtpLoginForm::Anonymous_Click()
{
    auto& c = controls();
    if (c.Anonymous->isChecked()) {
        c.UserName->setText(QStringLiteral("anonymous"));
        c.Password->setText(context_.settings().anonymousPassword);
    } else {
        c.UserName->clear();
        c.Password->clear();
    }
}

void FtpLoginForm::OK_Click()
{
    processPendingEvents();
    if (!c_)
        return; // closed while the queued events ran
    c_->OK->setEnabled(false);
    c_->Cancel->setEnabled(false);

    TransferForm& main = context_.transfer();
    // A transfer window left open by an earlier attempt would not upload again on showing.
    main.unloadIfIdle();
    main.load();
    FtpControl& ftp = main.ftp();
    ftp.setRemoteHost(c_->Host->text());
    ftp.setLoginUser(c_->UserName->text());
    ftp.setLoginPassword(c_->Password->text());
    context_.state().RemoteDir = trimSpaces(c_->txtremotedir->text());
    context_.keeper().loginGiven(c_->Host->text(), c_->UserName->text(), c_->Password->text(),
                                 context_.state().RemoteDir);

    FtpStatus connected;
    {
        BusyPointer busy(context_.dialogs());
        connected = ftp.Connect();
    }
    if (!connected.ok()) {
        context_.dialogs().message(QStringLiteral("I Couldn't connect to that host."),
                                   QStringLiteral("TolvinePoster Transfer"), MessageIcon::Critical);
        main.unload();
        unload();
        return;
    }
    // The whole page upload runs inside this show; the dialog waits behind it, buttons disabled.
    main.show();
    unload();
}

void FtpLoginForm::Cancel_Click()
{
    unload();
}

} // namespace tolvine
