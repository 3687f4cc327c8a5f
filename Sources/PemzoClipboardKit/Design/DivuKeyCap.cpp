#include "PemzoClipboardKit/Design/DivuKeyCap.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QPainter>

namespace pemzo {

DivuKeyCap::DivuKeyCap(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
{
    DivuControl::installAccessibility();
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DivuKeyCap::setLabel(const QString& label)
{
    if (label == m_label)
        return;
    m_label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

QFont DivuKeyCap::labelFont() const { return DivuFont::system(10.5, QFont::Medium, DivuFont::Design::rounded); }

QSize DivuKeyCap::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    return {std::max(18, fm.horizontalAdvance(m_label) + 10), std::max(17, fm.height())};
}

void DivuKeyCap::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::rounded(r, 4.5), DivuPalette::surface().resolve(this));
    p.fillPath(DivuShapes::roundedRing(r, 4.5, 1), DivuPalette::hairline().resolve(this));
    p.setFont(labelFont());
    p.setPen(DivuPalette::muted().resolve(this));
    p.drawText(r.adjusted(5, 0, -5, 0), Qt::AlignCenter | Qt::TextSingleLine, m_label);
}

} // namespace pemzo
