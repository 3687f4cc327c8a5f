// The end of a dictation: the session moves into a take, its outcome is
// judged and recorded, and a take with text goes on to delivery. Also the
// pill lines that report what an insertion did.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoVoice/Capture/InputLevels.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>

namespace pemzo {

namespace {

// A double, so that dividing a sample count gives fractions of a second: 24000 samples are 1.5 s.
constexpr double sampleRate = 16000;
// Half a second, one second and three seconds at 16 kHz.
constexpr qsizetype quietTestSamples = 8000;
constexpr qsizetype keptFailureSamples = 16000;
constexpr qsizetype keptSilenceSamples = 16000;
constexpr qsizetype keptNothingSamples = 48000;
// Wall-clock alternative to keptFailureSamples, for a failure that came late but left few samples.
constexpr qint64 keptFailureMillis = 3000;
constexpr qsizetype levelWindow = 512;

constexpr double keptHide = 2.4;
constexpr double notKeptHide = 1.4;
constexpr double pastedHide = 1.6;
constexpr double pastedNoteHide = 3.0;
constexpr double copiedHide = 3.5;
constexpr double closerHide = 6.0;
constexpr double noisyHide = 8.0;

const QString keptFailure = QStringLiteral("Your recording is kept in Recent dictations.");
const QString tryAgainTitle = QStringLiteral("Try Again");
const QString noSoundTitle = QStringLiteral("The microphone gave no sound");
const QString nothingHeardTitle = QStringLiteral("Didn't hear anything");
// Said as the kept entry says it: speech was there, the words didn't come.
const QString speechLostTitle = QStringLiteral("Speech was heard, but nothing came out of it");
const QString keptLine = QStringLiteral("The recording is kept in Recent dictations.");
const QString silentError = QStringLiteral("The microphone gave only silence: nothing reached Pemzo.");
const QString speechLostError =
    QStringLiteral("Speech was heard, but nothing came out of it. Play it, or process it again.");
const QString nothingError = QStringLiteral("Nothing was heard. Play it, or process it again.");
const QString inserted = QStringLiteral("Inserted");
const QString insertedAgain = QStringLiteral(" again");
const QString asHeard = QStringLiteral(", inserted as heard");
const QString pressPasteTitle = QStringLiteral("Copied. Press Ctrl+V.");
const QString copiedPrefix = QStringLiteral("Copied · ");
const QString closerTitle = QStringLiteral("Move a little closer");
const QString closerDetail =
    QStringLiteral("Your voice reached the computer quietly, close to the room's own sound. From arm's length it "
                   "hears the room more than you.");
const QString noisyTitle = QStringLiteral("Noisy here");
const QString noisyDetail = QStringLiteral("Voice Isolation keeps only your voice. The desktop asks you to pick it.");
const QString noisyAction = QStringLiteral("Turn on Voice Isolation");

// Counts runs of text between whitespace. The Unicode option lets \s match spaces beyond ASCII,
// and empty parts are skipped, so "a  b" gives "2 words" and an empty text "0 words".
QString wordsLabel(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const qsizetype words = text.split(space, Qt::SkipEmptyParts).size();
    return words == 1 ? QStringLiteral("1 word") : QString::number(words) + QStringLiteral(" words");
}

QString capitalized(QString text)
{
    // The first character is replaced, not assigned, because its upper case can be longer: "ß"
    // becomes "SS".
    if (!text.isEmpty())
        text.replace(0, 1, text.left(1).toUpper());
    return text;
}

void discard(const std::shared_ptr<RecordingSpool>& spool)
{
    if (spool)
        spool->discard();
}

} // namespace

// Handles states of the live session only. On finishing the session moves into a take, and its
// later states go straight to finished(). A session that ends without finishing first is handed
// off and judged in one go.
void VoiceController::sessionState(const DictationSession::State& state)
{
    using Kind = DictationSession::State::Kind;
    switch (state.kind) {
    case Kind::note:
        break;
    case Kind::listening:
        // Noted even while no pill is up. After a quiet start, showListening() reads it later to
        // mark the microphone ready and play the start sound.
        m_micLive = true;
        if (m_pill->model().isListening()) {
            // The pill's timer starts again from the moment the microphone went live, so the wait
            // before that isn't counted.
            m_pill->model().setStarted(QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis()));
            m_pill->model().setMicReady(true);
            if (!m_startSoundPlayed) {
                m_startSoundPlayed = true;
                const double seconds = m_sounds->play(DictationSounds::Sound::start);
                if (seconds > 0)
                    m_capture->mute(seconds);
            }
        }
        break;
    case Kind::finishing:
        if (!m_cancelled) {
            m_sounds->play(DictationSounds::Sound::stop);
            m_pill->show(PillModel::Phase::transcribing());
        }
        if (m_session)
            handOff(m_session, true);
        break;
    case Kind::done:
    case Kind::failed:
        if (m_session) {
            // The hand-off comes first because finished() needs the take, and because fail() shows
            // nothing while m_session is set.
            const std::shared_ptr<Take> take = handOff(m_session, true);
            if (take)
                finished(state, take);
        }
        break;
    }
}

