/*
 * Draws a breakdown card: a title, then a row per name with its count at the right and a bar
 * beneath, or a dash when there are no rows. setRows rebuilds the row widgets and hands each the
 * same largest count, so bars compare within one card, not between cards. The card keeps no list
 * of its row widgets; entries() finds them among its direct children.
 */
#include "PemzoClipboardKit/InsightsView/Breakdown.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/InsightsView/ChartInk.h"

#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int barHeight = 4;
constexpr int barGap = 3;
constexpr int nameGap = 6;

QFont rowFont() { return DivuFont::system(11.5); }

} // namespace

BreakdownEntry::BreakdownEntry(const InsightsSummary::Count& row, int top, QWidget* parent)
    : QWidget(parent)
    , m_row(row)
    , m_top(top)
{
    // One element, its count as a plain number.
    setAccessibleName(row.name + QStringLiteral(": ") + QString::number(row.count));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Colours are resolved in paintEvent, so a repaint is enough to take up a new scheme.
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

QString BreakdownEntry::countText() const { return QLocale().toString(m_row.count); }

qreal BreakdownEntry::barWidth() const { return Breakdown::barWidth(width(), m_row.count, m_top); }

QSize BreakdownEntry::sizeHint() const
{
    const QFontMetrics fm(rowFont());
    return {fm.horizontalAdvance(m_row.name) + nameGap + fm.horizontalAdvance(countText()),
            fm.height() + barGap + barHeight};
}

// No least width: a long name can't force the card wider, as paintEvent elides it.
QSize BreakdownEntry::minimumSizeHint() const { return {0, sizeHint().height()}; }

void BreakdownEntry::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = rowFont();
    const QFontMetrics fm(font);
    p.setFont(font);
    const QString count = countText();
    const int countWidth = fm.horizontalAdvance(count);
    const QRectF line(0, 0, width(), fm.height());
    p.setPen(DivuPalette::muted().resolve(this));
    p.drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
    p.setPen(DivuPalette::text().resolve(this));
    // The count stays whole and the name gives way. At width 50 with a count 46 wide this would be
    // -2, hence the floor of 0.
    const int nameWidth = std::max(0, width() - countWidth - nameGap);
    p.drawText(QRectF(0, 0, nameWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(m_row.name, Qt::ElideRight, nameWidth));

    const QRectF track(0, fm.height() + barGap, width(), barHeight);
    p.fillPath(DivuShapes::pill(track), DivuPalette::control().resolve(this));
    QRectF bar = track;
    // barWidth() has a lower bound that ignores the track, so a very narrow row needs this cap.
    bar.setWidth(std::min(barWidth(), track.width()));
    p.fillPath(DivuShapes::pill(bar), ChartInk::mac().resolve(this));
}

Breakdown::Breakdown(const QString& title, const QList<InsightsSummary::Count>& rows, QWidget* parent)
    : CardFrame(parent)
    , m_title(new DivuText(title, DivuFont::system(11.5, QFont::Medium), DivuPalette::muted(), this))
    , m_dash(new DivuText(QStringLiteral("\u2013"), rowFont(), DivuPalette::muted(), this))
    , m_column(new QVBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(7);
    m_column->addWidget(m_title);
    m_column->addWidget(m_dash);
    setRows(rows);
}

QString Breakdown::title() const { return m_title->text(); }

void Breakdown::setRows(const QList<InsightsSummary::Count>& rows)
{
    // An empty list always passes, as it leaves no entries; the constructor's call relies on that
    // to set the dash's visibility.
    if (rows == m_rows && !entries().isEmpty())
        return;
    m_rows = rows;
    // Deleted at once, not later, so entries() can't return old rows beside the new ones.
    for (BreakdownEntry* entry : entries())
        delete entry;
    m_dash->setVisible(rows.isEmpty());
    const int largest = top(rows);
    for (const InsightsSummary::Count& row : rows)
        m_column->addWidget(new BreakdownEntry(row, largest, this));
}

QList<BreakdownEntry*> Breakdown::entries() const
{
    return findChildren<BreakdownEntry*>(Qt::FindDirectChildrenOnly);
}

int Breakdown::top(const QList<InsightsSummary::Count>& rows)
{
    int largest = 0;
    for (const InsightsSummary::Count& row : rows)
        largest = std::max(largest, row.count);
    // Never 0, since barWidth divides by it.
    return largest < 2 ? 1 : largest;
}

qreal Breakdown::barWidth(qreal track, int count, int top)
{
    // With a track of 200 and a top of 8, a count of 2 gives 50; tiny counts still get `thinnest`.
    return std::max(thinnest, track * qreal(count) / qreal(std::max(top, 1)));
}

} // namespace pemzo
