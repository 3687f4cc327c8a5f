/*
 * Lays out a fixed column of symbol, title, message and optional accessory, all done once in the
 * constructor; the accessors hand out the parts afterwards.
 */
#include "PemzoClipboardKit/TranscriptionWindow/StatePanel.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbolDisc.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QVBoxLayout>

namespace pemzo {

StatePanel::StatePanel(const QString& symbol, const DivuColor& tint, const QString& title, const QString& message,
                       QWidget* accessory, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_accessory(accessory)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(8);
    // This stretch and the equal one at the end share the spare height, which keeps the column in
    // the middle.
    column->addStretch(1);
    auto* disc = new DivuSymbolDisc(symbol, 46, 20, QFont::Normal, this);
    disc->setTint(tint);
    column->addWidget(disc, 0, Qt::AlignHCenter);
    m_title = new DivuText(title, DivuFont::system(15, QFont::DemiBold), DivuPalette::text(), this);
    m_title->setHeading(true);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    m_message = new DivuText(message, DivuFont::system(12.5), DivuPalette::muted(), this);
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_message->wrapWithin(420);
    column->addWidget(m_message, 0, Qt::AlignHCenter);
    // Without an accessory the extra gap is left out too, so the rest stays centred.
    if (accessory) {
        column->addSpacing(8);
        // From here the panel is the parent and deletes the accessory with itself.
        accessory->setParent(this);
        column->addWidget(accessory, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

} // namespace pemzo
