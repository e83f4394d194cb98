/*
 * Declares a form that holds the program context by reference, so the context must outlive the
 * form.
 */
#pragma once

#include "platform/form.h"

namespace tolvine {

class ProgramContext;

class FtpLoginForm final : public Form
{
    Q_OBJECT

public:
    explicit FtpLoginForm(ProgramContext& context);
    ~FtpLoginForm() override;

protected:
    void createControls() override;
    void releaseControls() override {}

private:
    ProgramContext& context_;
};

} // namespace tolvine
