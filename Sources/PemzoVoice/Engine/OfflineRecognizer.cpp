/*
 * Creates a recognizer in the C library from a Config and runs pieces of audio through it. The
 * constructor turns the Config into the library's record and keeps the handle it gets; each decode
 * uses a stream of its own and copies the result into Qt types before releasing it. The shared
 * Sherpa is kept as a member because the destructor still needs it to destroy the handle.
 */
#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include "PemzoVoice/Engine/CStrings.h"

#include <climits>
#include <cstring>

namespace pemzo {

sherpa_c::OfflineRecognizerConfig OfflineRecognizer::record(const Config& config, CStrings& strings)
{
    sherpa_c::OfflineRecognizerConfig c;
    // Every field not set below reaches the library as zero or null rather than as stray memory.
    std::memset(&c, 0, sizeof c);
    // The hotwords file alone decides between the two searches; a bpeVocab without it is still
    // passed on, but decoding stays greedy.
    const bool beam = config.hotwordsFile.has_value();
    c.feat_config.sample_rate = sampleRate;
    c.feat_config.feature_dim = 80;
    // These pointers lead into the holder's copies, so the record is usable only as long as
    // `strings` lives.
    c.model_config.transducer.encoder = strings(config.encoder);
    c.model_config.transducer.decoder = strings(config.decoder);
    c.model_config.transducer.joiner = strings(config.joiner);
    c.model_config.tokens = strings(config.tokens);
    c.model_config.num_threads = config.threads;
    c.model_config.provider = strings(config.provider);
    c.model_config.model_type = strings(QStringLiteral("nemo_transducer"));
    c.model_config.modeling_unit = strings(beam ? QStringLiteral("bpe") : QString());
    c.model_config.bpe_vocab = strings(config.bpeVocab.value_or(QString()));
    c.decoding_method = strings(beam ? QStringLiteral("modified_beam_search") : QStringLiteral("greedy_search"));
    c.max_active_paths = config.maxActivePaths;
    c.hotwords_file = strings(config.hotwordsFile.value_or(QString()));
    c.hotwords_score = config.hotwordsScore;
    return c;
}

OfflineRecognizer::OfflineRecognizer(const Config& config, std::shared_ptr<const Sherpa> sherpa)
    : m_sherpa(std::move(sherpa))
{
    {
        // The holder has to outlast the create call, and this block ends its life right after it.
        CStrings strings;
        const sherpa_c::OfflineRecognizerConfig c = record(config, strings);
        m_handle = Sherpa::guarded("creating the recognizer", [&] { return m_sherpa->createRecognizer(&c); });
    }
    // A constructor that throws runs no destructor, which is fine here as there is no handle to
    // destroy.
    if (!m_handle)
        throw Failure{};
}

OfflineRecognizer::~OfflineRecognizer()
{
    m_sherpa->destroyRecognizer(m_handle);
}

Recognition OfflineRecognizer::decode(std::span<const float> samples) const
{
    // The library takes the count as an int32_t, so a longer piece wouldn't survive the cast
    // below.
    Q_ASSERT(samples.size() <= size_t(INT32_MAX));
    const Sherpa& s = *m_sherpa;
    const sherpa_c::Stream* stream = s.createStream(m_handle);
    if (!stream)
        return {};
    const sherpa_c::OfflineRecognizerResult* result = Sherpa::guarded("decoding", [&] {
        s.acceptWaveform(stream, sampleRate, samples.data(), int32_t(samples.size()));
        s.decodeStream(m_handle, stream);
        return s.getResult(stream);
    });
    // The stream exists even when the result doesn't, so it has to be released on this path too.
    if (!result) {
        s.destroyStream(stream);
        return {};
    }

    Recognition recognition;
    recognition.text = result->text ? QString::fromUtf8(result->text) : QString();
    const int count = result->count;
    // Tokens and timestamps are checked separately, so either list can be empty while the other is
    // filled.
    if (count > 0 && result->tokens_arr) {
        recognition.tokens.reserve(count);
        for (int i = 0; i < count; ++i) {
            const char* token = result->tokens_arr[i];
            // A null token becomes an empty text instead of being skipped, which keeps token i
            // beside timestamp i.
            recognition.tokens.append(token ? QString::fromUtf8(token) : QString());
        }
    }
    if (count > 0 && result->timestamps)
        recognition.timestamps.assign(result->timestamps, result->timestamps + count);
    // Only now may the result go: the text, tokens and times have all been copied out of its
    // memory.
    s.destroyResult(result);
    s.destroyStream(stream);
    return recognition;
}

} // namespace pemzo
