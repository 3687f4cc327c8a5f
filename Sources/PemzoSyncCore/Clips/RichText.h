#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace pemzo {

// RTF and HTML kept beside a copied text.
struct RichText {
    std::optional<QByteArray> rtf;
    std::optional<QByteArray> html;

    bool operator==(const RichText&) const = default;
    bool isEmpty() const { return !rtf && !html; }

    // Present fields as standard base64 strings; absent fields are left out.
    QJsonObject toJson() const;
    // Absent when a present key is not a valid base64 string.
    static std::optional<RichText> fromJson(const QJsonObject& json);
};

} // namespace pemzo
