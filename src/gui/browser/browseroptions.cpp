/*
 * Lets the user switch JavaScript and images on or off and clear cookies and cache, passing each
 * change straight to the browser view. The constructor reads the view's present settings into the
 * check boxes, then connects the signals that write later changes back.
 */
#include "gui/browser/browseroptions.h"

#include "gui/browser/webview.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvine {

BrowserOptionsDialog::BrowserOptionsDialog(WebView& view, QWidget* parent)
    : QDialog(parent), view_(&view)
{
    setObjectName(QStringLiteral("browseroptions"));
    setWindowTitle(tr("Browser options"));

    javaScript_ = new QCheckBox(tr("Run &JavaScript on pages"), this);
    javaScript_->setObjectName(QStringLiteral("javascript"));
    // Set before toggled is connected below, so showing the present state does not send it back to
    // the view.
    javaScript_->setChecked(view.javaScriptEnabled());
    images_ = new QCheckBox(tr("Show &images"), this);
    images_->setObjectName(QStringLiteral("images"));
    images_->setChecked(view.imagesEnabled());
    clearData_ = new QPushButton(tr("Clear &cookies and cache"), this);
    clearData_->setObjectName(QStringLiteral("clearcookies"));
    clearData_->setAutoDefault(false);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(javaScript_);
    layout->addWidget(images_);
    layout->addWidget(clearData_);
    layout->addWidget(note_);
    layout->addWidget(buttons);

    // view_ is a QPointer and turns null if the view is destroyed while the dialog is open, so the
    // handlers that use it test it first.
    connect(javaScript_, &QCheckBox::toggled, this, [this](bool on) {
        if (view_)
            view_->setJavaScriptEnabled(on);
    });
    connect(images_, &QCheckBox::toggled, this, [this](bool on) {
        if (view_)
            view_->setImagesEnabled(on);
    });
    connect(clearData_, &QPushButton::clicked, this, [this] {
        if (!view_)
            return;
        view_->clearCookiesAndCache();
        note_->setText(tr("Cookies and cache cleared."));
    });
    // The Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
}

} // namespace tolvine
