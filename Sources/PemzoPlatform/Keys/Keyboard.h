#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

namespace pemzo {

// The keyboard as the key labels and the key-state checks see it: what the
// current layout prints on a key, and which keys are physically down now.
// Keys are Mac virtual key codes.
class Keyboard {
    Q_DISABLE_COPY(Keyboard)
public:
    Keyboard() = default;
    virtual ~Keyboard() = default;

    // The character the layout shows for the key without modifiers; empty
    // when the layout names nothing for it.
    virtual QString keyText(quint16 macKeyCode) = 0;
    virtual QSet<quint16> pressedKeys() = 0;

    // The X11 keyboard unless a test set another; nullptr without a display.
    static Keyboard* current();
    // Does not take ownership; nullptr goes back to the X11 keyboard.
    static void setCurrentForTesting(Keyboard* keyboard);
};

} // namespace pemzo
