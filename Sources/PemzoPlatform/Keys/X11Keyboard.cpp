#include "PemzoPlatform/Keys/X11Keyboard.h"

#include "PemzoPlatform/Keys/X11KeyMap.h"

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace pemzo {

namespace {
Keyboard* testKeyboard = nullptr;
}

Keyboard* Keyboard::current()
{
    if (testKeyboard)
        return testKeyboard;
    // Never destroyed: closing its display once the X server is gone would
    // end the process with an I/O error.
    static auto* keyboard = new X11Keyboard;
    return keyboard->isConnected() ? keyboard : nullptr;
}

void Keyboard::setCurrentForTesting(Keyboard* keyboard)
{
    testKeyboard = keyboard;
}

X11Keyboard::X11Keyboard()
{
    m_display = XOpenDisplay(nullptr);
}

X11Keyboard::~X11Keyboard()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QString X11Keyboard::textOfKeysym(unsigned long keysym)
{
    // Latin-1 keysyms are their code points; newer ones carry theirs above 0x1000000.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return QString(QChar(char16_t(keysym)));
    if (keysym >= 0x1000100 && keysym <= 0x110ffff) {
        const char32_t scalar = char32_t(keysym - 0x1000000);
        return QString::fromUcs4(&scalar, 1);
    }
    // The keypad types digits and signs.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return QString(QChar(char16_t('0' + (keysym - XK_KP_0))));
    switch (keysym) {
    case XK_KP_Multiply: return QStringLiteral("*");
    case XK_KP_Add: return QStringLiteral("+");
    case XK_KP_Separator: return QStringLiteral(",");
    case XK_KP_Subtract: return QStringLiteral("-");
    case XK_KP_Decimal: return QStringLiteral(".");
    case XK_KP_Divide: return QStringLiteral("/");
    case XK_KP_Equal: return QStringLiteral("=");
    default: return {};
    }
}

QString X11Keyboard::keyText(quint16 macKeyCode)
{
    const auto keycode = X11KeyMap::x11Keycode(macKeyCode);
    if (!keycode || !m_display)
        return {};
    QMutexLocker locker(&m_lock);
    const KeySym keysym = XkbKeycodeToKeysym(m_display, KeyCode(*keycode), 0, 0);
    if (keysym == NoSymbol)
        return {};
    const QString text = textOfKeysym(keysym);
    // Keypad keys move the cursor at the first level; their digits are at the second.
    if (text.isEmpty() && keysym >= XK_KP_Space && keysym <= XK_KP_9)
        return textOfKeysym(XkbKeycodeToKeysym(m_display, KeyCode(*keycode), 0, 1));
    return text;
}

QSet<quint16> X11Keyboard::pressedKeys()
{
    QSet<quint16> pressed;
    if (!m_display)
        return pressed;
    char keys[32] = {};
    {
        QMutexLocker locker(&m_lock);
        XQueryKeymap(m_display, keys);
    }
    for (int keycode = 0; keycode < 256; ++keycode)
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            if (const auto code = X11KeyMap::macKeyCode(quint32(keycode)))
                pressed.insert(*code);
    return pressed;
}

} // namespace pemzo
