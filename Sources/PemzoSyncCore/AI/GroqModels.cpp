/*
 * Maps a model id to a reasoning family and the family to the JSON fields a request carries, and
 * holds the codes and text pattern that mark a model as gone. thinkingFields() relies on
 * thinking(), which consults known() before it guesses from the id. The tables are built on first
 * use and only read afterwards.
 */
#include "PemzoSyncCore/AI/GroqModels.h"

#include <array>

namespace pemzo {

namespace {

// Initialised at program start, so thinkingFields() must not run from another file's static
// initialiser.
const QString effortKey = QStringLiteral("reasoning_effort");
const QString includeKey = QStringLiteral("include_reasoning");
const QString formatKey = QStringLiteral("reasoning_format");
const QString hiddenFormat = QStringLiteral("hidden");

} // namespace

const QString& GroqModels::best()
{
    static const QString model = QStringLiteral("openai/gpt-oss-120b");
    return model;
}

const QHash<QString, GroqModels::Thinking>& GroqModels::known()
{
    static const QHash<QString, Thinking> table{
        {QStringLiteral("openai/gpt-oss-120b"), Thinking::gptOss},
        {QStringLiteral("openai/gpt-oss-20b"), Thinking::gptOss},
        {QStringLiteral("qwen/qwen3.8-27b"), Thinking::qwen},
        {QStringLiteral("meta-models/muse-spark-open"), Thinking::always},
        {QStringLiteral("minimaxai/minimax-m2.7"), Thinking::hidden},
        {QStringLiteral("llama-3.3-70b-versatile"), Thinking::none},
        {QStringLiteral("llama-3.1-8b-instant"), Thinking::none},
    };
    return table;
}

const QSet<QString>& GroqModels::goneCodes()
{
    static const QSet<QString> codes{
        QStringLiteral("model_decommissioned"),
        QStringLiteral("model_not_found"),
        QStringLiteral("model_not_active"),
        QStringLiteral("model_permission_blocked_project"),
    };
    return codes;
}

const QRegularExpression& GroqModels::goneMessage()
{
    // The word "model" must come before the phrase on the same line: "The model x does not exist"
    // matches, "not found: model x" does not. Nor does "model_not_found", since an underscore
    // counts as part of a word.
    static const QRegularExpression pattern = [] {
        // (*ANY): "." stops at every line break, as it does in ICU.
        QRegularExpression compiled(
            QStringLiteral("(*ANY)\\bmodel\\b.*\\b(decommissioned|does not exist|not found|no longer|deprecated|"
                           "not available|not active|blocked|no access|not have access|enterprise)\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        compiled.optimize(); // compiled now, so threads only ever read it
        return compiled;
    }();
    return pattern;
}

// An exact, case-sensitive match wins; otherwise the lowercased id is searched for family names,
// and the first hit decides. "Qwen/Qwen3-32B" is not in the table but contains "qwen3", so it is
// qwen. An id that matches nothing is treated as gptOss and so gets reasoning fields.
GroqModels::Thinking GroqModels::thinking(const QString& model)
{
    const auto found = known().constFind(model);
    if (found != known().constEnd())
        return found.value();
    const QString id = model.toLower();
    if (id.contains(QLatin1String("gpt-oss")))
        return Thinking::gptOss;
    if (id.contains(QLatin1String("qwen3")))
        return Thinking::qwen;
    if (id.contains(QLatin1String("muse")))
        return Thinking::always;
    if (id.contains(QLatin1String("minimax")))
        return Thinking::hidden;
    static const std::array<QLatin1String, 5> plain{QLatin1String("llama"), QLatin1String("kimi"),
                                                    QLatin1String("gemma"), QLatin1String("mistral"),
                                                    QLatin1String("allam")};
    for (const QLatin1String& name : plain) {
        if (id.contains(name))
            return Thinking::none;
    }
    return Thinking::gptOss;
}

QJsonObject GroqModels::thinkingFields(const QString& model, const QString& effort)
{
    switch (thinking(model)) {
    case Thinking::gptOss: return {{effortKey, effort}, {includeKey, false}};
    case Thinking::qwen:
        // Only "low" is replaced, by "none", which this family gets instead; "medium" passes
        // through unchanged.
        return {{effortKey, effort == QLatin1String("low") ? QStringLiteral("none") : effort},
                {formatKey, hiddenFormat}};
    case Thinking::always: return {{effortKey, effort}, {formatKey, hiddenFormat}};
    case Thinking::hidden: return {{formatKey, hiddenFormat}};
    case Thinking::none: return {};
    }
    return {};
}

bool GroqModels::refusesThinking(int code, const QString& message)
{
    // Both conditions are needed: a 400 may have other causes, and the word may turn up under
    // another status.
    return code == 400 && message.contains(QLatin1String("reasoning"), Qt::CaseInsensitive);
}

} // namespace pemzo