// Moves the live session into a take and frees m_session for the next dictation. Calling it again
// for a session already moved returns the same take; a session that is neither live nor known
// gives null. Callers here pass m_session itself by reference and end() empties it, so the session
// argument reads as null after that step. The take has to be filled and registered before it.
std::shared_ptr<Take> VoiceController::handOff(const std::shared_ptr<DictationSession>& session, bool keysToo)
{
    if (!session)
        return nullptr;
    // 1.
    if (const std::shared_ptr<Take> known = m_finishing.value(session.get()))
        return known;
    if (session != m_session)
        return nullptr;
    // 2.
    auto take = std::make_shared<Take>();
    // The take gets its own copies because the next begin() overwrites these members while this
    // take may still be finishing.
    take->id = m_recordID;
    take->session = session;
    take->started = m_startedAt;
    take->target = m_target;
    take->mode = m_activeMode;
    take->polish = m_polishThis;
    take->cancelled = m_cancelled;
    take->stoppedAt = m_stoppedAt;
    take->clipboard = m_startClipboard;
    take->input = audioSource ? QString() : inputDescription();
    take->voiceProcessing = m_capture->voiceProcessingInUse();
    take->micStart = m_capture->lastStartDelay();
    take->model = activeLabel();
    // 3.
    m_finishing.insert(session.get(), take);
    // 4.
    take->turn.previous = m_pasteChain;
    // Takes form a chain in the order of their hand-off: after A and then B, B's previous is A's
    // own. That is why finished() has to call turn.done() for each outcome, including failed and
    // cancelled ones.
    m_pasteChain = take->turn.own;
    // 5.
    m_stoppedAt.reset();
    // 6.
    if (session == m_session)
        end(keysToo);
    // 7.
    return take;
}

void VoiceController::end(bool keysToo)
{
    // Emptied before the calls below, so that the bindings and onChange() already see no live
    // session.
    m_session.reset();
    setDictating(false);
    endAwake();
    m_host->idle();
    // Skipped when begin() hands off an old session, since the keys then belong to the new press.
    if (keysToo)
        m_keys->reset();
    applyBindings();
    onChange();
}

