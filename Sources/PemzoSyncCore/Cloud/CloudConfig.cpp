#include "PemzoSyncCore/Cloud/CloudConfig.h"

#include "PemzoPlatform/Settings/BundleInfo.h"

#include <QJsonValue>
#include <QLoggingCategory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcCloud, "app.pemzo.mac.cloud")

const QString modelsVariable = QStringLiteral("PEMZO_MODELS");
const QString modelsKey = QStringLiteral("PemzoModels");

QUrl serverUrl(const QString& text, const QString& source, const QString& fallback)
{
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.isRelative() && !url.host().isEmpty())
        return url;
    qCWarning(lcCloud).noquote() << source << "is no server address; using" << fallback;
    return QUrl(fallback);
}

} // namespace

const QString CloudConfig::defaultModels = QStringLiteral("https://models.pemzo.app");

bool CloudConfig::usable(const QJsonValue& value)
{
    return value.isString() && !value.toString().isEmpty() && !value.toString().startsWith(QLatin1String("$("));
}

CloudConfig CloudConfig::resolve(const BundleInfo& bundle, const QProcessEnvironment& environment)
{
    CloudConfig config;
    if (environment.contains(modelsVariable)) {
        config.models = serverUrl(environment.value(modelsVariable), modelsVariable, defaultModels);
    } else if (const QJsonValue value = bundle.value(modelsKey); usable(value)) {
        config.models = serverUrl(value.toString(), modelsKey, defaultModels);
    } else {
        config.models = QUrl(defaultModels);
    }
    return config;
}

CloudConfig CloudConfig::current()
{
    return resolve(BundleInfo::main(), QProcessEnvironment::systemEnvironment());
}

} // namespace pemzo
