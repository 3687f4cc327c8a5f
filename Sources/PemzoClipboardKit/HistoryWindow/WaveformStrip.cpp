#include "PemzoClipboardKit/HistoryWindow/WaveformStrip.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

#include <algorithm>

namespace pemzo {

WaveformStrip::WaveformStrip(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WaveformStrip::setPeaks(const QByteArray& peaks)
{
    if (peaks == m_peaks)
        return;
    m_peaks = peaks;
    update();
}

void WaveformStrip::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

QList<WaveformStrip::Bar> WaveformStrip::bars(const QByteArray& peaks, double progress, const QSizeF& size)
{
    QList<Bar> out;
    const qsizetype n = std::max<qsizetype>(peaks.size(), 1);
    const qreal slot = size.width() / qreal(n);
    const qreal width = std::max<qreal>(slot - 1, 1);
    out.reserve(peaks.size());
    for (qsizetype i = 0; i < peaks.size(); ++i) {
        const qreal height = std::max<qreal>(size.height() * quint8(peaks[i]) / 255.0, 2);
        const QRectF rect(qreal(i) * slot + (slot - width) / 2, (size.height() - height) / 2, width, height);
        out.append({rect, progress > double(i) / double(n)});
    }
    return out;
}

void WaveformStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor played = DivuPalette::amber().resolve(this);
    const QColor rest = DivuPalette::withOpacity(DivuPalette::muted().resolve(this), 0.55);
    for (const Bar& bar : bars(m_peaks, m_progress, size()))
        p.fillPath(DivuShapes::rounded(bar.rect, 1), bar.played ? played : rest);
}

} // namespace pemzo
