/*
 * Paints a small capsule with a text and drives its opacity through one effect and one animation.
 * Each showTime sets the text, fades in if needed and schedules the hide anew; the scheduled work
 * then fades out through the same fadeTo. m_showing tells which way the pill is heading, not how
 * opaque it is.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TimePill.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>

namespace pemzo {

TimePill::TimePill(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent)
    , m_scheduler(scheduler)
    , m_effect(new QGraphicsOpacityEffect(this))
    , m_fade(new QPropertyAnimation(m_effect, "opacity", this))
{
    // The pill lies over the reader, so clicks and scrolling must pass through to what is beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(width, height);
    m_effect->setOpacity(0);
    setGraphicsEffect(m_effect);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

// Defined here, where ScheduledWork is a complete type, as the unique_ptr needs to delete it.
TimePill::~TimePill() = default;

qreal TimePill::opacity() const
{
    return m_effect->opacity();
}

void TimePill::showTime(const QString& text)
{
    m_text = text;
    update();
    if (!m_showing || m_fade->state() == QAbstractAnimation::Running || m_effect->opacity() < 1)
        fadeTo(1, fadeInSeconds);
    m_showing = true;
    // The work may run after the pill is gone; the guarded pointer is null by then.
    QPointer<TimePill> self(this);
    m_hide = m_scheduler.after(holdSeconds, [self] {
        if (!self)
            return;
        self->m_showing = false;
        self->fadeTo(0, fadeOutSeconds);
    });
}

void TimePill::fadeTo(qreal opacity, double seconds)
{
    // Already on the way there: repeated calls while scrolling must not restart the fade, or it
    // would never get to its end.
    if (m_fade->state() == QAbstractAnimation::Running && m_fade->endValue().toReal() == opacity)
        return;
    m_fade->stop();
    m_fade->setDuration(int(seconds * 1000));
    // Starts from the present opacity, so a fade turned round at 0.4 goes on from 0.4 without a
    // jump.
    m_fade->setStartValue(m_effect->opacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}

void TimePill::paintEvent(QPaintEvent*)
{
    const bool dark = DivuScheme::of(this) == DivuScheme::Value::dark;
    const QColor fill = dark ? QColor::fromRgbF(0x26 / 255.0, 0x28 / 255.0, 0x2C / 255.0, 0.94)
                             : QColor::fromRgbF(1, 1, 1, 0.96);
    const QColor edge = dark ? QColor::fromRgbF(1, 1, 1, 0.12) : QColor::fromRgbF(0, 0, 0, 0.12);
    const QColor ink = dark ? QColor(0xED, 0xEE, 0xF0) : QColor(0x16, 0x17, 0x1A);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the one-pixel edge falls within the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(ink);
    p.setFont(DivuFont::system(11.5, QFont::DemiBold));
    p.drawText(QRectF(0, height - 3.5 - 15, width, 15), Qt::AlignCenter, m_text);
}

} // namespace pemzo
