// A stand-in for the speech library's C API, built as a shared library in
// variants that leave out a function or report another version. It records
// the configuration records it gets, counts the calls, and answers with what
// the test scripted through the FakeSherpa* functions (FakeSherpaControl).

#include "PemzoVoice/Engine/SherpaRecords.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace pemzo::sherpa_c;

// C linkage keeps the names unmangled and default visibility exports them, so they can be looked
// up by plain name in the loaded library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Stands for a recognizer, detector or denoiser. It has no state of its own: the calls work on the
// one shared State, so two detectors alive at once would draw on the same segments.
struct Handle {
    int kind;
};

// The answer for streams whose loudness matches no entry in pieceTexts. nullStream acts earlier,
// when the stream is created, and so applies whatever is fed later.
struct ScriptedResult {
    bool nullStream = false;
    bool nullResult = false;
    bool nullText = false;
    bool nullTimestamps = false;
    std::string text;
    std::vector<std::string> tokens;
    std::vector<float> timestamps;
};

// A finished segment waiting in the detector's queue until it is popped.
struct Segment {
    int32_t start = 0;
    std::vector<float> samples;
};

// A segment the detector finishes once it has been fed `readyAt` samples, or
// at the flush when readyAt is negative.
struct ScriptedSegment {
    int64_t readyAt = -1;
    int32_t start = 0;
    int32_t length = 0;
};

// What a recognizer stream was fed: its loudest sample and where a sample
// first came within 90% of it.
struct FakeStream {
    float peak = 0;
    int64_t loudAt = 0;
};

// Pieces are told apart by their loudest sample, in hundredths.
int peakKey(float peak)
{
    // Rounding absorbs float error, so 0.3f, which is slightly above 0.3, gives 30. Peaks that
    // round alike share a key: 0.301 and 0.304 both give 30, so test pieces need peaks at least a
    // hundredth apart.
    return int(std::lround(double(peak) * 100));
}

// record must stay the first member: the caller gets its address, and the destroy function casts
// that address back to the whole object. The record's pointers lead into the other members, which
// therefore live exactly as long as it does.
struct OwnedResult {
    OfflineRecognizerResult record{};
    std::vector<std::string> tokens;
    std::vector<const char*> pointers;
    std::vector<float> timestamps;
    std::string text;
};

// Laid out by the same rule as OwnedResult: the record first, its storage behind it.
struct OwnedSegment {
    SpeechSegment record{};
    std::vector<float> samples;
};

// The record comes first here too, since its address is what the destroy function gets back.
struct OwnedAudio {
    DenoisedAudio record{};
    std::vector<float> samples;
};

// Everything the fake remembers, used by both the library's functions and the test's. lock guards
// all the fields, since decoding may run on another thread than the test.
struct State {
    std::mutex lock;
    // The latest settings by kind; creating another object of that kind overwrites them.
    std::map<std::string, std::string> configs;
    // Mostly call counts, but also sample totals and the speechNow flag, so these can be read and
    // reset in the same way.
    std::map<std::string, int64_t> counts;
    ScriptedResult result;
    bool refuse = false;
    int32_t frameShift = 256;
    int32_t flushSamples = 0;
    // The sizes fed to the denoiser, in order and joined by commas, with the word flush for a
    // flush.
    std::string chunks;
    std::deque<Segment> segments;
    std::deque<ScriptedSegment> scripted;
    // The detector's speech answer after each accepted frame; past the end, speechNow.
    std::vector<uint8_t> speechFlags;
    std::vector<float> lastFrame;
    std::map<int, std::string> pieceTexts;
    // Keys of the pieces whose decoding must wait; changed is notified when this set changes.
    std::set<int> held;
    std::condition_variable changed;
    // Holds the text last returned to the test, so that its pointer stays valid after the lock is
    // released.
    std::string reply;
};

State& state()
{
    // Built on first use, which the language makes thread-safe.
    static State s;
    return s;
}

void count(const char* what, int64_t by = 1)
{
    // Takes the lock itself, so it must not be called while the caller holds it: std::mutex isn't
    // recursive.
    std::lock_guard guard(state().lock);
    state().counts[what] += by;
}

std::string text(const char* value)
{
    // The quotes tell an empty string, written as a pair of quotes, from a null pointer, written
    // as null.
    return value ? "\"" + std::string(value) + "\"" : "null";
}

