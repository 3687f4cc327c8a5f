// File transcription on a ten-minute espeak-ng recording with pauses, stored
// as AAC in an .m4a file:
// - the file reader against ffmpeg decoding the same file to 16 kHz mono
//   float into a null sink, each run three times in turn, the fastest kept;
// - the whole file path (reader, detector, decoders) with 1, 2 and 4 decoders
//   on the heavier generated model, with the peak resident size of each run;
// - 4 decoders through the file path against the same samples, already in
//   memory, through the decoder pool, each run twice in turn, the faster kept.
// After its figures it prints one "goal <name>: <value> <= <limit>" (or ">=") line per goal.

#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/Transcription/FileTranscriber.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include "Support/MediaFiles.h"
#include "Support/RunTask.h"
#include "Support/VoiceAssets.h"

#include "Clocks.h"
#include "Goal.h"
#include "HeavySpeech.h"
#include "Memory.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;
namespace MediaFiles = pemzo::test::MediaFiles;

namespace {

// Has to match the "16000" given to ffmpeg below, because ffmpeg's sample count is worked out from
// this value.
constexpr int sampleRate = 16000;

// Seconds the reader takes over the whole file, and the samples it gave.
std::pair<double, size_t> timeReader(const QString& path)
{
    // The clock starts before the reader is constructed, so opening the file counts, just as
    // starting the process counts for ffmpeg.
    const double start = bench::wallSeconds();
    AudioFileReader reader(QUrl::fromLocalFile(path));
    size_t samples = 0;
    while (const std::optional<std::vector<float>> chunk = reader.next())
        samples += chunk->size();
    return {bench::wallSeconds() - start, samples};
}

// Seconds ffmpeg takes over the same work, its output thrown away; -1 when it fails.
double timeFfmpeg(const QString& path)
{
    QProcess process;
    // Sent straight to the null device, the samples never pass through this process, so ffmpeg
    // isn't charged for a pipe.
    process.setStandardOutputFile(QProcess::nullDevice());
    const double start = bench::wallSeconds();
    process.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-i", path, "-ac", "1", "-ar", "16000",
                                             "-f", "f32le", "-"});
    // The wait is at most ten minutes. It also returns false when ffmpeg can't be started, so a
    // machine without it ends up here too.
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return bench::wallSeconds() - start;
}

// Uses the file path's own constants, so the in-memory run detects speech with the same settings
// and the two times stay comparable. Each call makes a new detector, and no state passes from one
// run to the next.
std::shared_ptr<VoiceActivityDetector> fileDetector(const std::shared_ptr<const Sherpa>& sherpa)
{
    return std::make_shared<VoiceActivityDetector>(VoiceAssets::sileroModel(), sherpa, FileTranscriber::vadThreshold,
                                                   FileTranscriber::vadMinSilence, FileTranscriber::vadMinSpeech,
                                                   FileTranscriber::vadMaxSpeech, FileTranscriber::vadBufferSeconds);
}

