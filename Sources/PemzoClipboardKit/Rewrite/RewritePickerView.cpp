/*
 * Draws the picker: a heading and a one-line preview above a scrolling list of styles, on a
 * rounded panel background. The list is a single widget that paints its rows straight from the
 * model and works out hits from the same row geometry, so no widget exists per row. Hovering and
 * clicking go back into the model, whose signals then cause the layout, repaint and scrolling
 * here. Colours are resolved while painting, except the scroll bar's, which are written into a
 * style sheet and must be rebuilt when the scheme changes.
 */
#include "PemzoClipboardKit/Rewrite/RewritePickerView.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerModel.h"
#include "PemzoSyncCore/AI/AIProfiles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int rowSidePadding = 10;
constexpr int symbolFrame = 22;
constexpr int gap = 12;
constexpr int badgeSide = 18;
// The name always stops at least this far short of the shortcut label or badge to its right, on
// top of the gap already left there.
constexpr int leastSpacer = 8;

// Every row drawn on one surface: hovering highlights, a click chooses.
class RowList final : public QWidget {
public:
    RowList(RewritePickerModel& model, QWidget* parent) : QWidget(parent), m_model(model)
    {
        // Without tracking, move events would arrive only while a button is held, and hovering
        // would not highlight.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(RewritePickerView::title);
    }

    static QRect rowRect(int index, int width)
    {
        // Painting, hit testing and scrolling all take their geometry from here, so a change to
        // the row layout stays consistent between them. sizeHint adds up the same constants and
        // has to be changed along with it.
        const int top = RewritePickerView::listPadding
                        + index * (RewritePickerView::rowHeight + RewritePickerView::rowSpacing);
        return {RewritePickerView::listPadding, top, width - 2 * RewritePickerView::listPadding,
                RewritePickerView::rowHeight};
    }

    int rowAt(const QPoint& point) const
    {
        for (int i = 0; i < int(m_model.profiles().size()); ++i)
            if (rowRect(i, width()).contains(point))
                return i;
        // The padding and the spacing between rows belong to no row. A pointer resting there
        // leaves the last highlight in place, and a click there chooses nothing.
        return -1;
    }

    QSize sizeHint() const override
    {
        const int rows = int(m_model.profiles().size());
        // Three rows need three heights but only two spacings. The empty list is handled apart
        // because (0 - 1) * rowSpacing would take a spacing off the height.
        const int content = rows == 0 ? 0 : rows * RewritePickerView::rowHeight + (rows - 1) * RewritePickerView::rowSpacing;
        return {RewritePickerView::panelWidth, content + 2 * RewritePickerView::listPadding};
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int row = rowAt(event->position().toPoint());
        if (row >= 0)
            m_model.setSelected(row);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // The row under the release counts, not the one under the press, so dragging off the rows
        // before letting go chooses nothing.
        const int row = rowAt(event->position().toPoint());
        if (row >= 0)
            m_model.choose(m_model.profiles().at(row));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QList<AIProfile>& rows = m_model.profiles();
        for (int i = 0; i < int(rows.size()); ++i)
            paintRow(painter, i, rows.at(i));
    }

private:
    void paintRow(QPainter& painter, int index, const AIProfile& style)
    {
        const bool selected = index == m_model.selected();
        const QRect rect = rowRect(index, width());
        if (selected)
            painter.fillPath(DivuShapes::rounded(rect, 9), DivuPalette::selection().resolve(this));

        int left = rect.left() + rowSidePadding;
        // QRect::right() is the last pixel inside, hence the + 1 to get the outer edge. From here
        // right moves leftwards as pieces are drawn, and the name gets what remains. With right at
        // 300 the badge covers 282 to 300 and right becomes 270.
        int right = rect.right() + 1 - rowSidePadding;
        const int middle = rect.center().y();

        // Number badge on the first nine rows.
        if (index < 9) {
            const QRectF badge(right - badgeSide, middle - badgeSide / 2.0, badgeSide, badgeSide);
            painter.setPen(QPen(DivuPalette::hairline().resolve(this), 1));
            painter.setBrush(Qt::NoBrush);
            // The half-pixel inset puts the one-pixel line on whole pixels and keeps it inside the
            // badge's square.
            painter.drawPath(DivuShapes::rounded(badge.adjusted(0.5, 0.5, -0.5, -0.5), 5));
            painter.setPen((selected ? DivuPalette::amberInk() : DivuPalette::faint()).resolve(this));
            painter.setFont(DivuFont::system(11, QFont::DemiBold, DivuFont::Design::rounded));
            painter.drawText(badge, Qt::AlignCenter, QString::number(index + 1));
            right = int(badge.left()) - gap;
        }
        // The shortcut's label.
        if (const auto shortcut = m_model.shortcuts().constFind(style.id); shortcut != m_model.shortcuts().cend()) {
            const QFont font = DivuFont::system(11, QFont::Medium, DivuFont::Design::rounded);
            const QString label = shortcut->label();
            const int labelWidth = QFontMetrics(font).horizontalAdvance(label);
            painter.setFont(font);
            painter.setPen(DivuPalette::faint().resolve(this));
            painter.drawText(QRect(right - labelWidth, rect.top(), labelWidth, rect.height()), Qt::AlignVCenter, label);
            // Going on from 270, a label 40 wide is drawn from 230 to 270 and right becomes 218. A
            // row without a shortcut leaves right untouched.
            right -= labelWidth + gap;
        }
        // The symbol in its frame, then the name up to the least spacer.
        const QRectF symbol(left, middle - symbolFrame / 2.0, symbolFrame, symbolFrame);
        DivuSymbol::paint(&painter, AIProfiles::symbol(style), symbol,
                          (selected ? DivuPalette::amberInk() : DivuPalette::muted()).resolve(this), 13, QFont::Medium);
        left += symbolFrame + gap;
        const QFont nameFont = DivuFont::system(13, selected ? QFont::DemiBold : QFont::Medium);
        // With right at 218 and left at 52 the name gets 218 - 8 - 52 = 158. A long label could
        // make this negative, so it stops at 0.
        const int nameWidth = std::max(right - leastSpacer - left, 0);
        painter.setFont(nameFont);
        painter.setPen(DivuPalette::text().resolve(this));
        painter.drawText(QRect(left, rect.top(), nameWidth, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(nameFont).elidedText(style.name, Qt::ElideRight, nameWidth));
    }

    RewritePickerModel& m_model;
};

} // namespace