std::string number(double value)
{
    char buffer[64];
    // %g keeps six significant digits and drops trailing zeros: 16000 stays 16000 and 0.50 becomes
    // 0.5.
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

const Handle* handle(int kind)
{
    return new Handle{kind};
}

} // namespace

FAKE_EXPORT const char* SherpaOnnxGetVersionStr()
{
#if defined(FAKE_SHERPA_NULL_VERSION)
    return nullptr;
#elif defined(FAKE_SHERPA_VERSION)
    return FAKE_SHERPA_VERSION;
#else
    return "1.13.8";
#endif
}

FAKE_EXPORT const Recognizer* SherpaOnnxCreateOfflineRecognizer(const OfflineRecognizerConfig* c)
{
    // The config's pointers are read only during this call; the strings are copied into the
    // record, so the caller may free them afterwards.
    const OfflineModelConfig& m = c->model_config;
    std::string record;
    record += "sample_rate=" + number(c->feat_config.sample_rate) + "\n";
    record += "feature_dim=" + number(c->feat_config.feature_dim) + "\n";
    record += "encoder=" + text(m.transducer.encoder) + "\n";
    record += "decoder=" + text(m.transducer.decoder) + "\n";
    record += "joiner=" + text(m.transducer.joiner) + "\n";
    record += "tokens=" + text(m.tokens) + "\n";
    record += "num_threads=" + number(m.num_threads) + "\n";
    record += "debug=" + number(m.debug) + "\n";
    record += "provider=" + text(m.provider) + "\n";
    record += "model_type=" + text(m.model_type) + "\n";
    record += "modeling_unit=" + text(m.modeling_unit) + "\n";
    record += "bpe_vocab=" + text(m.bpe_vocab) + "\n";
    record += "decoding_method=" + text(c->decoding_method) + "\n";
    record += "max_active_paths=" + number(c->max_active_paths) + "\n";
    record += "hotwords_file=" + text(c->hotwords_file) + "\n";
    record += "hotwords_score=" + number(c->hotwords_score) + "\n";
    record += "lm_model=" + text(c->lm_config.model) + "\n";
    record += "rule_fsts=" + text(c->rule_fsts) + "\n";
    record += "blank_penalty=" + number(c->blank_penalty) + "\n";
    std::lock_guard guard(state().lock);
    // Stored and counted before the refusal is checked, so a refused creation still leaves its
    // settings to look at.
    state().configs["recognizer"] = record;
    state().counts["createRecognizer"] += 1;
    return state().refuse ? nullptr : reinterpret_cast<const Recognizer*>(handle(1));
}

FAKE_EXPORT void SherpaOnnxDestroyOfflineRecognizer(const Recognizer* r)
{
    count("destroyRecognizer");
    delete reinterpret_cast<const Handle*>(r);
}

FAKE_EXPORT const Stream* SherpaOnnxCreateOfflineStream(const Recognizer*)
{
    // Counted before the guard is taken, because count() locks the same mutex.
    count("createStream");
    std::lock_guard guard(state().lock);
    return state().result.nullStream ? nullptr : reinterpret_cast<const Stream*>(new FakeStream);
}

FAKE_EXPORT void SherpaOnnxDestroyOfflineStream(const Stream* s)
{
    count("destroyStream");
    delete reinterpret_cast<const FakeStream*>(s);
}

FAKE_EXPORT void SherpaOnnxAcceptWaveformOffline(const Stream* s, int32_t sampleRate, const float* samples, int32_t n)
{
    count("acceptWaveform");
    count("acceptedSamples", n);
    // Casting const away is allowed here, since the stream was created as a non-const object.
    auto* stream = const_cast<FakeStream*>(reinterpret_cast<const FakeStream*>(s));
    // Measured afresh on each call, so a stream fed twice is known by its last samples alone.
    stream->peak = 0;
    for (int32_t i = 0; i < n; ++i)
        stream->peak = std::max(stream->peak, std::fabs(samples[i]));
    stream->loudAt = 0;
    // With samples 0.1, 0.46 and 0.5 the limit is 0.45, so loudAt becomes 1. Silence has a limit
    // of 0, which the first sample meets, so loudAt stays 0.
    while (stream->loudAt < n && std::fabs(samples[stream->loudAt]) < 0.9f * stream->peak)
        ++stream->loudAt;
    std::lock_guard guard(state().lock);
    state().configs["acceptRate"] = number(sampleRate);
}

