#include "PemzoClipboardKit/Design/DivuHairline.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QPainter>

namespace pemzo {

DivuHairline::DivuHairline(bool vertical, QWidget* parent)
    : QWidget(parent)
    , m_vertical(vertical)
{
    DivuControl::installAccessibility();
    if (vertical) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

QSize DivuHairline::sizeHint() const { return m_vertical ? QSize(1, 0) : QSize(0, 1); }

void DivuHairline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), DivuPalette::hairline().resolve(this));
}

} // namespace pemzo
