/*
 * Maps a linear audio level to a share of the bar on a decibel scale and paints it. The level is
 * stored at once, while the painted share slides after it through the shownFraction property.
 */
#include "PemzoClipboardKit/VocabularyView/LevelMeter.h"

#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pemzo {

LevelMeter::LevelMeter(float level, QWidget* parent) : QWidget(parent), m_level(level), m_shown(fill(level))
{
    setFixedSize(meterWidth, meterHeight);
    setAccessibleName(QStringLiteral("Level"));
}

// A level of 0.1 is −20 dB, so (−20 + 52) / 40 fills 0.8 of the bar; 1.0 gives 1.3 and is clamped
// to 1.
qreal LevelMeter::fill(float level)
{
    // Written as a negation so that NaN ends here too, along with zero and negatives, which have
    // no usable logarithm.
    if (!(level > 0))
        return 0;
    const double fraction = (20.0 * std::log10(double(level)) + 52.0) / 40.0;
    return std::clamp(fraction, 0.0, 1.0);
}

void LevelMeter::setLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    DivuMotion::animate(this, "shownFraction", fill(level), DivuMotion::linear(0.05));
}

void LevelMeter::setShownFraction(qreal fraction)
{
    m_shown = fraction;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, meterWidth, meterHeight);
    p.fillPath(DivuShapes::pill(track), DivuPalette::hairline().resolve(this));
    if (m_shown > 0)
        p.fillPath(DivuShapes::pill(QRectF(0, 0, meterWidth * m_shown, meterHeight)), DivuPalette::amber().resolve(this));
}

} // namespace pemzo