// Blocks while a test holds pieces of this stream's loudness.
FAKE_EXPORT void SherpaOnnxDecodeOfflineStream(const Recognizer*, const Stream* s)
{
    count("decodeStream");
    const int key = peakKey(reinterpret_cast<const FakeStream*>(s)->peak);
    std::unique_lock guard(state().lock);
    // Counted before the wait, so a test can see that a decode has reached the hold. A peak of 0.5
    // counts under started:50, and under decoded:50 once it is let through.
    state().counts["started:" + std::to_string(key)] += 1;
    // The wait gives up the lock while it sleeps, so other calls go on, and looks at the held set
    // again after each notification. It has no time limit: a held piece must be released, or
    // everything reset, before the decoding thread can finish.
    state().changed.wait(guard, [key] { return !state().held.count(key); });
    state().counts["decoded:" + std::to_string(key)] += 1;
}

FAKE_EXPORT const OfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const Stream* s)
{
    count("getResult");
    const auto* stream = reinterpret_cast<const FakeStream*>(s);
    std::lock_guard guard(state().lock);
    // Piece texts come before the scripted result, so nullResult, nullText and the scripted times
    // don't affect a stream that matches one.
    const auto piece = state().pieceTexts.find(peakKey(stream->peak));
    if (piece != state().pieceTexts.end()) {
        // One word-start token per word, all timed at the loud part.
        auto* owned = new OwnedResult;
        owned->text = piece->second;
        size_t at = 0;
        while (at < piece->second.size()) {
            const size_t space = piece->second.find(' ', at);
            const size_t end = space == std::string::npos ? piece->second.size() : space;
            // Empty words are dropped, so leading, trailing or doubled spaces add no token: two
            // words with two spaces between them still give two tokens.
            if (end > at)
                owned->tokens.push_back("\u2581" + piece->second.substr(at, end - at));
            at = end + 1;
        }
        // The pointers are taken only after tokens is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (const std::string& token : owned->tokens) {
            owned->pointers.push_back(token.c_str());
            // Seconds at a fixed 16000 samples each, whatever rate was passed in: a loud part at
            // sample 8000 is timed at 0.5.
            owned->timestamps.push_back(float(double(stream->loudAt) / 16000));
        }
        owned->record.text = owned->text.c_str();
        owned->record.count = int32_t(owned->tokens.size());
        owned->record.tokens_arr = owned->pointers.empty() ? nullptr : owned->pointers.data();
        owned->record.timestamps = owned->timestamps.empty() ? nullptr : owned->timestamps.data();
        return &owned->record;
    }
    const ScriptedResult& script = state().result;
    if (script.nullResult)
        return nullptr;
    // A copy of the script, so that scripting again or resetting doesn't change a result already
    // handed out.
    auto* owned = new OwnedResult;
    owned->text = script.text;
    owned->tokens = script.tokens;
    owned->timestamps = script.timestamps;
    for (const std::string& token : owned->tokens)
        owned->pointers.push_back(token.c_str());
    owned->record.text = script.nullText ? nullptr : owned->text.c_str();
    owned->record.count = int32_t(owned->tokens.size());
    owned->record.tokens_arr = owned->pointers.empty() ? nullptr : owned->pointers.data();
    // Only the times go missing; the tokens and their count are still given.
    owned->record.timestamps = script.nullTimestamps ? nullptr : owned->timestamps.data();
    return &owned->record;
}

FAKE_EXPORT void SherpaOnnxDestroyOfflineRecognizerResult(const OfflineRecognizerResult* r)
{
    count("destroyResult");
    delete reinterpret_cast<const OwnedResult*>(r);
}

FAKE_EXPORT const Vad* SherpaOnnxCreateVoiceActivityDetector(const VadModelConfig* c, float bufferSeconds)
{
    std::string record;
    record += "model=" + text(c->silero_vad.model) + "\n";
    record += "threshold=" + number(c->silero_vad.threshold) + "\n";
    record += "min_silence_duration=" + number(c->silero_vad.min_silence_duration) + "\n";
    record += "min_speech_duration=" + number(c->silero_vad.min_speech_duration) + "\n";
    record += "max_speech_duration=" + number(c->silero_vad.max_speech_duration) + "\n";
    record += "window_size=" + number(c->silero_vad.window_size) + "\n";
    record += "sample_rate=" + number(c->sample_rate) + "\n";
    record += "num_threads=" + number(c->num_threads) + "\n";
    record += "provider=" + text(c->provider) + "\n";
    record += "debug=" + number(c->debug) + "\n";
    record += "ten_vad_model=" + text(c->ten_vad.model) + "\n";
    record += "buffer_seconds=" + number(bufferSeconds) + "\n";
    std::lock_guard guard(state().lock);
    state().configs["vad"] = record;
    // Segments and scripts already queued are left alone, so a test may set them up before the
    // detector is created.
    return state().refuse ? nullptr : reinterpret_cast<const Vad*>(handle(3));
}

