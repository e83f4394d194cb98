/*
 * Declares a form that holds a reference to the program context and has no controls to release.
 */
#pragma once

#include "platform/form.h"

namespace tolvine {
class ProgramContext;
class PageMakeForm final : public Form
{
    Q_OBJECT
public:
    explicit PageMakeForm(ProgramContext& context);
    ~PageMakeForm() override;
protected:
    void createControls() override;
    void releaseControls() override {}
private:
    ProgramContext& context_;
};
} // namespace tolvine
