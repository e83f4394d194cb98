/*
 * Sets up the upload window's caption and client size; the base class receives the form name
 * "Main".
 */
#include "transfer/transferform.h"

#include "app/programcontext.h"

#include <QWidget>

namespace tolvine {

TransferForm::TransferForm(ProgramContext& context)
    : Form(context.platform(), QStringLiteral("Main")), context_(context)
{
}

TransferForm::~TransferForm() = default;

void TransferForm::createControls()
{
    window()->setWindowTitle(QStringLiteral("Uploading, this may take a minute..."));
    // At 15 twips a pixel (96 dpi) this is 301 by 197 pixels.
    setClientSizeTwips(4515, 2955);
}

} // namespace tolvine
