// A take's record in the dictation history, and its recording: saved sealed
// in the background, retried every 30 seconds while the keyring or the disk
// refuses, its spool kept until then.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/VoiceLog.h"

#include <QPointer>

namespace pemzo {

namespace {

const QString saveProblem = QStringLiteral("a recording couldn't be saved yet (the keyring or the disk); trying again");
// The type a password manager puts on its own items.
const QString passwordManagerType = QStringLiteral("com.agilebits.onepassword");
// In seconds. The log line in startSave spells out the 30, so it has to follow a change here.
constexpr double retryInterval = 30;
constexpr double retryTolerance = 5;

} // namespace

// Builds the record without its audio. The file and peaks are filled in by startSave once the
// recording is stored.
DictationRecord VoiceController::dictationRecord(const QString& text, const QString& heard, const Take& take,
                                                 const std::optional<QString>& polishedBy) const
{
    // A take without a target gets an empty context, which leaves the app name unset below.
    const TextTarget::Context context = take.target ? take.target->context : TextTarget::Context{};
    DictationRecord record;
    record.id = take.id;
    record.text = text;
    // What was heard is kept only where the final text differs, so an unset value means the two
    // are the same.
    record.heard = heard == text ? std::nullopt : std::optional<QString>(heard);
    record.app = context.bundleID;
    record.appName = context.app.isEmpty() ? std::nullopt : std::optional<QString>(context.app);
    record.created = m_clock.nowMillis();
    // Time since the take started, until the stored audio's own length replaces it: started at
    // 10,000 and now 12,500 gives 2.5.
    record.seconds = double(m_clock.nowMillis() - take.started) / 1000.0;
    record.mode = take.polish ? take.mode.name : stoppedAsHeard;
    record.model = take.model;
    record.polishedBy = polishedBy;
    return record;
}

// The first attempt. Only this one may add to the problem log; retries pass false.
void VoiceController::saveRecording(const QList<float>& samples, const QString& id,
                                    std::shared_ptr<RecordingSpool> spool)
{
    startSave(samples, id, std::move(spool), true);
}

// Runs on the save queue and ends in one of three ways: stored, dropped because the record is
// gone, or parked for the retry timer.
void VoiceController::startSave(QList<float> samples, const QString& id, std::shared_ptr<RecordingSpool> spool,
                                bool first)
{
    const QPointer<VoiceController> self(this);
    // The queue's job uses this plain pointer without checking the controller, so the history must
    // outlive the jobs.
    DictationHistory* history = m_history.get();
    m_saveQueue.start([self, history, samples = std::move(samples), id, spool, first] {
        if (const std::optional<DictationHistory::SavedAudio> saved = history->saveAudio(samples, id, true)) {
            history->update(id, [&saved](DictationRecord& record) {
                record.audio = saved->file;
                record.peaks = saved->peaks;
                record.seconds = saved->seconds;
            });
            // Only after the record names the stored file. Until then the spool is what a later
            // launch can recover the recording from.
            if (spool)
                spool->discard();
            // The job runs on the queue; the history callback belongs on the controller's thread.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->onHistoryChange();
                },
                Qt::QueuedConnection);
            return;
        }
        // Deleted, or the history cleared, meanwhile: nothing to keep it for.
        if (!history->record(id)) {
            if (spool)
                spool->discard();
            return;
        }
        qCCritical(voiceLog, "couldn't keep a dictation's recording%s; trying again in 30 s",
                   spool ? "; its spool stays for the next launch" : "");
        // Once per recording: a keyring that stays locked would otherwise
        // push every other problem out of the log.
        if (first)
            ProblemLog::shared().add(QStringLiteral("dictation"), saveProblem);
        // The parked recordings and the timer are touched on the controller's thread only, so they
        // need no lock.
        QMetaObject::invokeMethod(
            self.data(),
            [self, samples, id, spool] {
                if (!self)
                    return;
                // Keyed by the record's id, so a recording that fails again takes its old place
                // instead of being listed twice.
                self->m_unsavedRecordings.insert(id, {samples, spool});
                self->scheduleRetry();
            },
            Qt::QueuedConnection);
    });
}

// One timer serves all waiting recordings; a call while it runs changes nothing.
void VoiceController::scheduleRetry()
{
    if (m_retrySaves)
        return;
    const QPointer<VoiceController> self(this);
    m_retrySaves = m_scheduler.every(retryInterval, retryTolerance, [self] {
        if (!self)
            return;
        // The timer ends itself on the first tick that finds nothing waiting. A save that fails
        // after that calls scheduleRetry and starts a new one.
        if (self->m_unsavedRecordings.isEmpty()) {
            self->m_retrySaves.reset();
            return;
        }
        // Emptied before the saves start: a failed one puts itself back, and the next tick can't
        // start a save that is still running a second time.
        const auto waiting = std::exchange(self->m_unsavedRecordings, {});
        for (auto it = waiting.cbegin(); it != waiting.cend(); ++it)
            self->startSave(it->first, it.key(), it->second, false);
    });
}

// Looks only at the offered types, not at the contents. Either marker is enough.
bool VoiceController::isPassword(Pasteboard& pasteboard)
{
    const QStringList types = pasteboard.types();
    return types.contains(PasteboardType::concealed) || types.contains(passwordManagerType);
}

} // namespace pemzo
