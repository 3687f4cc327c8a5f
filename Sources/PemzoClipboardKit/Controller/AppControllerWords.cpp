// The controller's side of the vocabulary page: the spoken training of a word.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/VocabularyView/SayItModel.h"
#include "PemzoVoice/Capture/AudioCapture.h"

#include <QMutexLocker>

namespace pemzo {

namespace {

// The pointer lives in the frame, not in a lambda that may be replaced meanwhile.
QCoro::Task<QStringList> hearWith(QPointer<VoiceController> voice, QList<float> samples)
{
    if (!voice)
        co_return QStringList();
    co_return co_await voice->hearPlainly(std::move(samples));
}

} // namespace

void AppController::prepareSayIt(SayItModel& model, const QPointer<VoiceController>& voice)
{
    model.start = [voice](const SayItModel::LevelCallback& onLevel) -> std::shared_ptr<VoiceController::Clip> {
        if (!voice)
            throw VoiceController::Busy();
        // With the microphone, as for a dictation: nothing could hear the take
        // without a model, so it says so before recording.
        if (voice->permission() == AudioCapture::Permission::granted) {
            if (const auto absence = voice->askForMissingModel())
                throw VoiceController::NoModel(absence->title + QStringLiteral(". ") + absence->detail);
        }
        return voice->startClip(onLevel);
    };
    model.stop = [voice](const std::shared_ptr<VoiceController::Clip>& clip) -> QList<float> {
        if (!voice || !clip)
            return {};
        // As the clip's owner: a dictation that took the capture meanwhile keeps it.
        voice->capture().stop(clip.get());
        const QMutexLocker locker(&clip->lock);
        return clip->samples;
    };
    model.hear = [voice](QList<float> samples) { return hearWith(voice, std::move(samples)); };
}

} // namespace pemzo
