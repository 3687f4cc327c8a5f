#pragma once

#include <QList>
#include <QString>

namespace pemzo {

// What polishes dictated text. `auto_` is the case stored as "auto" (the
// keyword can't be a name). Stored under "polish.with".
enum class PolishWith { auto_, groq, local, off };

namespace PolishWithValues {

inline const QString& key()
{
    static const QString name = QStringLiteral("polish.with");
    return name;
}

inline QList<PolishWith> allCases() { return {PolishWith::auto_, PolishWith::groq, PolishWith::local, PolishWith::off}; }

inline QString rawValue(PolishWith value)
{
    switch (value) {
    case PolishWith::groq:
        return QStringLiteral("groq");
    case PolishWith::local:
        return QStringLiteral("local");
    case PolishWith::off:
        return QStringLiteral("off");
    case PolishWith::auto_:
        break;
    }
    return QStringLiteral("auto");
}

inline QString label(PolishWith value)
{
    switch (value) {
    case PolishWith::groq:
        return QStringLiteral("Groq");
    case PolishWith::local:
        return QStringLiteral("This computer");
    case PolishWith::off:
        return QStringLiteral("Off");
    case PolishWith::auto_:
        break;
    }
    return QStringLiteral("Auto (Groq online, this computer offline)");
}

// A missing or unknown value is auto.
inline PolishWith parse(const QString& raw)
{
    for (const PolishWith value : allCases()) {
        if (rawValue(value) == raw)
            return value;
    }
    return PolishWith::auto_;
}

} // namespace PolishWithValues

} // namespace pemzo
