/*
 * A window form that keeps a reference to the program context, which therefore has to outlive it.
 */
#pragma once

#include "platform/form.h"

namespace tolvine {

class ProgramContext;

class BrowseForm final : public Form
{
    Q_OBJECT

public:
    explicit BrowseForm(ProgramContext& context);
    ~BrowseForm() override;

protected:
    void createControls() override;
    void releaseControls() override {}

private:
    ProgramContext& context_;
};

} // namespace tolvine
