#include "PemzoClipboardKit/Account/GoogleSignIn.h"

#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Cloud/CloudAnswer.h"
#include "PemzoSyncCore/Cloud/CloudConfig.h"
#include "PemzoSyncCore/Cloud/CloudError.h"
#include "PemzoSyncCore/Cloud/PKCE.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <QCoroFuture>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcGoogle, "app.pemzo.mac.account")

// What a URL query may hold as it stands, but for the pair delimiters and "+".
const QByteArray queryKept = QByteArrayLiteral("!$'()*,;:@/?");

QByteArray encoded(const QString& text)
{
    return text.toUtf8().toPercentEncoding(queryKept);
}

using Items = QList<std::pair<QString, QString>>;

// The query items of the request's target; none when it is no HTTP request.
std::optional<Items> queryOf(const QString& request)
{
    QStringList lines = request.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        lines = request.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QStringList pieces = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const QUrl url(QStringLiteral("http://127.0.0.1") + pieces[1], QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return QUrlQuery(url).queryItems(QUrl::FullyDecoded);
}

// A repeated name counts with its first value.
std::optional<QString> first(const Items& items, const QString& name)
{
    for (const auto& [key, value] : items) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

QByteArray pageOf(const QString& heading, const QString& paragraph)
{
    return (QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>Pemzo</title></head>"
                           "<body style=\"font-family:-apple-system;padding:40px\"><h2>")
            + heading + QStringLiteral("</h2><p>") + paragraph + QStringLiteral("</p></body></html>"))
        .toUtf8();
}

} // namespace

// The wait for the browser's redirect: ended once, by a redirect with this
// sign-in's state, the time-out or the object going.
struct GoogleSignIn::Wait {
    explicit Wait(QString expected) : state(std::move(expected)) { promise.start(); }

    void finish(const QString& code)
    {
        if (ended)
            return;
        ended = true;
        promise.addResult(code);
        promise.finish();
    }

    void fail(std::exception_ptr error)
    {
        if (ended)
            return;
        ended = true;
        promise.setException(error);
        promise.finish();
    }

    const QString state;
    QPromise<QString> promise;
    bool ended = false;
    // Connections that have sent nothing yet; dropped with the listener.
    QList<QPointer<QTcpSocket>> unanswered;
};

GoogleSignIn::GoogleSignIn(QString clientID, std::optional<QString> clientSecret,
                           const QProcessEnvironment& environment, QObject* parent)
    : QObject(parent)
    , authorizeURL(CloudConfig::fromEnvironment(environment, authorizeVariable, defaultAuthorizeURL))
    , tokenURL(CloudConfig::fromEnvironment(environment, tokenVariable, defaultTokenURL))
    , open([](const QUrl& url) { QDesktopServices::openUrl(url); })
    , m_clientID(std::move(clientID))
    , m_clientSecret(std::move(clientSecret))
{
}

GoogleSignIn::~GoogleSignIn()
{
    // Its owner may be going too: it hears nothing more.
    onWaitingChanged = nullptr;
    if (m_wait)
        m_wait->fail(std::make_exception_ptr(CloudError(CloudError::cancelled)));
    closeListener();
}

QCoro::Task<GoogleSignIn::Result> GoogleSignIn::signIn()
{
    // The controller lets one run at a time; a second would steal the first's listener.
    if (m_listener)
        throw CloudError(CloudError::cancelled);
    // 1.
    const QString verifier = PKCE::verifier();
    const QString state = PKCE::verifier();
    const QString nonce = PKCE::verifier();

    // 2.-4. The loopback listener on a port the system picks.
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(QHostAddress::LocalHost, 0))
        throw ListenerError(listener->errorString());
    m_listener = std::move(listener);
    auto wait = std::make_shared<Wait>(state);
    m_wait = wait;
    connect(m_listener.get(), &QTcpServer::newConnection, this, [this, wait] { accept(wait); });
    // 5.
    const QString redirect = QStringLiteral("http://127.0.0.1:") + QString::number(m_listener->serverPort()) + u'/';

    // 9. Whatever the outcome, the listener goes before signIn() ends.
    struct Closer {
        QPointer<GoogleSignIn> self;
        ~Closer()
        {
            if (self)
                self->closeListener();
        }
    } closer{this};

    // 6. The time-out, then the authorization page.
    Scheduler& timers = scheduler ? *scheduler : Scheduler::main();
    m_timeoutWork = timers.after(timeout, [wait] { wait->fail(std::make_exception_ptr(CloudError(CloudError::cancelled))); });
    const Form query{
        {QStringLiteral("client_id"), m_clientID},
        {QStringLiteral("redirect_uri"), redirect},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("code_challenge"), PKCE::challenge(verifier)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
        {QStringLiteral("nonce"), nonce},
        {QStringLiteral("prompt"), QStringLiteral("select_account")},
    };
    QUrl page = authorizeURL;
    page.setQuery(QString::fromLatin1(formBody(query)), QUrl::StrictMode);
    qCInfo(lcGoogle) << "waiting for Google's redirect on port" << m_listener->serverPort();
    m_page = page;
    if (onWaitingChanged)
        onWaitingChanged();
    if (open)
        open(page);

    const QFuture<QString> redirected = wait->promise.future();
    const QString code = co_await redirected;
    if (!closer.self)
        throw CloudError(CloudError::cancelled);
    // The page is done with once the browser came back.
    stopWaiting();
    // 7.-8. The listener stays while the code is traded: late requests still get a page.
    QCoro::Task<Result> exchanging = exchange(code, verifier, redirect, nonce);
    co_return co_await std::move(exchanging);
}

