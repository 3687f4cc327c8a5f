#pragma once

#include "PemzoPlatform/Audio/MemoryAudioInput.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pemzo::test {

// Plays 16 kHz mono speech into a memory microphone at its real pace while
// the microphone is open, silence after it, and counts what it handed over.
class PacedSpeaker {
public:
    static constexpr int sampleRate = 16000;
    static constexpr qsizetype frame = 512;

    PacedSpeaker(MemoryAudioInput& input, std::vector<float> speech)
        : m_input(input), m_speech(std::move(speech)), m_thread([this] { run(); })
    {
    }
    ~PacedSpeaker()
    {
        m_stop = true;
        m_thread.join();
    }
    PacedSpeaker(const PacedSpeaker&) = delete;
    PacedSpeaker& operator=(const PacedSpeaker&) = delete;

    // Starts the speech again from its beginning at the next opening; until
    // then nothing counts as played.
    void rewind()
    {
        m_rewind = true;
        m_fed = 0;
        m_played = 0;
    }
    // Samples handed over since the rewind, silence included.
    qsizetype fed() const { return m_fed.load(); }
    // Samples of the speech itself handed over since the rewind.
    qsizetype played() const { return m_played.load(); }

private:
    void run()
    {
        qsizetype at = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            next += std::chrono::microseconds(frame * 1'000'000 / sampleRate);
            std::this_thread::sleep_until(next);
            if (!m_input.isOpen())
                continue;
            // Also when a closing and the next opening fell between two frames.
            if (m_rewind.exchange(false))
                at = 0;
            QList<float> samples(frame, 0.0f);
            for (qsizetype i = 0; i < frame && at + i < qsizetype(m_speech.size()); ++i)
                samples[i] = m_speech[size_t(at + i)];
            at += frame;
            if (m_input.push(samples, AudioFormat{double(sampleRate), 1})) {
                m_fed += frame;
                m_played = std::min<qsizetype>(at, qsizetype(m_speech.size()));
            }
        }
    }

    MemoryAudioInput& m_input;
    const std::vector<float> m_speech;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_rewind = true;
    std::atomic<qsizetype> m_fed = 0;
    std::atomic<qsizetype> m_played = 0;
    std::thread m_thread;
};

} // namespace pemzo::test
