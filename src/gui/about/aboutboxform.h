/*
 * Declares the About box: a set of pointers to its controls, and the form that creates them,
 * centres itself on load and first activation, and unloads on OK.
 */
#pragma once

#include "gui/platform/form.h"

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tolvine {

class ProgramContext;

// The controls of the window, as its design names them.
struct AboutBoxControls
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

class AboutBoxForm final : public FormWith<AboutBoxControls>
{
    Q_OBJECT

public:
    explicit AboutBoxForm(ProgramContext& context);
    ~AboutBoxForm() override;

    void Form_Activate() override;
    void cmdquit_Click();

protected:
    void createControls() override;
    void Form_Load() override;

private:
    ProgramContext& context_;
    // True from the load until the first activation has centred the box again.
    bool centrePending_ = false;
};

} // namespace tolvine