FAKE_EXPORT void SherpaOnnxDestroyVoiceActivityDetector(const Vad* v)
{
    count("destroyVad");
    delete reinterpret_cast<const Handle*>(v);
}

FAKE_EXPORT void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const Vad*, const float* samples, int32_t n)
{
    std::lock_guard guard(state().lock);
    State& s = state();
    s.counts["vadAccept"] += 1;
    // The total of all samples since the last reset, not just this frame's. With frames of 512, a
    // segment ready at 1000 comes out on the second frame, at 1024.
    const int64_t fed = s.counts["vadAcceptedSamples"] += n;
    s.lastFrame.assign(samples, samples + n);
    // Only the front is examined, so segments finish in the order they were scripted, and one with
    // a negative readyAt holds back those behind it until the flush.
    while (!s.scripted.empty() && s.scripted.front().readyAt >= 0 && s.scripted.front().readyAt <= fed) {
        const ScriptedSegment& next = s.scripted.front();
        // The samples are all zero; just the start and the length carry meaning. next refers into
        // the queue, so it has to be used before the pop.
        s.segments.push_back(Segment{next.start, std::vector<float>(size_t(next.length), 0.0f)});
        s.scripted.pop_front();
    }
}

FAKE_EXPORT int32_t SherpaOnnxVoiceActivityDetectorEmpty(const Vad*)
{
    std::lock_guard guard(state().lock);
    return state().segments.empty() ? 1 : 0;
}

FAKE_EXPORT int32_t SherpaOnnxVoiceActivityDetectorDetected(const Vad*)
{
    std::lock_guard guard(state().lock);
    State& s = state();
    const int64_t frames = s.counts["vadAccept"];
    // Flag 0 answers after the first frame, flag 1 after the second. Before any frame, or past the
    // last flag, speechNow decides.
    if (frames >= 1 && frames <= int64_t(s.speechFlags.size()))
        return s.speechFlags[size_t(frames - 1)];
    return s.counts["speechNow"] ? 1 : 0;
}

FAKE_EXPORT void SherpaOnnxVoiceActivityDetectorPop(const Vad*)
{
    count("vadPop");
    std::lock_guard guard(state().lock);
    // Popping an empty queue changes nothing but is still counted.
    if (!state().segments.empty())
        state().segments.pop_front();
}

#if !defined(FAKE_SHERPA_NO_FRONT)
FAKE_EXPORT const SpeechSegment* SherpaOnnxVoiceActivityDetectorFront(const Vad*)
{
    count("vadFront");
    std::lock_guard guard(state().lock);
    if (state().segments.empty())
        return nullptr;
    // Gives a copy and leaves the segment queued: the caller destroys the copy and pops the queue
    // separately, in either order.
    auto* owned = new OwnedSegment;
    owned->samples = state().segments.front().samples;
    owned->record.start = state().segments.front().start;
    owned->record.samples = owned->samples.empty() ? nullptr : owned->samples.data();
    owned->record.n = int32_t(owned->samples.size());
    return &owned->record;
}
#endif

FAKE_EXPORT void SherpaOnnxVoiceActivityDetectorFlush(const Vad*)
{
    std::lock_guard guard(state().lock);
    State& s = state();
    s.counts["vadFlush"] += 1;
    // Whatever is still scripted finishes now, in order, even segments whose readyAt hasn't been
    // reached.
    for (const ScriptedSegment& next : s.scripted)
        s.segments.push_back(Segment{next.start, std::vector<float>(size_t(next.length), 0.0f)});
    s.scripted.clear();
}

FAKE_EXPORT void SherpaOnnxDestroySpeechSegment(const SpeechSegment* s)
{
    count("destroySegment");
    delete reinterpret_cast<const OwnedSegment*>(s);
}

