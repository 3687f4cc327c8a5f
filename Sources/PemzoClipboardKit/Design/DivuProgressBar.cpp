#include "PemzoClipboardKit/Design/DivuProgressBar.h"

#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

#include <cmath>

namespace pemzo {

DivuProgressBar::DivuProgressBar(double value, qreal height, const QString& label, QWidget* parent)
    : DivuControl(parent)
    , m_value(value)
    , m_height(height)
    , m_shown(clampedFraction(value))
{
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(int(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double DivuProgressBar::clampedFraction(double value)
{
    if (std::isnan(value) || value < 0)
        return 0;
    return std::min(value, 1.0);
}

int DivuProgressBar::percent(double value)
{
    if (std::isnan(value) || value < 0)
        return 0;
    return int(std::round(std::min(value, 1.0) * 100.0));
}

QString DivuProgressBar::percentText(double value)
{
    return tr("%1 percent").arg(percent(value));
}

void DivuProgressBar::setValue(double value)
{
    if (m_value == value || (std::isnan(m_value) && std::isnan(value)))
        return;
    m_value = value;
    DivuMotion::animate(this, "shownFraction", qreal(clampedFraction(value)), DivuMotion::linear(0.2));
}

void DivuProgressBar::setShownFraction(qreal fraction)
{
    m_shown = fraction;
    update();
}

qreal DivuProgressBar::fillWidth() const { return std::max(width() * m_shown, m_height); }

QSize DivuProgressBar::sizeHint() const { return {120, int(std::ceil(m_height))}; }

QSize DivuProgressBar::minimumSizeHint() const { return {int(std::ceil(m_height)), int(std::ceil(m_height))}; }

void DivuProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), m_height);
    p.fillPath(DivuShapes::pill(track), DivuPalette::offTrack().resolve(this));
    p.fillPath(DivuShapes::pill(QRectF(0, 0, fillWidth(), m_height)), DivuPalette::amber().resolve(this));
}

} // namespace pemzo
