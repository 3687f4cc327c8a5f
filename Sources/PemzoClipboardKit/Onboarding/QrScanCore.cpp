/*
 * Frames go from whichever thread calls offer to a worker thread through a one-frame slot. offer
 * fills the slot and queues at most one judgeNext, which empties it, reads the payloads and looks
 * for a pairing code. A hit is posted back to the core's own thread, where both callbacks run.
 * m_lock guards only the slot and its scheduled flag.
 */
#include "PemzoClipboardKit/Onboarding/QrScanCore.h"

#include "PemzoClipboardKit/Onboarding/FrameSource.h"
#include "PemzoClipboardKit/Onboarding/QrDecoder.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"

#include <QMutexLocker>

#include <algorithm>
#include <memory>

namespace pemzo {

QrScanCore::QrScanCore(std::function<void()> stop, std::function<void(const QString&)> found, Reader read,
                       QObject* parent)
    : QObject(parent)
    , m_stop(std::move(stop))
    , m_found(std::move(found))
    , m_read(std::move(read))
    , m_worker(new QObject)
{
    // std::function needs a copyable callable and QrDecoder cannot be copied, so the lambda shares
    // ownership of it.
    if (!m_read) {
        auto decoder = std::make_shared<QrDecoder>();
        m_read = [decoder](const QVideoFrame& frame) { return decoder->decode(FrameSource::grey(frame)); };
    }
    m_thread.setObjectName(QStringLiteral("app.pemzo.scan"));
    // The worker has no parent because moveToThread refuses an object that has one; the finished
    // signal frees it instead.
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

QrScanCore::~QrScanCore()
{
    m_thread.quit();
    // judgeNext uses this object's members, so they must outlive the thread's last job.
    m_thread.wait();
}

void QrScanCore::offer(const QVideoFrame& frame)
{
    const QMutexLocker locker(&m_lock);
    m_pending = frame;
    // The job already queued will pick up this newer frame.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(m_worker, [this] { judgeNext(); }, Qt::QueuedConnection);
}

void QrScanCore::waitForIdle()
{
    // The worker takes its jobs in order, so this one runs after them.
    QMetaObject::invokeMethod(m_worker, [] {}, Qt::BlockingQueuedConnection);
}

void QrScanCore::judgeNext()
{
    std::optional<QVideoFrame> frame;
    {
        const QMutexLocker locker(&m_lock);
        frame.swap(m_pending);
        // Cleared under the same lock that takes the frame, so a frame offered from here on queues
        // its own job.
        m_scheduled = false;
    }
    if (m_done || !frame)
        return;
    const QStringList payloads = m_read(*frame);
    ++m_judged;
    const auto code = std::find_if(payloads.cbegin(), payloads.cend(),
                                   [](const QString& payload) { return PairingCode::looksLikeOne(payload); });
    if (code == payloads.cend())
        return;
    // Frames already offered behind this one are ignored.
    m_done = true;
    // With this as the context, the call is discarded if the core is destroyed before it runs.
    QMetaObject::invokeMethod(
        this,
        [this, payload = *code] {
            m_stop();
            m_found(payload);
        },
        Qt::QueuedConnection);
}

} // namespace pemzo
