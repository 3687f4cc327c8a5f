#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace pemzo {

// One thing the chat model must never do in the writer's text, as the phone
// keeps it. Decoded leniently: each missing or mistyped field takes its
// default, and only a value that is not an object is refused.
struct NeverRule {
    QString id = newId();
    QString text;
    bool on = true;

    static std::optional<NeverRule> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    // A fresh random id: a lower-case UUID with hyphens.
    static QString newId();

    bool operator==(const NeverRule& other) const = default;
};

} // namespace pemzo