#if !defined(FAKE_SHERPA_NO_DENOISER)
FAKE_EXPORT const Denoiser* SherpaOnnxCreateOnlineSpeechDenoiser(const OnlineSpeechDenoiserConfig* c)
{
    std::string record;
    record += "gtcrn_model=" + text(c->model.gtcrn.model) + "\n";
    record += "dpdfnet_model=" + text(c->model.dpdfnet.model) + "\n";
    record += "attenuation_limit_db=" + number(c->model.dpdfnet.attenuation_limit_db) + "\n";
    record += "num_threads=" + number(c->model.num_threads) + "\n";
    record += "provider=" + text(c->model.provider) + "\n";
    record += "debug=" + number(c->model.debug) + "\n";
    std::lock_guard guard(state().lock);
    state().configs["denoiser"] = record;
    // The list starts over, so it covers the latest denoiser only.
    state().chunks.clear();
    return state().refuse ? nullptr : reinterpret_cast<const Denoiser*>(handle(4));
}

FAKE_EXPORT void SherpaOnnxDestroyOnlineSpeechDenoiser(const Denoiser* d)
{
    count("destroyDenoiser");
    delete reinterpret_cast<const Handle*>(d);
}

// Gives back what it is fed, halved, so a test can tell cleaned samples.
FAKE_EXPORT const DenoisedAudio* SherpaOnnxOnlineSpeechDenoiserRun(const Denoiser*, const float* samples, int32_t n,
                                                                    int32_t sampleRate)
{
    std::lock_guard guard(state().lock);
    State& s = state();
    // Runs of 256 and 100 samples followed by a flush read as 256,100,flush.
    s.chunks += (s.chunks.empty() ? "" : ",") + std::to_string(n);
    s.configs["denoiseRate"] = number(sampleRate);
    auto* owned = new OwnedAudio;
    owned->samples.assign(samples, samples + n);
    for (float& sample : owned->samples)
        sample *= 0.5f;
    owned->record.samples = owned->samples.data();
    owned->record.n = n;
    owned->record.sample_rate = sampleRate;
    return &owned->record;
}

FAKE_EXPORT const DenoisedAudio* SherpaOnnxOnlineSpeechDenoiserFlush(const Denoiser*)
{
    std::lock_guard guard(state().lock);
    State& s = state();
    s.chunks += (s.chunks.empty() ? "" : ",") + std::string("flush");
    auto* owned = new OwnedAudio;
    // The tail is all ones, which stands apart from run output: input within -1 to 1 is at most
    // 0.5 once halved.
    owned->samples.assign(size_t(s.flushSamples), 1.0f);
    owned->record.samples = owned->samples.empty() ? nullptr : owned->samples.data();
    owned->record.n = s.flushSamples;
    owned->record.sample_rate = 16000;
    return &owned->record;
}

FAKE_EXPORT void SherpaOnnxDestroyDenoisedAudio(const DenoisedAudio* a)
{
    count("destroyDenoised");
    delete reinterpret_cast<const OwnedAudio*>(a);
}

FAKE_EXPORT int32_t SherpaOnnxOnlineSpeechDenoiserGetFrameShiftInSamples(const Denoiser*)
{
    std::lock_guard guard(state().lock);
    return state().frameShift;
}
#endif

// The test's side.

FAKE_EXPORT const char* FakeSherpaRecord(const char* kind)
{
    std::lock_guard guard(state().lock);
    // An unknown kind gives an empty string. The pointer holds until the next call that returns
    // text, which overwrites reply, so the test should copy it first.
    state().reply = state().configs[kind];
    return state().reply.c_str();
}

FAKE_EXPORT int64_t FakeSherpaCount(const char* what)
{
    std::lock_guard guard(state().lock);
    // A name that was never counted gives 0.
    return state().counts[what];
}

FAKE_EXPORT const char* FakeSherpaDenoiseChunks()
{
    std::lock_guard guard(state().lock);
    state().reply = state().chunks;
    return state().reply.c_str();
}

// Objects already handed out aren't freed; their destroy calls are still due and count from zero
// again.
FAKE_EXPORT void FakeSherpaReset()
{
    std::lock_guard guard(state().lock);
    State& s = state();
    s.configs.clear();
    s.counts.clear();
    s.result = ScriptedResult{};
    s.refuse = false;
    s.frameShift = 256;
    s.flushSamples = 0;
    s.chunks.clear();
    s.segments.clear();
    s.scripted.clear();
    s.speechFlags.clear();
    s.lastFrame.clear();
    s.pieceTexts.clear();
    s.held.clear();
    // With held now empty, this wakes the decodes still waiting and lets them finish.
    s.changed.notify_all();
}

