#pragma once

#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace pemzo {

class BundleInfo;

// Where the product's servers are. Built afresh from the environment, the
// bundle information and built-in defaults at every read.
struct CloudConfig {
    // Base address of the voice-model downloads.
    QUrl models;

    bool operator==(const CloudConfig&) const = default;

    // The built-in model download server.
    static const QString defaultModels;

    static CloudConfig current();
    // How current() decides: PEMZO_MODELS when set, else the bundle's
    // "PemzoModels" when usable, else the default. A value that is no absolute
    // URL falls back to the default.
    static CloudConfig resolve(const BundleInfo& bundle, const QProcessEnvironment& environment);

    // A bundle value counts when it is a non-empty text that is not an
    // unexpanded build variable ("$(...").
    static bool usable(const QJsonValue& value);
};

} // namespace pemzo
