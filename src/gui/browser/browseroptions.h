#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tolvine {

class WebView;

// "Adjust browser options" where there is no system panel for it: the view's profile settings.
// Changes apply at once; the dialog only closes.
class BrowserOptionsDialog final : public QDialog
{
    Q_OBJECT

public:
    BrowserOptionsDialog(WebView& view, QWidget* parent);

    QCheckBox* javaScript() const { return javaScript_; }
    QCheckBox* images() const { return images_; }
    QPushButton* clearData() const { return clearData_; }
    QLabel* note() const { return note_; }

private:
    QPointer<WebView> view_;
    QCheckBox* javaScript_;
    QCheckBox* images_;
    QPushButton* clearData_;
    QLabel* note_;
};

} // namespace tolvine
