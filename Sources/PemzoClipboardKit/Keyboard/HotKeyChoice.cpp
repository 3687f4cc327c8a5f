#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"

namespace pemzo {

namespace {

struct Info {
    const char* raw;
    const char16_t* label;
    quint32 modifiers; // 0: no key
};

constexpr Info infos[] = {
    {"ctrl-cmd-v", u"Ctrl+Super+V", Shortcut::controlKey | Shortcut::cmdKey},
    {"shift-cmd-v", u"Shift+Super+V", Shortcut::shiftKey | Shortcut::cmdKey},
    {"opt-cmd-v", u"Alt+Super+V", Shortcut::optionKey | Shortcut::cmdKey},
    {"off", u"Off", 0},
};

constexpr quint32 keyV = 9;

} // namespace

QString HotKeyChoices::rawValue(HotKeyChoice choice)
{
    return QLatin1String(infos[quint8(choice)].raw);
}

std::optional<HotKeyChoice> HotKeyChoices::fromRawValue(const QString& raw)
{
    for (const HotKeyChoice choice : allCases)
        if (raw == QLatin1String(infos[quint8(choice)].raw))
            return choice;
    return std::nullopt;
}

QString HotKeyChoices::label(HotKeyChoice choice)
{
    return QString::fromUtf16(infos[quint8(choice)].label);
}

std::optional<Shortcut> HotKeyChoices::shortcut(HotKeyChoice choice)
{
    const quint32 modifiers = infos[quint8(choice)].modifiers;
    if (modifiers == 0)
        return std::nullopt;
    return Shortcut{keyV, modifiers};
}

} // namespace pemzo
