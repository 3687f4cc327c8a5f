#include "PemzoClipboardKit/InsightsView/Tooltip.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int sideInset = 8;
constexpr int verticalInset = 5;
constexpr int lineGap = 1;
constexpr qreal radius = 7;

} // namespace

Tooltip::Tooltip(const QStringList& lines, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
    setLines(lines);
}

QFont Tooltip::headingFont() { return DivuFont::system(10.5); }

QFont Tooltip::lineFont() { return DivuFont::system(11.5, QFont::Medium); }

void Tooltip::setLines(const QStringList& lines)
{
    m_lines = lines;
    setAccessibleName(lines.join(QLatin1Char('\n')));
    updateGeometry();
    resize(sizeHint());
    update();
}

QSize Tooltip::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QFontMetrics fm(i == 0 ? headingFont() : lineFont());
        width = std::max(width, fm.horizontalAdvance(m_lines[i]));
        height += fm.height() + (i > 0 ? lineGap : 0);
    }
    return {width + 2 * sideInset, height + 2 * verticalInset};
}

void Tooltip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::rounded(r, radius), DivuPalette::ink().resolve(this));
    p.fillPath(DivuShapes::roundedRing(r, radius, 1), DivuPalette::controlEdge().resolve(this));
    qreal y = verticalInset;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QFont font = i == 0 ? headingFont() : lineFont();
        const QFontMetrics fm(font);
        p.setFont(font);
        p.setPen((i == 0 ? DivuPalette::muted() : DivuPalette::text()).resolve(this));
        p.drawText(QRectF(sideInset, y, width() - 2 * sideInset, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_lines[i]);
        y += fm.height() + lineGap;
    }
}

} // namespace pemzo
