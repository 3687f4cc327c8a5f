// Whole-recording transcription on ten minutes of espeak-ng speech:
// - the segmenter with its detector against a bare loop feeding the same
//   512-sample frames to silero through the library's C functions, timed
//   30 s of audio at a time, alternating which goes first, so load on the
//   machine falls on both alike;
// - the stream through a pool of 1, 2 and 4 workers on the heavier generated
//   model, each count run twice, the faster run kept. The engines decode with
//   a 500-word vocabulary (beam search with hotwords), as dictation with the
//   user's words does: greedy decoding of the generated model costs less than
//   the detector, which runs on the calling thread whatever the pool's size.
// After its figures it prints one "goal <name>: <value> <= <limit>" (or ">=") line per goal.

#include "PemzoVoice/Engine/CStrings.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include "Support/VoiceAssets.h"

#include "Clocks.h"
#include "Goal.h"
#include "HeavySpeech.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

constexpr int sampleRate = 16000;
// At 16 kHz a frame is 32 ms. It is also the detector's window_size, so one accept call hands over
// exactly one window.
constexpr size_t frame = 512;

// The detector alone, through the C functions, with the settings the segmenter's detector has.
class BareDetector {
public:
    explicit BareDetector(const Sherpa& sherpa) : m_sherpa(sherpa)
    {
        // Lives until the constructor returns, so the C strings whose pointers go into the record
        // are still there when createVad reads them.
        CStrings strings;
        sherpa_c::VadModelConfig c;
        // The record is a plain C struct with more fields than are set here; the rest must read as
        // zero or null and not as stack garbage.
        std::memset(&c, 0, sizeof c);
        c.silero_vad.model = strings(VoiceAssets::sileroModel());
        c.silero_vad.threshold = NoiseReduction::vadThreshold;
        c.silero_vad.min_silence_duration = NoiseReduction::vadMinSilence;
        c.silero_vad.min_speech_duration = NoiseReduction::vadMinSpeech;
        c.silero_vad.max_speech_duration = NoiseReduction::vadMaxSpeech;
        c.silero_vad.window_size = int32_t(frame);
        c.sample_rate = sampleRate;
        c.num_threads = 1;
        c.provider = strings(QStringLiteral("cpu"));
        m_handle = sherpa.createVad(&c, NoiseReduction::vadBufferSeconds);
    }
    ~BareDetector() { m_sherpa.destroyVad(m_handle); }

    bool ok() const { return m_handle != nullptr; }

    // Takes whole frames only: a tail shorter than 512 samples is left out, not carried into the
    // next call. A 30 s stretch of 480,000 samples gives 937 frames and leaves 256 samples over.
    // The segmenter's loop in main cuts the same way, so both sides get identical input.
    void feed(std::span<const float> samples)
    {
        for (size_t at = 0; at + frame <= samples.size(); at += frame) {
            m_sherpa.vadAccept(m_handle, samples.data() + at, int32_t(frame));
            m_speech += m_sherpa.vadDetected(m_handle);
            // Finished segments queue up inside the detector. Each one fetched with vadFront is a
            // separate object that has to be destroyed, and vadPop then takes it off the queue;
            // without the pop this loop wouldn't end.
            while (!m_sherpa.vadEmpty(m_handle)) {
                m_sherpa.destroySegment(m_sherpa.vadFront(m_handle));
                m_sherpa.vadPop(m_handle);
                ++m_segments;
            }
        }
    }

    int segments() const { return m_segments; }

private:
    // Borrowed: the library must outlive the detector, whose destructor still calls into it.
    const Sherpa& m_sherpa;
    const sherpa_c::Vad* m_handle = nullptr;
    int m_segments = 0;
    int m_speech = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The fixed seed gives the same sequence of draws in every run, so figures from two runs can
    // be compared.
    std::mt19937 random(28);

    const std::optional<bench::HeavySpeech> heavy = bench::heavySpeech("transcribe", random);
    if (!heavy)
        return 1;
    const std::shared_ptr<const Sherpa> sherpa = heavy->sherpa;
    const std::vector<float>& audio = heavy->audio;
    const double seconds = heavy->seconds();

