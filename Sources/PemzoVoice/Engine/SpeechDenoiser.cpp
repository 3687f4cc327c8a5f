/*
 * Wraps the library's streaming denoiser: the constructor builds it from a model file, process()
 * and flush() pass audio through it, and run() drives both over a whole buffer. Each block the
 * library returns goes through take(), which copies the samples out and frees the block. The
 * object shares ownership of the binding, so closeUnused() can't unload the library while a
 * denoiser exists.
 */
#include "PemzoVoice/Engine/SpeechDenoiser.h"

#include "PemzoVoice/Engine/CStrings.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace pemzo {

SpeechDenoiser::SpeechDenoiser(const Model& model, std::shared_ptr<const Sherpa> sherpa, int32_t threads)
    : m_sherpa(std::move(sherpa))
{
    // These functions are optional in the binding, so their absence shows up here and not at load.
    if (!m_sherpa->createDenoiser || !m_sherpa->denoise)
        throw Sherpa::LoadError::missing(QStringLiteral("SherpaOnnxCreateOnlineSpeechDenoiser"));
    {
        // The block keeps the strings in scope until the create call has returned.
        CStrings strings;
        sherpa_c::OnlineSpeechDenoiserConfig c;
        std::memset(&c, 0, sizeof c);
        if (model.kind == Model::gtcrn) {
            c.model.gtcrn.model = strings(model.path);
        } else {
            c.model.dpdfnet.model = strings(model.path);
            c.model.dpdfnet.attenuation_limit_db = model.limit;
        }
        c.model.num_threads = threads;
        c.model.provider = strings(QStringLiteral("cpu"));
        c.model.debug = 0;
        m_handle = Sherpa::guarded("creating the denoiser", [&] { return m_sherpa->createDenoiser(&c); });
    }
    // Null covers both a refusal by the library and an exception that guarded() turned into the
    // empty value.
    if (!m_handle)
        throw OfflineRecognizer::Failure{};
    if (m_sherpa->denoiserFrameShift)
        m_frameShift = m_sherpa->denoiserFrameShift(m_handle);
}

SpeechDenoiser::~SpeechDenoiser()
{
    if (m_sherpa->destroyDenoiser)
        m_sherpa->destroyDenoiser(m_handle);
}

// The copy must come before the destroy call, which ends the life of the library's buffer. A null
// block gives no samples.
std::vector<float> SpeechDenoiser::take(const sherpa_c::DenoisedAudio* audio)
{
    if (!audio)
        return {};
    std::vector<float> samples;
    if (audio->samples && audio->n > 0)
        samples.assign(audio->samples, audio->samples + audio->n);
    if (m_sherpa->destroyDenoised)
        m_sherpa->destroyDenoised(audio);
    return samples;
}

std::vector<float> SpeechDenoiser::process(std::span<const float> samples)
{
    Q_ASSERT(samples.size() <= size_t(INT32_MAX));
    if (!m_sherpa->denoise)
        return {};
    return take(m_sherpa->denoise(m_handle, samples.data(), int32_t(samples.size()),
                                  OfflineRecognizer::sampleRate));
}

std::vector<float> SpeechDenoiser::flush()
{
    if (!m_sherpa->denoiseFlush)
        return {};
    return take(m_sherpa->denoiseFlush(m_handle));
}

std::vector<float> SpeechDenoiser::run(std::span<const float> samples)
{
    if (samples.empty())
        return {};
    // A frame shift the library reports as 0 or less still walks the input.
    const size_t chunk = size_t(std::max(1, 4 * m_frameShift));
    std::vector<float> out;
    out.reserve(samples.size());
    // With a frame shift of 256 the chunk is 1024, so 2500 samples go in as 1024, 1024 and 452.
    for (size_t at = 0; at < samples.size(); at += chunk) {
        const std::vector<float> part = process(samples.subspan(at, std::min(chunk, samples.size() - at)));
        out.insert(out.end(), part.begin(), part.end());
    }
    const std::vector<float> rest = flush();
    out.insert(out.end(), rest.begin(), rest.end());
    // What comes back needn't match the input's length: a surplus is cut off the end and a
    // shortfall is filled with silence.
    out.resize(samples.size(), 0.0f);
    return out;
}

} // namespace pemzo
