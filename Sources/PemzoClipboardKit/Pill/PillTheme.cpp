/*
 * Maps each theme to its raw string and its shown name, and finds a theme again from the raw
 * string.
 */
#include "PemzoClipboardKit/Pill/PillTheme.h"

namespace pemzo::PillThemes {

QString rawValue(PillTheme theme)
{
    switch (theme) {
    case PillTheme::paper:
        return QStringLiteral("paper");
    case PillTheme::rado:
        return QStringLiteral("rado");
    }
    return {};
}

std::optional<PillTheme> fromRawValue(const QString& raw)
{
    // Compares through rawValue(), so both directions stay in step; an unknown string gives
    // nullopt.
    for (PillTheme theme : allCases)
        if (rawValue(theme) == raw)
            return theme;
    return std::nullopt;
}

QString label(PillTheme theme)
{
    switch (theme) {
    case PillTheme::paper:
        return QStringLiteral("Paper");
    case PillTheme::rado:
        return QStringLiteral("Divu");
    }
    return {};
}

} // namespace pemzo::PillThemes
