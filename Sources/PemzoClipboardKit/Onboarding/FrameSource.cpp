#include "PemzoClipboardKit/Onboarding/FrameSource.h"

#include <QLoggingCategory>
#include <QMediaDevices>

#include <optional>

namespace pemzo {

Q_LOGGING_CATEGORY(lcScan, "app.pemzo.mac.scan")

namespace {

bool lumaPlaneFirst(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_Y8:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
        return true;
    default:
        return false;
    }
}

// Packed 4:2:2 frames, as most webcams send them: every other byte is luma.
std::optional<int> packedLumaOffset(QVideoFrameFormat::PixelFormat format)
{
    if (format == QVideoFrameFormat::Format_YUYV)
        return 0;
    if (format == QVideoFrameFormat::Format_UYVY)
        return 1;
    return std::nullopt;
}

} // namespace

FrameSource::Factory& FrameSource::factory()
{
    static Factory make = [] { return std::unique_ptr<FrameSource>(new CameraFrameSource); };
    return make;
}

QImage FrameSource::grey(const QVideoFrame& input)
{
    QVideoFrame frame = input;
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const std::optional<int> packed = packedLumaOffset(format);
    if (!lumaPlaneFirst(format) && !packed) {
        const QImage picture = frame.toImage();
        return picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_Grayscale8);
    }
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    const int width = frame.width();
    const int height = frame.height();
    QImage out(width, height, QImage::Format_Grayscale8);
    const uchar* plane = frame.bits(0);
    const int stride = frame.bytesPerLine(0);
    for (int y = 0; y < height; ++y) {
        const uchar* from = plane + qsizetype(y) * stride;
        uchar* to = out.scanLine(y);
        if (packed) {
            for (int x = 0; x < width; ++x)
                to[x] = from[2 * x + *packed];
        } else {
            memcpy(to, from, size_t(width));
        }
    }
    frame.unmap();
    return out;
}

CameraFrameSource::~CameraFrameSource()
{
    if (m_session) {
        m_session->setVideoSink(nullptr);
        m_session->setCamera(nullptr);
    }
}

void CameraFrameSource::start()
{
    if (!m_camera) {
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            qCInfo(lcScan) << "no camera to scan with";
            return;
        }
        m_camera = std::make_unique<QCamera>(device);
        connect(m_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& reason) {
            qCWarning(lcScan) << "the camera failed:" << reason;
            stop();
        });
        m_sink = std::make_unique<QVideoSink>();
        connect(m_sink.get(), &QVideoSink::videoFrameChanged, this,
                [this](const QVideoFrame& frame) { Q_EMIT frameArrived(frame); }, Qt::DirectConnection);
        m_session = std::make_unique<QMediaCaptureSession>();
        m_session->setCamera(m_camera.get());
        m_session->setVideoSink(m_sink.get());
    }
    m_camera->start();
}

void CameraFrameSource::stop()
{
    if (m_camera)
        m_camera->stop();
}

} // namespace pemzo
