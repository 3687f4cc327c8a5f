#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace pemzo {

// One rewrite style: the instruction that tells the chat model how to change
// the user's words. Styles come from the phone inside the AI settings record.
struct AIProfile {
    QString id;
    QString name;
    QString emoji;
    QString instruction;
    double temperature = 0.5;
    std::optional<QString> icon; // a key of AIProfiles::symbols()

    // All six members, "icon" only when present.
    QJsonObject toJson() const;
    // "name" and "instruction" are required; a missing "id" gets a fresh
    // lower-case UUID. A member of the wrong type fails the style; null reads
    // as absent for the members that may be left out.
    static std::optional<AIProfile> fromJson(const QJsonValue& value);

    bool operator==(const AIProfile& other) const = default;
};

} // namespace pemzo
