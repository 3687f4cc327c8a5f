/*
 * Loads a speech model several times over and checks that the process's footprint falls again each
 * time. The run first needs a model, a work folder and a spoken sample, and reports why it didn't
 * run when one is missing. One host and one set of samples then serve all rounds: load, decode,
 * wait for the idle release, measure. A round is judged on its text, on the host being unloaded
 * and on its footprint; later rounds are also held against the first one's, so the first must come
 * before them.
 */
#include "PemzoClipboardKit/SelfChecks/MemoryCheck.h"

#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"
#include "PemzoPlatform/Audio/SpeechSynthesiser.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/OwnerModel.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace pemzo {

namespace {

// What a load's completion hands back, on the host's queue; it outlives a
// wait that gave up.
struct Loaded {
    // Guards `engine`, which the host's queue writes and the waiting thread takes.
    QMutex lock;
    VoiceEngineHost::Engine engine;
    // Released once per completion, after `engine` is stored, also when the load failed.
    QSemaphore done;
};

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Loads, decodes the samples whole and gives the text; empty when the load
// failed or didn't finish in time. The decoding runs on a thread of its own
// that ends with it, as a dictation's runs on its session's: the runtime
// keeps state for each thread that decoded, and can't be unloaded while one
// of them runs.
QString loadAndDecode(MemoryCheck::Host& host, const VoiceEngineHost::Request& request,
                      const std::shared_ptr<const std::vector<float>>& samples, double limit)
{
    // Shared with the completion, which may still run after the wait below timed out and this
    // function returned.
    auto loaded = std::make_shared<Loaded>();
    // The exception is dropped here: a null engine is the only sign of failure looked at below.
    host.load(request, [loaded](VoiceEngineHost::Engine engine, std::exception_ptr) {
        {
            QMutexLocker locker(&loaded->lock);
            loaded->engine = std::move(engine);
        }
        // Outside the inner block, so the lock is already free when the waiting thread wakes and
        // wants it.
        loaded->done.release();
    });
    // The limit is in seconds and the semaphore takes milliseconds: 120 becomes 120,000.
    if (!loaded->done.tryAcquire(1, int(limit * 1000)))
        return {};
    VoiceEngineHost::Engine engine;
    {
        QMutexLocker locker(&loaded->lock);
        // Empties the shared slot, so a completion that the host still keeps can't hold the engine
        // through it.
        engine = std::exchange(loaded->engine, nullptr);
    }
    if (!engine)
        return {};
    QString text;
    // Capturing by reference is sound only because the join comes before `text`, `engine` or
    // `samples` can go.
    std::thread decoding([&] { text = engine->decode(*samples, 0); });
    decoding.join();
    return text;
}

} // namespace

MemoryCheck::EngineHost::EngineHost(const QString& work, double idleRelease) : m_host(work)
{
    m_host.setIdleRelease(idleRelease);
}

void MemoryCheck::EngineHost::load(const VoiceEngineHost::Request& request, VoiceEngineHost::Completion completion)
{
    m_host.load(request, std::move(completion));
}

void MemoryCheck::EngineHost::idle()
{
    m_host.idle();
}

bool MemoryCheck::EngineHost::isLoaded() const
{
    return m_host.isLoaded();
}

bool MemoryCheck::run()
{
    CheckOutput out;
    return run(Seams{}, out);
}