// Wraps a plain engine factory as the task that Engines::load has to return. `make` is taken by
// value, so the coroutine holds its own copy for as long as it runs.
QCoro::Task<FileTranscriber::Engine> loadNow(std::function<FileTranscriber::Engine()> make)
{
    co_return make();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A fixed seed gives the same random sequence on every run, so figures from different runs can
    // be compared.
    std::mt19937 random(28);

    const std::optional<bench::HeavySpeech> heavy = bench::heavySpeech("transcribe-file", random);
    if (!heavy)
        return 1;
    const std::shared_ptr<const Sherpa> sherpa = heavy->sherpa;
    const std::vector<float>& audio = heavy->audio;
    const double seconds = heavy->seconds();
    // Holds the recording and every engine's folder, and removes them when main returns, so it has
    // to outlive all the runs below.
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("recording.m4a"));
    // The recording is stored as 44.1 kHz stereo, so the reader and ffmpeg both have to resample
    // and mix down as well as decode. An empty string means the encoding worked.
    const QString failure = MediaFiles::encode(audio, file, {"-c:a", "aac", "-b:a", "64k", "-ar", "44100", "-ac", "2"});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "transcribe-file: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("file: %.0f s of speech as AAC, 44.1 kHz stereo, %.1f MB\n", seconds,
                double(QFileInfo(file).size()) / 1e6);

    // The reader against ffmpeg.
    double readerBest = 0, ffmpegBest = 0;
    size_t readerSamples = 0;
    for (int round = 0; round < 3; ++round) {
        for (int side = 0; side < 2; ++side) {
            // True when it is the reader's turn. The reader goes first in rounds 0 and 2 and
            // ffmpeg in round 1, so neither side always finds the file already cached by the
            // other.
            if ((side == 0) == (round % 2 == 0)) {
                const auto [took, samples] = timeReader(file);
                readerSamples = samples;
                readerBest = round == 0 ? took : std::min(readerBest, took);
            } else {
                const double took = timeFfmpeg(file);
                // Checked before the minimum is taken, since -1 would otherwise win as the fastest
                // time.
                if (took < 0) {
                    std::fprintf(stderr, "transcribe-file: ffmpeg failed\n");
                    return 1;
                }
                // Zero stands for no time yet; without that test the minimum would stay at zero.
                ffmpegBest = ffmpegBest == 0 ? took : std::min(ffmpegBest, took);
            }
        }
    }
    const double readerRate = double(readerSamples) / readerBest;
    // ffmpeg's output is thrown away, so its samples are computed rather than counted: 600 s at
    // 16,000 a second is 9.6 million, and in 0.5 s that makes 19.2 million a second.
    const double ffmpegRate = seconds * sampleRate / ffmpegBest;
    std::printf("reader: %.3f s, %zu samples, %.2f M samples a second\n", readerBest, readerSamples, readerRate / 1e6);
    std::printf("ffmpeg -i F -ac 1 -ar 16000 -f f32le - > /dev/null: %.3f s, %.2f M samples a second\n", ffmpegBest,
                ffmpegRate / 1e6);

    // The engines.
    std::atomic<int> folders = 0;
    const auto makeEngine = [&]() -> FileTranscriber::Engine {
        // The counter goes up with each call, so every engine gets a folder of its own: engine1,
        // engine2 and so on. It is atomic, so calls from several threads still get different
        // numbers.
        return heavy->engine(QDir(work.path()).filePath(QStringLiteral("engine%1").arg(++folders)));
    };
    const FileTranscriber::Resources resources{
        [] { return std::optional<QString>(VoiceAssets::sileroModel()); }, [sherpa] { return sherpa; },
        CloudFile::system()};
    // Runs the whole file path once and returns its seconds, with the number of segments in
    // `pieces`. The engines are built by callbacks used inside transcribe(), after the clock has
    // started, so building them is part of the time, as it is in the pool run below.
    const auto throughFile = [&](int decoders, qsizetype* pieces) {
        // Built anew for each run because it is moved into transcribe().
        FileTranscriber::Engines engines;
        engines.load = [&makeEngine] { return loadNow(makeEngine); };
        engines.release = [] {};
        // The number passed in is ignored, since all decoders use the same kind of engine.
        engines.extra = [&makeEngine](int) { return makeEngine(); };
        const double start = bench::wallSeconds();
        const OfflineTranscriber::Result result = pemzo::test::runTask(FileTranscriber::transcribe(
            QUrl::fromLocalFile(file), decoders, std::move(engines), false, {}, {}, [] { return false; }, resources));
        *pieces = result.segments.size();
        return bench::wallSeconds() - start;
    };

    // The file path with 1, 2 and 4 decoders.
    const int counts[] = {1, 2, 4};
    double took[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        // The kernel's high-water mark only rises, so without a reset each run would report at
        // least the peak of the runs before it. The figure covers the whole process, including the
        // samples held in `audio`.
        bench::resetPeakResident();
        qsizetype pieces = 0;
        took[c] = throughFile(counts[c], &pieces);
        const double peakMib = double(bench::statusKib("VmHWM:")) / 1024;
        // Real time is the recording's length over the time taken: 600 s done in 20 s prints as
        // 30.0x.
        std::printf("file, %d decoder%s: %.2f s, %.1fx real time, %lld pieces with text, peak resident %.0f MiB\n",
                    counts[c], counts[c] == 1 ? "" : "s", took[c], seconds / took[c], qlonglong(pieces), peakMib);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // Indexes 0 and 2 are the runs with 1 and 4 decoders. The core count is printed beside the
    // ratio because fewer than four cores limit what it can reach; it is 0 when the system can't
    // tell.
    std::printf("cores: %u; 4 decoders over 1: %.2fx\n", cores, took[0] / took[2]);

    // 4 decoders: the file against the samples in memory.
    std::vector<float> decoded;
    {
        // Read once, outside any timing, and with the same reader as the file path, so the pool
        // gets the same samples without paying for the decoding.
        AudioFileReader reader{QUrl::fromLocalFile(file)};
        while (const std::optional<std::vector<float>> chunk = reader.next())
            decoded.insert(decoded.end(), chunk->begin(), chunk->end());
    }
    // The 4-decoder run above already counts as a time for the file. Zero again stands for no pool
    // time yet.
    double fileBest = took[2], poolBest = 0;
    for (int round = 0; round < 2; ++round) {
        for (int side = 0; side < 2; ++side) {
            // Alternates as above: file then pool in round 0, pool then file in round 1.
            if ((side == 0) == (round % 2 == 0)) {
                qsizetype pieces = 0;
                fileBest = std::min(fileBest, throughFile(4, &pieces));
                continue;
            }
            QList<OfflineTranscriber::EngineFactory> factories;
            for (int i = 0; i < 4; ++i)
                factories.append(makeEngine);
            // Declared inside the round, so each pool run starts again from the first sample.
            size_t at = 0;
            const auto next = [&]() -> std::optional<std::vector<float>> {
                if (at >= decoded.size())
                    return std::nullopt;
                // The last chunk is whatever remains: 20,000 samples would go out as 8192, 8192
                // and 3616. After that `next` returns nothing, which marks the end just as the
                // file reader does.
                const size_t n = std::min<size_t>(8192, decoded.size() - at);
                std::vector<float> chunk(decoded.begin() + ptrdiff_t(at), decoded.begin() + ptrdiff_t(at + n));
                at += n;
                return chunk;
            };
            // The detector is constructed in the call's arguments, after this line, so its set-up
            // is timed as well.
            const double start = bench::wallSeconds();
            (void)OfflineTranscriber::transcribe(factories, fileDetector(sherpa), false, {},
                                                 VoiceSegmenter::Options::standard(), next, {}, [] { return false; });
            const double pool = bench::wallSeconds() - start;
            poolBest = poolBest == 0 ? pool : std::min(poolBest, pool);
        }
    }
    std::printf("4 decoders: the file %.2f s, the same samples in memory %.2f s: %.3fx\n", fileBest, poolBest,
                fileBest / poolBest);

    // A ratio of rates, so higher is better: the reader has to deliver at least 1.2 samples for
    // each one of ffmpeg's in the same time.
    bench::goalAtLeast("reader-over-ffmpeg-rate", readerRate / ffmpegRate, 1.2);
    // A ratio of times, so lower is better: if the pool needs 10 s from memory, the file path may
    // take 11 s, which leaves a tenth for reading and decoding the file.
    bench::goalAtMost("file-over-memory-4-decoders", fileBest / poolBest, 1.1);
    return 0;
}
