#pragma once

#include "gui/browser/phantomuser.h"
#include "gui/platform/form.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tolvine {

class InetControl;
class PictureBox;
class ProgramContext;
class WebView;
struct WebDownload;

// The controls of the window, as its design names them.
struct BrowseControls
{
    QGroupBox* Frame2;
    QLabel* Label1;
    QLineEdit* Text2;
    QPushButton* Command2;
    QPushButton* Command3;
    QCheckBox* chkphantom;
    QComboBox* cmbodelay;
    QPushButton* cmdeditsites;
    QTimer* phantomtimer;
    QGroupBox* Frameprogress;
    QProgressBar* ProgressBar1;
    PictureBox* picdrink;
    QLabel* lblstatus1;
    std::array<PictureBox*, 4> Picture1;
    PictureBox* picgoback;
    PictureBox* picgoforward;
    PictureBox* Picture2;
    QPushButton* Command1;
    WebView* WebBrowser1;
    InetControl* Inet1;
    QTimer* spidertimer;
    QMenu* aboutbrandels;
    QAction* showassistant;
    QAction* adjust;
    QAction* exit;
    QAction* aboutbrandel;
};

// The built-in web browser "TolvineSurf". It never loads an address by itself: the address box
// and the launcher hand addresses to the launcher's dispatch, which drives the members below.
class BrowseForm final : public FormWith<BrowseControls>
{
    Q_OBJECT

public:
    explicit BrowseForm(ProgramContext& context);
    ~BrowseForm() override;

    // Loads the window, without showing it, when it is not loaded.
    PhantomUser& phantom() { return phantom_; }

    // Timer off, spider picture 0 alone; the step counter stays.
    void spiderReset();

    // Commands of the window.
    void Text2_KeyPress(int KeyAscii);
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void picgoback_Click();
    void picgoforward_Click();
    void Picture1_Click(int Index);
    void showassistant_Click();
    void adjust_Click();
    void exit_Click();
    void aboutbrandel_Click();

    // Status indicators.
    void Inet1_StateChanged(qint16 State);
    void WebBrowser1_ProgressChange(qint32 Progress, qint32 ProgressMax);
    void spidertimer_Timer();

    // Downloads and addresses for other programs, as the view hands them over.
    QString WebBrowser1_DownloadRequested(const WebDownload& download);
    void WebBrowser1_DownloadProgress(qint64 received, qint64 total);
    void WebBrowser1_DownloadFinished(bool ok, bool stopped, const QString& path,
                                      const QString& reason);
    void WebBrowser1_ExternalUrl(const QString& url);

    // The next spider picture to show, 0 to 4; it outlives a close of the window.
    int spiderframe = 0;

    // The address box's text as the dispatch gets it on Enter: "http://" goes in front only
    // when the text names no scheme of its own.
    static QString addressFromEntry(const QString& text);

    void Form_Activate() override;

protected:
    void createControls() override;
    void releaseControls() override;
    void Form_Load() override;

private:
    void createMenus();
    void showBrowserOptions();

    ProgramContext& context_;
    std::unique_ptr<WebView> view_;
    std::unique_ptr<InetControl> inet_;
    PhantomUser phantom_;
    bool centrePending_ = false;
    // The file name of the download being saved, for the status line.
    QString downloadName_;
};

} // namespace tolvine
