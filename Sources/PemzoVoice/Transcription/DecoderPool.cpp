/*
 * Decodes the pieces of a transcription on worker threads and hands the texts back in index order.
 * A submitted piece waits in a bounded queue until a worker takes it, decodes it outside the lock
 * and files its text under its index, where ready() picks it up. Producer, workers and collector
 * share one condition variable, so a wakeup goes to all of them and each tests its own condition
 * again. The count of live workers tells the waiting sides when no more texts can come.
 */
#include "PemzoVoice/Transcription/DecoderPool.h"

#include "PemzoVoice/Engine/OfflineRecognizer.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/VoiceLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

namespace pemzo {

namespace {

// An exception_ptr can't be looked into directly, so it is thrown again here to reach its message.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

} // namespace

// The workers count as alive before their threads start, so an early submit() doesn't take a pool
// that is still starting for one that has ended. The queue holds two pieces per worker and at
// least two: 3 workers give 6, 1 gives 2.
DecoderPool::DecoderPool(qsizetype workers, OfflineTranscriber::CancelTest cancelled)
    : m_alive(int(workers)), m_limit(std::max<qsizetype>(2 * workers, 2)), m_cancelled(std::move(cancelled))
{
}

std::shared_ptr<DecoderPool> DecoderPool::start(const QList<OfflineTranscriber::EngineFactory>& workers,
                                                OfflineTranscriber::CancelTest cancelled)
{
    const std::shared_ptr<DecoderPool> pool(new DecoderPool(workers.size(), std::move(cancelled)));
    QCoreApplication* app = QCoreApplication::instance();
    for (qsizetype i = 0; i < workers.size(); ++i) {
        QThread* thread = QThread::create([pool, factory = workers[i]]() mutable {
            // Moved out, so the pool and the factory go when the work ends,
            // not when the thread object is deleted.
            const std::shared_ptr<DecoderPool> self = std::move(pool);
            const OfflineTranscriber::EngineFactory make = std::move(factory);
            self->work(make);
        });
        thread->setObjectName(QString::fromLatin1(threadPrefix) + QString::number(i));
        // The thread object is deleted by the main loop once the thread has
        // ended, whichever thread started it.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // deleteLater needs an event loop in the object's thread, and the starting thread may not
        // run one. Only the thread an object lives in may move it away, so this happens here,
        // before the start.
        if (app && thread->thread() != app->thread())
            thread->moveToThread(app->thread());
        thread->start();
    }
    return pool;
}

std::shared_ptr<const VoiceEngine> DecoderPool::makeEngine(const OfflineTranscriber::EngineFactory& factory)
{
    std::shared_ptr<const VoiceEngine> engine = factory ? factory() : nullptr;
    if (!engine)
        throw OfflineRecognizer::Failure{};
    return engine;
}

bool DecoderPool::isCancelled() const
{
    return m_cancelled && m_cancelled();
}

void DecoderPool::throwEnded() const
{
    // Without a recorded failure the workers ended by a stop or a cancel, or there were none, and
    // the caller gets Cancelled.
    if (m_failure)
        std::rethrow_exception(m_failure);
    throw OfflineTranscriber::Cancelled{};
}

void DecoderPool::work(const OfflineTranscriber::EngineFactory& factory)
{
    std::shared_ptr<const VoiceEngine> engine;
    try {
        engine = makeEngine(factory);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Logged first, so the line is out before anyone learns of the failure.
        qCCritical(voiceLog, "a transcription worker's model didn't load: %s", qUtf8Printable(describe(error)));
        QMutexLocker locker(&m_lock);
        // The other workers carry on with the queue; the failure reaches a caller only when the
        // count is down to 0.
        --m_alive;
        if (!m_failure)
            m_failure = error;
        m_cond.wakeAll();
        return;
    }
    // take() has already lowered m_alive when it returns nothing, so the count must not be lowered
    // again after this loop.
    while (std::optional<Job> job = take()) {
        const qsizetype index = job->index;
        const QString text = OfflineTranscriber::pieceText(*engine, job->piece);
        // The samples go as soon as they are decoded.
        job.reset();
        QMutexLocker locker(&m_lock);
        m_results.insert(index, text);
        m_cond.wakeAll();
    }
}

std::optional<DecoderPool::Job> DecoderPool::take()
{
    QMutexLocker locker(&m_lock);
    while (m_queue.empty()) {
        if (m_stopped || isCancelled())
            break;
        m_cond.wait(&m_lock, QDeadlineTimer(waitMilliseconds));
    }
    // A stopped or cancelled pool hands out nothing more, even when jobs are queued.
    if (!m_queue.empty() && !m_stopped && !isCancelled()) {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // Also wakes a submit() that waits for room.
        m_cond.wakeAll();
        return job;
    }
    --m_alive;
    m_cond.wakeAll();
    return std::nullopt;
}

void DecoderPool::submit(qsizetype index, VoiceSegmenter::Piece piece)
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        if (isCancelled())
            throw OfflineTranscriber::Cancelled{};
        // Tested before the room in the queue, or a piece could be queued with nobody left to take
        // it.
        if (m_alive == 0)
            throwEnded();
        if (qsizetype(m_queue.size()) < m_limit) {
            m_queue.push_back(Job{index, std::move(piece)});
            m_cond.wakeAll();
            return;
        }
        m_cond.wait(&m_lock, QDeadlineTimer(waitMilliseconds));
    }
}

QList<std::pair<qsizetype, QString>> DecoderPool::ready(qsizetype from, qsizetype upTo, bool wait)
{
    QMutexLocker locker(&m_lock);
    // An empty range must not wait: the piece at `from` may not have been submitted, and its text
    // might never come.
    if (wait && from < upTo) {
        // A text that is already there is given out even after a cancel or the last worker's end,
        // because it is looked for first.
        while (!m_results.contains(from)) {
            if (isCancelled())
                throw OfflineTranscriber::Cancelled{};
            if (m_alive == 0)
                throwEnded();
            m_cond.wait(&m_lock, QDeadlineTimer(waitMilliseconds));
        }
    }
    QList<std::pair<qsizetype, QString>> collected;
    // With 3, 4 and 6 decoded, a call from 3 up to 7 gives 3 and 4 and leaves 6 for a later call.
    // Collected texts are erased, so each is handed out once.
    for (qsizetype index = from; index < upTo; ++index) {
        const auto found = m_results.constFind(index);
        if (found == m_results.constEnd())
            break;
        collected.append({index, *found});
        m_results.erase(found);
    }
    return collected;
}

void DecoderPool::stop()
{
    QMutexLocker locker(&m_lock);
    // A worker in the middle of a piece still finishes it and files its text; it sees the flag at
    // its next take().
    m_stopped = true;
    m_queue.clear();
    m_cond.wakeAll();
}

} // namespace pemzo
