/*
 * Signs in to the account server, keeps the resulting session in the vault, renews its token and
 * signs out again. Calls that need a token go through authorized, which gets one from tokenCall,
 * sends the request and answers a 401 with at most one retry. Renewals meet in refreshShared, so
 * callers that overlap share one request. The coroutines work on a shared State rather than on the
 * CloudAuth, so they can outlive it. Since the vault may change during any wait, they compare or
 * read the stored session again before acting on an answer.
 */
#include "PemzoSyncCore/Cloud/CloudAuth.h"

#include "PemzoPlatform/System/ComputerName.h"
#include "PemzoSyncCore/Cloud/CloudAnswer.h"
#include "PemzoSyncCore/Cloud/CloudAuthState.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoSyncCore/Records/FieldTable.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPromise>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>

namespace pemzo {

// Has the same category text as the log in CloudAnswer.cpp, so one logging rule governs both.
Q_LOGGING_CATEGORY(lcCloudAuth, "app.pemzo.mac.cloud")

namespace {

using namespace record;

constexpr int maxNameCharacters = 40;
const QString fallbackName = QStringLiteral("Mac");
// The server may tell platforms apart by it.
const QString platformName = QStringLiteral("mac");

// The reply of a sign-in and of a refresh.
struct SignInReply {
    struct DeviceRef {
        QString id;
        static std::optional<DeviceRef> fromWire(const WireJson& json);
    };

    QString session;
    QString refresh;
    double expiresIn = 0;
    std::optional<DeviceRef> device;
    CloudMe::User user;

    static std::optional<SignInReply> fromWire(const WireJson& json);
};

constexpr auto deviceRefFields = fields(WireJson::Order::sorted, required("id", &SignInReply::DeviceRef::id));

// Only device may be missing from an answer; sessionFrom then decides which device id to keep.
constexpr auto signInReplyFields = fields(WireJson::Order::sorted,
    required("session", &SignInReply::session),
    required("refresh", &SignInReply::refresh),
    required("expiresIn", &SignInReply::expiresIn),
    optional("device", &SignInReply::device),
    required("user", &SignInReply::user));

std::optional<SignInReply::DeviceRef> SignInReply::DeviceRef::fromWire(const WireJson& json)
{
    return deviceRefFields.read(json);
}

std::optional<SignInReply> SignInReply::fromWire(const WireJson& json) { return signInReplyFields.read(json); }

// The session of a sign-in or refresh answer, not yet stored.
CloudSession sessionFrom(const QByteArray& body, const std::optional<CloudSession>& previous, double now)
{
    const std::optional<SignInReply> reply = decode<SignInReply>(body);
    if (!reply)
        throw CloudError(CloudError::badResponse);
    CloudSession session;
    session.session = reply->session;
    session.refresh = reply->refresh;
    // Whatever the server says, within what a real session lasts.
    const double lifetime = std::isnan(reply->expiresIn) ? CloudAuth::shortestLifetime : reply->expiresIn;
    // The expiry is an absolute time on the caller's clock. An expiresIn of zero or less gives the
    // shortest lifetime, a huge one the longest. NaN is replaced beforehand because std::clamp
    // would hand it through, every comparison with it being false.
    session.expiresAt =
        now + std::clamp(lifetime, CloudAuth::shortestLifetime, CloudAuth::longestLifetime);
    // A refresh answer without a device keeps the id already known. With no earlier session the id
    // stays empty, and signOutCall then skips the request that removes the device.
    session.deviceId = reply->device ? reply->device->id : previous ? previous->deviceId : QString();
    session.userId = reply->user.id;
    session.email = reply->user.email;
    return session;
}

bool keptInName(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: break;
    }
    // The range check must come before the cast, which keeps just the low 16 bits: U+E0020, a
    // format character, would turn into U+0020, a space, and be kept.
    return scalar <= 0xFFFF && QStringView(u" ._'\u2019()+-").contains(QChar(char16_t(scalar)));
}

} // namespace

// Takes the first of the two keys that holds a string, so an "error" text is used when "message"
// is missing or not text. A body that isn't a JSON object gives an empty string.
QString CloudAuth::Reply::message() const
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const char* key : {"message", "error"}) {
        if (const QJsonValue value = object.value(QLatin1String(key)); value.isString())
            return value.toString();
    }
    return QString();
}

