/*
 * Lays out a title and legend row over two stacked widgets, the chart and a note, of which
 * setEmpty shows one at a time; the chart may be null.
 */
#include "PemzoClipboardKit/InsightsView/ChartCard.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/InsightsView/LegendKey.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

ChartCard::ChartCard(const QString& title, const Legend& legend, QWidget* content, QWidget* parent)
    : CardFrame(parent)
    , m_title(new DivuText(title, DivuFont::system(11.5, QFont::Medium), DivuPalette::muted(), this))
    , m_note(new DivuText(emptyNote, DivuFont::system(12), DivuPalette::muted(), this))
    , m_content(content)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // One key per legend entry, in the given order, after the stretch, so the keys sit at the
    // right and the title at the left.
    for (const auto& [color, label] : legend) {
        auto* key = new LegendKey(color, label, this);
        m_legend.append(key);
        header->addWidget(key, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setFixedHeight(60);
    // Starts as setEmpty(false) would leave it, matching m_empty's initial value.
    m_note->hide();
    column->addWidget(m_note);
    if (m_content) {
        m_content->setParent(this);
        column->addWidget(m_content);
    }
}

QString ChartCard::title() const { return m_title->text(); }

// A hidden widget takes no room in the layout, so the card's height follows whichever of the two
// is shown.
void ChartCard::setEmpty(bool empty)
{
    m_empty = empty;
    m_note->setVisible(empty);
    if (m_content)
        m_content->setVisible(!empty);
}

} // namespace pemzo
