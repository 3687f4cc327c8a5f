#pragma once

#include <QObject>
#include <QtGlobal>

namespace pemzo {

// System-wide hot keys: a key with modifiers that fires wherever the user is.
// Keys are Mac virtual key codes with Carbon modifier bits (cmdKey 0x100,
// shiftKey 0x200, optionKey 0x800, controlKey 0x1000); the implementation
// translates them at the edge. pressed/released are emitted from the event
// loop, after the platform's event was read, never from inside a filter.
class GlobalHotKeys : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(GlobalHotKeys)
public:
    enum class Outcome {
        registered,
        taken,       // another client (or this process) already holds the combination
        unavailable, // no display, or a key the platform has no code for
    };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        quint32 id = 0; // non-zero when registered
    };

    static constexpr quint32 cmdKey = 0x100;
    static constexpr quint32 shiftKey = 0x200;
    static constexpr quint32 optionKey = 0x800;
    static constexpr quint32 controlKey = 0x1000;

    explicit GlobalHotKeys(QObject* parent = nullptr) : QObject(parent) {}
    ~GlobalHotKeys() override = default;

    [[nodiscard]] virtual Result registerKey(quint16 macKeyCode, quint32 carbonModifiers) = 0;
    // The key whatever modifiers are held with it; taken only when the key
    // alone is. It also fires while a held modifier key is down.
    [[nodiscard]] virtual Result registerKeyUnderAnyModifiers(quint16 macKeyCode) = 0;
    // Keeps a modifier key itself from the application in front, so a lone
    // press and release means nothing there; a key pressed while it is down
    // still reaches that application. Never fires.
    [[nodiscard]] virtual Result holdModifierKey(quint16 macKeyCode) = 0;
    // Ends any of the three registrations.
    virtual void unregisterKey(quint32 id) = 0;
    // Whether the keyboard layout makes the key a level shift (AltGr) that
    // types characters with others.
    virtual bool shiftsLevel(quint16 macKeyCode) const = 0;

    // The process's hot keys: the X11 implementation unless a test set another.
    // Needs the application object, which owns it.
    static GlobalHotKeys& shared();
    // Does not take ownership; nullptr goes back to the X11 implementation.
    static void setSharedForTesting(GlobalHotKeys* hotKeys);

Q_SIGNALS:
    void pressed(quint32 id);
    void released(quint32 id);
    // The keyboard mapping changed: level shifts may have moved.
    void layoutChanged();
};

} // namespace pemzo
