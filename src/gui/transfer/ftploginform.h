#pragma once

#include "gui/platform/form.h"

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvine {

class ProgramContext;

// The controls of the window, as its design names them.
struct FtpLoginControls
{
    QGroupBox* frloginframe;
    QLabel* Picture1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Host;
    QLabel* lblremotepath;
    QLineEdit* txtremotedir;
    QLabel* Label3;
    QLineEdit* UserName;
    QLabel* Label4;
    QLineEdit* Password;
    QPushButton* OK;
    QPushButton* Cancel;
    QCheckBox* Anonymous;
};

// The login for the page upload: takes the site, the remote directory and the login, hands
// them to the transfer window's FTP control and connects. It keeps nothing between openings.
class FtpLoginForm final : public FormWith<FtpLoginControls>
{
    Q_OBJECT

public:
    explicit FtpLoginForm(ProgramContext& context);
    ~FtpLoginForm() override;

    void Anonymous_Click();
    void OK_Click();
    void Cancel_Click();

protected:
    void createControls() override;
    void Form_Load() override;

private:
    void defaultButtonKey();
    void cancelButtonKey();

    ProgramContext& context_;
};

} // namespace tolvine
