#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// One word the user added on this computer. A deleted word stays as a
// marker: it travels to the phone like any other and hides older copies.
struct MacWord {
    QString word;
    QStringList heardAs;
    qint64 updated = 0; // epoch milliseconds of the last change here
    bool deleted = false;

    bool operator==(const MacWord&) const = default;

    // The word's identity: normalised, then lower case.
    [[nodiscard]] QString key() const;

    // Every key written.
    QJsonObject toJson() const;
    // Only a missing or non-string "word" fails; the other fields fall back
    // to their defaults when missing or of the wrong type.
    static std::optional<MacWord> fromJson(const QJsonValue& value);
};

} // namespace pemzo
