/*
 * Lays out headline figures as equally wide cells with hairlines between them. The strip owns the
 * cells and replaces them all when the list of stats changes; a cell holds its stat for good and
 * paints it itself. Texts too wide for a cell are first drawn smaller, down to a set share of
 * their size, and only then cut.
 */
#include "PemzoClipboardKit/InsightsView/StatStrip.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int sideInset = 14;
constexpr int verticalInset = 12;
constexpr int lineGap = 3;
constexpr int keySide = 8;
constexpr int keyGap = 5;
// The smallest share of its size a text may shrink to: a value of 21 goes down to 12.6, a label of
// 11 to 9.35.
constexpr qreal valueShrink = 0.6;
constexpr qreal labelShrink = 0.85;

// Scales the point size by the ratio of the wanted design size to the font's own, so asking for
// the font's own size leaves it unchanged.
QFont resized(QFont font, qreal designSize)
{
    font.setPointSizeF(font.pointSizeF() * designSize / DivuFont::designSize(font));
    return font;
}

// The size a text is drawn at to fit the width, down to the smallest share of its own.
qreal fittedSize(const QFont& font, const QString& text, int width, qreal smallest)
{
    const qreal size = DivuFont::designSize(font);
    const qreal floor = size * smallest;
    // Glyphs don't scale exactly with the size, so each step is measured.
    for (qreal at = size; at > floor; at -= 0.5) {
        if (QFontMetrics(resized(font, at)).horizontalAdvance(text) <= width)
            return at;
    }
    // Not measured, so the text may still be too wide here; drawFitted() then cuts it.
    return floor;
}

// Draws the text in the rectangle at the fitted size, cut when it still doesn't fit.
void drawFitted(QPainter& p, const QRectF& rect, const QFont& font, qreal size, const QString& text, int flags)
{
    const QFont f = resized(font, size);
    p.setFont(f);
    p.drawText(rect, flags | Qt::TextSingleLine,
               QFontMetrics(f).elidedText(text, Qt::ElideRight, int(std::max<qreal>(0, rect.width()))));
}

} // namespace

StatCell::StatCell(const Stat& stat, QWidget* parent)
    : QWidget(parent)
    , m_stat(stat)
{
    setToolTip(stat.help.value_or(QString()));
    // Read as one element.
    setAccessibleName(stat.value + QLatin1Char(' ') + stat.label);
    // The width is ignored so that the strip shares its room evenly, however long a cell's text
    // is.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

QFont StatCell::valueFont() { return DivuFont::system(21, QFont::DemiBold); }

QFont StatCell::labelFont() { return DivuFont::system(11); }

// Worked out from the current width at each call, so it's right after a resize without anything
// being stored.
qreal StatCell::valueSize() const
{
    return fittedSize(valueFont(), m_stat.value, width() - 2 * sideInset, valueShrink);
}

// Uses the full-size fonts, so the height stays the same when a text is drawn smaller.
QSize StatCell::sizeHint() const
{
    const QFontMetrics value(valueFont());
    const QFontMetrics label(labelFont());
    const int keyWidth = m_stat.key ? keySide + keyGap : 0;
    const int width = std::max(value.horizontalAdvance(m_stat.value), keyWidth + label.horizontalAdvance(m_stat.label));
    return {width + 2 * sideInset, 2 * verticalInset + value.height() + lineGap + label.height()};
}

// Lets a cell shrink to its two insets, 28 wide, because its texts can shrink or be cut.
QSize StatCell::minimumSizeHint() const { return {2 * sideInset, sizeHint().height()}; }

void StatCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int inner = width() - 2 * sideInset;
    const int valueHeight = QFontMetrics(valueFont()).height();
    const QRectF valueRect(sideInset, verticalInset, inner, valueHeight);
    p.setPen((m_stat.accent ? DivuPalette::amberInk() : DivuPalette::text()).resolve(this));
    drawFitted(p, valueRect, valueFont(), valueSize(), m_stat.value, Qt::AlignLeft | Qt::AlignVCenter);

    const int labelHeight = QFontMetrics(labelFont()).height();
    QRectF labelRect(sideInset, valueRect.bottom() + lineGap, inner, labelHeight);
    if (m_stat.key) {
        const QRectF square(labelRect.left(), labelRect.center().y() - keySide / 2.0, keySide, keySide);
        p.fillPath(DivuShapes::rounded(square, 2), m_stat.key->resolve(this));
        // Moves the label past the square and its gap, 13 in all, before it's fitted, so it is
        // measured against the width really left.
        labelRect.setLeft(square.right() + keyGap);
    }
    p.setPen(DivuPalette::muted().resolve(this));
    const qreal labelSize = fittedSize(labelFont(), m_stat.label, int(labelRect.width()), labelShrink);
    drawFitted(p, labelRect, labelFont(), labelSize, m_stat.label, Qt::AlignLeft | Qt::AlignVCenter);
}

StatStrip::StatStrip(const QList<Stat>& stats, QWidget* parent)
    : CardFrame(parent)
    , m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStats(stats);
}

void StatStrip::setStats(const QList<Stat>& stats)
{
    // Equal stats keep their cells. An empty strip gets past this test even for an empty list,
    // where both loops below do nothing.
    if (stats == m_stats && m_row->count() > 0)
        return;
    m_stats = stats;
    while (QLayoutItem* item = m_row->takeAt(0)) {
        // Deleted at once rather than later, so cells() and hairlines() don't find old ones.
        // Pointers got from cells() therefore end with a change of stats.
        delete item->widget();
        delete item;
    }
    for (const Stat& stat : stats) {
        // A hairline goes before each cell but the first: six stats give five hairlines and eleven
        // items in the row.
        if (m_row->count() > 0) {
            auto* gap = new QWidget(this);
            auto* column = new QVBoxLayout(gap);
            // Holds the hairline off the card's top and bottom by the inset the texts have.
            column->setContentsMargins(0, verticalInset, 0, verticalInset);
            column->addWidget(new DivuHairline(true, gap));
            gap->setFixedWidth(1);
            m_row->addWidget(gap);
        }
        m_row->addWidget(new StatCell(stat, this), 1);
    }
}

QList<StatCell*> StatStrip::cells() const { return findChildren<StatCell*>(Qt::FindDirectChildrenOnly); }

// Searches all levels, as each hairline sits inside its gap widget and is no direct child of the
// strip.
int StatStrip::hairlines() const { return int(findChildren<DivuHairline*>().size()); }

} // namespace pemzo
