#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVideoFrame>

#include <atomic>
#include <functional>
#include <optional>

namespace pemzo {

// Judges camera frames one at a time on its own thread and hands on the first
// QR payload that looks like a pairing code, once: `stop`, then `found`, in
// one call on the thread that made the core. A frame that arrives while
// another is judged replaces any frame still waiting, so the camera never
// queues up behind the decoder.
class QrScanCore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(QrScanCore)
public:
    // The payloads of one frame, in the decoder's order; runs on the core's thread.
    using Reader = std::function<QStringList(const QVideoFrame&)>;

    // Without a reader, frames are read in grey by a QrDecoder.
    QrScanCore(std::function<void()> stop, std::function<void(const QString&)> found, Reader read = {},
               QObject* parent = nullptr);
    // Waits for the frame being judged; a payload not yet handed on is dropped.
    ~QrScanCore() override;

    // From any thread.
    void offer(const QVideoFrame& frame);

    // Frames judged so far.
    int judged() const { return m_judged.load(); }
    // Returns once every frame offered before has been judged or dropped.
    void waitForIdle();

private:
    void judgeNext();

    std::function<void()> m_stop;
    std::function<void(const QString&)> m_found;
    Reader m_read;
    QThread m_thread;
    QObject* m_worker;
    QMutex m_lock;
    std::optional<QVideoFrame> m_pending;
    bool m_scheduled = false;
    // Read and written on the core's thread only.
    bool m_done = false;
    std::atomic<int> m_judged{0};
};

} // namespace pemzo
