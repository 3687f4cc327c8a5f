#include "PemzoClipboardKit/AppController.h"

#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QPointer>

namespace pemzo {

namespace {

// The dictation settings that typing reads.
const QString afterDictatingKey = QStringLiteral("dictation.after");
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

void AppController::wireRewrite()
{
    QPointer<AppController> weak(this);
    m_modes->profiles = [weak] { return weak ? weak->m_ai->profiles() : QList<AIProfile>(); };
    m_rewrite->after = [weak] {
        if (!weak)
            return AfterDictating::pasteAndKeep;
        return afterDictatingFromRaw(weak->m_defaults.string(afterDictatingKey).value_or(QString()))
            .value_or(AfterDictating::pasteAndKeep);
    };
    m_rewrite->asClip = [weak] { return weak && weak->m_defaults.boolValue(sendToPhoneKey); };
    m_rewrite->modes = [weak] { return weak ? weak->m_modes->all() : QList<DictationMode>(); };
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
    // The way a finished dictation is delivered, into the focus of the moment.
    TextInserter::Request request;
    request.text = text;
    request.mode = afterDictatingFromRaw(m_defaults.string(afterDictatingKey).value_or(QString()))
                       .value_or(AfterDictating::pasteAndKeep);
    request.asClip = m_defaults.boolValue(sendToPhoneKey);
    request.target = TextTarget::snapshot();
    request.canPaste = m_services.accessibilityTrusted ? m_services.accessibilityTrusted() : canPostKeys();
    QPointer<AppController> weak(this);
    const auto onEngine = [weak](void (SyncEngine::*hook)()) -> std::function<void()> {
        return [weak, hook] {
            if (weak)
                (weak->m_engine->*hook)();
        };
    };
    request.engine.suspendCapture = onEngine(&SyncEngine::suspendCapture);
    request.engine.wroteWhileSuspended = onEngine(&SyncEngine::wroteWhileSuspended);
    request.engine.resumeCapture = onEngine(&SyncEngine::resumeCapture);
    request.engine.holdIncoming = onEngine(&SyncEngine::holdIncoming);
    request.engine.releaseIncoming = onEngine(&SyncEngine::releaseIncoming);
    request.pasteboard = m_pasteboard;
    request.press = m_services.pressPaste;
    [[maybe_unused]] auto typing = TextInserter::deliver(std::move(request));
}

} // namespace pemzo
