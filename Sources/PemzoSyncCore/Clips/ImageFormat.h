#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace pemzo {

// An image format as told apart by its first bytes.
class ImageFormat {
public:
    enum Value { png, jpeg, gif, heic, tiff, webp, bmp, other };

    constexpr ImageFormat(Value value = other) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    QString mime() const;
    // The pasteboard type of the format.
    QString uti() const;
    QString label() const;

    // Exactly the eight raw values; none for any other text.
    static std::optional<ImageFormat> fromRawValue(const QString& raw);
    // Looks at the first 16 bytes only; `other` for anything unrecognised.
    static ImageFormat sniff(const QByteArray& data);
    static QList<ImageFormat> all();

private:
    Value m_value;
};

inline size_t qHash(ImageFormat format, size_t seed = 0) { return ::qHash(int(ImageFormat::Value(format)), seed); }

} // namespace pemzo
