#pragma once

#include "PemzoPlatform/Keys/Keyboard.h"

#include <QMutex>

typedef struct _XDisplay Display;

namespace pemzo {

// Key texts from the X server's current keymap (first group, first level)
// and key state from its key map, on a connection of its own.
class X11Keyboard final : public Keyboard {
public:
    X11Keyboard();
    ~X11Keyboard() override;

    bool isConnected() const { return m_display != nullptr; }

    QString keyText(quint16 macKeyCode) override;
    QSet<quint16> pressedKeys() override;

    // The text a keysym types, empty for keysyms that type nothing.
    static QString textOfKeysym(unsigned long keysym);

private:
    QMutex m_lock;
    Display* m_display = nullptr;
};

} // namespace pemzo