QCoro::Task<GoogleSignIn::Result> GoogleSignIn::exchange(QString code, QString verifier, QString redirect,
                                                         QString nonce)
{
    Form form{
        {QStringLiteral("code"), code},
        {QStringLiteral("client_id"), m_clientID},
        {QStringLiteral("redirect_uri"), redirect},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code_verifier"), verifier},
    };
    if (m_clientSecret)
        form.append({QStringLiteral("client_secret"), *m_clientSecret});

    QNetworkRequest request(tokenURL);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The code and the secret go to this address only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(tokenTimeout * 1000) + 10'000);
    QNetworkAccessManager* network = session ? session : SyncAPI::defaultSession();
    BoundedReply::Limits limits;
    limits.maxBody = SyncAPI::maxSmallAnswerBytes;
    limits.deadline = tokenTimeout;
    QCoro::Task<CloudAnswer> answering =
        CloudAnswer::of(network->post(request, formBody(form)), limits, QStringLiteral("Google's token endpoint"));
    const CloudAnswer answer = co_await std::move(answering);
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    const QJsonValue token = document.object().value(QLatin1String("id_token"));
    if (answer.status != 200 || !document.isObject() || !token.isString()) {
        qCInfo(lcGoogle) << "Google's token endpoint answered" << answer.status << "without an identity token";
        throw CloudError::answered(answer.status, noTokenText);
    }
    co_return Result{token.toString(), nonce};
}

void GoogleSignIn::accept(const std::shared_ptr<Wait>& wait)
{
    if (!m_listener)
        return;
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        // Checked by address: 127.0.0.0/8, ::1, and both as IPv4-mapped.
        if (!socket->peerAddress().isLoopback()) {
            qCInfo(lcGoogle) << "dropped a connection from outside this computer";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Its own, so that an answer is still sent after the listener closes.
        socket->setParent(this);
        wait->unanswered.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, wait] { answer(socket, wait); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, wait] { answer(socket, wait); });
        if (socket->bytesAvailable() > 0)
            answer(socket, wait);
    }
}

void GoogleSignIn::answer(QTcpSocket* socket, const std::shared_ptr<Wait>& wait)
{
    // One read: the request must be in it.
    socket->disconnect(this);
    wait->unanswered.removeAll(socket);
    const QString request = QString::fromUtf8(socket->read(maxRequestBytes));
    const auto reply = [socket](const QByteArray& bytes) {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            return;
        }
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(bytes);
        socket->disconnectFromHost();
    };

    // The browser's icon request ends nothing.
    if (request.startsWith(QLatin1String("GET /favicon"))) {
        reply(notFound());
        return;
    }
    std::optional<QString> found;
    std::exception_ptr failure;
    try {
        found = code(request, wait->state);
    } catch (const CloudError&) {
        failure = std::current_exception();
    }
    reply(page(found.has_value()));
    // Another page or process on this computer can't end the sign-in.
    if (!carriesState(request, wait->state)) {
        qCInfo(lcGoogle) << "a loopback request without this sign-in's state got the failure page";
        return;
    }
    if (found)
        wait->finish(*found);
    else
        wait->fail(failure);
}

bool GoogleSignIn::reopen()
{
    if (!m_page || !m_wait || m_wait->ended)
        return false;
    qCInfo(lcGoogle) << "showing Google's page again";
    if (open)
        open(*m_page);
    return true;
}

void GoogleSignIn::cancel()
{
    if (!m_wait)
        return;
    qCInfo(lcGoogle) << "the sign-in was cancelled while it waited for the browser";
    m_wait->fail(std::make_exception_ptr(CloudError(CloudError::cancelled)));
}

void GoogleSignIn::stopWaiting()
{
    if (!m_page)
        return;
    m_page.reset();
    if (onWaitingChanged)
        onWaitingChanged();
}

void GoogleSignIn::closeListener()
{
    stopWaiting();
    m_timeoutWork.reset();
    if (m_wait) {
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_wait->unanswered)) {
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
        }
        m_wait->unanswered.clear();
    }
    m_wait.reset();
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
}

QString GoogleSignIn::code(const QString& request, const QString& state)
{
    const std::optional<Items> items = queryOf(request);
    if (!items)
        throw CloudError(CloudError::badResponse);
    // An error counts only from this sign-in's redirect.
    if (first(*items, QStringLiteral("state")) != state)
        throw CloudError::answered(400, mismatchText);
    if (const std::optional<QString> error = first(*items, QStringLiteral("error"))) {
        if (*error == QLatin1String("access_denied"))
            throw CloudError(CloudError::cancelled);
        throw CloudError::answered(400, googleSaidPrefix + *error);
    }
    const std::optional<QString> code = first(*items, QStringLiteral("code"));
    if (!code || code->isEmpty())
        throw CloudError::answered(400, mismatchText);
    return *code;
}

bool GoogleSignIn::carriesState(const QString& request, const QString& state)
{
    const std::optional<Items> items = queryOf(request);
    return items && first(*items, QStringLiteral("state")) == state;
}

QByteArray GoogleSignIn::formBody(const Form& form)
{
    QByteArrayList pairs;
    for (const auto& [name, value] : form)
        pairs.append(encoded(name) + '=' + encoded(value));
    return pairs.join('&').replace("+", "%2B");
}

QByteArray GoogleSignIn::page(bool signedIn)
{
    const QByteArray body = signedIn
        ? pageOf(QStringLiteral("You're signed in to Pemzo."), QStringLiteral("You can close this tab and go back to Pemzo."))
        : pageOf(QStringLiteral("Sign-in didn't finish."), QStringLiteral("Go back to Pemzo and try again."));
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

QByteArray GoogleSignIn::notFound()
{
    return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

} // namespace pemzo
