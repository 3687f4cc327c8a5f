#include "PemzoClipboardKit/Design/DivuShortcutField.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

namespace pemzo {

DivuShortcutField::DivuShortcutField(const QString& label, QWidget* parent)
    : DivuControl(parent)
    , m_label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DivuShortcutField::setLabel(const QString& label)
{
    m_label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void DivuShortcutField::setRecording(bool recording)
{
    m_recording = recording;
    update();
}

QColor DivuShortcutField::fillColor() const
{
    return (isPressed() ? DivuPalette::selection() : DivuPalette::surface()).resolve(this);
}

QColor DivuShortcutField::outlineColor() const
{
    return (m_recording ? DivuPalette::amber() : DivuPalette::hairline()).resolve(this);
}

QFont DivuShortcutField::labelFont() const { return DivuFont::system(12, QFont::Medium, DivuFont::Design::rounded); }

QSize DivuShortcutField::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    return {std::max(110, fm.horizontalAdvance(m_label) + 20), std::max(26, fm.height())};
}

void DivuShortcutField::activate()
{
    Q_EMIT clicked();
    if (onClick)
        onClick();
}

void DivuShortcutField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::rounded(r, 7), fillColor());
    p.fillPath(DivuShapes::roundedRing(r, 7, outlineWidth()), outlineColor());
    p.setFont(labelFont());
    p.setPen(DivuPalette::text().resolve(this));
    p.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextSingleLine, m_label);
}

} // namespace pemzo
