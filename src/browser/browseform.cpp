/*
 * Sets up the browser window's title and client size.
 */
#include "browser/browseform.h"

#include "app/programcontext.h"

#include <QWidget>

namespace tolvine {

BrowseForm::BrowseForm(ProgramContext& context)
    : Form(context.platform(), QStringLiteral("browse")), context_(context)
{
}

BrowseForm::~BrowseForm() = default;

void BrowseForm::createControls()
{
    window()->setWindowTitle(QStringLiteral("TolvineSurf"));
    // At 15 twips to a pixel (96 dpi) this is 755 by 513 pixels.
    setClientSizeTwips(11325, 7695);
}

} // namespace tolvine
