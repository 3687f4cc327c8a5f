/*
 * Feeds camera frames to a code-reading core and paints them as a live preview. Each frame takes
 * two paths: straight to the core on the thread that emits it, and to the view, which keeps it and
 * asks for a repaint. The core reports back through two callbacks, one stopping the source and one
 * passing the payload on. A separate frame widget bounds the scanner's height and rounds its
 * corners.
 */
#include "PemzoClipboardKit/Onboarding/QRScannerView.h"

#include "PemzoClipboardKit/Onboarding/FrameSource.h"
#include "PemzoClipboardKit/Onboarding/QrScanCore.h"

#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace pemzo {

QRScannerView::QRScannerView(std::function<void(const QString&)> found, QWidget* parent)
    : QWidget(parent)
    , m_found(std::move(found))
    , m_source(FrameSource::factory()())
{
    // Qt no longer clears the background, so paintEvent must cover the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Camera"));
    m_core = std::make_unique<QrScanCore>(
        [this] { m_source->stop(); },
        [this](const QString& payload) {
            if (m_found)
                m_found(payload);
        });
    // The lambda holds a bare pointer, so the core must outlive the source.
    QrScanCore* core = m_core.get();
    connect(m_source.get(), &FrameSource::frameArrived, m_source.get(),
            [core](const QVideoFrame& frame) { core->offer(frame); }, Qt::DirectConnection);
    // The picture is drawn on the main thread, the newest frame only.
    connect(m_source.get(), &FrameSource::frameArrived, this, [this](const QVideoFrame& frame) {
        m_preview = frame;
        update();
    });
    // The camera starts once the view is in place, not while it is being made.
    QPointer<FrameSource> source(m_source.get());
    QMetaObject::invokeMethod(
        this,
        [source] {
            if (source)
                source->start();
        },
        Qt::QueuedConnection);
}

QRScannerView::~QRScannerView()
{
    // The camera first, so that no frame reaches a core that is going.
    m_source->stop();
    m_source.reset();
    m_core.reset();
}

void QRScannerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_preview.isValid())
        return;
    QVideoFrame::PaintOptions options;
    options.backgroundColor = Qt::black;
    // Scales by the larger ratio: a 640x480 frame in a 400x200 view is drawn 400x300, and 100 rows
    // are cut off.
    options.aspectRatioMode = Qt::KeepAspectRatioByExpanding;
    p.setClipRect(rect());
    m_preview.paint(&p, QRectF(rect()), options);
}

ScannerFrame::ScannerFrame(QWidget* scanner, int height, int least)
    : m_height(height)
{
    setMinimumHeight(least);
    setMaximumHeight(height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scanner);
}

void ScannerFrame::resizeEvent(QResizeEvent*)
{
    // The mask is in widget coordinates, so each new size needs a new one.
    setMask(QRegion(DivuShapes::rounded(QRectF(rect()), 10).toFillPolygon().toPolygon()));
}

} // namespace pemzo
