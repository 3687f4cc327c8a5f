#include "PemzoClipboardKit/Design/DivuInfoButton.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

namespace {

const QString moreInformation = QStringLiteral("More information");
const QString aboutPrefix = QStringLiteral("About ");
constexpr int popoverTextWidth = 270;
constexpr int popoverInset = 12;

class Popover : public QWidget {
public:
    Popover(QWidget* anchor, const QString& text)
        : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        // Carries the anchor's scheme, since a popup has no parent chain to read.
        setProperty("divuScheme", int(DivuScheme::of(anchor)));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(popoverInset, popoverInset, popoverInset, popoverInset);
        auto* label = new DivuText(text, DivuFont::system(12), DivuPalette::text(), this);
        label->setObjectName(QStringLiteral("explanation"));
        label->setWrap(DivuText::Wrap::wrap);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFixedWidth(popoverTextWidth);
        label->setFixedHeight(label->heightForWidth(popoverTextWidth));
        layout->addWidget(label);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const DivuScheme::Value scheme = DivuScheme::of(this);
        const QRectF r = rect();
        p.fillRect(r, DivuBackground::composed(DivuBackground::Material::popover, scheme, false));
        p.fillPath(DivuShapes::roundedRing(r, 0, 1), DivuPalette::hairline().resolve(scheme));
    }
};

} // namespace

DivuInfoButton::DivuInfoButton(const QString& text, const QString& about, QWidget* parent)
    : DivuControl(parent)
    , m_text(text)
{
    setFixedSize(16, 16);
    setToolTip(text);
    setAccessibleName(accessibleLabel(about));
    setAccessibleDescription(text);
}

DivuInfoButton::~DivuInfoButton()
{
    if (m_popover) {
        m_popover->removeEventFilter(this);
        delete m_popover.data();
    }
}

QString DivuInfoButton::accessibleLabel(const QString& about)
{
    return about.isEmpty() ? moreInformation : aboutPrefix + about;
}

void DivuInfoButton::setText(const QString& text)
{
    m_text = text;
    setToolTip(text);
    setAccessibleDescription(text);
}

DivuText* DivuInfoButton::popoverText() const
{
    return m_popover ? m_popover->findChild<DivuText*>(QStringLiteral("explanation")) : nullptr;
}

QColor DivuInfoButton::symbolColor() const
{
    return (isHovered() || m_shown ? DivuPalette::muted() : DivuPalette::faint()).resolve(this);
}

void DivuInfoButton::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    m_shown = shown;
    if (shown) {
        auto* popover = new Popover(this, m_text);
        popover->installEventFilter(this);
        m_popover = popover;
        popover->adjustSize();
        // Opens below the button, centred on it.
        const QPoint anchor = mapToGlobal(QPoint(width() / 2, height()));
        popover->move(anchor.x() - popover->width() / 2, anchor.y() + 2);
        popover->show();
    } else if (m_popover) {
        m_popover->removeEventFilter(this);
        m_popover->close();
        m_popover = nullptr;
    }
    update();
    Q_EMIT shownChanged(shown);
}

bool DivuInfoButton::eventFilter(QObject* watched, QEvent* event)
{
    // A click elsewhere closes the popup; that closing writes back "not shown".
    if (watched == m_popover && event->type() == QEvent::Hide) {
        m_popover->removeEventFilter(this);
        m_popover = nullptr;
        if (m_shown) {
            m_shown = false;
            update();
            Q_EMIT shownChanged(false);
        }
    }
    return DivuControl::eventFilter(watched, event);
}

void DivuInfoButton::activate() { setShown(!m_shown); }

bool DivuInfoButton::hitArea(const QPointF& point) const
{
    const QPointF d = point - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 8.0 * 8.0;
}

void DivuInfoButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    DivuSymbol::paint(&p, QStringLiteral("info.circle"), rect(), symbolColor(), 11.5, QFont::Normal);
}

} // namespace pemzo
