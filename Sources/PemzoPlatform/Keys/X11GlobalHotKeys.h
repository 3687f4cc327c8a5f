#pragma once

#include "PemzoPlatform/Keys/GlobalHotKeys.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <variant>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace pemzo {

// Hot keys as key grabs on the root window of a connection of their own, read
// through a socket notifier on the event loop. Each key is grabbed with every
// NumLock/CapsLock variant, so either lock leaves it working; auto-repeat is
// made detectable, so a held key gives one press and one release. A held
// modifier key grabs the keyboard while it is down; another key pressed then
// is handed on to the application in front (a hot key's own key excepted).
class X11GlobalHotKeys final : public GlobalHotKeys {
    Q_OBJECT
public:
    // Opens the display named by DISPLAY; without one, every key is unavailable.
    explicit X11GlobalHotKeys(QObject* parent = nullptr);
    ~X11GlobalHotKeys() override;

    bool isConnected() const { return m_display != nullptr; }

    Result registerKey(quint16 macKeyCode, quint32 carbonModifiers) override;
    Result registerKeyUnderAnyModifiers(quint16 macKeyCode) override;
    Result holdModifierKey(quint16 macKeyCode) override;
    void unregisterKey(quint32 id) override;
    bool shiftsLevel(quint16 macKeyCode) const override;

private:
    enum class Kind { exact, anyModifiers, keyItself };
    struct Grab {
        Kind kind = Kind::exact;
        quint32 keycode = 0;
        unsigned int mask = 0;      // exact: the modifiers
        QList<unsigned int> masks;  // every mask granted
        bool down = false;
    };

    void readMasks();
    unsigned int maskFor(quint32 carbonModifiers) const;
    QList<unsigned int> lockVariants() const;
    // The masks the server refused.
    QList<unsigned int> grabMasks(quint32 keycode, const QList<unsigned int>& masks);
    // The grab of a key under any modifiers, not yet made; or why it can't be.
    std::variant<Grab, Result> wholeKey(quint16 macKeyCode, Kind kind) const;
    Result keep(Grab grab);
    void noteRefusal(quint32 keycode, unsigned int mask);
    void ungrab(const Grab& grab);
    void readEvents();
    // A key went down while a held modifier key grabs the keyboard.
    void handOn(quint32 keycode, unsigned long time);

    Display* m_display = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QHash<quint32, Grab> m_grabs;
    QSet<QPair<quint32, unsigned int>> m_refusals; // logged since they last registered
    quint32 m_nextId = 1;
    unsigned int m_altMask = 0;
    unsigned int m_superMask = 0;
    unsigned int m_numLockMask = 0;
    quint32 m_heldModifier = 0; // keycode of a held modifier key that grabs the keyboard now
};

} // namespace pemzo
