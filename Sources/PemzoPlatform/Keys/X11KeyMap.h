#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

namespace pemzo {

// Keys are stored and spoken about by the Mac's virtual key codes (settings
// and the phone rely on them). This is the one table between those codes and
// X11 keycodes. X11 keycodes are those of the evdev driver (Linux input code
// + 8), which every current X server uses; both sets name key positions, so
// the table holds whatever the layout prints on a key.
namespace X11KeyMap {

std::optional<quint32> x11Keycode(quint16 macKeyCode);
std::optional<quint16> macKeyCode(quint32 x11Keycode);
// Every Mac key code of the table, in ascending order.
QList<quint16> macKeyCodes();

} // namespace X11KeyMap

} // namespace pemzo
