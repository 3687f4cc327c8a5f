/*
 * Builds the outline path: a capsule's radius is half the inset height, an expanded shape's stays
 * 18 however far inset.
 */
#include "PemzoClipboardKit/Pill/PillShape.h"

#include "PemzoClipboardKit/Design/DivuShapes.h"

namespace pemzo {

qreal PillShape::radiusIn(const QRectF& rect) const
{
    return expanded ? expandedRadius : rectIn(rect).height() / 2.0;
}

QPainterPath PillShape::path(const QRectF& rect) const { return DivuShapes::rounded(rectIn(rect), radiusIn(rect)); }

} // namespace pemzo
