/*
 * Works out the server addresses and sign-in settings from the environment, the bundle information
 * and built-in defaults. current gathers the two sources and resolve fills a new CloudConfig from
 * them. For each address server picks one source, and checked either accepts the configured text
 * or logs a problem and gives the fallback, so a bad address doesn't stop the rest from being
 * resolved.
 */
#include "PemzoSyncCore/Cloud/CloudConfig.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QJsonValue>

namespace pemzo {

namespace {

const QString problemArea = QStringLiteral("cloud");

struct ServerSetting {
    QString variable;
    QString bundleKey;
    QString fallback;
};

// The address travels with a bearer token: https, or plain http to this machine.
bool isServerAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // A text without a scheme, such as "example.com", parses as a relative URL and is refused
    // here, not taken as https.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && LinkCode::isLoopbackHost(url.host());
}

QUrl checked(const QString& text, const QString& source, const QString& fallback)
{
    const QUrl url(text, QUrl::StrictMode);
    if (isServerAddress(url))
        return url;
    // The value itself stays out of the log: an address may carry a password.
    ProblemLog::shared().add(problemArea, source + QStringLiteral(" isn't a usable server address (https, or http to "
                                                                  "this computer); the built-in server is used."));
    // The fallback is returned without the check, so the caller must pass a good address.
    return QUrl(fallback);
}

QUrl server(const ServerSetting& setting, const BundleInfo& bundle, const QProcessEnvironment& environment)
{
    // A variable that is set decides alone, even when empty: the empty text fails the check and
    // gives the fallback, and the bundle key isn't tried.
    if (environment.contains(setting.variable))
        return CloudConfig::fromEnvironment(environment, setting.variable, setting.fallback);
    // An unusable value is passed over without a line in the log; a usable text that is no good
    // address gets one from checked.
    if (const QJsonValue value = bundle.value(setting.bundleKey); CloudConfig::usable(value))
        return checked(value.toString(), setting.bundleKey, setting.fallback);
    return QUrl(setting.fallback);
}

std::optional<QString> usableText(const BundleInfo& bundle, const QString& key)
{
    const QJsonValue value = bundle.value(key);
    if (!CloudConfig::usable(value))
        return std::nullopt;
    return value.toString();
}

} // namespace

const QString CloudConfig::defaultApi = QStringLiteral("https://api.pemzo.app");
const QString CloudConfig::defaultModels = QStringLiteral("https://models.pemzo.app");

bool CloudConfig::usable(const QJsonValue& value)
{
    return value.isString() && !value.toString().isEmpty() && !value.toString().startsWith(QLatin1String("$("));
}

CloudConfig CloudConfig::resolve(const BundleInfo& bundle, const QProcessEnvironment& environment)
{
    CloudConfig config;
    config.api = server({QStringLiteral("PEMZO_CLOUD_API"), QStringLiteral("PemzoCloudAPI"), defaultApi}, bundle,
                        environment);
    config.models = server({QStringLiteral("PEMZO_MODELS"), QStringLiteral("PemzoModels"), defaultModels}, bundle,
                           environment);
    config.googleClientID = usableText(bundle, QStringLiteral("PemzoGoogleClientID"));
    config.googleClientSecret = usableText(bundle, QStringLiteral("PemzoGoogleClientSecret"));
    const QJsonValue apple = bundle.value(QStringLiteral("PemzoAppleSignIn"));
    config.appleSignIn = apple.isBool() && apple.toBool();
    return config;
}

QUrl CloudConfig::fromEnvironment(const QProcessEnvironment& environment, const QString& variable,
                                  const QString& fallback)
{
    // server comes here only with the variable set, so the plain fallback below serves direct
    // callers.
    if (environment.contains(variable))
        return checked(environment.value(variable), variable, fallback);
    return QUrl(fallback);
}

CloudConfig CloudConfig::current()
{
    return resolve(BundleInfo::main(), QProcessEnvironment::systemEnvironment());
}

} // namespace pemzo
