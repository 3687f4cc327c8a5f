#pragma once

#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace pemzo {

// Worker threads that decode the pieces of one transcription, each with the
// engine its factory makes on that thread. One lock guards every field and
// every wait is timed, so a cancel is seen within a quarter second even when
// nobody signals. The workers hold the pool, so a pool stopped while a
// worker still decodes lives until that worker ends; nobody waits for them.
class DecoderPool final {
    Q_DISABLE_COPY(DecoderPool)
public:
    static constexpr const char* threadPrefix = "app.pemzo.mac.transcribe.";
    static constexpr int waitMilliseconds = 250;

    // Starts one thread per factory, named threadPrefix and its position.
    static std::shared_ptr<DecoderPool> start(const QList<OfflineTranscriber::EngineFactory>& workers,
                                              OfflineTranscriber::CancelTest cancelled);

    // Queues a piece, waiting while the queue is full. Throws Cancelled, or
    // the first load failure once no worker is left.
    void submit(qsizetype index, VoiceSegmenter::Piece piece);
    // The texts from `from` on, below `upTo`, up to the first one not decoded
    // yet; with `wait`, first waits for the one at `from`. Throws like submit.
    QList<std::pair<qsizetype, QString>> ready(qsizetype from, qsizetype upTo, bool wait);
    // Shuts the pool: queued pieces are dropped and the workers end.
    void stop();

    // The factory's engine; a factory that gives none failed to load it.
    static std::shared_ptr<const VoiceEngine> makeEngine(const OfflineTranscriber::EngineFactory& factory);

private:
    struct Job {
        qsizetype index = 0;
        VoiceSegmenter::Piece piece;
    };

    DecoderPool(qsizetype workers, OfflineTranscriber::CancelTest cancelled);

    void work(const OfflineTranscriber::EngineFactory& factory);
    std::optional<Job> take();
    // Under the lock.
    bool isCancelled() const;
    [[noreturn]] void throwEnded() const;

    QMutex m_lock;
    QWaitCondition m_cond;
    std::deque<Job> m_queue;
    QHash<qsizetype, QString> m_results;
    bool m_stopped = false;
    int m_alive = 0;
    std::exception_ptr m_failure;
    qsizetype m_limit = 2;
    const OfflineTranscriber::CancelTest m_cancelled;
};

} // namespace pemzo
