/*
 * Runs a reading thread that fills a bounded queue of chunks, which next() empties on the caller's
 * thread. One lock guards the queue and the flags, and one condition wakes either side when there
 * is room, a chunk, an end or a stop.
 */
#include "PemzoVoice/Transcription/ReadAhead.h"

#include <QMutexLocker>
#include <QThread>

namespace pemzo {

ReadAhead::ReadAhead(OfflineTranscriber::Next next, std::function<void()> interrupt)
    : m_next(std::move(next)), m_interrupt(std::move(interrupt))
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QString::fromLatin1(threadName));
    m_thread->start();
}

ReadAhead::~ReadAhead()
{
    bool ended = false;
    {
        QMutexLocker locker(&m_lock);
        m_stopped = true;
        ended = m_ended;
        m_cond.wakeAll();
    }
    // Called without the lock, because a read under way needs it to finish and wait() below would
    // otherwise hang.
    if (!ended && m_interrupt)
        m_interrupt();
    m_thread->wait();
}

void ReadAhead::run()
{
    for (;;) {
        {
            QMutexLocker locker(&m_lock);
            while (!m_stopped && qsizetype(m_chunks.size()) >= depth)
                m_cond.wait(&m_lock);
            if (m_stopped)
                return;
        }
        std::optional<std::vector<float>> chunk;
        std::exception_ptr failure;
        try {
            // Read outside the lock, so the caller can take queued chunks meanwhile.
            chunk = m_next();
        } catch (...) {
            failure = std::current_exception();
        }
        QMutexLocker locker(&m_lock);
        if (!chunk) {
            m_ended = true;
            m_failure = failure;
            m_cond.wakeAll();
            return;
        }
        m_chunks.push_back(std::move(*chunk));
        m_cond.wakeAll();
    }
}

std::optional<std::vector<float>> ReadAhead::next()
{
    QMutexLocker locker(&m_lock);
    while (m_chunks.empty() && !m_ended)
        m_cond.wait(&m_lock);
    if (!m_chunks.empty()) {
        std::vector<float> chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_cond.wakeAll();
        return chunk;
    }
    // Reached once the queue is empty. The exchange makes the failure throw once; later calls
    // return nothing.
    if (const std::exception_ptr failure = std::exchange(m_failure, nullptr))
        std::rethrow_exception(failure);
    return std::nullopt;
}

} // namespace pemzo
