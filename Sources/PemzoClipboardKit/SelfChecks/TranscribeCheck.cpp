/*
 * Transcribes one file through the transcription window's job, measures it and, when asked, checks
 * that several decoders give what one gives. run builds a private Environment, settles the decoder
 * count and calls transcribe once or twice over that same environment. Each transcribe call makes
 * its own job, turns the event loop until the job stops working and returns the measurements.
 * compare then sets the two results side by side, and subtitles are written from the main run even
 * when they differ. The environment has to outlive each job, as the job's engine is held by the
 * environment's controller.
 */
#include "PemzoClipboardKit/SelfChecks/TranscribeCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/OfflineSync.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoClipboardKit/Transcription/TranscriptionWorkers.h"
#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoPlatform/Power/MachineFacts.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/OwnerModel.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/TextRules/Characters.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>

#include <sys/resource.h>

namespace pemzo {

namespace {

using Phase = TranscriptionJob::Phase;

// Characters of the transcript shown after a run.
constexpr int startsCharacters = 160;
// Seconds the loop turns after memory is given back, before a footprint is read.
constexpr double settle = 0.3;
// Seconds between two looks at the job. The peak is the largest footprint seen at these moments,
// so a rise and fall between two of them isn't counted.
constexpr double poll = 0.25;
// Seconds between progress lines. It is tested once per poll, so a line comes at the first poll
// past it.
constexpr double progressEvery = 15;
// Seconds a finished job gets before the footprint after it is taken.
constexpr double afterRun = 1.5;
// Lower bound in seconds for divisors, so that a tiny span or CPU time doesn't divide by zero.
constexpr double leastCpu = 0.1;

double now()
{
    // The steady clock isn't moved by a change of the computer's date. Only the difference of two
    // readings has a meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User and system seconds the whole process has spent, its threads included.
double cpuSeconds()
{
    // The totals count from the start of the process, so a span is the difference of two calls. 2
    // s and 1 s with 700,000 and 600,000 µs give 3 + 1.3 = 4.3 s.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1'000'000.0;
}

QString fixed(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

// The first n characters of the text.
QString firstCharacters(const QString& text, int n)
{
    // Counted in grapheme clusters, so a letter with its combining accent or a surrogate pair is
    // one character and isn't cut apart. position() is a UTF-16 index, which is what left() takes.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int i = 0; i < n; ++i) {
        // Negative when there is no further boundary: a text with fewer than n characters, or an
        // empty one, comes back whole.
        if (finder.toNextBoundary() < 0)
            return text;
    }
    return text.left(finder.position());
}

// The check's private environment: a work folder, settings and a pasteboard
// of its own, an offline sync engine and a dictation controller over the
// owner's voice models, its history and engine host in the work folder.
// Removed in reverse order, the history's key with it.
struct Environment {
    // Declared first and so destroyed last, after the controller and the sync engine that work
    // inside it.
    WorkFolder work{TranscribeCheck::folderPrefix};
    UserDefaults suite;
    MemoryPasteboard pasteboard;
    // The standard settings as they are: a job that stores a choice never
    // writes the running application's file.
    std::unique_ptr<UserDefaults> settings = UserDefaults::inMemoryCopy(UserDefaults::standardPath());
    // The controller gets the addresses of these three, so they stand before it and outlive it.
    MemorySystemEvents systemEvents;
    MemoryGlobalHotKeys hotKeys;
    MemoryIdleInhibitor inhibitor;
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<VoiceController> voice;

    Environment()
    {
        engine = OfflineSync::engine(suite, pasteboard, work.filePath(QStringLiteral("history")));
        // Three services are borrowed from this object. The window factory is a unique_ptr, which
        // is why the whole set has to be moved into the controller.
        VoiceController::Services services;
        services.systemEvents = &systemEvents;
        services.hotKeys = &hotKeys;
        services.keySource = std::make_shared<MemoryKeyEventSource>();
        services.idleInhibitor = &inhibitor;
        services.pillWindows = std::make_unique<MemoryOverlayWindows>();
        services.engineWork = work.filePath(QStringLiteral("work"));
        voice = std::make_unique<VoiceController>(engine.get(), suite, VoiceModelStore::defaultRoot(), work.path(),
                                                  TranscribeCheck::keychainService, std::move(services));
        // The owner's models are only read: a damaged one is neither
        // discarded nor fetched again, and no model check runs.
        voice->setModelOverride(voice->model().activeDir);
        voice->runModelCheck = [](const VoiceController::ModelCheck&) {};
    }

    ~Environment()
    {
        // The history is destroyed while its controller still exists, and the controller goes
        // before the sync engine it was given. Member order alone would release both only after
        // this body, so they are reset here to have the key removed once its user is gone.
        voice->history().destroy();
        voice.reset();
        engine.reset();
        (void)Keychain::system().remove(TranscribeCheck::keychainService,
                                        QString(DictationHistory::keychainAccount));
    }
};

// One transcription of the file with W decoders through the window's job,
// measured; none when it didn't finish with a result.
std::optional<TranscribeCheck::Run> transcribe(const QString& path, int workers, Environment& environment,
                                               CheckOutput& lines)
{
    // The path is made absolute first, since a file URL built from a relative one wouldn't name
    // the file.
    TranscriptionJob job(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), *environment.settings,
                         environment.pasteboard);
    // The job's callbacks look through a guarded pointer. With the controller gone, loading ends
    // as a cancellation and releasing does nothing.
    const QPointer<VoiceController> voice(environment.voice.get());
    job.loadEngine = [voice]() -> QCoro::Task<std::pair<FileTranscriber::Engine, QString>> {
        if (!voice)
            throw OfflineTranscriber::Cancelled{};
        // A coroutine reads a lambda's captures through the lambda object, so voice is used before
        // the co_await and not after it.
        QCoro::Task<std::pair<VoiceEngineHost::Engine, QString>> loading = voice->loadHeldEngine();
        co_return co_await std::move(loading);
    };
    // The counterpart of loadHeldEngine: the hold taken there is given up here.
    job.releaseEngine = [voice] {
        if (voice)
            voice->host().unhold();
    };
    job.extraEngine = voice->extraFileEngine();
    // The count is fixed by the caller, so the job doesn't decide on one of its own and the two
    // runs of a comparison differ just in this.
    job.workerCount = [workers] { return workers; };

    // 2, 3.
    VoiceEngineHost::giveMemoryBack();
    // Without this pause and the call before it, memory left by an earlier run would count in this
    // one's idle figure.
    RunLoop::spin(settle);
    const qint64 idle = ProcessMemory::footprint();
    // Both clocks start after the settling, which therefore counts in neither.
    const double t0 = now();
    const double cpu0 = cpuSeconds();

    // 4, 5. A phase is printed when the job enters it, so one shorter than
    // a poll shows too.
    std::optional<Phase> printed;
    // Called from the signal and from each poll, so it remembers what it printed last and stays
    // silent while the phase is the same.
    const auto printPhase = [&] {
        const Phase phase = job.phase();
        if (printed == phase)
            return;
        QString extra;
        if (phase.kind == Phase::Kind::downloading)
            extra = QStringLiteral(" from ") + job.downloadFrom() + QStringLiteral(", ")
                  + CheckOutput::megabytes(job.fileBytes()) + QStringLiteral(" in all");
        lines.line(QString::asprintf("     %5.1f s: ", now() - t0) + TranscribeCheck::phaseText(phase) + extra);
        printed = phase;
    };
    // Connected before start(), or a phase entered inside start() could be missed. The direct call
    // after it prints the phase the job is in then, signal or not.
    QObject::connect(&job, &TranscriptionJob::phaseChanged, &job, printPhase);
    job.start();
    printPhase();
    double tick = now();
    // Starting from the idle figure keeps the increase reported below from being negative.
    qint64 peak = idle;
    // The body runs at least once, so even a job that ends at once gets a poll and a footprint.
    do {
        RunLoop::spin(poll);
        peak = std::max(peak, ProcessMemory::footprint());
        printPhase();
        // The interval counts from the start of the job, not of the transcribing. After 20 s of
        // loading the model, the first line comes at the first poll that finds the job
        // transcribing.
        if (now() - tick > progressEvery && job.phase().kind == Phase::Kind::transcribing) {
            tick = now();
            lines.detail(TranscriptFormat::clock(job.done()) + QStringLiteral(" of ")
                         + TranscriptFormat::clock(job.duration()) + QStringLiteral(" \u00B7 ")
                         + job.timeLeft().value_or(QString()) + QStringLiteral(" \u00B7 ")
                         + ProcessMemory::footprintText());
        }
    } while (job.phase().isWorking());

    // 6.
    const double elapsed = now() - t0;
    // Both spans end before the pauses below. They include opening the file and loading the model,
    // and may run on by up to a poll after the job has ended.
    const double cpu = cpuSeconds() - cpu0;
    // The slot refers to locals declared after the job, which are destroyed before it. Without
    // this, a phase change during the job's destruction would reach them.
    QObject::disconnect(&job, &TranscriptionJob::phaseChanged, &job, nullptr);

    // 7, 8.
    if (job.phase().kind != Phase::Kind::done || !job.result()) {
        // A failed or cancelled job ends here, and so does one that is done but has no result.
        lines.line(CheckOutput::failPrefix + TranscribeCheck::phaseText(job.phase()));
        return std::nullopt;
    }
    // A reference into the job, which is gone when this function returns; the Run at the end takes
    // a copy.
    const OfflineTranscriber::Result& result = *job.result();
    // Each arg call fills the lowest placeholders left, so the calls have to keep their order. 600
    // s of audio in 40 s reads as 15.0× real time.
    lines.detail(QStringLiteral("%1 decoder%2: %3 of audio in %4 s (%5\u00D7 real time, %6 of it transcribing), "
                                "%7 segments, %8 words")
                     .arg(job.workers())
                     .arg(job.workers() == 1 ? QString() : QStringLiteral("s"))
                     .arg(TranscriptFormat::clock(result.seconds), fixed(elapsed), fixed(result.seconds / elapsed),
                          TranscriptFormat::clock(job.finishedIn().value_or(0)))
                     .arg(result.segments.size())
                     .arg(Characters::words(result.text)));
    // The footprint called "after" is read once the job has had time to let go of its memory and
    // that memory is given back, so it shows what stays.
    RunLoop::spin(afterRun);
    VoiceEngineHost::giveMemoryBack();
    RunLoop::spin(settle);
    // 60 CPU seconds over 20 s of wall time are 3.0 cores on average.
    lines.detail(QStringLiteral("CPU: %1 s in all, %2 cores on average; memory: %3 before, at most %4 (%5 more), %6 "
                                "after")
                     .arg(fixed(cpu, 0), fixed(cpu / std::max(elapsed, leastCpu)), CheckOutput::megabytes(idle),
                          CheckOutput::megabytes(peak), CheckOutput::megabytes(peak - idle),
                          CheckOutput::megabytes(ProcessMemory::footprint())));
    return TranscribeCheck::Run{result, elapsed, cpu, idle, peak};
}

// The subtitles, written whole or not at all; false when they couldn't be.
bool writeSubtitles(const QString& path, const OfflineTranscriber::Result& result)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result of write() needs no test here: QSaveFile remembers a write error, and commit()
    // then fails and leaves an existing file as it was.
    file.write(TranscriptFormat(TranscriptFormat::srt).render(result).toUtf8());
    if (!file.commit())
        return false;
    // Set on the final name, once the file is in place, to narrow access to its owner.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace

bool TranscribeCheck::run(const QString& file, const std::optional<QString>& out, std::optional<int> workers,
                          bool compare)
{
    CheckOutput lines;
    return run(file, out, workers, compare, MachineFacts::system(), lines);
}

// False stands for a check that couldn't run as well as for one that failed; the lines tell the
// two apart.
bool TranscribeCheck::run(const QString& file, const std::optional<QString>& out, std::optional<int> workers,
                          bool compare, const MachineFacts& machine, CheckOutput& lines)
{
    // Without a model of the owner's, the controller would fetch the stock one.
    {
        UserDefaults probe;
        if (!OwnerModel::active(probe)) {
            lines.notRun(QStringLiteral("no voice model on this computer"));
            return false;
        }
    }
    // 1 to 6.
    std::optional<Environment> environment;
    // The environment is built inside an optional so that its constructor's exceptions are caught
    // here while the object itself outlives the try block.
    try {
        environment.emplace();
    } catch (...) {
        lines.notRun(CheckOutput::describe(std::current_exception()));
        return false;
    }

    // 7, 8. Fewer than one decoder is one.
    const int n = std::max(1, workers ? *workers : TranscriptionWorkers::current(*environment->settings, machine));
    lines.detail(QStringLiteral("%1, power saver %2, %3 decoder%4")
                     .arg(machine.onBattery() ? QStringLiteral("on battery") : QStringLiteral("on power"),
                          machine.lowPowerMode() ? QStringLiteral("on") : QStringLiteral("off"))
                     .arg(n)
                     .arg(n == 1 ? QString() : QStringLiteral("s")));

    // 9, 10.
    std::optional<Run> reference;
    // With n at 1 the comparison would set one decoder against itself, so it is left out and the
    // run passes on its result alone.
    if (compare && n > 1) {
        reference = transcribe(file, 1, *environment, lines);
        if (!reference)
            return false;
    }
    const std::optional<Run> main = transcribe(file, n, *environment, lines);
    if (!main)
        return false;

    // 11, 12.
    lines.detail(QStringLiteral("starts: ") + firstCharacters(main->result.text, startsCharacters));
    const bool passed = !reference || TranscribeCheck::compare(*reference, *main, n, lines);

    // 13. Whatever the comparison found.
    if (out && writeSubtitles(*out, main->result))
        lines.detail(QStringLiteral("wrote ") + *out);
    // 14: the environment goes.
    return passed;
}

bool TranscribeCheck::compare(const Run& reference, const Run& main, int workers, CheckOutput& lines)
{
    const QList<OfflineTranscriber::Segment>& one = reference.result.segments;
    const QList<OfflineTranscriber::Segment>& many = main.result.segments;
    // Segments are paired by position, and those that just one side has count as different. With
    // 40 against 42 segments and 38 equal pairs, the line says 38 of 42. One extra segment early
    // on shifts all later pairs.
    const qsizetype common = std::min(one.size(), many.size());
    qsizetype same = 0;
    for (qsizetype i = 0; i < common; ++i)
        same += one[i] == many[i] ? 1 : 0;
    const bool sameText = reference.result.text == main.result.text;
    // Only exact equality passes. The counts and ratios in the line inform and don't decide.
    const bool ok = one == many && sameText;
    // 90 s with one decoder against 30 s with several is 3.0× as fast; 100 against 120 CPU seconds
    // is 1.2× the CPU time.
    lines.expect(ok, QStringLiteral("%1 decoders against one: %2 of %3 segments the same (text and times), "
                                    "transcript %4; %5\u00D7 as fast, %6\u00D7 the CPU time")
                         .arg(workers)
                         .arg(same)
                         .arg(std::max(one.size(), many.size()))
                         .arg(sameText ? QStringLiteral("identical") : QStringLiteral("different"),
                              fixed(reference.seconds / main.seconds), fixed(main.cpu / std::max(reference.cpu, leastCpu))));
    if (!ok) {
        // Finds nothing to print when the paired segments all agree and just their number or the
        // whole transcript differs.
        for (qsizetype j = 0; j < common; ++j) {
            if (one[j] == many[j])
                continue;
            lines.detail(QStringLiteral("first difference at ") + TranscriptFormat::clock(one[j].start)
                         + QStringLiteral(": \"") + one[j].text + QStringLiteral("\" / \"") + many[j].text + u'"');
            break;
        }
    }
    return ok;
}

QString TranscribeCheck::phaseText(const Phase& phase)
{
    // There is no default label, so a compiler can warn when a new kind has no case. A value
    // outside the cases gives an empty text.
    switch (phase.kind) {
    case Phase::Kind::failed:
        return QStringLiteral("failed(\"") + phase.message + QStringLiteral("\")");
    case Phase::Kind::downloading:
        return QStringLiteral("downloading");
    case Phase::Kind::opening:
        return QStringLiteral("opening");
    case Phase::Kind::loadingModel:
        return QStringLiteral("loadingModel");
    case Phase::Kind::transcribing:
        return QStringLiteral("transcribing");
    case Phase::Kind::done:
        return QStringLiteral("done");
    case Phase::Kind::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

} // namespace pemzo
