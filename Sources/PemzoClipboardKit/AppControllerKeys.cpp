#include "PemzoClipboardKit/AppController.h"

#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"

namespace pemzo {

void AppController::pressPasteKeys()
{
    Paster::pasteIntoFrontApp(m_pasteboard);
}

bool AppController::canPostKeys()
{
    return Paster::isTrusted();
}

void AppController::typeAgain(const QString& text)
{
    step(QStringLiteral("typeAgain"));
    if (m_services.typeText) {
        m_services.typeText(text);
        return;
    }
    // As a finished dictation is delivered, into the focus of the moment.
    m_voice->reinsert(text);
}

} // namespace pemzo
