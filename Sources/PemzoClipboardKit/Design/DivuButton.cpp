/*
 * Draws a capsule push button whose font, metrics and colours are worked out anew from its kind,
 * size class and pointer state whenever it is measured or painted; the setters store a value and
 * ask for a repaint, some for a new layout too. The size class is looked up through the parents,
 * and isCompact() turns it into the paddings and heights. Painting runs from paintEvent() through
 * paintFace() to paintContent(). A subclass that overrides paintContent() to draw more must widen
 * contentSize() to match, because sizeHint() builds on it.
 */
#include "PemzoClipboardKit/Design/DivuButton.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {
// Links setControlSizeFor(), which writes the property, with controlSize(), which reads it.
constexpr const char* controlSizeProperty = "divuControlSize";
}

DivuButton::DivuButton(const QString& text, Kind kind, bool small, QWidget* parent)
    : DivuControl(parent)
    , m_text(text)
    , m_kind(kind)
    , m_small(small)
{
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

DivuButton* DivuButton::primary(const QString& text, QWidget* parent)
{
    return new DivuButton(text, Kind::primary, false, parent);
}

DivuButton* DivuButton::quiet(const QString& text, const DivuColor& tint, QWidget* parent)
{
    // The tint picks the kind only; it is not drawn.
    return new DivuButton(text, tint == DivuPalette::hot() ? Kind::destructive : Kind::secondary, true, parent);
}

// The row and its buttons have no parent until the caller puts the row into a widget's layout. The
// leading stretch pushes both buttons to the trailing end.
DivuButton::SheetButtons DivuButton::sheetButtons(std::function<void()> onCancel, std::function<void()> onSave)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* cancel = new DivuButton(QStringLiteral("Cancel"));
    cancel->onClick = std::move(onCancel);
    row->addWidget(cancel);
    DivuButton* save = primary(QStringLiteral("Save"));
    save->onClick = std::move(onSave);
    row->addWidget(save);
    return {row, cancel, save};
}

void DivuButton::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void DivuButton::setKind(Kind kind)
{
    m_kind = kind;
    update();
}

void DivuButton::setSmall(bool small)
{
    m_small = small;
    updateGeometry();
    update();
}

void DivuButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

// Only stores the value; buttons below read it when they are next measured or painted.
void DivuButton::setControlSizeFor(QWidget* widget, ControlSize size)
{
    widget->setProperty(controlSizeProperty, int(size));
}

DivuButton::ControlSize DivuButton::controlSize() const
{
    // The search starts at the button itself and the nearest setting wins: regular on an inner box
    // beats mini on the window around it. An unset property is invalid, which keeps it apart from
    // a stored regular, whose value is 0.
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        const QVariant v = w->property(controlSizeProperty);
        if (v.isValid())
            return ControlSize(v.toInt());
    }
    return ControlSize::regular;
}

bool DivuButton::isCompact() const { return m_small || controlSize() != ControlSize::regular; }

QFont DivuButton::labelFont() const
{
    return DivuFont::system(labelSize(), m_kind == Kind::primary ? QFont::DemiBold : QFont::Medium);
}

QColor DivuButton::labelColor() const
{
    // Disabled comes before the kind, so even a destructive label turns faint.
    if (!isEnabled())
        return DivuPalette::faint().resolve(this);
    switch (m_kind) {
    case Kind::primary:
        return QColor::fromRgbF(0, 0, 0, 0.88f);
    case Kind::secondary:
        return DivuPalette::text().resolve(this);
    case Kind::destructive:
        return DivuPalette::hot().resolve(this);
    }
    // Reached only by a value outside the enum; the colour is then invalid.
    return {};
}

QColor DivuButton::fillColor() const
{
    if (m_kind == Kind::primary) {
        if (!isEnabled())
            return DivuPalette::raised().resolve(this);
        const QColor amber = DivuPalette::amber().resolve(this);
        // Pressed is tested before hovered because a pressed button usually has the pointer over
        // it too. The whole face also fades to 0.85 while pressed, so an opaque amber ends near
        // 0.82 × 0.85 = 0.70.
        if (isPressed())
            return DivuPalette::withOpacity(amber, 0.82);
        if (isHovered())
            return DivuPalette::withOpacity(amber, 0.92);
        return amber;
    }
    if (isPressed())
        return DivuPalette::selection().resolve(this);
    if (isHovered() && isEnabled())
        return DivuPalette::raised().resolve(this);
    return DivuPalette::control().resolve(this);
}