    // The segmenter and its detector against the bare detector.
    double segmenterCpu = 0, segmenterWall = 0;
    {
        // Both detectors keep their state over the whole recording; the stretches below divide
        // only the timing, so a piece may begin in one and end in a later one.
        VoiceSegmenter segmenter(NoiseReduction::vad(VoiceAssets::sileroModel(), sherpa),
                                 VoiceSegmenter::Options::standard());
        BareDetector bare(*sherpa);
        if (!bare.ok()) {
            std::fprintf(stderr, "transcribe: the bare detector didn't load\n");
            return 1;
        }
        const size_t stretch = 30 * sampleRate;
        double bareCpu = 0, bareWall = 0;
        int pieces = 0;
        for (size_t at = 0, turn = 0; at < audio.size(); at += stretch, ++turn) {
            const std::span<const float> part = std::span<const float>(audio).subspan(at, std::min(stretch, audio.size() - at));
            for (int side = 0; side < 2; ++side) {
                // True when the segmenter has this side. On even turns it takes side 0 and the
                // bare loop side 1; on odd turns the comparison flips, so the bare loop goes
                // first.
                const bool segmenterNow = (side == 0) == (turn % 2 == 0);
                const double cpu = bench::processSeconds();
                const double wall = bench::wallSeconds();
                if (segmenterNow) {
                    for (size_t i = 0; i + frame <= part.size(); i += frame)
                        segmenter.accept(part.subspan(i, frame));
                    // Taken inside the timed span, since the bare loop also empties its queue
                    // while the clock runs.
                    pieces += int(segmenter.take().size());
                } else {
                    bare.feed(part);
                }
                (segmenterNow ? segmenterCpu : bareCpu) += bench::processSeconds() - cpu;
                (segmenterNow ? segmenterWall : bareWall) += bench::wallSeconds() - wall;
            }
        }
        // Closes speech still open at the end of the audio, so the take after it gets the last
        // pieces. This falls outside the timing, and the bare loop has no such step, so the two
        // printed counts needn't agree.
        segmenter.finish();
        pieces += int(segmenter.take().size());
        std::printf("audio: %.0f s of speech, %d pieces, %d detector segments\n", seconds, pieces, bare.segments());
        std::printf("segmenter with detector: %.3f s CPU, %.1f ms CPU per second of audio, %.0fx real time\n",
                    segmenterCpu, 1000 * segmenterCpu / seconds, seconds / segmenterWall);
        std::printf("bare detector loop: %.3f s CPU, %.1f ms CPU per second of audio, %.0fx real time\n", bareCpu,
                    1000 * bareCpu / seconds, seconds / bareWall);
        // CPU time and not wall time, so waiting for a core doesn't count. With 3.3 s against 3.0
        // s the ratio is 1.1, just within the goal.
        const double ratio = segmenterCpu / bareCpu;
        std::printf("segmenter / bare: %.3fx\n", ratio);
        bench::goalAtMost("segmenter-over-bare-detector", ratio, 1.1);
    }

    // The pool.
    QTemporaryDir work;
    int folders = 0;
    // Gives every engine a folder of its own, as an engine writes its files there. The counter
    // runs on over all pools and rounds: the first pool of 2 gets run2-worker0 and run3-worker1.
    // The inner lambda copies the folder because it is called after this one has returned.
    const auto factory = [&](int index) -> OfflineTranscriber::EngineFactory {
        const QString folder = QDir(work.path()).filePath(QStringLiteral("run%1-worker%2").arg(++folders).arg(index));
        return [folder, &heavy] { return heavy->engine(folder); };
    };
    const int counts[] = {1, 2, 4};
    double best[3] = {0, 0, 0};
    double readAll[3] = {0, 0, 0};
    qsizetype segments[3] = {0, 0, 0};
    for (int round = 0; round < 2; ++round) {
        for (int c = 0; c < 3; ++c) {
            QList<OfflineTranscriber::EngineFactory> workers;
            for (int i = 0; i < counts[c]; ++i)
                workers.append(factory(i));
            size_t at = 0;
            double start = 0, endOfAudio = 0;
            // Hands out the audio in chunks of 4000 samples, a quarter of a second, and the last
            // one may be shorter. The empty optional ends the stream; the call that returns it
            // also notes how long the reading took, counted from start, which therefore has to be
            // set before transcribe runs.
            const auto next = [&]() -> std::optional<std::vector<float>> {
                if (at >= audio.size()) {
                    endOfAudio = bench::wallSeconds() - start;
                    return std::nullopt;
                }
                const size_t n = std::min<size_t>(4000, audio.size() - at);
                std::vector<float> chunk(audio.begin() + ptrdiff_t(at), audio.begin() + ptrdiff_t(at + n));
                at += n;
                return chunk;
            };
            const double wall = bench::wallSeconds();
            start = wall;
            // The factories go in uncalled, so building the engines counts towards the wall time.
            const OfflineTranscriber::Result result = OfflineTranscriber::transcribe(
                workers, NoiseReduction::vad(VoiceAssets::sileroModel(), sherpa), false, {},
                VoiceSegmenter::Options::standard(), next, {}, [] { return false; });
            const double took = bench::wallSeconds() - wall;
            // The first round always stores, as best starts at 0 and no time is below that. The
            // reading time is replaced along with the total, so both printed figures come from the
            // same run.
            if (round == 0 || took < best[c]) {
                best[c] = took;
                readAll[c] = endOfAudio;
            }
            segments[c] = result.segments.size();
        }
    }
    for (int c = 0; c < 3; ++c) {
        std::printf("pool of %d: %.2f s wall (all audio cut after %.2f s), %lld pieces with text, %.1f pieces per "
                    "second, %.0fx real time\n",
                    counts[c], best[c], readAll[c], qlonglong(segments[c]), double(segments[c]) / best[c],
                    seconds / best[c]);
    }
    // May be 0 when the number can't be told; the goal then goes unchecked, as on a small machine.
    const unsigned cores = std::thread::hardware_concurrency();
    // Indexes 0 and 2 are the pools of 1 and 4. Times of 40 s and 16 s give 2.5, which just meets
    // the goal.
    const double speedup = best[0] / best[2];
    std::printf("cores: %u; 4 workers over 1: %.2fx (ideal 4x); the calling thread's cutting alone takes %.2f s\n",
                cores, speedup, segmenterWall);
    if (cores >= 4)
        bench::goalAtLeast("pool-speedup-4-over-1", speedup, 2.5);
    else
        std::printf("pool-speedup-4-over-1: not checked on %u cores (needs 4)\n", cores);
    return 0;
}
