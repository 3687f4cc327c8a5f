/*
 * Lays out two rows for settings cards, a warning with a symbol, a message and a button, and a
 * plain note, both with text that wraps to the card's width.
 */
#include "PemzoClipboardKit/AccountView/KeyDiffersRow.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>

namespace pemzo {

KeyDiffersRow::KeyDiffersRow(std::function<void()> pairAgain, QWidget* parent)
    : DivuCardRow(nullptr, 10, parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideInset, 10, sideInset, 10);
    row->setSpacing(8);
    row->addWidget(new DivuSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12.5, QFont::Normal,
                                      DivuPalette::hot()),
                   0, Qt::AlignTop);
    auto* label = new DivuText(AccountModel::keyDiffersMessage, DivuFont::system(12.5), DivuPalette::hot());
    label->setWrap(DivuText::Wrap::wrap);
    // The stretch of 1 gives the label whatever width the symbol and button leave. A longer
    // message then grows downwards, and the top alignment keeps all three level at its first line.
    row->addWidget(label, 1, Qt::AlignTop);
    m_pairAgain = new DivuButton(QStringLiteral("Pair Again\u2026"), DivuButton::Kind::primary, true);
    // The row only passes the click on; whoever builds it decides where pairing again leads.
    m_pairAgain->onClick = std::move(pairAgain);
    row->addWidget(m_pairAgain, 0, Qt::AlignTop);
}

SameAccountNote::SameAccountNote(QWidget* parent) : DivuCardRow(nullptr, 8, parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideInset, 8, sideInset, 8);
    auto* label = new DivuText(text, DivuFont::system(11.5), DivuPalette::muted());
    label->setWrap(DivuText::Wrap::wrap);
    row->addWidget(label, 1);
}

} // namespace pemzo
