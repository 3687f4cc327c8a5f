#include "PemzoClipboardKit/Design/DivuField.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

namespace pemzo {

namespace {
constexpr qreal radius = 8;
constexpr int minimumFieldHeight = 28;
} // namespace

DivuField::DivuField(bool monospaced, QWidget* parent)
    : QLineEdit(parent)
    , m_monospaced(monospaced)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(DivuFont::system(13, QFont::Normal, monospaced ? DivuFont::Design::monospaced : DivuFont::Design::standard));
    setTextMargins(10, 5, 10, 5);
    setMinimumHeight(minimumFieldHeight);
    applyScheme();
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, [this] { applyScheme(); });
}

void DivuField::applyScheme()
{
    QPalette pal = palette();
    const QColor text = DivuPalette::text().resolve(this);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::PlaceholderText, DivuPalette::faint().resolve(this));
    // The box is painted here; the line edit's own base stays clear.
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    update();
}

QColor DivuField::fillColor() const { return DivuPalette::control().resolve(this); }

QColor DivuField::outlineColor() const
{
    if (m_focused)
        return DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.7);
    return DivuPalette::controlEdge().resolve(this);
}

QSize DivuField::sizeHint() const
{
    QSize s = QLineEdit::sizeHint();
    s.setHeight(std::max(s.height(), minimumFieldHeight));
    return s;
}

QSize DivuField::minimumSizeHint() const
{
    QSize s = QLineEdit::minimumSizeHint();
    s.setHeight(std::max(s.height(), minimumFieldHeight));
    return s;
}

void DivuField::paintEvent(QPaintEvent* event)
{
    // The scheme can come from an ancestor set after construction (pictures).
    if (palette().color(QPalette::Text) != DivuPalette::text().resolve(this))
        applyScheme();
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(DivuShapes::rounded(rect(), radius), fillColor());
    }
    QLineEdit::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(DivuShapes::roundedRing(rect(), radius, 1), outlineColor());
}

void DivuField::focusInEvent(QFocusEvent* event)
{
    m_focused = true;
    update();
    QLineEdit::focusInEvent(event);
}

void DivuField::focusOutEvent(QFocusEvent* event)
{
    m_focused = false;
    update();
    QLineEdit::focusOutEvent(event);
}

} // namespace pemzo
