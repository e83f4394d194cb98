#include "gui/launcher/cyberspaceform.h"

#include "base/sites/sitetable.h"
#include "base/system/events.h"
#include "gui/app/programcontext.h"
#include "gui/browser/browseform.h"
#include "gui/browser/browserpictures.h"
#include "gui/platform/textfit.h"
#include "gui/platform/widgets.h"
#include "gui/setup/pagemakeform.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace tolvine {

void CyberspaceForm::createControls()
{
    QWidget* w = window();
    w->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    w->setWindowTitle(QStringLiteral("Enter link below or select from the list"));
    w->setWindowIcon(pictures::spider());
    setGreyBackground(w);
    setClientSizeTwips(5550, 1710);

    c_ = std::make_unique<Controls>();
    Controls& c = *c_;
    c.Frame1 = place(
        new QGroupBox(QStringLiteral("Enter URL of you're site or select a site below"), client()),
        QStringLiteral("Frame1"), 120, 120, 5295, 1455);
    c.Picture1 = place(new PictureBox(c.Frame1), QStringLiteral("Picture1"), 240, 360, 615, 495);
    c.Picture1->setPixmap(pictures::spider());

    c.cmboinetsearch =
        place(new QComboBox(c.Frame1), QStringLiteral("cmboinetsearch"), 840, 480, 4095, 315);
    QComboBox* box = c.cmboinetsearch;
    box->setEditable(true);
    // The typed text is the user's: no completion, and Enter adds nothing to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    // Only a pick from the list looks a name up, never typing that happens to match one.
    disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
    box->setEditText(QStringLiteral("http://"));
    setRedOnBlack(box);
    setRedOnBlack(box->lineEdit());
    // The box holds the focus for its text field and hands keys to it by a direct call, which no
    // filter on the text field sees: Enter is taken from the box itself.
    box->installEventFilter(this);

    c.cmdcyberexit = place(new QPushButton(QStringLiteral("<< TolvinePoster"), c.Frame1),
                           QStringLiteral("cmdcyberexit"), 840, 960, 1815, 300);
    c.Command1 = place(new QPushButton(QStringLiteral("&Exit "), c.Frame1),
                       QStringLiteral("Command1"), 3840, 960, 1095, 300);
    fitCaption(c.Frame1);
    fitCaption(c.cmdcyberexit);
    fitCaption(c.Command1);
    QWidget::setTabOrder(box, c.cmdcyberexit);
    QWidget::setTabOrder(c.cmdcyberexit, c.Command1);

    connect(box, &QComboBox::activated, this, &CyberspaceForm::cmboinetsearch_Click);
    connect(c.cmdcyberexit, &QPushButton::clicked, this, &CyberspaceForm::cmdcyberexit_Click);
    connect(c.Command1, &QPushButton::clicked, this, &CyberspaceForm::Command1_Click);
}

void CyberspaceForm::Form_Activate()
{
    // The load centres by the window's size alone; once shown, its frame is known and counts.
    if (centrePending_) {
        centrePending_ = false;
        centreOnScreen();
    }
}

void CyberspaceForm::Form_Load()
{
    centreOnScreen();
    centrePending_ = true;
    QComboBox* box = c_->cmboinetsearch;
    const QString text = box->currentText();
    box->addItems(siteLabels());
    // Nothing picked yet: the first step down the list reaches its first entry.
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

bool CyberspaceForm::eventFilter(QObject* watched, QEvent* event)
{
    if (c_ && watched == c_->cmboinetsearch && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            cmboinetsearch_KeyPress(13);
            return true;
        }
    }
    return Form::eventFilter(watched, event);
}

void CyberspaceForm::cmboinetsearch_Click()
{
    GetWebURL(controls().cmboinetsearch->currentText());
}

void CyberspaceForm::cmboinetsearch_KeyPress(int KeyAscii)
{
    if (KeyAscii != 13)
        return;
    context_.browse().show();
    processPendingEvents();
    if (!isLoaded())
        return; // closed meanwhile: there is no text left to open
    ProcessURL(c_->cmboinetsearch->currentText());
}

void CyberspaceForm::GetWebURL(const QString& sitename)
{
    processPendingEvents();
    if (const auto address = siteAddress(sitename, context_.settings().siteAddresses))
        context_.state().WebURL = *address;
    context_.browse().show();
    processPendingEvents();
    ProcessURL(context_.state().WebURL.trimmed());
}

void CyberspaceForm::cmdcyberexit_Click()
{
    processPendingEvents();
    context_.pagemake().show();
}

void CyberspaceForm::Command1_Click()
{
    unload();
}

} // namespace tolvine