// Create functions give null while set.
FAKE_EXPORT void FakeSherpaRefuse(int32_t refuse)
{
    std::lock_guard guard(state().lock);
    // Covers the recognizer, the detector and the denoiser; a stream is refused through its own
    // flag in the scripted result.
    state().refuse = refuse != 0;
}

FAKE_EXPORT void FakeSherpaSetSpeechNow(int32_t speech)
{
    std::lock_guard guard(state().lock);
    // Kept among the counts, so a reset turns it off again.
    state().counts["speechNow"] = speech;
}

// What decoding gives: the text, and tokens with their times (null times
// when timestamps is null). Flags: 1 null stream, 2 null result, 4 null text.
FAKE_EXPORT void FakeSherpaScriptResult(const char* resultText, const char* const* tokens,
                                        const float* timestamps, int32_t count, int32_t flags)
{
    std::lock_guard guard(state().lock);
    ScriptedResult& r = state().result;
    // Starts from a blank script, so nothing of the previous one remains.
    r = ScriptedResult{};
    // The flags combine by bits: 5 asks for a null stream and a null text.
    r.nullStream = flags & 1;
    r.nullResult = flags & 2;
    r.nullText = flags & 4;
    r.nullTimestamps = timestamps == nullptr;
    r.text = resultText ? resultText : "";
    // tokens must hold count entries, and so must timestamps unless it is null.
    for (int32_t i = 0; i < count; ++i) {
        r.tokens.emplace_back(tokens[i]);
        if (timestamps)
            r.timestamps.push_back(timestamps[i]);
    }
}

FAKE_EXPORT void FakeSherpaPushSegment(int32_t start, const float* samples, int32_t n)
{
    std::lock_guard guard(state().lock);
    // Ready at once, without waiting for samples or a flush. The samples are copied, so the test
    // may drop its buffer.
    state().segments.push_back(Segment{start, std::vector<float>(samples, samples + n)});
}

FAKE_EXPORT void FakeSherpaSetFrameShift(int32_t shift)
{
    std::lock_guard guard(state().lock);
    state().frameShift = shift;
}

FAKE_EXPORT void FakeSherpaSetFlushSamples(int32_t n)
{
    std::lock_guard guard(state().lock);
    // Must not be negative, since the flush uses it as a vector size.
    state().flushSamples = n;
}

FAKE_EXPORT void FakeSherpaScriptSegment(int64_t readyAt, int32_t start, int32_t length)
{
    std::lock_guard guard(state().lock);
    state().scripted.push_back(ScriptedSegment{readyAt, start, length});
}

FAKE_EXPORT void FakeSherpaScriptSpeech(const uint8_t* flags, int32_t n)
{
    std::lock_guard guard(state().lock);
    // Replaces the earlier flags. They are matched against the frames accepted since the last
    // reset, not since this call.
    state().speechFlags.assign(flags, flags + n);
}

// Copies up to `capacity` samples of the frame the detector got last; returns its length.
FAKE_EXPORT int32_t FakeSherpaVadLastFrame(float* out, int32_t capacity)
{
    std::lock_guard guard(state().lock);
    const std::vector<float>& frame = state().lastFrame;
    for (size_t i = 0; i < frame.size() && i < size_t(capacity); ++i)
        out[i] = frame[i];
    // The full length even when the copy was cut short, so a result above capacity means that
    // samples were left out.
    return int32_t(frame.size());
}

// A stream whose loudest sample is `peak` (to the hundredth) decodes to `text`.
FAKE_EXPORT void FakeSherpaScriptPiece(float peak, const char* text)
{
    std::lock_guard guard(state().lock);
    // Scripting the same hundredth again replaces its text. An empty text gives a result with no
    // tokens and null arrays.
    state().pieceTexts[peakKey(peak)] = text;
}

// While held, decoding such a stream waits.
FAKE_EXPORT void FakeSherpaHoldPiece(float peak, int32_t hold)
{
    std::lock_guard guard(state().lock);
    // Set the hold before the stream is decoded: a decode that is already past the wait isn't
    // stopped.
    if (hold)
        state().held.insert(peakKey(peak));
    else
        state().held.erase(peakKey(peak));
    // Each waiter checks its own key again, so releasing one piece leaves the others held.
    state().changed.notify_all();
}
