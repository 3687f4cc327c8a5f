#include "PemzoClipboardKit/Design/DivuWindowShape.h"

#include "PemzoPlatform/Desktop/Compositing.h"

#include <QRegion>
#include <QWidget>

namespace pemzo {

void DivuWindowShape::apply(QWidget* window, const QPainterPath& outline)
{
    apply(window, outline, Compositing::isActive());
}

void DivuWindowShape::apply(QWidget* window, const QPainterPath& outline, bool composited)
{
    if (composited) {
        if (!window->mask().isEmpty())
            window->clearMask();
        return;
    }
    window->setMask(QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill));
}

} // namespace pemzo
