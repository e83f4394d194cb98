#pragma once

#include "gui/platform/form.h"

#include <QString>
#include <memory>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace tolvine {

class HeldLoad;
class PictureBox;
class ProgramContext;

// The controls of the window, as its design names them.
struct CyberspaceControls
{
    QGroupBox* Frame1;
    PictureBox* Picture1;
    QComboBox* cmboinetsearch;
    QPushButton* cmdcyberexit;
    QPushButton* Command1;
};

// The site launcher: a list of nine named sites and a box for any address, each opened in the
// browser window through ProcessURL, the one path by which an address reaches the browser.
class CyberspaceForm final : public FormWith<CyberspaceControls>
{
    Q_OBJECT

public:
    explicit CyberspaceForm(ProgramContext& context);
    ~CyberspaceForm() override;

    // Loads the window, without showing it, when it is not loaded.

    void Form_Activate() override;
    void cmboinetsearch_Click();
    void cmboinetsearch_KeyPress(int KeyAscii);
    void cmdcyberexit_Click();
    void Command1_Click();

    // Looks a site's name up and opens its address in the browser window.
    void GetWebURL(const QString& sitename);
    // Fetches the address with the browser's request control, then lets the browser view show
    // it; every failure is told to the user here and none leaves the call.
    void ProcessURL(const QString& URLSTRING);

Q_SIGNALS:
    // Each address handed to ProcessURL, as it was handed, before anything else happens.
    void dispatching(const QString& URLSTRING);

protected:
    void createControls() override;
    void Form_Load() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ProgramContext& context_;
    bool centrePending_ = false;
    // The view's load stopped after a failed check, its last reports still kept from the window.
    std::unique_ptr<HeldLoad> stoppedLoad_;
};

} // namespace tolvine
