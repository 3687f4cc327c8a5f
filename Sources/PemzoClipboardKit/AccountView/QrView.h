#pragma once

#include <QImage>
#include <QWidget>

namespace pemzo {

// A QR code drawn into its frame without smoothing, so the modules keep sharp edges.
class QrView : public QWidget {
    Q_OBJECT
public:
    QrView(const QImage& image, int side, QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

// A small spinning arc while something runs.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

} // namespace pemzo
