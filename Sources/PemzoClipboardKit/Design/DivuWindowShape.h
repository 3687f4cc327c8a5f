#pragma once

#include <QPainterPath>

class QWidget;

namespace pemzo {

// The outline of a window whose corners are transparent. Where the desktop
// composites, transparency shows the desktop behind; where it does not, the
// window takes the outline as its mask, so its corners are not drawn black.
namespace DivuWindowShape {

// Asks the desktop whether it composites (each call: a compositor may come and go).
void apply(QWidget* window, const QPainterPath& outline);
void apply(QWidget* window, const QPainterPath& outline, bool composited);

} // namespace DivuWindowShape

} // namespace pemzo
