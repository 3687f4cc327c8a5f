// The settings the controller changes and applies itself, the after-dictating
// choice, and what it keeps safe when the program quits.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Pill/PillTheme.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/VoiceLog.h"

#include <QPointer>

namespace pemzo {

namespace {

const QString reduceNoiseKey = QStringLiteral("dictation.reduceNoise");
const QString pillThemeKey = QStringLiteral("dictation.pillTheme");
const QString themeSampleSuffix = QStringLiteral(" · the recording pill");

} // namespace

void VoiceController::setRetention(DictationRetention retention)
{
    m_defaults.set(retentionDefaultsKey, rawValue(retention));
    m_history->setRetention(retention);
    const QPointer<VoiceController> self(this);
    DictationHistory* history = m_history.get();
    m_utilityQueue.start([self, history] {
        history->prune();
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->onHistoryChange();
            },
            Qt::QueuedConnection);
    });
    onChange();
}

void VoiceController::setReduceNoise(bool on)
{
    m_defaults.set(reduceNoiseKey, on);
    if (on)
        prepareVAD();
    onChange();
}

void VoiceController::setPillTheme(PillTheme theme)
{
    m_defaults.set(pillThemeKey, PillThemes::rawValue(theme));
    m_pill->model().setTheme(theme);
    // The live dictation keeps its pill; the colours change under it.
    if (m_session)
        return;
    m_pill->model().action.reset();
    m_pill->show(PillModel::Phase::done(PillThemes::label(theme) + themeSampleSuffix, true), std::nullopt,
                 themeSampleSeconds);
    onChange();
}

void VoiceController::prepareToQuit()
{
    // 1.-2. What the spools still hold goes to disk, for the next start.
    if (m_session)
        m_session->flushForQuit();
    for (const auto& take : std::as_const(m_finishing))
        if (take->session)
            take->session->flushForQuit();
    // 3. One more save of each recording held in memory, here and now.
    const auto unsaved = std::exchange(m_unsavedRecordings, {});
    for (auto entry = unsaved.cbegin(); entry != unsaved.cend(); ++entry) {
        const QString& id = entry.key();
        const auto& [samples, spool] = entry.value();
        const std::optional<DictationHistory::SavedAudio> saved = m_history->saveAudio(samples, id, true);
        if (!saved) {
            // The spool stays on disk: the next start recovers it.
            qCWarning(voiceLog, "a recording couldn't be saved at quit; its spool stays for the next start");
            m_unsavedRecordings.insert(id, entry.value());
            continue;
        }
        m_history->update(id, [&saved](DictationRecord& record) {
            record.audio = saved->file;
            record.peaks = saved->peaks;
            record.seconds = saved->seconds;
        });
        if (spool)
            spool->discard();
    }
}

} // namespace pemzo
