#include "PemzoClipboardKit/AccountView/QrView.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QPainter>
#include <QTimerEvent>

namespace pemzo {

QrView::QrView(const QImage& image, int side, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Pairing code"));
}

void QrView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(QPoint(), size()), m_image);
}

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(16, 16);
    setAccessibleName(QStringLiteral("Working"));
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DivuPalette::muted().resolve(this), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent*)
{
    if (!m_timer)
        m_timer = startTimer(50);
}

void BusySpinner::hideEvent(QHideEvent*)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void BusySpinner::timerEvent(QTimerEvent*)
{
    m_angle = (m_angle + 30) % 360;
    update();
}

} // namespace pemzo
