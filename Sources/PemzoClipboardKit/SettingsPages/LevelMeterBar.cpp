/*
 * Draws a horizontal level bar with a marker for the background level and puts the numbers beneath
 * it. setLevels() feeds both parts: it stores the levels for painting and writes the captions. The
 * bar is painted by hand in the top strip, while the captions are child widgets in a layout.
 * Painting and the tooltip both place the marker with position(), so the mark and its hover area
 * agree.
 */
#include "PemzoClipboardKit/SettingsPages/LevelMeterBar.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

QFont captionFont()
{
    QFont font = DivuFont::system(10.5);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Whole decibels, keeping the sign of a level just under zero.
QString decibels(double value) { return QString::asprintf("%.0f", value); }

} // namespace

LevelMeterBar::LevelMeterBar(const InputLevels& levels, QWidget* parent)
    : QWidget(parent)
    , m_levels(levels)
{
    setAccessibleName(QStringLiteral("Microphone level"));
    auto* column = new QVBoxLayout(this);
    // Keeps the painted strip free of the captions: 8 for the bar plus a gap of 3 puts them 11
    // pixels down.
    column->setContentsMargins(0, barHeight + 3, 0, 0);
    column->setSpacing(0);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(0);
    m_now = new DivuText(QString(), captionFont(), DivuPalette::muted());
    m_range = new DivuText(QString(), captionFont(), DivuPalette::muted());
    caption->addWidget(m_now, 0, Qt::AlignVCenter);
    caption->addStretch(1);
    caption->addWidget(m_range, 0, Qt::AlignVCenter);
    column->addLayout(caption);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // m_levels is already set by the initialiser, but the captions get their first text here.
    setLevels(levels);
}

// Linear over 60 dB: -45 gives 15 / 60 = 0.25, while -80 is clamped to 0 and +3 to 1.
qreal LevelMeterBar::position(double dbfs) { return std::clamp((dbfs + 60.0) / 60.0, 0.0, 1.0); }

// Keeps a stub of 4 pixels at silence: for a width of 200, -30 gives 100 and -60 gives 4. The
// result can exceed a width below 4, so paintEvent() caps it.
qreal LevelMeterBar::fillWidth(qreal width, double level) { return std::max(width * position(level), minimumFill); }

QString LevelMeterBar::nowText(double level) { return QStringLiteral("now ") + decibels(level) + QStringLiteral(" dB"); }

QString LevelMeterBar::rangeText(double floor, double peak)
{
    return QStringLiteral("background ") + decibels(floor) + QStringLiteral(" dB \u00B7 loudest ") + decibels(peak)
        + QStringLiteral(" dB");
}

void LevelMeterBar::setLevels(const InputLevels& levels)
{
    m_levels = levels;
    m_now->setText(nowText(levels.level));
    m_range->setText(rangeText(levels.floor, levels.peak));
    // The captions repaint themselves, but the hand-painted bar needs this request.
    update();
}

QRect LevelMeterBar::barRect() const { return QRect(0, 0, width(), barHeight); }

QString LevelMeterBar::caption() const { return m_now->text(); }

QString LevelMeterBar::range() const { return m_range->text(); }

QSize LevelMeterBar::sizeHint() const { return QSize(260, QWidget::sizeHint().height()); }

QSize LevelMeterBar::minimumSizeHint() const { return QSize(120, QWidget::minimumSizeHint().height()); }

void LevelMeterBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal w = width();
    const qreal radius = barHeight / 2.0;
    painter.setBrush(DivuPalette::control().resolve(this));
    painter.drawRoundedRect(QRectF(0, 0, w, barHeight), radius, radius);
    // A clipped count of 1 is enough to recolour the whole fill, whatever the current level is.
    const DivuColor& fill = m_levels.clipped >= 1 ? DivuPalette::hot() : DivuPalette::amber();
    painter.setBrush(fill.resolve(this));
    painter.drawRoundedRect(QRectF(0, 0, std::min(fillWidth(w, m_levels.level), w), barHeight), radius, radius);
    painter.setBrush(DivuPalette::withOpacity(DivuPalette::text().resolve(this), 0.6));
    // Painted last, so the fill can't cover the mark when the level is above the background.
    painter.drawRect(QRectF(w * position(m_levels.floor), 0, markerWidth, barHeight));
}

bool LevelMeterBar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // A mark 2 pixels wide is hard to hit, so the area reaches 3 pixels further on each side.
        // For a floor of -45 and a width of 200 the mark spans 50 to 52 and the area 47 to 55.
        const QRectF marker(width() * position(m_levels.floor) - 3, 0, markerWidth + 6, barHeight);
        if (marker.contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Background noise"), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace pemzo
