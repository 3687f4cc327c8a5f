#pragma once

#include <QString>

#include <optional>

class QKeyEvent;

namespace pemzo {

// A key press as the history window reads it. The modifier names follow the
// shortcut convention of the windows: Ctrl acts as command, Meta as control,
// Alt as option.
struct PanelKeyInput {
    enum class Key { returnKey, keypadEnter, tab, deleteKey, escape, pageUp, pageDown, up, down, other };

    Key key = Key::other;
    // The characters with Shift alone applied, lower-cased; empty for keys without any.
    QString text;
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;

    static PanelKeyInput fromEvent(const QKeyEvent& event);
};

// A command of the history window, from a key press or from a menu or button.
struct PanelKey {
    enum class Type {
        enter, number, up, down, pageUp, pageDown, top, bottom, escape, nextFilter, previousFilter,
        pin, send, deleteClip, undo, copy, open, actions, settings
    };

    Type type = Type::enter;
    bool plain = false;    // enter
    bool copyOnly = false; // enter
    int number = 0;        // number, 1 to 9

    static PanelKey make(Type type) { return PanelKey{type}; }
    static PanelKey enter(bool plain, bool copyOnly) { return PanelKey{Type::enter, plain, copyOnly}; }
    static PanelKey numbered(int n) { return PanelKey{Type::number, false, false, n}; }

    // None when the key is no command; nothing is while an input method composes.
    static std::optional<PanelKey> from(const PanelKeyInput& input, bool fieldHasSelection, bool composing);

    bool operator==(const PanelKey& other) const = default;
};

} // namespace pemzo