bool MemoryCheck::run(const Seams& seams, CheckOutput& out)
{
    // The check's own settings, kept in memory: nothing is left behind.
    UserDefaults defaults;
    const std::optional<VoiceModelUpdater::Snapshot> model = OwnerModel::active(defaults);
    if (!model) {
        out.notRun(QStringLiteral("no voice model on this computer"));
        return false;
    }

    std::optional<WorkFolder> work;
    try {
        work.emplace(QStringLiteral("pemzo-memory-check-"));
    } catch (...) {
        out.notRun(CheckOutput::describe(std::current_exception()));
        return false;
    }
    // Declared after `work`, so the host is destroyed before the folder it works in.
    const std::unique_ptr<Host> host =
        seams.host ? seams.host(work->path(), idleRelease) : std::make_unique<EngineHost>(work->path(), idleRelease);
    const VoiceEngineHost::Request request{*model->activeDir, {}, model->activeKey.has_value()};

    SpeechSynthesiser& speech = seams.speech ? *seams.speech : SpeechSynthesiser::system();
    const std::optional<std::vector<float>> spoken = say(sentence, work->path(), speech);
    if (!spoken) {
        out.notRun(QStringLiteral("say failed"));
        return false;
    }
    // One buffer for all rounds, so the samples weigh the same in each footprint.
    const auto samples = std::make_shared<const std::vector<float>>(*spoken);

    out.line(QStringLiteral("model: ") + QFileInfo(request.dir).fileName() + QStringLiteral("; before anything: ")
             + CheckOutput::megabytes(ProcessMemory::footprint()));

    qint64 baseline = 0;
    bool allPassed = true;
    for (int round = 1; round <= rounds; ++round) {
        // True for rounds 1 to 3, false for round 4.
        const bool saysDone = round < rounds;
        const QString text = loadAndDecode(*host, request, samples, seams.loadLimit);
        const qint64 loaded = ProcessMemory::footprint();
        if (saysDone)
            host->idle();
        // At 4.5 seconds against an idle release of 3, this leaves the host about 1.5 seconds to
        // unload.
        sleepFor(roundSleep);
        VoiceEngineHost::giveMemoryBack();
        const qint64 after = ProcessMemory::footprint();
        if (round == 1)
            baseline = after;

        const bool unloaded = !host->isLoaded();
        // Growth counts from round 1, not from the round before, so a slow climb shows: 100, 115,
        // 130 and 145 MiB fail in round 4, being 45 above the baseline, though no step exceeds 15.
        const bool passed = !text.isEmpty() && unloaded && after <= mostAfterRelease
            && (round == 1 || after < baseline + mostGrowth);
        // One failed round fails the check, but the remaining rounds still run and print.
        allPassed = allPassed && passed;
        out.line((passed ? QStringLiteral("ok  ") : QStringLiteral("FAIL")) + QStringLiteral(" round ")
                 + QString::number(round) + (saysDone ? QString() : QStringLiteral(" (never said it was done)"))
                 + QStringLiteral(": loaded ") + CheckOutput::megabytes(loaded) + QStringLiteral(", unloaded ")
                 + (unloaded ? QStringLiteral("yes") : QStringLiteral("no")) + QStringLiteral(", then ")
                 + CheckOutput::megabytes(after) + QStringLiteral(" \u2014 ") + quoted(text));
    }
    out.line(allPassed ? QStringLiteral("PASS") : QStringLiteral("FAILED"));

    const std::optional<QString> value =
        qEnvironmentVariableIsSet(qPrintable(pauseVariable)) ? std::optional(qEnvironmentVariable(qPrintable(pauseVariable)))
                                                            : std::nullopt;
    // Comes after the verdict, so the pause can't change a reading. The line shows whole seconds,
    // while the sleep takes the full value: 2.9 prints as 2.
    if (const std::optional<double> seconds = pause(value)) {
        out.line(QStringLiteral("pid %1, pausing %2 s").arg(QCoreApplication::applicationPid()).arg(qint64(*seconds)));
        sleepFor(*seconds);
    }
    return allPassed;
}

std::optional<std::vector<float>> MemoryCheck::say(const QString& text, const QString& folder, SpeechSynthesiser& speech)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("say.wav"));
    if (!speech.speak(text, path))
        return std::nullopt;
    try {
        // These two kinds of failure become an empty result; an exception of another type leaves
        // the function.
        return WAV::read(path);
    } catch (const WAV::Unsupported&) {
    } catch (const FileError&) {
    }
    return std::nullopt;
}

std::optional<double> MemoryCheck::pause(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const std::optional<double> seconds = CommandLineModes::fractionalNumber(*value);
    // NaN needs the finite test, since both comparisons are false for it. The ends 0 and 86,400
    // are accepted.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > longestPause)
        return std::nullopt;
    return seconds;
}

QString MemoryCheck::quoted(const QString& text)
{
    // The ellipsis is added even when nothing was cut, so a round without text shows just the
    // ellipsis in quotes.
    return u'"' + Graphemes::prefix(text, shownCharacters) + QStringLiteral("\u2026\"");
}

} // namespace pemzo
