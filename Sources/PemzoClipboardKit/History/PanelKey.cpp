#include "PemzoClipboardKit/History/PanelKey.h"

#include <QKeyEvent>

namespace pemzo {

PanelKeyInput PanelKeyInput::fromEvent(const QKeyEvent& event)
{
    PanelKeyInput input;
    const Qt::KeyboardModifiers mods = event.modifiers();
    input.shift = mods.testFlag(Qt::ShiftModifier);
    input.command = mods.testFlag(Qt::ControlModifier);
    input.control = mods.testFlag(Qt::MetaModifier);
    input.option = mods.testFlag(Qt::AltModifier);

    const int key = event.key();
    switch (key) {
    case Qt::Key_Return: input.key = Key::returnKey; break;
    case Qt::Key_Enter: input.key = Key::keypadEnter; break;
    case Qt::Key_Tab: input.key = Key::tab; break;
    case Qt::Key_Backtab:
        input.key = Key::tab;
        input.shift = true;
        break;
    case Qt::Key_Backspace: input.key = Key::deleteKey; break;
    case Qt::Key_Escape: input.key = Key::escape; break;
    case Qt::Key_PageUp: input.key = Key::pageUp; break;
    case Qt::Key_PageDown: input.key = Key::pageDown; break;
    case Qt::Key_Up: input.key = Key::up; break;
    case Qt::Key_Down: input.key = Key::down; break;
    default: break;
    }
    // With Ctrl held the event's text is a control character; the key code
    // already names the character with Shift applied (Shift+1 is Key_Exclam).
    if (input.key == Key::other && key >= 0x20 && key <= 0xffff && !QChar::isSurrogate(char32_t(key)))
        input.text = QString(QChar(char16_t(key))).toLower();
    return input;
}

std::optional<PanelKey> PanelKey::from(const PanelKeyInput& input, bool fieldHasSelection, bool composing)
{
    using K = PanelKeyInput::Key;
    if (composing)
        return std::nullopt;

    switch (input.key) {
    case K::returnKey:
    case K::keypadEnter: return enter(input.option, input.shift);
    case K::tab: return make(input.shift ? Type::previousFilter : Type::nextFilter);
    case K::deleteKey:
        if (input.command)
            return make(Type::deleteClip);
        return std::nullopt;
    case K::escape: return make(Type::escape);
    case K::pageUp: return make(Type::pageUp);
    case K::pageDown: return make(Type::pageDown);
    case K::up: return make(input.command ? Type::top : Type::up);
    case K::down: return make(input.command ? Type::bottom : Type::down);
    case K::other: break;
    }

    const QString& t = input.text;
    if (input.control) {
        if (input.command)
            return std::nullopt;
        if (t == u"p")
            return make(Type::up);
        if (t == u"n")
            return make(Type::down);
        return std::nullopt;
    }
    if (!input.command)
        return std::nullopt;

    if (t.size() == 1 && t[0] >= u'1' && t[0] <= u'9')
        return numbered(t[0].unicode() - u'0');
    if (t == u"p")
        return make(Type::pin);
    if (t == u"s")
        return make(Type::send);
    if (t == u"z")
        return input.shift ? std::nullopt : std::optional(make(Type::undo));
    if (t == u"c")
        return fieldHasSelection ? std::nullopt : std::optional(make(Type::copy));
    if (t == u"o")
        return make(Type::open);
    if (t == u"k")
        return make(Type::actions);
    if (t == u",")
        return make(Type::settings);
    if (t == u"w")
        return make(Type::escape);
    return std::nullopt;
}

} // namespace pemzo
