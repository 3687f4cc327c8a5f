#pragma once

#include <cstddef>
#include <cstdint>

// The records and function types of the speech library's C API that the
// binding touches, declared here because the library ships no header. They
// follow the library's 1.13.8 layout on 64-bit Linux exactly: the binding
// refuses any other version, and the asserts below catch a slip in this file.
// Model families the binding never sets are kept as reserved blocks of their
// size and alignment; every record is zero-filled before use.
namespace pemzo::sherpa_c {

struct FeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

struct TransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct OfflineModelConfig {
    TransducerModelConfig transducer;
    const char* paraformer;
    const char* nemo_ctc;
    const void* whisper[6];
    const char* tdnn;
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    // sense_voice, moonshine, fire_red_asr, dolphin, zipformer_ctc, canary,
    // wenet_ctc, omnilingual, medasr, funasr_nano, fire_red_asr_ctc, qwen3_asr
    // and cohere_transcribe, in that order.
    const void* otherFamilies[44];
};

struct OfflineLMConfig {
    const char* model;
    float scale;
};

struct HomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    OfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    HomophoneReplacerConfig hr;
};

// The leading fields of the library's result; the library allocates it.
struct OfflineRecognizerResult {
    const char* text;
    const float* timestamps;
    int32_t count;
    const char* tokens;
    const char* const* tokens_arr;
};

struct SileroVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    int32_t window_size;
    float max_speech_duration;
};

struct VadModelConfig {
    SileroVadModelConfig silero_vad;
    int32_t sample_rate;
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    SileroVadModelConfig ten_vad; // same shape as the silero part
};

struct SpeechSegment {
    int32_t start;
    const float* samples;
    int32_t n;
};

struct DenoiserGtcrnModelConfig {
    const char* model;
};

struct DenoiserDpdfNetModelConfig {
    const char* model;
    float attenuation_limit_db;
};

struct DenoiserModelConfig {
    DenoiserGtcrnModelConfig gtcrn;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    DenoiserDpdfNetModelConfig dpdfnet;
};

struct OnlineSpeechDenoiserConfig {
    DenoiserModelConfig model;
};

struct DenoisedAudio {
    const float* samples;
    int32_t n;
    int32_t sample_rate;
};

// Handles are opaque.
struct Recognizer;
struct Stream;
struct Vad;
struct Denoiser;

using CreateRecognizer = const Recognizer* (*)(const OfflineRecognizerConfig*);
using DestroyRecognizer = void (*)(const Recognizer*);
using CreateStream = const Stream* (*)(const Recognizer*);
using DestroyStream = void (*)(const Stream*);
using AcceptWaveform = void (*)(const Stream*, int32_t sampleRate, const float* samples, int32_t n);
using DecodeStream = void (*)(const Recognizer*, const Stream*);
using GetResult = const OfflineRecognizerResult* (*)(const Stream*);
using DestroyResult = void (*)(const OfflineRecognizerResult*);

using CreateVad = const Vad* (*)(const VadModelConfig*, float bufferSeconds);
using DestroyVad = void (*)(const Vad*);
using VadAccept = void (*)(const Vad*, const float* samples, int32_t n);
using VadQuery = int32_t (*)(const Vad*);
using VadAction = void (*)(const Vad*);
using VadFront = const SpeechSegment* (*)(const Vad*);
using DestroySegment = void (*)(const SpeechSegment*);

using CreateDenoiser = const Denoiser* (*)(const OnlineSpeechDenoiserConfig*);
using DestroyDenoiser = void (*)(const Denoiser*);
using Denoise = const DenoisedAudio* (*)(const Denoiser*, const float* samples, int32_t n, int32_t sampleRate);
using DenoiseFlush = const DenoisedAudio* (*)(const Denoiser*);
using DestroyDenoised = void (*)(const DenoisedAudio*);
using DenoiserFrameShift = int32_t (*)(const Denoiser*);

using VersionString = const char* (*)();

static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit builds");
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(offsetof(OfflineModelConfig, tokens) == 96);
static_assert(offsetof(OfflineModelConfig, provider) == 112);
static_assert(offsetof(OfflineModelConfig, bpe_vocab) == 136);
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(offsetof(OfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(OfflineRecognizerConfig, hotwords_file) == 544);
static_assert(offsetof(OfflineRecognizerConfig, hotwords_score) == 552);
static_assert(offsetof(OfflineRecognizerResult, tokens_arr) == 32);
static_assert(sizeof(VadModelConfig) == 88);
static_assert(offsetof(VadModelConfig, provider) == 40);
static_assert(sizeof(SpeechSegment) == 24);
static_assert(sizeof(OnlineSpeechDenoiserConfig) == 40);
static_assert(offsetof(DenoiserModelConfig, dpdfnet) == 24);
static_assert(sizeof(DenoisedAudio) == 16);

} // namespace pemzo::sherpa_c
