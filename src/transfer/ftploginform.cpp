/*
 * Sets up the login window's caption and client size; the base class receives the form name
 * "FTPLogin".
 */
#include "transfer/ftploginform.h"

#include "app/programcontext.h"

#include <QWidget>

namespace tolvine {

FtpLoginForm::FtpLoginForm(ProgramContext& context)
    : Form(context.platform(), QStringLiteral("FTPLogin")), context_(context)
{
}

FtpLoginForm::~FtpLoginForm() = default;

void FtpLoginForm::createControls()
{
    window()->setWindowTitle(QStringLiteral("TolvinePoster Link page transfer"));
    // At 15 twips a pixel (96 dpi) this is 363 by 228 pixels.
    setClientSizeTwips(5445, 3420);
}

} // namespace tolvine
