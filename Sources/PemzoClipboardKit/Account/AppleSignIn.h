#pragma once

#include "PemzoPlatform/SignIn/AppleAuthorizer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class QWidget;
class QWindow;

namespace pemzo {

// Sign in with Apple through the desktop's own sheet, over one of our
// windows: hands back Apple's identity token, the raw nonce it is bound to
// (Apple receives its SHA-256) and the one-time authorization code. One
// request at a time; main thread only. Errors are CloudError values.
class AppleSignIn final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(AppleSignIn)
public:
    struct Result {
        QString idToken;
        QString nonce;
        std::optional<QString> authorizationCode;
    };

    static inline const QString unavailablePrefix = QStringLiteral("Sign in with Apple isn't available in this build: ");

    // The authorizer stays the caller's and must outlive this object.
    explicit AppleSignIn(AppleAuthorizer& authorizer, QObject* parent = nullptr);
    // A request still waiting ends as cancelled.
    ~AppleSignIn() override;

    [[nodiscard]] QCoro::Task<Result> signIn(QWidget* from);
    // The raw nonce of the request running, or of the last one.
    const QString& nonce() const { return m_nonce; }

    // The authorizer's answers; one that comes while no request waits is ignored.
    void didComplete(const AppleAuthorizer::Credential& credential);
    void didFail(const AppleAuthorizer::Failure& failure);
    // The remembered window; else the active one; else a new, empty window.
    QWindow* presentationAnchor();

private:
    struct Continuation;

    AppleAuthorizer& m_authorizer;
    std::shared_ptr<Continuation> m_continuation;
    QString m_nonce;
    QPointer<QWidget> m_window;
    std::unique_ptr<QWindow> m_emptyWindow;
};

} // namespace pemzo
