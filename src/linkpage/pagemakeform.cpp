/*
 * Gives the "pagemake" form its size, 5550 by 3405 twips; no controls are added here.
 */
#include "linkpage/pagemakeform.h"
#include "app/programcontext.h"
#include <QWidget>
namespace tolvine {
PageMakeForm::PageMakeForm(ProgramContext& context)
    : Form(context.platform(), QStringLiteral("pagemake")), context_(context) {}
PageMakeForm::~PageMakeForm() = default;
void PageMakeForm::createControls() { setClientSizeTwips(5550, 3405); }
} // namespace tolvine
