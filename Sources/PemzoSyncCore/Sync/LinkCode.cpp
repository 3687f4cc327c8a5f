/*
 * Turns the text form of a link into a LinkCode and back. parse() peels the layers in order,
 * prefix, base64url, JSON, then the three members, and throws at the first check that fails, so no
 * half-filled link gets out. encoded() applies the same layers in reverse.
 */
#include "PemzoSyncCore/Sync/LinkCode.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/WireJson.h"
#include "PemzoSyncCore/TextTrim.h"

#include <QHostAddress>

namespace pemzo {

const QString LinkCode::prefix = QStringLiteral("pemzo1:");

namespace {

const QString missingPrefixText = QStringLiteral("A link code starts with “pemzo1:”.");
const QString badEncodingText = QStringLiteral("The link code is damaged (not valid base64url).");
const QString badJSONText = QStringLiteral("The link code is damaged (unreadable contents).");
const QString badURLText = QStringLiteral("The link code has no valid server address.");
const QString missingTokenText = QStringLiteral("The link code has no access token.");
const QString badKeyText = QStringLiteral("The link code's encryption key isn't 32 bytes.");

} // namespace

QString LinkCode::ParseError::description() const
{
    switch (code) {
    case missingPrefix: return missingPrefixText;
    case badEncoding: return badEncodingText;
    case badJSON: return badJSONText;
    case badURL: return badURLText;
    case missingToken: return missingTokenText;
    case badKey: return badKeyText;
    }
    // Reached for a value outside the enum; having no default label lets the compiler warn when a
    // new Code lacks a case.
    return badJSONText;
}

const char* LinkCode::ParseError::what() const noexcept
{
    switch (code) {
    case missingPrefix: return "missingPrefix";
    case badEncoding: return "badEncoding";
    case badJSON: return "badJSON";
    case badURL: return "badURL";
    case missingToken: return "missingToken";
    case badKey: return "badKey";
    }
    return "ParseError";
}

bool LinkCode::isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

LinkCode LinkCode::parse(const QString& input)
{
    const QString text = input.trimmed();
    if (!text.startsWith(prefix))
        throw ParseError(ParseError::missingPrefix);

    const auto bytes = Base64URL::decode(text.mid(prefix.size()));
    if (!bytes)
        throw ParseError(ParseError::badEncoding);

    const auto json = WireJson::parse(*bytes);
    if (!json || json->type() != WireJson::Type::object)
        throw ParseError(ParseError::badJSON);
    // A missing member and one that is not a string both count as unreadable contents.
    auto member = [&](const char* key) -> QString {
        const WireJson* value = json->member(QLatin1String(key));
        const auto string = value ? value->toString() : std::nullopt;
        if (!string)
            throw ParseError(ParseError::badJSON);
        return *string;
    };
    // All three are fetched before any is judged: a code without "t" fails here as badJSON, while
    // one with an empty "t" gets as far as missingToken.
    QString u = member("u");
    const QString t = member("t");
    const QString k = member("k");

    u = TextTrim::spacesAndTabs(u);
    // QUrl treats an address with and without the last slash as different, so "host/sync//" and
    // "host/sync" must end up the same for links to compare equal.
    while (u.endsWith(u'/'))
        u.chop(1);
    const QUrl url(u, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || scheme.isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || url.host().isEmpty())
        throw ParseError(ParseError::badURL);
    // A bearer token over plain http would cross the network in clear.
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw ParseError(ParseError::badURL);

    if (t.isEmpty())
        throw ParseError(ParseError::missingToken);

    const auto key = Base64URL::decode(k);
    // The 32 key bytes take 43 base64url characters without padding; a shorter or longer key is
    // refused here, before it can reach the cipher.
    if (!key || key->size() != ClipCrypto::keyLength)
        throw ParseError(ParseError::badKey);

    return LinkCode{url, t, *key, 1};
}

QString LinkCode::encoded() const
{
    WireJson json = WireJson::object();
    json.insert(QStringLiteral("k"), WireJson::string(Base64URL::encode(key)));
    json.insert(QStringLiteral("t"), WireJson::string(token));
    // Percent-encoding everything that needs it gives parse(), which reads in strict mode, a form
    // it accepts.
    json.insert(QStringLiteral("u"), WireJson::string(url.toString(QUrl::FullyEncoded)));
    return prefix + Base64URL::encode(json.serialize());
}

} // namespace pemzo
