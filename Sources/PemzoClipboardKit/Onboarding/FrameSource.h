#pragma once

#include <QCamera>
#include <QImage>
#include <QMediaCaptureSession>
#include <QObject>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>
#include <memory>

namespace pemzo {

// Where the QR-code scanner's pictures come from: the default camera, or a
// test's script. Started and stopped on the main thread; frames may arrive
// on any thread.
class FrameSource : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(FrameSource)
public:
    using Factory = std::function<std::unique_ptr<FrameSource>()>;
    // Makes the source of each new scanner; the camera unless a test sets another.
    static Factory& factory();

    FrameSource() = default;

    // A source that can't run (no camera, a camera error) stays silent.
    virtual void start() = 0;
    virtual void stop() = 0;

    // A frame's brightness as a Grayscale8 picture: the luma plane of a YUV
    // frame as it stands, any other frame's picture in grey; null for a frame
    // that can't be read.
    static QImage grey(const QVideoFrame& frame);

Q_SIGNALS:
    void frameArrived(const QVideoFrame& frame);
};

// The system's default video input through Qt Multimedia. Qt 6.4 asks no
// permission: a machine without a camera, or a camera that fails, gives no
// frames and no message.
class CameraFrameSource final : public FrameSource {
    Q_OBJECT
public:
    CameraFrameSource() = default;
    ~CameraFrameSource() override;

    void start() override;
    void stop() override;

private:
    // Made once a camera is found: the capture pipeline wants one.
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QVideoSink> m_sink;
    std::unique_ptr<QCamera> m_camera;
};

} // namespace pemzo