// Judges the outcome of a handed-off session: failed, cancelled, text or nothing. Each branch
// either keeps or discards the recording and ends the take's turn, for text only once delivery is
// over. States that aren't final just refresh the bindings.
void VoiceController::finished(const DictationSession::State& state, const std::shared_ptr<Take>& take)
{
    using Kind = DictationSession::State::Kind;
    if (state.kind != Kind::done && state.kind != Kind::failed) {
        applyBindings();
        return;
    }
    // Removed at once, so a further state from this session finds no take and the outcome is
    // judged only once.
    m_finishing.remove(take->session.get());
    const std::pair<DictationSession::Recording, std::shared_ptr<RecordingSpool>> taken =
        takeRecording ? takeRecording(*take->session)
                      : std::pair(take->session->recording(), take->session->takeSpool());
    const DictationSession::Recording& recording = taken.first;
    const std::shared_ptr<RecordingSpool>& spool = taken.second;
    const QList<float> samples(recording.samples.begin(), recording.samples.end());
    // Adds the entry and then settles the spool: it goes along with the samples to be saved, or is
    // discarded when there are none.
    const auto keep = [&](DictationRecord record) {
        m_history->add(record);
        onHistoryChange();
        if (!samples.isEmpty())
            saveRecording(samples, take->id, spool);
        else
            discard(spool);
    };
    const auto close = [&] {
        take->turn.done();
        applyBindings();
    };

    if (state.kind == Kind::failed) {
        const QString& message = state.text;
        // A failure is kept from one second of sound, or when three seconds have passed since the
        // start. 8000 samples that fail after 4 s are kept; the same samples after 1.2 s are not.
        const bool enough = samples.size() >= keptFailureSamples
            || m_clock.nowMillis() - take->started >= keptFailureMillis;
        if (enough) {
            DictationRecord record = dictationRecord({}, {}, *take, std::nullopt);
            record.error = message;
            if (!audioSource)
                record.input = take->input;
            m_history->add(record);
            // The length comes from the samples when there are any, otherwise from the record's
            // own figure.
            onRecorded(record, samples.isEmpty() ? record.seconds : double(samples.size()) / sampleRate);
            onHistoryChange();
            if (!samples.isEmpty()) {
                saveRecording(samples, take->id, spool);
                const QPointer<VoiceController> self(this);
                // Copied out one by one, so the pill's action doesn't keep the whole take and its
                // session alive.
                const QString id = take->id;
                const bool polish = take->polish;
                const DictationMode mode = take->mode;
                fail(message, keptFailure, PillModel::Action{tryAgainTitle, [self, id, polish, mode] {
                                                                 if (self)
                                                                     self->tryAgain(id, polish, mode);
                                                             }});
            } else {
                discard(spool);
                fail(message, {});
            }
        } else {
            discard(spool);
            fail(message, {});
        }
        close();
        return;
    }

    const QString text = state.text;
    // A. Cancelled: kept when something was said, typed never.
    if (take->cancelled) {
        // Any text is enough. Without text there must be detected speech and at least three
        // seconds of sound, so 32000 samples of speech that gave no words are discarded.
        if (!text.isEmpty() || (recording.speech && samples.size() >= keptNothingSamples)) {
            DictationRecord record = dictationRecord({}, {}, *take, std::nullopt);
            record.heard = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
            record.error = cancelledError;
            record.input = take->input;
            keep(record);
        } else {
            discard(spool);
        }
        close();
        return;
    }

    // B. Text: recorded as heard before anything else, then delivered.
    if (!text.isEmpty()) {
        DictationRecord record = dictationRecord(text, text, *take, std::nullopt);
        record.input = take->input;
        keep(record);
        // The take has left m_finishing, so this list is where cancel() can still find it during
        // delivery.
        m_delivering.append(take);
        const QPointer<VoiceController> self(this);
        // Everything is passed as a parameter, not captured. The lambda object dies at the end of
        // this statement and its captures with it, while parameters are copied into the coroutine
        // and last across the await.
        [](QPointer<VoiceController> self, QString text, std::shared_ptr<Take> take,
           QList<float> samples) -> QCoro::Task<> {
            QCoro::Task<> delivery = self->deliver(text, take, samples);
            co_await std::move(delivery);
            // Comes before the check on self, so the turn is ended even if the controller went
            // away during delivery.
            take->turn.done();
            if (!self)
                co_return;
            self->m_delivering.removeOne(take);
            self->applyBindings();
        }(self, text, take, samples);
        applyBindings();
        return;
    }

    // C. Nothing came out.
    const qsizetype count = samples.size();
    const bool speech = recording.speech;
    // Fewer than 8000 samples are too few to call the microphone silent, so such a recording
    // counts as nothing heard or as lost speech.
    const bool silent = count >= quietTestSamples && DictationAudio::isSilent(samples);
    // A newer dictation owns the pill by now, so this outcome is only logged and recorded.
    const bool busy = bool(m_session);
    // Speech is kept at any length, silence from one second, other sound from three. So 20000
    // silent samples are kept, but 20000 samples of room noise without speech are not.
    const bool recorded = speech || (silent ? count >= keptSilenceSamples : count >= keptNothingSamples);
    if (!busy) {
        m_pill->show(PillModel::Phase::failed(silent ? noSoundTitle : speech ? speechLostTitle : nothingHeardTitle),
                     recorded ? std::optional<QString>(keptLine) : std::nullopt, recorded ? keptHide : notKeptHide);
    }
    if (count > quietTestSamples) {
        InputLevels levels;
        // Measures whole windows only: 16000 samples give 31 windows, and the last 128 samples
        // aren't measured.
        for (qsizetype start = 0; start + levelWindow < count; start += levelWindow)
            levels.add(std::span<const float>(samples.constData() + start, size_t(levelWindow)));
        const QString report = QString::asprintf("%.1f s, background %.0f dB, loudest %.0f dB, ",
                                                 double(count) / sampleRate, double(levels.floor),
                                                 double(levels.peak))
            + take->input;
        qCInfo(voiceLog, "nothing heard: %s", qUtf8Printable(report));
    }
    if (recorded) {
        DictationRecord record = dictationRecord({}, {}, *take, std::nullopt);
        record.error = silent ? silentError : speech ? speechLostError : nothingError;
        record.input = take->input;
        keep(record);
    } else {
        discard(spool);
    }
    close();
}

