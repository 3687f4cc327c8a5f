/*
 * Draws a legend entry, a rounded colour square with its label to the right, and asks for just the
 * room these take.
 */
#include "PemzoClipboardKit/InsightsView/LegendKey.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

namespace pemzo {

namespace {

constexpr int side = 9;
constexpr int gap = 5;

QFont labelFont() { return DivuFont::system(11); }

} // namespace

LegendKey::LegendKey(const DivuColor& color, const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Colours are resolved while painting, so a repaint is all a scheme change needs.
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

QSize LegendKey::sizeHint() const
{
    // Measured with the font paintEvent() uses; a different one would cut the label or leave a
    // gap.
    const QFontMetrics fm(labelFont());
    return {side + gap + fm.horizontalAdvance(m_label), std::max(side, fm.height())};
}

void LegendKey::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred vertically: in a height of 14 the square starts at 2.5.
    const QRectF square(0, (height() - side) / 2.0, side, side);
    p.fillPath(DivuShapes::rounded(square, 2), m_color.resolve(this));
    p.setFont(labelFont());
    p.setPen(DivuPalette::muted().resolve(this));
    p.drawText(QRectF(side + gap, 0, width() - side - gap, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               m_label);
}

} // namespace pemzo
