#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

struct AISettings;

// One word or phrase of the user's vocabulary, with the forms the recogniser
// tends to hear it as.
struct VocabEntry {
    QString text;
    QStringList heardAs;
    // One of the user's own words; the fixer only ranks by it.
    bool own = true;

    bool operator==(const VocabEntry& other) const = default;

    // {"text": …, "heardAs": […], "own": …}: every key is written, and every
    // key must be there, with its type, for an entry to read.
    QJsonObject toJson() const;
    static std::optional<VocabEntry> fromJson(const QJsonObject& json);

    // The settings' words as entries, each the user's own; none without settings.
    static QList<VocabEntry> from(const std::optional<AISettings>& settings);
};

} // namespace pemzo
