#pragma once

#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

namespace pemzo {

class BundleInfo;

// Where the product's servers are and which sign-in providers may be offered.
// Built afresh from the environment, the bundle information and built-in
// defaults at every read.
struct CloudConfig {
    // Base address of the account and sync server.
    QUrl api;
    // Base address of the voice-model downloads.
    QUrl models;
    // Google sign-in exists only with a client id; the secret may be absent.
    std::optional<QString> googleClientID;
    std::optional<QString> googleClientSecret;
    bool appleSignIn = false;

    bool operator==(const CloudConfig&) const = default;

    // The built-in account server and model download server.
    static const QString defaultApi;
    static const QString defaultModels;

    static CloudConfig current();
    // How current() decides. A server address comes from its environment
    // variable when set (PEMZO_CLOUD_API, PEMZO_MODELS), else from its usable
    // bundle key (PemzoCloudAPI, PemzoModels), else the default. A configured
    // address must be http or https with a host, plain http only to this
    // machine; any other gives the default and a line in the problem log. The
    // Google client id and secret come from the bundle only; Sign in with
    // Apple only for a Boolean true under PemzoAppleSignIn.
    static CloudConfig resolve(const BundleInfo& bundle, const QProcessEnvironment& environment);

    // An outside address that only the environment may move (a stand-in for
    // a tryout): the variable's value when it passes the same check as the
    // servers, else the fallback.
    static QUrl fromEnvironment(const QProcessEnvironment& environment, const QString& variable,
                                const QString& fallback);

    // A bundle value counts when it is a non-empty text that is not an
    // unexpanded build variable ("$(...").
    static bool usable(const QJsonValue& value);
};

} // namespace pemzo
