#include "PemzoClipboardKit/Design/DivuEmptyState.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

namespace {

class SymbolDisc : public QWidget {
public:
    SymbolDisc(const QString& symbol, QWidget* parent)
        : QWidget(parent)
        , m_symbol(symbol)
    {
        setFixedSize(44, 44);
        connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.setPen(Qt::NoPen);
        p.setBrush(DivuPalette::surface().resolve(this));
        p.drawEllipse(r);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(DivuPalette::hairline().resolve(this), 1));
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        DivuSymbol::paint(&p, m_symbol, r, DivuPalette::amberInk().resolve(this), 20, QFont::Normal);
    }

private:
    QString m_symbol;
};

} // namespace

DivuEmptyState::DivuEmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* action,
                               QWidget* parent)
    : QWidget(parent)
    , m_action(action)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(8);
    layout->addWidget(new SymbolDisc(symbol, this), 0, Qt::AlignHCenter);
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
