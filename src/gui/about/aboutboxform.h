#pragma once

#include "gui/platform/form.h"

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tolvine {

class ProgramContext;

class AboutBoxForm final : public Form
{
    Q_OBJECT

public:
    explicit AboutBoxForm(ProgramContext& context);
    ~AboutBoxForm() override;

    struct Controls
    {
        QGroupBox* frabout;
        QLabel* Picture1;
        QLabel* Label1;
        QLabel* Label2;
        QLabel* Label3;
        QLabel* lblcomments;
        QLabel* Label4;
        QPushButton* cmdquit;
    };
    Controls& controls();

    void Form_Activate() override;
    void cmdquit_Click();

protected:
    void createControls() override;
    void releaseControls() override;
    void Form_Load() override;

private:
    ProgramContext& context_;
    std::unique_ptr<Controls> c_;
    bool centrePending_ = false;
};

} // namespace tolvine
