/*
 * Maps each engine to its stored name and its shown label, and a stored name back to its engine. A
 * new engine needs a case in both switches and a place in allCases, or fromRawValue cannot find
 * it.
 */
#include "PemzoSyncCore/AI/PolishEngine.h"

namespace pemzo {

QString PolishEngines::rawValue(PolishEngine engine)
{
    switch (engine) {
    case PolishEngine::auto_:
        return QStringLiteral("auto");
    case PolishEngine::groq:
        return QStringLiteral("groq");
    case PolishEngine::local:
        return QStringLiteral("local");
    }
    Q_UNREACHABLE();
}

std::optional<PolishEngine> PolishEngines::fromRawValue(const QString& raw)
{
    // Searching by rawValue keeps the stored names in one place. The match is exact: "groq" is
    // found, the label "Groq" is not.
    for (const PolishEngine engine : allCases) {
        if (rawValue(engine) == raw)
            return engine;
    }
    return std::nullopt;
}

QString PolishEngines::label(PolishEngine engine)
{
    switch (engine) {
    case PolishEngine::auto_:
        return QStringLiteral("Auto");
    case PolishEngine::groq:
        return QStringLiteral("Groq");
    case PolishEngine::local:
        return QStringLiteral("This computer");
    }
    Q_UNREACHABLE();
}

} // namespace pemzo
