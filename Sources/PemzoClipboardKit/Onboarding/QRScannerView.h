#pragma once

#include <QVideoFrame>
#include <QWidget>

#include <functional>
#include <memory>

namespace pemzo {

class FrameSource;
class QrScanCore;

// The camera's picture, filling the view and cropped to keep its shape, over
// black; black alone while no picture comes. It starts the camera when made,
// hands the first pairing code it sees to `found` once, on the main thread,
// after stopping the camera, and stops the camera when it goes. A view scans
// at most one code: scanning again takes a new view.
class QRScannerView : public QWidget {
    Q_OBJECT
public:
    explicit QRScannerView(std::function<void(const QString&)> found, QWidget* parent = nullptr);
    ~QRScannerView() override;

    FrameSource* source() const { return m_source.get(); }
    QrScanCore* core() const { return m_core.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const QString&)> m_found;
    std::unique_ptr<QrScanCore> m_core;
    std::unique_ptr<FrameSource> m_source;
    QVideoFrame m_preview;
};

// A scanner clipped to rounded corners of radius 10, `height` high; it gives
// up height down to `least` when its column can't hold it whole.
class ScannerFrame final : public QWidget {
    Q_OBJECT
public:
    ScannerFrame(QWidget* scanner, int height, int least);

    QSize sizeHint() const override { return {m_height, m_height}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_height;
};

} // namespace pemzo
