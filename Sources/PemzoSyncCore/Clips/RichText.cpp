/*
 * Turns the two optional rich-text byte fields into JSON and back, as base64 text so that
 * arbitrary bytes survive inside a JSON string.
 */
#include "PemzoSyncCore/Clips/RichText.h"

#include <QJsonValue>

namespace pemzo {

namespace {

// False when the key is present but unusable, which includes JSON null. An absent key succeeds and
// leaves out as it was.
bool readField(const QJsonObject& json, const QString& key, std::optional<QByteArray>& out)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    // Characters outside Latin-1 become '?', which the strict decoding refuses.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    out = *decoded;
    return true;
}

} // namespace

QJsonObject RichText::toJson() const
{
    QJsonObject json;
    if (rtf)
        json.insert(QStringLiteral("rtf"), QString::fromLatin1(rtf->toBase64()));
    if (html)
        json.insert(QStringLiteral("html"), QString::fromLatin1(html->toBase64()));
    return json;
}

std::optional<RichText> RichText::fromJson(const QJsonObject& json)
{
    RichText rich;
    if (!readField(json, QStringLiteral("rtf"), rich.rtf) || !readField(json, QStringLiteral("html"), rich.html))
        return std::nullopt;
    return rich;
}

} // namespace pemzo
