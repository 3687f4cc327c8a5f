#include "PemzoClipboardKit/AppController.h"

#include "PemzoClipboardKit/Delivery/TextInserter.h"

namespace pemzo {

void AppController::pressPasteKeys()
{
    Paster::pasteIntoFrontApp();
}

bool AppController::canPostKeys()
{
    return Paster::isTrusted();
}

} // namespace pemzo
