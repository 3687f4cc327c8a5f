#pragma once

#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace pemzo {

// Reads a stream of chunks on a thread of its own, a few chunks ahead of
// the caller, so that decoding a file overlaps the work done on what it
// gave. The caller gets the same chunks in the same order, and what the
// stream throws at the place it threw it. One caller thread.
class ReadAhead final {
    Q_DISABLE_COPY(ReadAhead)
public:
    static constexpr qsizetype depth = 8;
    static constexpr const char* threadName = "app.pemzo.mac.transcribe-read";

    // `interrupt`, from another thread, makes a read under way give up; it
    // is called when the reader goes before the stream has ended.
    explicit ReadAhead(OfflineTranscriber::Next next, std::function<void()> interrupt = {});
    // Stops the reading and waits for its thread.
    ~ReadAhead();

    // The next chunk; nothing at the end and after the stream's throw.
    std::optional<std::vector<float>> next();

private:
    void run();

    const OfflineTranscriber::Next m_next;
    const std::function<void()> m_interrupt;
    QMutex m_lock;
    QWaitCondition m_cond;
    std::deque<std::vector<float>> m_chunks;
    std::exception_ptr m_failure;
    bool m_ended = false;
    bool m_stopped = false;
    std::unique_ptr<QThread> m_thread;
};

} // namespace pemzo
