#pragma once

#include "base/page/pagegenerator.h"
#include "gui/platform/form.h"

#include <memory>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QShortcut;

namespace tolvine {

class PictureBox;
class ProgramContext;

// The controls of the window, as its design names them.
struct PageMakeControls
{
    QGroupBox* frpagemake;
    PictureBox* Image1;
    QLabel* lblnetstatus;
    QLabel* lblhelp;
    QGroupBox* fravailable;
    QRadioButton* ophome;
    QRadioButton* opnohome;
    QGroupBox* frlinktype;
    QCheckBox* optelnetlink;
    QCheckBox* opweblink;
    QCheckBox* opftplink;
    QLabel* lblpagetitle;
    QLineEdit* txtpagetitle;
    QPushButton* cmdnext;
    QCheckBox* inlinehtml;
    QPlainTextEdit* bodytext;
    QPushButton* Command1;
    QPushButton* cmdsendok;

    QMenu* file;
    QAction* later;
    QMenu* options;
    QAction* pagetest;
    QAction* displayIP;
    QMenu* addressSource; // where the page's address comes from
    QAction* addressComputer;
    QAction* addressRouter;
    QAction* keepCurrent;
    QMenu* help;
    QAction* aboutbrandel;
    QAction* readme;
};

// The startup window: the link page's settings in a small wizard, field help, the current
// address on request, and the program's menu commands.
class PageMakeForm final : public FormWith<PageMakeControls>
{
    Q_OBJECT

public:
    explicit PageMakeForm(ProgramContext& context);
    ~PageMakeForm() override;

    // The page settings as the window's controls stand.
    PageSettings pageSettings();

    void cmdnext_Click();
    void cmdsendok_Click();
    void inlinehtml_Click();
    void displayIP_Click();
    void addressComputer_Click();
    void addressRouter_Click();
    void keepCurrent_Click();
    // The menu's address source: the router (true) or this computer.
    bool addressFromRouter();
    void Command1_Click();
    void later_Click();
    void pagetest_Click();
    void Image1_Click();
    void aboutbrandel_Click();
    void readme_Click();

    void ophome_MouseMove();
    void opnohome_MouseMove();
    void opweblink_MouseMove();
    void opftplink_MouseMove();
    void optelnetlink_MouseMove();
    void txtpagetitle_MouseMove();
    void inlinehtml_MouseMove();
    void cmdsendok_MouseMove();
    void Image1_MouseMove();

protected:
    void createControls() override;
    void Form_Load() override;

private:
    void createMenus();
    void setFittedText(QLabel* label, const QString& text, bool bold);
    void showAddress(const QString& address);
    // This computer's address, or the router's public address when the router is chosen; a
    // router that doesn't answer is said in a box, and this computer's address stands in.
    QString readAddress();
    void setHelp(const QString& text);
    void warnOfAnUnreachableAddress(const QString& address);
    void showOnlyWhatTheFrameHolds();
    void keepButtonsInOneFont();
    void placeBannerBelowTheFrameLine();
    // A window-wide key for a button's access key while the button is out of view.
    void keepAccessKey(QPushButton* button);

    ProgramContext& context_;
    std::vector<std::pair<QPushButton*, QShortcut*>> cutOffKeys_;
    bool readingAddress_ = false; // the router is being asked
};

} // namespace tolvine
