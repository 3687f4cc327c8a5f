#include "PemzoClipboardKit/Account/AppleSignIn.h"

#include "PemzoSyncCore/Cloud/CloudError.h"
#include "PemzoSyncCore/Cloud/PKCE.h"

#include <QApplication>
#include <QFuture>
#include <QPromise>
#include <QStringDecoder>
#include <QWidget>
#include <QWindow>

#include <QCoroFuture>

namespace pemzo {

namespace {

// None for bytes that are not UTF-8.
std::optional<QString> utf8(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

struct AppleSignIn::Continuation {
    Continuation() { promise.start(); }
    QPromise<Result> promise;
};

AppleSignIn::AppleSignIn(AppleAuthorizer& authorizer, QObject* parent) : QObject(parent), m_authorizer(authorizer) {}

AppleSignIn::~AppleSignIn()
{
    didFail({AppleAuthorizer::canceledCode, QString()});
}

QCoro::Task<AppleSignIn::Result> AppleSignIn::signIn(QWidget* from)
{
    // 1.-2.
    m_window = from;
    m_nonce = PKCE::verifier();
    // 3.-5. Apple receives the nonce's digest; the raw one goes to the account server.
    AppleAuthorizer::Request request{{QStringLiteral("email")}, PKCE::sha256Hex(m_nonce)};
    didFail({AppleAuthorizer::canceledCode, QString()}); // a request left waiting ends first
    m_continuation = std::make_shared<Continuation>();
    const QFuture<Result> answered = m_continuation->promise.future();
    QPointer<AppleSignIn> self(this);
    AppleAuthorizer::Handlers handlers;
    handlers.completed = [self](const AppleAuthorizer::Credential& credential) {
        if (self)
            self->didComplete(credential);
    };
    handlers.failed = [self](const AppleAuthorizer::Failure& failure) {
        if (self)
            self->didFail(failure);
    };
    handlers.presentationAnchor = [self]() -> QWindow* { return self ? self->presentationAnchor() : nullptr; };
    m_authorizer.perform(request, std::move(handlers));
    co_return co_await answered;
}

void AppleSignIn::didComplete(const AppleAuthorizer::Credential& credential)
{
    const std::shared_ptr<Continuation> waiting = std::exchange(m_continuation, nullptr);
    if (!waiting)
        return;
    const std::optional<QString> token = credential.appleID ? utf8(credential.identityToken) : std::nullopt;
    if (token) {
        waiting->promise.addResult(Result{*token, m_nonce, utf8(credential.authorizationCode)});
    } else {
        waiting->promise.setException(std::make_exception_ptr(CloudError(CloudError::badResponse)));
    }
    waiting->promise.finish();
}

void AppleSignIn::didFail(const AppleAuthorizer::Failure& failure)
{
    const std::shared_ptr<Continuation> waiting = std::exchange(m_continuation, nullptr);
    if (!waiting)
        return;
    const CloudError error = failure.code == AppleAuthorizer::canceledCode
        ? CloudError(CloudError::cancelled)
        : CloudError(CloudError::notConfigured, unavailablePrefix + failure.description);
    waiting->promise.setException(std::make_exception_ptr(error));
    waiting->promise.finish();
}

QWindow* AppleSignIn::presentationAnchor()
{
    QWidget* widget = m_window ? m_window.data() : QApplication::activeWindow();
    if (widget) {
        widget = widget->window();
        widget->winId(); // makes its native window
        return widget->windowHandle();
    }
    if (!m_emptyWindow)
        m_emptyWindow = std::make_unique<QWindow>();
    return m_emptyWindow.get();
}

} // namespace pemzo
