/*
 * Sets the title and the size of the "Cyberspace" form, 5550 by 1710 twips, when createControls()
 * is called; no controls are added here.
 */
#include "launcher/cyberspaceform.h"

#include "app/programcontext.h"

#include <QWidget>

namespace tolvine {

CyberspaceForm::CyberspaceForm(ProgramContext& context)
    : Form(context.platform(), QStringLiteral("Cyberspace")), context_(context)
{
}

CyberspaceForm::~CyberspaceForm() = default;

void CyberspaceForm::createControls()
{
    window()->setWindowTitle(QStringLiteral("Enter link below or select from the list"));
    setClientSizeTwips(5550, 1710);
}

} // namespace tolvine
