#include "PemzoSyncCore/Cloud/PairingCode.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/WireJson.h"

#include <QCryptographicHash>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int keyIdBytes = 8;

QString withoutWhiteSpace(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            kept.append(c);
    }
    return kept;
}

// Spaces of every kind and tabs only: line breaks make no user id blank.
bool isBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

// A NUL, a line break or any other control character makes no user id.
bool holdsControl(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

QString PairingCode::encoded() const
{
    WireJson json = WireJson::object();
    json.insert(QStringLiteral("k"), WireJson::string(Base64URL::encode(key)));
    json.insert(QStringLiteral("u"), WireJson::string(userId));
    return prefix + Base64URL::encode(json.serialize());
}

std::optional<PairingCode> PairingCode::parse(const QString& input)
{
    const QString text = withoutWhiteSpace(input);
    if (!text.startsWith(prefix))
        return std::nullopt;
    const std::optional<QByteArray> bytes = Base64URL::decode(text.mid(prefix.size()));
    const std::optional<WireJson> json = bytes ? WireJson::parse(*bytes) : std::nullopt;
    if (!json || json->type() != WireJson::Type::object)
        return std::nullopt;
    const WireJson* k = json->member(QStringLiteral("k"));
    const WireJson* u = json->member(QStringLiteral("u"));
    const std::optional<QString> keyText = k ? k->toString() : std::nullopt;
    const std::optional<QString> user = u ? u->toString() : std::nullopt;
    if (!keyText || !user)
        return std::nullopt;
    const std::optional<QByteArray> key = Base64URL::decode(*keyText);
    if (!key || key->size() != ClipCrypto::keyLength)
        return std::nullopt;
    if (isBlank(*user) || holdsControl(*user))
        return std::nullopt;
    return PairingCode{*key, *user};
}

bool PairingCode::looksLikeOne(const std::optional<QString>& text)
{
    return text && text->contains(prefix);
}

QString PairingCode::keyId() const
{
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(keyIdBytes).toHex());
}

QByteArray PairingCode::newKey() { return ClipCrypto::randomKey(); }

} // namespace pemzo
