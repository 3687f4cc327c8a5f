#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QWidget>

namespace pemzo {

// A recording's waveform peaks as bars side by side, the played part in
// amber and the rest muted. It fills the space it is given.
class WaveformStrip : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(WaveformStrip)
public:
    struct Bar {
        QRectF rect;
        bool played = false;
        bool operator==(const Bar&) const = default;
    };

    explicit WaveformStrip(QWidget* parent = nullptr);

    const QByteArray& peaks() const { return m_peaks; }
    void setPeaks(const QByteArray& peaks);
    double progress() const { return m_progress; }
    void setProgress(double progress);

    // One bar per peak, each centred in its slot of width / count and
    // vertically; bar i counts as played while progress > i / count.
    static QList<Bar> bars(const QByteArray& peaks, double progress, const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray m_peaks;
    double m_progress = 0;
};

} // namespace pemzo
