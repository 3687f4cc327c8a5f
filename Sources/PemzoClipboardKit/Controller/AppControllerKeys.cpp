#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QPointer>

namespace pemzo {

namespace {

// Whether a typed text also goes to the phone as a clip.
const QString sendToPhoneKey = QStringLiteral("dictation.sendToPhone");

} // namespace

void AppController::pressPasteKeys()
{
    Paster::pasteIntoFrontApp(m_pasteboard);
}

bool AppController::canPostKeys()
{
    return Paster::isTrusted();
}

bool AppController::pasteTrusted() const
{
    return m_services.accessibilityTrusted ? m_services.accessibilityTrusted() : canPostKeys();
}

void AppController::wireRewrite()
{
    // The mode store's styles and change callback are set with the modes' wiring.
    QPointer<AppController> weak(this);
    m_rewrite->after = [weak] { return weak ? weak->m_voice->after() : AfterDictating::pasteAndKeep; };
    m_rewrite->asClip = [weak] { return weak && weak->m_defaults.boolValue(sendToPhoneKey); };
    m_rewrite->modes = [weak] { return weak ? weak->m_voice->modes().all() : QList<DictationMode>(); };
    m_rewrite->polisher = m_polisher;
    if (m_services.accessibilityTrusted)
        m_rewrite->trusted = m_services.accessibilityTrusted;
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