// The text is also the last path segment of the sign-in request, so changing it changes the
// address called.
QString CloudAuth::rawValue(Provider provider)
{
    return provider == Provider::google ? QStringLiteral("google") : QStringLiteral("apple");
}

// The clock is kept by address in the shared state, so it must outlive requests still running, not
// just this object. A null session means the default one of SyncAPI.
CloudAuth::CloudAuth(CloudConfig config, std::shared_ptr<CloudVault> vault, QNetworkAccessManager* session,
                     Clock& clock)
    : m_state(std::make_shared<State>())
{
    m_state->config = std::move(config);
    m_state->vault = std::move(vault);
    m_state->session = session ? session : SyncAPI::defaultSession();
    m_state->clock = &clock;
}

CloudAuth::~CloudAuth()
{
    // Requests still in flight finish without telling anyone.
    QMutexLocker locker(&m_state->lock);
    m_state->onChange = nullptr;
}

const CloudConfig& CloudAuth::config() const { return m_state->config; }

// Takes effect with the next request sent; send copies the pace when it starts.
void CloudAuth::setPace(const TransferPace& pace)
{
    QMutexLocker locker(&m_state->lock);
    m_state->pace = pace;
}
std::shared_ptr<CloudVault> CloudAuth::vault() const { return m_state->vault; }
// Asks the vault each time instead of keeping a copy, so a refresh or sign-out shows at once.
std::optional<CloudSession> CloudAuth::current() const { return m_state->vault->session(); }
bool CloudAuth::isSignedIn() const { return current().has_value(); }

void CloudAuth::setOnChange(std::function<void()> callback)
{
    QMutexLocker locker(&m_state->lock);
    m_state->onChange = std::move(callback);
}

// Unwanted characters are dropped first and spaces tidied after, so the gap a dropped one leaves
// closes too: "Studio 🎉 Mac" becomes "Studio  Mac" with two spaces, then "Studio Mac". A tab is
// dropped rather than turned into a space. If nothing remains, the fallback name is used.
QString CloudAuth::deviceName(const QString& computerName)
{
    QString kept;
    // Works on whole code points, as a surrogate half has no letter category and characters beyond
    // U+FFFF would be lost.
    for (const char32_t scalar : computerName.toUcs4()) {
        if (keptInName(scalar))
            kept += QString::fromUcs4(&scalar, 1);
    }
    const QString joined = kept.split(u' ', Qt::SkipEmptyParts).join(u' ');
    if (joined.isEmpty())
        return fallbackName;
    return Graphemes::prefix(joined, maxNameCharacters);
}

QString CloudAuth::thisDeviceName() { return deviceName(ComputerName::current().value_or(fallbackName)); }

// Transport