// Marks the entry that finished() already added, for a take cancelled after its text was recorded.
void VoiceController::markCancelled(const Take& take)
{
    m_history->update(take.id, [](DictationRecord& record) { record.error = cancelledError; });
    onHistoryChange();
}

// Reports an insertion on the pill. Any action left from an earlier message is removed first, so
// its button can't appear beside this result. Only a paste plays a sound; a dropped result just
// hides the pill.
void VoiceController::show(const TextInserter::Result& result, const QString& text,
                           const std::optional<QString>& note, bool again)
{
    m_pill->model().action.reset();
    using Kind = TextInserter::Result::Kind;
    switch (result.kind) {
    case Kind::dropped:
        m_pill->hide(0);
        return;
    case Kind::pasted: {
        m_sounds->play(DictationSounds::Sound::inserted);
        const QString title = inserted + (again ? insertedAgain : QString()) + QStringLiteral(" · ") + wordsLabel(text);
        // A note means the text went in without polish. The note "polisher offline" would read
        // "Polisher offline, inserted as heard", and stays up longer than a plain paste.
        if (note)
            m_pill->show(PillModel::Phase::done(title, true), capitalized(*note) + asHeard, pastedNoteHide);
        else
            m_pill->show(PillModel::Phase::done(title, true), std::nullopt, pastedHide);
        return;
    }
    case Kind::copied:
        // The reason for copying wins over the note, and either one asks for the paste key. With
        // neither, the copy is shown as a success with its word count.
        if (result.why)
            m_pill->show(PillModel::Phase::done(pressPasteTitle, false), *result.why, copiedHide);
        else if (note)
            m_pill->show(PillModel::Phase::done(pressPasteTitle, false), capitalized(*note), copiedHide);
        else
            m_pill->show(PillModel::Phase::done(copiedPrefix + wordsLabel(text), true), std::nullopt, pastedHide);
        return;
    }
}

// With no advice the pill is left untouched, including any action on it. The other cases replace
// or clear the action before showing their text.
void VoiceController::show(DictationAdvice::Value advice)
{
    switch (advice) {
    case DictationAdvice::none:
        return;
    case DictationAdvice::moveCloser:
        m_pill->model().action.reset();
        m_pill->show(PillModel::Phase::done(closerTitle, true), closerDetail, closerHide);
        return;
    case DictationAdvice::voiceIsolation: {
        const QPointer<VoiceController> self(this);
        m_pill->model().action = PillModel::Action{noisyAction, [self] {
                                                       if (self)
                                                           self->pickVoiceIsolation();
                                                   }};
        m_pill->show(PillModel::Phase::done(noisyTitle, true), noisyDetail, noisyHide);
        return;
    }
    }
}

} // namespace pemzo
