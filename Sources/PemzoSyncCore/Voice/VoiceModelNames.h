#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace pemzo {

// The user's names for the trained voice versions, by version. Read the way
// TrainerStatus is read: a "names" that is not an object of texts is empty.
struct VoiceModelNames {
    QMap<QString, QString> names;

    bool operator==(const VoiceModelNames&) const = default;

    // The stored name trimmed, or "Your voice " and the version when there
    // is none.
    QString label(const QString& version) const;

    QByteArray toJson() const;
    static std::optional<VoiceModelNames> fromJson(const QByteArray& json);
};

} // namespace pemzo