QCoro::Task<CloudAuth::Reply> CloudAuth::send(std::shared_ptr<State> state, Outgoing outgoing)
{
    QNetworkAccessManager* session = state->session;
    // A missing network manager is reported like a reply that went with its session: cancelled,
    // not offline.
    if (!session)
        throw CloudError(CloudError::cancelled);
    QNetworkRequest request(SyncAPI::endpoint(state->config.api, outgoing.path));
    // Redirects keep the bearer header: only within the same origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Copied once under the lock, so Qt's limit and the read limits below come from the same pace
    // even if setPace runs meanwhile. A pace of 30 seconds gives Qt 30'000 + 10'000 = 40'000 ms.
    TransferPace pace;
    {
        QMutexLocker locker(&state->lock);
        pace = state->pace;
    }
    // Qt's own stall limit ends a reply as if it were cancelled: it is set
    // beyond ours, which marks the reply timed out.
    request.setTransferTimeout(int(pace.requestSeconds * 1000) + 10'000);
    if (outgoing.json)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Sign-in and refresh leave the bearer empty and go out without this header.
    if (!outgoing.bearer.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + outgoing.bearer.toUtf8());

    // GET and DELETE send no body, so json set for them would add only the content type.
    const QByteArray body = outgoing.json.value_or(QByteArray());
    QNetworkReply* raw = nullptr;
    if (outgoing.method == "GET")
        raw = session->get(request);
    else if (outgoing.method == "POST")
        raw = session->post(request, body);
    else if (outgoing.method == "PUT")
        raw = session->put(request, body);
    else if (outgoing.method == "DELETE")
        raw = session->deleteResource(request);
    else
        raw = session->sendCustomRequest(request, outgoing.method, body);
    QCoro::Task<CloudAnswer> answering =
        CloudAnswer::of(raw, BoundedReply::Limits::of(pace, outgoing.maxAnswer), outgoing.path.join(u'/'));
    const CloudAnswer answer = co_await std::move(answering);
    Reply reply;
    reply.status = answer.status;
    reply.body = answer.body;
    co_return reply;
}

QCoro::Task<CloudAuth::Reply> CloudAuth::authorized(std::shared_ptr<State> state, Outgoing outgoing)
{
    // Read before tokenCall, which may replace the stored session; the comparison further down
    // needs the token from before.
    const std::optional<CloudSession> stored = state->vault->session();
    QCoro::Task<QString> first = tokenCall(state, false);
    outgoing.bearer = co_await std::move(first);
    QCoro::Task<Reply> sending = send(state, outgoing);
    Reply reply = co_await std::move(sending);
    if (reply.status != 401)
        co_return reply;

    // The token may have ended on the server's side: once more with a fresh
    // one. A token refreshed for this very call is not refreshed again (one
    // refresh a call); one that landed meanwhile is tried as it is.
    std::optional<CloudSession> fresh = state->vault->session();
    if (!fresh)
        throw CloudError(CloudError::signedOut);
    // Say the vault held A. If A was sent and refused, it is refreshed and the request repeated.
    // If tokenCall had already renewed A to B and B was refused, there is no second refresh: the
    // request is repeated only when the vault by now holds another token, C.
    const bool refreshedAlready = !stored || stored->session != outgoing.bearer;
    if (!refreshedAlready) {
        QCoro::Task<CloudSession> refreshing = refreshShared(state);
        fresh = co_await std::move(refreshing);
    }
    if (!refreshedAlready || fresh->session != outgoing.bearer) {
        outgoing.bearer = fresh->session;
        QCoro::Task<Reply> again = send(state, outgoing);
        reply = co_await std::move(again);
    }
    if (reply.status == 401) {
        qCInfo(lcCloudAuth).noquote() << outgoing.path.join(u'/') << "refused a fresh token: signed out";
        // Clears the vault only if it still holds the refused session, so a sign-in completed
        // during the wait isn't wiped. The caller gets signedOut either way.
        if (state->holds(*fresh)) {
            state->vault->setSession(std::nullopt);
            state->changed();
        }
        throw CloudError(CloudError::signedOut);
    }
    co_return reply;
}

// Session

QCoro::Task<CloudSession> CloudAuth::signIn(Provider provider, QString idToken, std::optional<QString> nonce,
                                            std::optional<QString> authorizationCode, QString appVersion)
{
    WireJson device = WireJson::object();
    device.insert(QStringLiteral("name"), WireJson::string(thisDeviceName()));
    device.insert(QStringLiteral("platform"), WireJson::string(platformName));
    device.insert(QStringLiteral("app"), WireJson::string(appVersion));
    WireJson body = WireJson::object();
    body.insert(QStringLiteral("idToken"), WireJson::string(idToken));
    body.insert(QStringLiteral("device"), device);
    if (nonce)
        body.insert(QStringLiteral("nonce"), WireJson::string(*nonce));
    if (authorizationCode)
        body.insert(QStringLiteral("authorizationCode"), WireJson::string(*authorizationCode));
    // The body is built before the coroutine starts, and the coroutine gets the shared state as an
    // argument, so it doesn't depend on this object staying alive.
    return signInCall(m_state, provider, body.serialize());
}

QCoro::Task<CloudSession> CloudAuth::signInCall(std::shared_ptr<State> state, Provider provider, QByteArray body)
{
    // Uses send directly, since authorized would demand a session that doesn't exist yet.
    QCoro::Task<Reply> sending =
        send(state, {"POST", {QStringLiteral("v2"), QStringLiteral("auth"), rawValue(provider)}, body, {}});
    const Reply reply = co_await std::move(sending);
    if (reply.status == 200) {
        // Throws on an unreadable answer before anything is stored, so the vault keeps what it
        // had. No previous session is passed, so a device id from an earlier account can't carry
        // over.
        const CloudSession session = sessionFrom(reply.body, std::nullopt, state->nowSeconds());
        state->vault->setSession(session);
        // A key of another account is never kept; one that can't be read is left alone.
        const CloudVault::KeyRead key = state->vault->readUserKey();
        if (key.key && key.key->userId != session.userId)
            state->vault->setUserKey(std::nullopt);
        qCInfo(lcCloudAuth).noquote() << "signed in with" << rawValue(provider);
        state->changed();
        co_return session;
    }
    const QString message = reply.message();
    const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
    qCInfo(lcCloudAuth).noquote() << "sign-in with" << rawValue(provider) << "answered" << reply.status;
    if (reply.status == 409 && object.value(QLatin1String("error")).toString() == QLatin1String("account_exists")) {
        QStringList providers;
        const QJsonValue listed = object.value(QLatin1String("providers"));
        const QJsonArray items = listed.toArray();
        // The list is taken whole or not at all: ["google", 5] gives no providers, though the
        // error thrown is still the one for an existing account.
        const bool allText = std::all_of(items.begin(), items.end(), [](const QJsonValue& v) { return v.isString(); });
        if (listed.isArray() && allText) {
            for (const QJsonValue& item : items)
                providers.append(item.toString());
        }
        throw CloudError::existing(providers, message);
    }
    throw CloudError::answered(reply.status, message);
}

QCoro::Task<QString> CloudAuth::token(bool force) { return tokenCall(m_state, force); }

// Gives the stored token while it has enough time left, otherwise the one from a shared refresh.
// Throws signedOut without a stored session, and passes on whatever the refresh throws.
QCoro::Task<QString> CloudAuth::tokenCall(std::shared_ptr<State> state, bool force)
{
    const std::optional<CloudSession> session = state->vault->session();
    if (!session)
        throw CloudError(CloudError::signedOut);
    // A stored expiry further off than any real session's is refreshed too.
    const double left = session->expiresAt - state->nowSeconds();
    // The upper bound matters when the clock was set back: the time left then looks too long, and
    // the token would pass as valid well after its real end.
    if (!force && left > refreshMargin && left <= longestLifetime)
        co_return QString(session->session);
    QCoro::Task<CloudSession> refreshing = refreshShared(state);
    const CloudSession fresh = co_await std::move(refreshing);
    co_return QString(fresh.session);
}

QCoro::Task<CloudSession> CloudAuth::refresh() { return refreshShared(m_state); }

// The first caller creates the promise and starts the refresh; callers arriving before it ends get
// the same future, and with it the same session or the same exception.
QCoro::Task<CloudSession> CloudAuth::refreshShared(std::shared_ptr<State> state)
{
    std::shared_ptr<QPromise<CloudSession>> promise;
    QFuture<CloudSession> flight;
    {
        // Looking for a flight and registering a new one happen under one lock, otherwise two
        // callers could both start a refresh.
        QMutexLocker locker(&state->lock);
        if (!state->refreshing) {
            promise = std::make_shared<QPromise<CloudSession>>();
            promise->start();
            state->refreshing = promise->future();
        }
        flight = *state->refreshing;
    }
    // Done after the lock is released: the coroutine starts running at once, and both send and its
    // own last steps take that lock.
    if (promise) {
        // Runs on by itself; it ends the flight, whoever waits for it.
        auto run = [](std::shared_ptr<State> state, std::shared_ptr<QPromise<CloudSession>> promise) -> QCoro::Task<> {
            // The failure is carried out of the catch block so that both outcomes go through the
            // same steps: clear the flight, then finish the promise.
            std::exception_ptr failure;
            std::optional<CloudSession> session;
            try {
                QCoro::Task<CloudSession> body = refreshBody(state);
                session = co_await std::move(body);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                QMutexLocker locker(&state->lock);
                // Cleared before the promise finishes, so a waiter that resumes and asks again
                // starts a new refresh instead of joining the ended one.
                state->refreshing.reset();
            }
            if (failure)
                promise->setException(failure);
            else
                promise->addResult(*session);
            promise->finish();
        };
        // State and promise go in as arguments, which the coroutine keeps in its own frame.
        // Captures would die with the lambda at the end of this block while the refresh is still
        // running.
        QCoro::Task<> running = run(state, promise);
    }
    const CloudSession session = co_await flight;
    co_return session;
}

QCoro::Task<CloudSession> CloudAuth::refreshBody(std::shared_ptr<State> state)
{
    // Kept to tell, once the answer is in, whether the vault still holds the session this refresh
    // was made for.
    const std::optional<CloudSession> old = state->vault->session();
    if (!old)
        throw CloudError(CloudError::signedOut);
    WireJson body = WireJson::object();
    body.insert(QStringLiteral("refresh"), WireJson::string(old->refresh));
    QCoro::Task<Reply> sending =
        send(state, {"POST", {QStringLiteral("v2"), QStringLiteral("auth"), QStringLiteral("refresh")},
                     body.serialize(), {}});
    const Reply reply = co_await std::move(sending);
    // Any other status, such as 503, leaves the stored session alone, so a server in trouble
    // doesn't sign the user out.
    if (reply.status != 200 && reply.status != 401) {
        qCInfo(lcCloudAuth) << "token refresh answered" << reply.status;
        throw CloudError::answered(reply.status, reply.message());
    }
    // Must come before the 401 is handled: a refusal of the old token says nothing about a session
    // stored since.
    if (!state->holds(*old)) {
        // Signed out or in anew meanwhile: what is stored now stands.
        if (const std::optional<CloudSession> now = state->vault->session())
            co_return *now;
        throw CloudError(CloudError::signedOut);
    }
    if (reply.status == 401) {
        qCInfo(lcCloudAuth) << "the server refused the refresh token: signed out";
        state->vault->setSession(std::nullopt);
        state->changed();
        throw CloudError(CloudError::signedOut);
    }
    // The old session goes along to supply the device id when the answer names no device.
    const CloudSession fresh = sessionFrom(reply.body, old, state->nowSeconds());
    state->vault->setSession(fresh);
    co_return fresh;
}

QCoro::Task<CloudMe> CloudAuth::me() { return meCall(m_state); }

QCoro::Task<CloudMe> CloudAuth::meCall(std::shared_ptr<State> state)
{
    QCoro::Task<Reply> asking = authorized(state, {"GET", {QStringLiteral("v2"), QStringLiteral("me")}, {}, {}});
    const Reply reply = co_await std::move(asking);
    // A 401 doesn't get this far, as authorized turns it into signedOut.
    if (reply.status != 200)
        throw CloudError::answered(reply.status, reply.message());
    const std::optional<CloudMe> me = CloudMe::fromJson(reply.body);
    if (!me)
        throw CloudError(CloudError::badResponse);
    // Read after the wait, since authorized may have renewed the tokens; writing back an earlier
    // copy would restore the old ones. If the session is gone, nothing is written, so a sign-out
    // isn't undone.
    std::optional<CloudSession> session = state->vault->session();
    const std::optional<QString> email = me->user ? me->user->email : std::nullopt;
    // An answer without an email leaves the stored one as it is, and an equal one causes no write
    // and no change notice.
    if (session && email && session->email != email) {
        session->email = email;
        state->vault->setSession(session);
        state->changed();
    }
    co_return *me;
}

QCoro::Task<> CloudAuth::signOut(bool forgetKey) { return signOutCall(m_state, forgetKey); }

// The server is asked first because that request needs the stored token; the local session is
// cleared afterwards, whether or not the request worked.
QCoro::Task<> CloudAuth::signOutCall(std::shared_ptr<State> state, bool forgetKey)
{
    const std::optional<CloudSession> session = state->vault->session();
    if (session && !session->deviceId.isEmpty()) {
        try {
            QCoro::Task<Reply> forgetting = authorized(
                state, {"DELETE", {QStringLiteral("v2"), QStringLiteral("devices"), session->deviceId}, {}, {}});
            co_await std::move(forgetting);
        } catch (const std::exception& e) {
            // The device stays listed on the server; this computer signs out all the same.
            qCInfo(lcCloudAuth) << "the server didn't forget this device:" << e.what();
        }
    }
    state->vault->setSession(std::nullopt);
    // Without forgetKey the account key stays for the next sign-in, where signInCall drops it if
    // the user id differs.
    if (forgetKey)
        state->vault->setUserKey(std::nullopt);
    qCInfo(lcCloudAuth).noquote() << (forgetKey ? "signed out and forgot the account key" : "signed out");
    state->changed();
}

} // namespace pemzo
