/*
 * Transcribes an audio or video file as a chain of awaited steps: bring the contents here, open
 * the file, load the engine and the detector's model, then decode on a pool thread. Each step
 * needs the one before it, and the cancel test is asked between them, so a cancel leaves the chain
 * as an exception. Step reports go out before the work they name. The engine is held by a guard
 * until the run is over, while the reader and the detector are shared with the pooled work.
 */
#include "PemzoVoice/Transcription/FileTranscriber.h"

#include "PemzoSyncCore/PoolTask.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/Transcription/AsyncWork.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/Transcription/ReadAhead.h"
#include "PemzoVoice/VoiceLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoroTimer>

#include <chrono>

namespace pemzo::FileTranscriber {

namespace {

void throwIfCancelled(const OfflineTranscriber::CancelTest& cancelled)
{
    if (cancelled && cancelled())
        throw OfflineTranscriber::Cancelled{};
}

// Gives the loaded engine back on every way out of a run.
class ReleaseOnExit {
    // A copy would call the release a second time.
    Q_DISABLE_COPY(ReleaseOnExit)
public:
    explicit ReleaseOnExit(std::function<void()> release) : m_release(std::move(release)) {}
    ~ReleaseOnExit()
    {
        if (m_release)
            m_release();
    }

private:
    std::function<void()> m_release;
};

// The throttled reports of a provider's fetch, posted from the reading
// thread; those still queued when the fetch is over are dropped, so no
// report comes after the next step.
struct FetchReports {
    StepReport step;
    bool open = true; // on the main thread only
};

void report(const StepReport& step, const Step& what)
{
    if (step)
        step(what);
}

QCoro::Task<CloudFile::Where> where(std::shared_ptr<const CloudFile::Probe> cloud, QUrl url)
{
    return onPool<CloudFile::Where>([cloud, url] { return cloud->state(url); });
}

// The arguments are taken by value because a coroutine outlives the call that started it, and
// references could dangle across its suspensions.
QCoro::Task<void> waitForICloud(std::shared_ptr<const CloudFile::Probe> cloud, QUrl url,
                                OfflineTranscriber::CancelTest cancelled)
{
    for (;;) {
        QCoro::Task<CloudFile::Where> reading = where(cloud, url);
        if (co_await std::move(reading) != CloudFile::Where::iCloud)
            co_return;
        // The state is read once per round, but the cancel test is asked before every short sleep,
        // so a cancel doesn't have to wait for the next read. Any answer other than iCloud ends
        // the wait.
        for (int check = 0; check < iCloudChecksPerRead; ++check) {
            throwIfCancelled(cancelled);
            co_await QCoro::sleepFor(std::chrono::milliseconds(iCloudCheckMilliseconds));
        }
    }
}

QCoro::Task<void> fetch(QUrl url, qint64 size, StepReport step, OfflineTranscriber::CancelTest cancelled)
{
    // Shared with the queued calls, since one of them can run after this coroutine's frame is
    // gone; it then finds `open` false and does nothing.
    const auto reports = std::make_shared<FetchReports>(FetchReports{std::move(step)});
    QCoro::Task<void> reading = AsyncWork::unlessCancelled<void>(cancelled, [url, size, reports](const OfflineTranscriber::CancelTest& guarded) {
        QElapsedTimer sinceReport;
        CloudFile::materialize(
            url,
            [&](qint64 got) {
                // The first block is reported at once, because the timer isn't valid yet; later
                // ones only when more than fetchReportMilliseconds have passed since the last
                // report. The final block can therefore go unreported.
                if (sinceReport.isValid() && sinceReport.elapsed() <= fetchReportMilliseconds)
                    return;
                sinceReport.start();
                // Queued to the application's thread, where `open` is also cleared, so the flag
                // needs no lock.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [reports, fetched = Step::downloading(fromItsCloud, size, got)] {
                        if (reports->open && reports->step)
                            reports->step(fetched);
                    },
                    Qt::QueuedConnection);
            },
            guarded);
    });
    try {
        co_await std::move(reading);
    } catch (...) {
        // A failure or a cancel has to silence the queued reports too, before the exception
        // reaches the caller.
        reports->open = false;
        throw;
    }
    reports->open = false;
}

} // namespace

Resources Resources::standard()
{
    // The model and the library are given as functions and looked up only when a run gets that
    // far; the probe is taken right away.
    return Resources{[] { return VoiceEngineHost::vadModel(); }, [] { return Sherpa::shared(); }, CloudFile::system()};
}

