#pragma once

#include "PemzoClipboardKit/Design/DivuScheme.h"

#include <QPalette>

namespace pemzo {

// The palette of the widgets Qt draws itself (menus, message boxes, file
// dialogs, tooltips), made of the design system's colours, so they follow
// the program's light or dark scheme as its own windows do.
namespace DivuAppPalette {

QPalette of(DivuScheme::Value scheme);
// The application's palette follows the shared scheme from now on.
void follow();

} // namespace DivuAppPalette

} // namespace pemzo
