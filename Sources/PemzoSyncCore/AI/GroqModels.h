#pragma once

#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace pemzo {

// Sorts chat models into families by the reasoning fields they accept, so a
// request asks for the final text only, and knows the signs of a model that
// can no longer be used.
struct GroqModels {
    enum class Thinking { gptOss, qwen, always, hidden, none };

    // The model that stands in for one that is unavailable.
    static const QString& best();
    // Exact model ids whose family is known.
    static const QHash<QString, Thinking>& known();
    // Service error codes of a retired model or one this key may not use.
    static const QSet<QString>& goneCodes();
    // The same condition in the service's error text.
    static const QRegularExpression& goneMessage();

    static Thinking thinking(const QString& model);
    // Reasoning fields of a request for the model (string and Boolean values).
    static QJsonObject thinkingFields(const QString& model, const QString& effort);
    // A 400 whose text names reasoning: the model refused the reasoning fields.
    static bool refusesThinking(int code, const QString& message);
};

} // namespace pemzo