QCoro::Task<void> bringHere(QUrl url, StepReport step, OfflineTranscriber::CancelTest cancelled,
                            std::shared_ptr<const CloudFile::Probe> cloud)
{
    QCoro::Task<CloudFile::Where> finding = where(cloud, url);
    const CloudFile::Where state = co_await std::move(finding);
    const qint64 size = cloud->sizes(url).total;
    switch (state) {
    case CloudFile::Where::local:
        co_return;
    case CloudFile::Where::iCloud: {
        // No byte count is given, since the wait that follows learns only whether the item has
        // arrived, not how much of it.
        report(step, Step::downloading(fromICloud, size, std::nullopt));
        cloud->startDownloading(url);
        qCInfo(voiceLog) << "transcribe: the file is in iCloud only; downloading it first";
        QCoro::Task<void> waiting = waitForICloud(cloud, url, cancelled);
        co_await std::move(waiting);
        co_return;
    }
    case CloudFile::Where::elsewhere: {
        // Here the fetch is done by reading the file, so the bytes can be counted, from 0 on.
        report(step, Step::downloading(fromItsCloud, size, 0));
        QCoro::Task<void> fetching = fetch(url, size, step, cancelled);
        co_await std::move(fetching);
        co_return;
    }
    }
}

QCoro::Task<OfflineTranscriber::Result> transcribe(QUrl url, int workers, Engines engines, bool cleanUp,
                                                   StepReport step, OfflineTranscriber::Progress progress,
                                                   OfflineTranscriber::CancelTest cancelled, Resources resources)
{
    QCoro::Task<void> bringing = bringHere(url, step, cancelled, resources.cloud);
    co_await std::move(bringing);
    throwIfCancelled(cancelled);
    report(step, Step::opening());
    QCoro::Task<std::shared_ptr<AudioFileReader>> opening = AudioFileReader::open(url, cancelled);
    const std::shared_ptr<AudioFileReader> reader = co_await std::move(opening);
    throwIfCancelled(cancelled);
    report(step, Step::loadingModel());

    // From here on every way out gives the engine back.
    QCoro::Task<Engine> loading = engines.load();
    const Engine engine = co_await std::move(loading);
    // Made right after the load and before the checks below, so a cancel, a missing model or a
    // failed decode still releases the engine.
    const ReleaseOnExit releasing(engines.release);
    throwIfCancelled(cancelled);
    if (!engine)
        throw AudioFileReader::Problem::unreadable(QStringLiteral("the speech engine is missing"));

    const std::optional<QString> model = resources.vadModel();
    if (!model)
        throw AudioFileReader::Problem::unreadable(QStringLiteral("the speech engine is missing"));
    const std::shared_ptr<const Sherpa> sherpa = resources.sherpa();
    auto vad = std::make_shared<VoiceActivityDetector>(*model, sherpa, vadThreshold, vadMinSilence, vadMinSpeech,
                                                       vadMaxSpeech, vadBufferSeconds);

    int count = std::max(1, workers);
    const double duration = reader->duration();
    // A duration of 0 means the container didn't tell, so the asked number of workers stays. Only
    // a known length below parallelFrom brings it down to one.
    if (duration > 0 && duration < parallelFrom)
        count = 1;
    // The first decoder reuses the engine loaded above, and further ones make their own, numbered
    // from 1: a count of 3 gives the loaded engine, extra(1) and extra(2). Without engines.extra
    // there is one decoder whatever the count, which is why the report below uses the list's size.
    QList<OfflineTranscriber::EngineFactory> factories{[engine] { return engine; }};
    if (engines.extra && count >= 2) {
        for (int number = 1; number < count; ++number)
            factories.append([extra = *engines.extra, number] { return extra(number); });
    }
    report(step, Step::transcribing(int(factories.size()), duration));
    qCInfo(voiceLog) << "transcribe:" << factories.size() << "decoders," << duration << "s";

    QCoro::Task<OfflineTranscriber::Result> decoding =
        onPool<OfflineTranscriber::Result>([factories, vad, cleanUp, reader, progress, cancelled] {
            // The file is decoded beside the detector, which sets the pace.
            ReadAhead reading([reader] { return reader->next(); }, [reader] { reader->cancel(); });
            return OfflineTranscriber::transcribe(
                factories, vad, cleanUp, QString(), VoiceSegmenter::Options::standard(),
                [&reading] { return reading.next(); }, progress, cancelled);
        });
    OfflineTranscriber::Result result = co_await std::move(decoding);
    co_return result;
}

} // namespace pemzo::FileTranscriber
