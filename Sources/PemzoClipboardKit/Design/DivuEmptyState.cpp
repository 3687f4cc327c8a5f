#include "PemzoClipboardKit/Design/DivuEmptyState.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSymbolDisc.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

DivuEmptyState::DivuEmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* action,
                               QWidget* parent)
    : QWidget(parent)
    , m_action(action)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(8);
    layout->addWidget(new DivuSymbolDisc(symbol, 44, 20, QFont::Normal, this), 0, Qt::AlignHCenter);
    m_title = new DivuText(title, DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), this);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    m_message = new DivuText(message, DivuFont::system(12), DivuPalette::muted(), this);
    m_message->setWrap(DivuText::Wrap::wrap);
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(m_message);
    if (action) {
        layout->addSpacing(4);
        layout->addWidget(action, 0, Qt::AlignHCenter);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

} // namespace pemzo
