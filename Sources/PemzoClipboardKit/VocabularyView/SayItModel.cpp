/*
 * Records someone saying a word, has the take transcribed, and offers the spellings heard that
 * differ from the word. A take moves from recording to listening and ends as done or failed;
 * cancelling returns it to ready. Hearing is asynchronous, so each take has a number, and an
 * answer with an outdated number is dropped. The candidates and the preview are worked out afresh
 * from the word, the heard texts and the ticked choices at each call.
 */
#include "PemzoClipboardKit/VocabularyView/SayItModel.h"

#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/TextRules/VocabFixer.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QPointer>

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace pemzo {

namespace {

bool isEdge(QChar c)
{
    return c.isPunct() || c.isSpace();
}

// Strips the ends alone, so the apostrophe in "don't!" stays. Text made up of nothing but
// punctuation and spaces comes out empty.
QString trimEdges(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isEdge(text.at(begin)))
        ++begin;
    while (end > begin && isEdge(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// A QSet has no fixed order; sorting makes the preview pick the same sample for the same choices.
QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

bool canRecordFrom(SayItModel::Phase::Kind kind)
{
    using Kind = SayItModel::Phase::Kind;
    return kind == Kind::ready || kind == Kind::done || kind == Kind::failed;
}

} // namespace

SayItModel::SayItModel(const QString& word, Scheduler* scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler ? *scheduler : Scheduler::main()), m_word(word)
{
}

SayItModel::~SayItModel()
{
    // The microphone must not stay on for an owner that is gone.
    if (m_clip) {
        // Moving the pointer out first empties m_clip, so nothing that runs during the stop can
        // find the clip and stop it twice.
        const std::shared_ptr<Clip> clip = std::move(m_clip);
        (void)stop(clip);
    }
}

void SayItModel::setWord(const QString& word)
{
    if (word == m_word)
        return;
    m_word = word;
    Q_EMIT wordChanged();
}

void SayItModel::setChosen(const QSet<QString>& chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    Q_EMIT chosenChanged();
}

void SayItModel::record()
{
    // A take already running would be left without its stop.
    if (!canRecordFrom(m_phase.kind))
        return;
    // 1.
    const QPointer<SayItModel> self(this);
    // Starting can fail by throwing or by returning null. Either way the phase becomes failed, and
    // the take number and the earlier heard texts stay as they were.
    std::shared_ptr<Clip> clip;
    try {
        clip = start([self](float level) {
            if (self)
                self->setLevel(level);
        });
    } catch (...) {
        // 2.
        setPhase(Phase::failed(describe(std::current_exception()).value_or(startFailedText)));
        return;
    }
    if (!clip) {
        setPhase(Phase::failed(startFailedText));
        return;
    }
    // 3.
    ++m_take;
    // Stored before the phase changes, so a slot on phaseChanged already finds the clip that goes
    // with the recording phase.
    m_clip = std::move(clip);
    setPhase(Phase::recording());
    setHeard({});
    // 4.
    m_stopWork = m_scheduler.after(autoStopSeconds, [self] {
        if (self)
            self->finish();
    });
}

// Reached from the user or from the auto-stop timer, whichever comes first; the later call finds
// no running recording and returns.
void SayItModel::finish()
{
    // 1.
    if (m_stopWork) {
        m_stopWork->cancel();
        m_stopWork.reset();
    }
    // 2.
    if (!m_clip || m_phase.kind != Phase::Kind::recording)
        return;
    // 3.
    const std::shared_ptr<Clip> clip = std::move(m_clip);
    QList<float> samples = stop(clip);
    // 4.
    setPhase(Phase::listening());
    // A QCoro task starts running at once, so the listening phase has to be set before this: an
    // answer that came without suspending would otherwise be dropped by heardTake. The task goes
    // on after its handle is discarded.
    [[maybe_unused]] auto detached = hearTake(QPointer<SayItModel>(this), hear, std::move(samples), m_take);
}

void SayItModel::cancel()
{
    if (m_stopWork) {
        m_stopWork->cancel();
        m_stopWork.reset();
    }
    // Noted before anything changes; a model that is done or failed keeps that phase.
    const bool running = m_phase.kind == Phase::Kind::recording || m_phase.kind == Phase::Kind::listening;
    // A newer take number: the hearing still on its way answers for nobody.
    ++m_take;
    if (m_clip) {
        const std::shared_ptr<Clip> clip = std::move(m_clip);
        (void)stop(clip);
    }
    if (running)
        setPhase(Phase::ready());
}

// Takes all it needs by value, since the model can be destroyed while the hearing is awaited, and
// uses the model only after checking self.
QCoro::Task<> SayItModel::hearTake(QPointer<SayItModel> self, Hear hear, QList<float> samples, quint64 take)
{
    QStringList heard;
    std::exception_ptr error;
    try {
        heard = co_await hear(std::move(samples));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error)
        self->failedTake(take, error);
    else
        self->heardTake(take, heard);
}

void SayItModel::heardTake(quint64 take, const QStringList& heard)
{
    // If take 3 is cancelled while listening, the number moves to 4 and the answer for 3 stops
    // here.
    if (take != m_take || m_phase.kind != Phase::Kind::listening)
        return;
    // Has to come before candidates(), which reads the heard texts. All candidates then start out
    // ticked.
    setHeard(heard);
    const QStringList all = candidates();
    setChosen(QSet<QString>(all.begin(), all.end()));
    // Judged by the heard texts, not the candidates: when just the word itself was heard there is
    // nothing to tick, yet the take is done.
    setPhase(m_heard.isEmpty() ? Phase::failed(nothingHeardText) : Phase::done());
}

void SayItModel::failedTake(quint64 take, std::exception_ptr error)
{
    if (take != m_take || m_phase.kind != Phase::Kind::listening)
        return;
    setPhase(Phase::failed(describe(error).value_or(undecodedText)));
}

QStringList SayItModel::candidates() const
{
    // 1.
    const QString target = AISettings::normalize(m_word).toLower();
    QStringList kept;
    QSet<QString> seen;
    for (const QString& text : m_heard) {
        // 2.
        const QString spelling = AISettings::normalize(trimEdges(text));
        // Duplicates are found by the lowercase key, while the first spelling heard is the one
        // kept: "Anna." followed by "anna" leaves "Anna", if normalize changes neither.
        const QString key = spelling.toLower();
        // 3.
        if (spelling.isEmpty() || key == target || seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(spelling);
    }
    // 4.
    return kept;
}

std::optional<SayItModel::Preview> SayItModel::preview() const
{
    // 1.
    const QStringList all = candidates();
    const QStringList ticked = sorted(m_chosen);
    QString sample;
    if (!ticked.isEmpty())
        sample = ticked.first();
    else if (!all.isEmpty())
        sample = all.first();
    else
        return std::nullopt;
    // 2.
    Preview preview;
    preview.before = QStringLiteral("I'll call ") + sample + QStringLiteral(" tomorrow.");
    // 3.
    VocabEntry entry;
    entry.text = AISettings::normalize(m_word);
    // With nothing ticked all candidates count, so the sample in the sentence is among the
    // spellings to be replaced either way.
    entry.heardAs = ticked.isEmpty() ? all : ticked;
    entry.own = true;
    const VocabFixer fixer({entry}, [](const QString& word) { return WordLists::isLowercase(word); });
    // 4.
    preview.after = fixer.fix(preview.before);
    return preview;
}

// Rethrows the error to sort it by type. None means there is no text worth showing, and the
// callers then put in their own.
std::optional<QString> SayItModel::describe(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const VoiceController::Busy&) {
        return VoiceController::Busy::text;
    } catch (const VoiceController::NoModel& noModel) {
        return noModel.text;
    } catch (const AudioFileReader::Problem& problem) {
        return problem.description();
    } catch (const std::exception& other) {
        // A bare std::exception, or one that keeps its what(), says nothing a person could read.
        if (typeid(other) == typeid(std::exception) || std::strcmp(other.what(), std::exception().what()) == 0)
            return std::nullopt;
        const QString text = VoiceEngineHost::describe(error);
        if (text.trimmed().isEmpty())
            return std::nullopt;
        return text;
    } catch (...) {
    }
    return std::nullopt;
}

// The value is stored before the signal goes out, so slots read the new phase; an equal phase
// sends no signal.
void SayItModel::setPhase(const Phase& phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void SayItModel::setLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    Q_EMIT levelChanged();
}

void SayItModel::setHeard(const QStringList& heard)
{
    if (heard == m_heard)
        return;
    m_heard = heard;
    Q_EMIT heardChanged();
}

} // namespace pemzo
