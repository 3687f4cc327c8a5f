/*
 * Builds a row of a symbol and a title once, in the constructor; the layout and the parent links
 * then do the rest.
 */
#include "PemzoClipboardKit/TranscriptionWindow/NoteLabelStyle.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>

namespace pemzo {

NoteLabelStyle::NoteLabelStyle(const QString& symbol, const QString& title, const QFont& font, const DivuColor& color,
                               QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_title(new DivuText(title, font, color, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    row->addWidget(new DivuSymbolView(symbol, symbolSize, QFont::DemiBold, DivuPalette::good(), this), 0,
                   Qt::AlignVCenter);
    // The title has the stretch of 1 and the symbol 0, so spare width goes to the title.
    row->addWidget(m_title, 1, Qt::AlignVCenter);
}

} // namespace pemzo
