/*
 * Declares a form that borrows the program context by reference, so the context must outlive the
 * form.
 */
#pragma once

#include "platform/form.h"

namespace tolvine {

class ProgramContext;

class TransferForm final : public Form
{
    Q_OBJECT

public:
    explicit TransferForm(ProgramContext& context);
    ~TransferForm() override;

protected:
    void createControls() override;
    void releaseControls() override {}

private:
    ProgramContext& context_;
};

} // namespace tolvine
