#pragma once

#include <QList>
#include <QtGlobal>

// Xlib's own name for a display connection; Xlib itself stays out of the
// header, its macros (None, Bool, Status) clash with Qt names.
struct _XDisplay;

namespace pemzo::test {

// Another client of the X server in DISPLAY: types with XTest and grabs keys
// of its own, as a second application would. Keycodes are the server's.
class XTestClient {
    Q_DISABLE_COPY(XTestClient)
public:
    XTestClient();
    ~XTestClient();

    _XDisplay* display() const { return m_display; }

    void key(int keycode, bool down);
    // Down in order, up in reverse order.
    void chord(const QList<int>& keys);
    bool numLockOn();

    // A window of this client with the keyboard focus, noting the keys it gets.
    void openFocusedWindow();
    struct KeySeen {
        int keycode = 0;
        bool down = false;
        unsigned int state = 0;
    };
    // The key events the window got since the last call.
    QList<KeySeen> keysSeen();

    void grab(int keycode, unsigned int mask);
    // Grabs the combination with every lock variant; false when any was refused.
    bool grabEveryVariant(int keycode, unsigned int mask);
    void ungrabAll();

private:
    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
};

} // namespace pemzo::test