// The widgets are built first and the signals connected after, since the handlers use m_rows,
// m_preview and m_scroll. The preview passes through oneLine both here and on later changes, so
// line breaks in the selection can't make the header taller.
RewritePickerView::RewritePickerView(RewritePickerModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerStack = new QVBoxLayout(header);
    headerStack->setContentsMargins(16, 14, 16, 10);
    headerStack->setSpacing(3);
    auto* heading = new DivuText(title, DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), header);
    heading->setHeading(true);
    m_preview = new DivuText(RewritePickerModel::oneLine(m_model.preview()), DivuFont::system(11.5),
                             DivuPalette::muted(), header);
    headerStack->addWidget(heading);
    headerStack->addWidget(m_preview);
    stack->addWidget(header);
    stack->addWidget(new DivuHairline(false, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    // The scroll area must not take the focus, or the arrow keys would scroll it instead of
    // reaching the panel.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_rows = new RowList(m_model, m_scroll);
    m_scroll->setWidget(m_rows);
    // After setWidget, which turns the fill on: the rows lie on the panel's own ground.
    m_rows->setAutoFillBackground(false);
    stack->addWidget(m_scroll, 1);

    connect(&m_model, &RewritePickerModel::profilesChanged, this, &RewritePickerView::rebuild);
    connect(&m_model, &RewritePickerModel::shortcutsChanged, this, [this] { m_rows->update(); });
    connect(&m_model, &RewritePickerModel::previewChanged, this,
            [this] { m_preview->setText(RewritePickerModel::oneLine(m_model.preview())); });
    connect(&m_model, &RewritePickerModel::selectedChanged, this, [this] {
        m_rows->update();
        scrollToSelected();
    });
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, [this] {
        styleScrollBar();
        update();
    });
    styleScrollBar();
    // The model may have been filled before the view was connected to it, so the first layout is
    // done by hand.
    rebuild();
}

int RewritePickerView::heightFor(int rows)
{
    // Three rows give 3 * 44 + 78 = 210 as long as maxRowsShown allows three, and no rows give 78.
    // Beyond maxRowsShown the height stops growing and the list scrolls. The panel sizes its
    // window with this same function, so the two agree.
    return std::min(std::max(rows, 0), maxRowsShown) * 44 + 78;
}

int RewritePickerView::rowAt(const QPoint& contentPoint) const
{
    // The point is in the list's own coordinates, scrolled part included, not in the view's. The
    // cast holds because the constructor puts nothing but a RowList into m_rows.
    return static_cast<RowList*>(m_rows)->rowAt(contentPoint);
}

void RewritePickerView::rebuild()
{
    setFixedSize(panelWidth, heightFor(int(m_model.profiles().size())));
    // The scroll area resizes its widget to the viewport but not below this minimum. Without it a
    // long list would be squeezed to the visible height and could not scroll.
    m_rows->setMinimumHeight(m_rows->sizeHint().height());
    m_rows->updateGeometry();
    m_rows->update();
}

void RewritePickerView::styleScrollBar()
{
    // A slim bar without arrows that keeps clear of the rounded corners.
    const QColor handle = DivuPalette::faint().resolve(this);
    // The handle's colour is fixed as text here, with its alpha kept by HexArgb, so it does not
    // follow the scheme by itself.
    m_scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 6px 3px %1px 0; }"
                       "QScrollBar::handle:vertical { background: %2; border-radius: 2px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(radius)
            .arg(handle.name(QColor::HexArgb)));
}

void RewritePickerView::scrollToSelected()
{
    const int index = m_model.selected();
    // New profiles can arrive while the highlight still holds the index from a longer list.
    if (index < 0 || index >= int(m_model.profiles().size()))
        return;
    const QRect rect = RowList::rowRect(index, m_rows->width());
    // The margin around the row's centre is half its height plus the list padding, so the whole
    // row comes into view, and the first or last one with its padding.
    m_scroll->ensureVisible(rect.center().x(), rect.center().y(), 0, rect.height() / 2 + listPadding);
}

void RewritePickerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DivuScheme::Value scheme = DivuScheme::of(this);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The panel window itself is translucent, so this fill is its visible ground and the corners
    // outside the rounded path stay clear.
    painter.fillPath(DivuShapes::rounded(outline, radius),
                     DivuBackground::composed(DivuBackground::Material::hudWindow, scheme, DivuScheme::solidFor(this)));
    painter.setPen(QPen(DivuPalette::hairline().resolve(scheme), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(DivuShapes::rounded(outline, radius));
}

void RewritePickerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new size can leave the highlighted row outside the viewport without any change of
    // selection to bring it back.
    scrollToSelected();
}

} // namespace pemzo
