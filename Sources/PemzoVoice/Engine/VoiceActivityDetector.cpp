/*
 * Wraps the library's voice-activity detector as a queue: accept() feeds samples in, finished
 * stretches of speech collect inside, and pop() takes them out oldest first. At the end of the
 * audio, flush() has to come before the last pops, or speech still going on is missed. The
 * object's share of the binding keeps the library open as long as the detector lives.
 */
#include "PemzoVoice/Engine/VoiceActivityDetector.h"

#include "PemzoVoice/Engine/CStrings.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include <climits>
#include <cstring>

namespace pemzo {

VoiceActivityDetector::VoiceActivityDetector(const QString& model, std::shared_ptr<const Sherpa> sherpa,
                                             float threshold, float minSilence, float minSpeech,
                                             float maxSpeech, float bufferSeconds)
    : m_sherpa(std::move(sherpa))
{
    {
        CStrings strings;
        sherpa_c::VadModelConfig c;
        // Zeroing leaves the second detector's part of the record, which isn't set here, with null
        // pointers and zero numbers.
        std::memset(&c, 0, sizeof c);
        c.silero_vad.model = strings(model);
        c.silero_vad.threshold = threshold;
        c.silero_vad.min_silence_duration = minSilence;
        c.silero_vad.min_speech_duration = minSpeech;
        c.silero_vad.max_speech_duration = maxSpeech;
        c.silero_vad.window_size = window;
        c.sample_rate = OfflineRecognizer::sampleRate;
        c.num_threads = 1;
        c.provider = strings(QStringLiteral("cpu"));
        c.debug = 0;
        m_handle = Sherpa::guarded("creating the detector", [&] { return m_sherpa->createVad(&c, bufferSeconds); });
    }
    // Throwing here means the destructor doesn't run, so it and the other methods can count on a
    // handle that isn't null.
    if (!m_handle)
        throw OfflineRecognizer::Failure{};
}

VoiceActivityDetector::~VoiceActivityDetector()
{
    m_sherpa->destroyVad(m_handle);
}

void VoiceActivityDetector::accept(std::span<const float> samples)
{
    Q_ASSERT(samples.size() <= size_t(INT32_MAX));
    m_sherpa->vadAccept(m_handle, samples.data(), int32_t(samples.size()));
}

bool VoiceActivityDetector::isEmpty() const
{
    return m_sherpa->vadEmpty(m_handle) != 0;
}

bool VoiceActivityDetector::isSpeech() const
{
    return m_sherpa->vadDetected(m_handle) != 0;
}

std::optional<VoiceActivityDetector::Segment> VoiceActivityDetector::pop()
{
    // The front is asked for only when a segment is waiting; a null front is treated as none too.
    if (isEmpty())
        return std::nullopt;
    const sherpa_c::SpeechSegment* front = m_sherpa->vadFront(m_handle);
    if (!front)
        return std::nullopt;
    Segment segment;
    segment.start = front->start;
    if (front->samples && front->n > 0)
        segment.samples.assign(front->samples, front->samples + front->n);
    // The samples are copied by now, so the library's record can be freed. Reading the front
    // doesn't remove it: without the pop the next call would return the same segment again.
    m_sherpa->destroySegment(front);
    m_sherpa->vadPop(m_handle);
    return segment;
}

void VoiceActivityDetector::flush()
{
    m_sherpa->vadFlush(m_handle);
}

} // namespace pemzo
