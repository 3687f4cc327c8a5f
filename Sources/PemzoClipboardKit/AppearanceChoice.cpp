#include "PemzoClipboardKit/AppearanceChoice.h"

namespace pemzo {

const QList<AppearanceChoice>& appearanceChoices()
{
    static const QList<AppearanceChoice> all{AppearanceChoice::system, AppearanceChoice::light,
                                             AppearanceChoice::dark};
    return all;
}

QString rawValue(AppearanceChoice choice)
{
    switch (choice) {
    case AppearanceChoice::system:
        return QStringLiteral("system");
    case AppearanceChoice::light:
        return QStringLiteral("light");
    case AppearanceChoice::dark:
        return QStringLiteral("dark");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<AppearanceChoice> appearanceChoice(const QString& raw)
{
    for (AppearanceChoice choice : appearanceChoices()) {
        if (rawValue(choice) == raw)
            return choice;
    }
    return std::nullopt;
}

QString label(AppearanceChoice choice)
{
    const QString raw = rawValue(choice);
    return raw.left(1).toUpper() + raw.mid(1);
}

} // namespace pemzo