QColor DivuButton::outlineColor() const
{
    // The transparent colour makes paintFace() skip the ring.
    return m_kind == Kind::primary ? QColor(Qt::transparent) : DivuPalette::controlEdge().resolve(this);
}

double DivuButton::shadowOpacity() const { return m_kind != Kind::primary && isEnabled() ? 0.05 : 0.0; }

QSize DivuButton::contentSize() const
{
    const QFontMetrics fm(labelFont());
    // The symbol's side is rounded up as in paintContent(), so measured and drawn widths agree: at
    // regular size 13 × 0.85 = 11.05 becomes 12, and with the gap the lead is 17.
    const int lead = m_symbol.isEmpty() ? 0 : int(std::ceil(symbolSize())) + symbolGap;
    return {lead + fm.horizontalAdvance(m_text), fm.height()};
}

QSize DivuButton::sizeHint() const
{
    // A regular button with 40 pixels of content asks for 40 + 2 × 14 = 68 by at least 28.
    const QSize content = contentSize();
    return {content.width() + 2 * sidePadding(), std::max(minimumHeightForSize(), content.height())};
}

// Slots of clicked() on a direct connection run before onClick, which may be empty.
void DivuButton::activate()
{
    Q_EMIT clicked();
    if (onClick)
        onClick();
}

void DivuButton::changeEvent(QEvent* event)
{
    DivuControl::changeEvent(event);
    // A new parent can bring another size class or scheme, so the look is drawn again.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::ParentChange)
        update();
}

void DivuButton::paintContent(QPainter* p, const QRectF& content)
{
    p->setFont(labelFont());
    p->setPen(labelColor());
    const QFontMetrics fm(labelFont());
    if (m_symbol.isEmpty()) {
        // The extra pixel keeps a label that just fits from being elided through rounding.
        p->drawText(content, Qt::AlignCenter | Qt::TextSingleLine,
                    fm.elidedText(m_text, Qt::ElideRight, int(content.width()) + 1));
        return;
    }
    // Symbol and label centred as one group.
    const qreal side = std::ceil(symbolSize());
    // Clamped at zero, so a very narrow button gives the label no room rather than a negative
    // width.
    const qreal room = std::max<qreal>(0, content.width() - side - symbolGap);
    const QString label = fm.elidedText(m_text, Qt::ElideRight, int(room) + 1);
    // With 100 pixels of content, a side of 12 and a label of 40, the room is 83, the group 12 + 5
    // + 40 = 57 and the left margin 21.5.
    const qreal group = side + symbolGap + std::min<qreal>(fm.horizontalAdvance(label), room);
    const qreal left = content.left() + std::max<qreal>(0, (content.width() - group) / 2);
    const QRectF mark(left, content.center().y() - side / 2, side, side);
    DivuSymbol::paint(p, m_symbol, mark, labelColor(), symbolSize(), QFont::DemiBold);
    // The symbol was painted with the same painter, so the label's pen is set again.
    p->setPen(labelColor());
    p->drawText(QRectF(mark.right() + symbolGap, content.top(), room + 1, content.height()),
                Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
}

void DivuButton::paintEvent(QPaintEvent*)
{
    if (opacity() >= 1.0) {
        QPainter p(this);
        paintFace(&p);
        return;
    }
    // Pressed, the button fades as one picture rather than layer by layer.
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    // The image holds device pixels but is painted in logical ones: at a ratio of 2, a button of
    // 80 by 28 gets 160 by 56 pixels.
    layer.setDevicePixelRatio(devicePixelRatioF());
    // A new QImage starts with undefined pixels, so it must be cleared before painting.
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn onto the widget.
        QPainter p(&layer);
        paintFace(&p);
    }
    QPainter out(this);
    out.setOpacity(opacity());
    out.drawImage(QPointF(0, 0), layer);
}

void DivuButton::paintFace(QPainter* painter)
{
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QPainterPath face = DivuShapes::pill(r);

    if (shadowOpacity() > 0) {
        // Only the sliver below the capsule, so translucent fills stay exact.
        QPainterPath shadow = DivuShapes::pill(r.translated(0, 0.5)).subtracted(face);
        p.fillPath(shadow, QColor::fromRgbF(0, 0, 0, float(shadowOpacity())));
    }
    // The fill goes down before the ring and the content, which would otherwise be covered.
    p.fillPath(face, fillColor());
    if (outlineColor().alpha() > 0)
        p.fillPath(DivuShapes::pillRing(r, 1), outlineColor());
    paintContent(&p, r.adjusted(sidePadding(), 0, -sidePadding(), 0));
}

} // namespace pemzo
