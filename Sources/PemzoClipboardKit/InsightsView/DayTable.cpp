/*
 * Shows one line of figures per day in a single painted widget. DayTable turns a summary into
 * strings and hands them to DayGrid, which measures and paints them itself. The size hint and the
 * paint both work from columnWidths, lineHeight and the two gaps, so the room asked for and the
 * text drawn agree; a change to the spacing must be made in both.
 */
#include "PemzoClipboardKit/InsightsView/DayTable.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/InsightsView/CardFrame.h"
#include "PemzoClipboardKit/InsightsView/InsightsDates.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int columnGap = 18;
constexpr int rowGap = 4;

QFont headerFont() { return DivuFont::system(11, QFont::DemiBold); }
QFont cellFont() { return DivuFont::system(11.5); }

// The taller of the two fonts, so the header and the day rows share one pitch and a row's place is
// a plain multiplication.
int lineHeight()
{
    return std::max(QFontMetrics(headerFont()).height(), QFontMetrics(cellFont()).height());
}

} // namespace

DayGrid::DayGrid(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DayGrid::setCells(const QStringList& header, const QList<QStringList>& rows)
{
    m_header = header;
    m_rows = rows;
    setAccessibleName(header.join(QStringLiteral(", ")));
    // The fixed size policy takes its size from sizeHint, which depends on the text. The update is
    // still needed when new text comes out at the same size.
    updateGeometry();
    update();
}

QList<int> DayGrid::columnWidths() const
{
    QList<int> widths(m_header.size(), 0);
    const QFontMetrics head(headerFont());
    const QFontMetrics cell(cellFont());
    for (qsizetype c = 0; c < m_header.size(); ++c)
        widths[c] = head.horizontalAdvance(m_header[c]);
    // The header sets the number of columns: a longer row's extra cells are neither measured nor
    // drawn.
    for (const QStringList& row : m_rows) {
        for (qsizetype c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], cell.horizontalAdvance(row[c]));
    }
    return widths;
}

QSize DayGrid::sizeHint() const
{
    const QList<int> widths = columnWidths();
    int width = 0;
    for (int w : widths)
        width += w;
    // Five columns have four gaps, 72 in all; the lower bound keeps an empty header from giving a
    // negative gap.
    width += columnGap * int(std::max<qsizetype>(0, widths.size() - 1));
    const int lines = int(m_rows.size()) + 1;
    return {width, lines * lineHeight() + (lines - 1) * rowGap};
}

void DayGrid::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QList<int> widths = columnWidths();
    const int line = lineHeight();
    // Only the rows the paint asks for: a year is long.
    const int first = std::max(0, event->rect().top() / (line + rowGap) - 1);
    const int last = std::min(int(m_rows.size()), event->rect().bottom() / (line + rowGap) + 1);
    auto drawRow = [&](const QStringList& cells, int y) {
        int x = 0;
        for (qsizetype c = 0; c < cells.size() && c < widths.size(); ++c) {
            // The day leads; the numbers line up on the right.
            const Qt::Alignment align = (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
            p.drawText(QRect(x, y, widths[c], line), int(align | Qt::TextSingleLine), cells[c]);
            x += widths[c] + columnGap;
        }
    };
    if (first == 0) {
        p.setFont(headerFont());
        p.setPen(DivuPalette::muted().resolve(this));
        drawRow(m_header, 0);
    }
    p.setFont(cellFont());
    p.setPen(DivuPalette::text().resolve(this));
    for (int r = std::max(0, first - 1); r < last; ++r)
        drawRow(m_rows[r], (r + 1) * (line + rowGap));
}

DayTable::DayTable(QWidget* parent)
    : QWidget(parent)
    , m_grid(new DayGrid)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new DivuText(QStringLiteral("By day"), DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), this);
    title->setHeading(true);
    column->addWidget(title);
    auto* card = new CardFrame(this);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* inset = new QHBoxLayout(card);
    inset->setContentsMargins(12, 12, 12, 12);
    // The grid is created without a parent; adding it to the card's layout gives it to the card.
    inset->addWidget(m_grid, 0, Qt::AlignLeft | Qt::AlignTop);
    inset->addStretch(1);
    column->addWidget(card);
}

void DayTable::setSummary(const InsightsSummary& summary)
{
    // m_days is unset at first, so even a summary without days fills in the header once.
    if (m_days && *m_days == summary.days)
        return;
    m_days = summary.days;
    m_grid->setCells(header(), rows(summary));
}

QStringList DayTable::header()
{
    // The order must match the cells built in rows().
    return {QStringLiteral("Day"), QStringLiteral("Dictations"), QStringLiteral("Words"), QStringLiteral("Copied here"),
            QStringLiteral("From your ") + Edition::phone()};
}

QList<QStringList> DayTable::rows(const InsightsSummary& summary)
{
    const QLocale locale;
    QList<QStringList> rows;
    rows.reserve(summary.days.size());
    for (auto day = summary.days.crbegin(); day != summary.days.crend(); ++day)
        rows.append({InsightsDates::dayLabel(day->day.date(), locale), locale.toString(day->dictations),
                     locale.toString(day->words), locale.toString(day->fromMac), locale.toString(day->fromPhone)});
    return rows;
}

} // namespace pemzo
