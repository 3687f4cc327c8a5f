/*
 * Turns each operation on the sync server into one HTTP request, and its answer into a value or an
 * exception. An operation fills a Call and gives it, with the shared state, to a static coroutine.
 * That coroutine goes through send, which refuses unsafe ids and addresses, then transmit, which
 * gets the token, issues the request and reads the reply within limits. The status is judged only
 * afterwards, by check, so a call may first take a 404 or 304 as a normal result. The coroutines
 * own the State, not the SyncAPI, and its lock guards the last token and the pace.
 */
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include "PemzoSyncCore/Sync/SyncAPICall.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtConcurrent>

#include <algorithm>

#include <QCoroFuture>

#include <coroutine>

namespace pemzo {

// One hook for all clients. Until it is set, version 2 calls that need a token fail with
// unauthorized.
SyncAPI::AccountTokenHook SyncAPI::accountToken;

namespace {

// A fallback: Qt applies the manager's timeout only to requests that set none of their own.
constexpr int sessionIdleTimeoutMs = 30'000;
constexpr int healthTimeoutMs = 10'000;
constexpr int webSocketTimeoutMs = 30'000;

const QString httpPrefixText = QStringLiteral("The sync server answered ");
const QString notFoundText = QStringLiteral("Not found on the sync server.");
const QString unauthorizedText = QStringLiteral("The sync server rejected the link code's token.");
const QString badResponseText = QStringLiteral("The sync server sent something unexpected.");
const QString badIdText = QStringLiteral("This item's id can't be sent to the sync server.");
const QString insecureServerText = QStringLiteral("The sync server's address must use https.");
const QString tooLargeText = QStringLiteral("The server's answer was too large.");
const QString stalledText = QStringLiteral("The sync server stopped answering.");
const QString overDeadlineText = QStringLiteral("The sync server took too long to answer.");

const QByteArray deviceHeader = QByteArrayLiteral("X-Pemzo-Device");

// A model key or object name: a safe id, dots also allowed, but never "." or "..".
bool isSafeSegment(const QString& segment)
{
    // Compiled once. The pattern alone would let "." and ".." through, and as path segments those
    // would point at another level of the server's tree.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,128}$"));
    return pattern.match(segment).hasMatch() && segment != QLatin1String(".") && segment != QLatin1String("..");
}

QString versionSegment(int version) { return QStringLiteral("v") + QString::number(version); }

// The token must never cross the network in clear: plain http only to this machine.
bool mayCarryToken(const QUrl& base)
{
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Any scheme other than https and http, an empty one included, ends up false here.
    return scheme == QLatin1String("http") && LinkCode::isLoopbackHost(base.host());
}

void setCommonAttributes(QNetworkRequest& request, int timeoutMs)
{
    // A session handed in by the caller may have a cache; a stored answer would hide new clips or
    // a server that is down.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects keep every header, the bearer token too: follow them only within the same origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
}

const QString sessionGoneText = QStringLiteral("The network session is gone.");

// A request body past this takes the transfer time, whatever the call.
constexpr qint64 largeRequestBytes = 1024 * 1024;

// What ended a call without an answer, as the callers know it: transport
// errors, the too-large answer among them.
void throwUnlessAnswered(const BoundedReply::Result& read)
{
    using End = BoundedReply::End;
    // An answer with an error status, such as 404 or 500, still counts as answered and is left to
    // the caller. Stalled and over deadline share Qt's timeout code and differ only in their text.
    switch (read.end) {
    case End::answered: return;
    case End::tooLarge: throw SyncAPI::AnswerTooLarge();
    case End::stalled: throw SyncAPI::TransportError(QNetworkReply::TimeoutError, stalledText);
    case End::overDeadline: throw SyncAPI::TransportError(QNetworkReply::TimeoutError, overDeadlineText);
    case End::gone: throw SyncAPI::TransportError(QNetworkReply::OperationCanceledError, sessionGoneText);
    // These three leave the switch and are thrown below with the reader's own error code and text.
    case End::cutShort:
    case End::stopped:
    case End::failed: break;
    }
    throw SyncAPI::TransportError(read.error, read.errorText);
}

// Decodes an answer's body: a large one on the thread pool, so the main
// thread goes on while a long page is read.
// (Named, not temporaries in the co_await: GCC 12 may destroy those twice.)
template<typename Record>
QCoro::Task<std::optional<Record>> decodeBody(QByteArray body)
{
    // A body of exactly 65,536 bytes is still decoded right here; one byte more goes to the pool.
    if (body.size() <= SyncAPI::parseOffThreadBytes)
        co_return Record::fromJson(body);
    // The lambda holds its own QByteArray, which shares the bytes, so they stay alive for the pool
    // thread without a deep copy.
    QFuture<std::optional<Record>> decoding = QtConcurrent::run([body] { return Record::fromJson(body); });
    std::optional<Record> record = co_await decoding;
    co_return record;
}

} // namespace

// Being a TransportError, this is also caught by handlers of that type; one that wants to tell it
// apart must come first.
SyncAPI::AnswerTooLarge::AnswerTooLarge()
    : TransportError(QNetworkReply::UnknownContentError, tooLargeText)
{
}

// APIError

QString SyncAPI::APIError::description() const
{
    // Only http shows its number: status 500 reads "The sync server answered 500."
    switch (code) {
    case http: return httpPrefixText + QString::number(status) + u'.';
    case notFound: return notFoundText;
    case unauthorized: return unauthorizedText;
    case badResponse: return badResponseText;
    case badId: return badIdText;
    case insecureServer: return insecureServerText;
    }
    return badResponseText;
}

const char* SyncAPI::APIError::what() const noexcept
{
    // Returns literals only, since building a string could throw inside noexcept. The status is
    // not part of it; description has that.
    switch (code) {
    case http: return "http";
    case notFound: return "notFound";
    case unauthorized: return "unauthorized";
    case badResponse: return "badResponse";
    case badId: return "badId";
    case insecureServer: return "insecureServer";
    }
    return "APIError";
}

// Statics

QNetworkAccessManager* SyncAPI::defaultSession()
{
    // The static runs the lambda once. The manager has no parent, so nothing destroys it at exit
    // after the application object has gone.
    static QNetworkAccessManager* session = [] {
        auto* manager = new QNetworkAccessManager();
        manager->setTransferTimeout(sessionIdleTimeoutMs);
        manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        return manager;
    }();
    return session;
}

const QHash<QString, QString>& SyncAPI::settingsNames()
{
    // Keys are blob ids, values the names under v2/settings; blobPath does the lookup.
    static const QHash<QString, QString> names = {
        {QStringLiteral("pemzo-ai-settings"), QStringLiteral("ai-settings")},
        {QStringLiteral("pemzo-words-mac"), QStringLiteral("words-mac")},
        {QStringLiteral("voice-model-names"), QStringLiteral("voice-model-names")},
    };
    return names;
}

QUrl SyncAPI::endpoint(const QUrl& base, const QStringList& segments)
{
    QUrl url = base;
    // Taken fully encoded, so escapes already in the base's path survive being put back below.
    QString path = base.path(QUrl::FullyEncoded);
    // Without this a base path of "/sync/" would give "/sync//v1/clips" instead of
    // "/sync/v1/clips".
    while (path.endsWith(u'/'))
        path.chop(1);
    // A slash inside a segment becomes %2F and cannot add a level: "a/b" turns into "a%2Fb". Dots
    // are not encoded, so callers have to refuse ".." themselves.
    for (const QString& segment : segments)
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

bool SyncAPI::isSafeId(const QString& id)
{
    // Stricter than isSafeSegment: with no dot allowed, "." and ".." need no extra test. An empty
    // id fails too.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

void SyncAPI::check(std::optional<int> httpStatus)
{
    if (!httpStatus)
        throw APIError(APIError::badResponse);
    const int status = *httpStatus;
    // A 304 is not in this range, so a call that expects one must look for it before calling
    // check.
    if (status >= 200 && status <= 299)
        return;
    if (status == 401 || status == 403)
        throw APIError(APIError::unauthorized);
    if (status == 404)
        throw APIError(APIError::notFound);
    // Only this code carries the status; the others leave it at 0.
    throw APIError(APIError::http, status);
}

// Instance

SyncAPI::SyncAPI(const QUrl& base, const QString& token, const std::optional<QString>& device,
                 QNetworkAccessManager* session, int version)
    : m_state(std::make_shared<State>())
{
    m_state->base = base;
    m_state->fixedToken = token;
    // Seeds the last token, so webSocketRequest has one to send before any call has run. For
    // version 1 it stays this value, as bearer stores nothing there.
    m_state->lastToken = token;
    m_state->device = device;
    // A null session means the shared one.
    m_state->session = session ? session : defaultSession();
    m_state->version = version;
}

SyncAPI::SyncAPI(const LinkCode& link, const std::optional<QString>& device, QNetworkAccessManager* session)
    : SyncAPI(link.url, link.token, device, session, link.api)
{
}

SyncAPI::~SyncAPI() = default;

// The constructor sets these three and no operation here changes them, so they are read without
// the lock.
QUrl SyncAPI::base() const { return m_state->base; }
int SyncAPI::version() const { return m_state->version; }
std::optional<QString> SyncAPI::device() const { return m_state->device; }

QString SyncAPI::lastToken() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->lastToken;
}

TransferPace SyncAPI::pace() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->pace;
}

void SyncAPI::setPace(const TransferPace& pace)
{
    // The pace is asked for once per request, when its limits are built, so a change counts for
    // requests that reach that point later.
    QMutexLocker locker(&m_state->lock);
    m_state->pace = pace;
}

QCoro::Task<QString> SyncAPI::bearer(std::shared_ptr<State> state, bool force)
{
    // A version 1 link has one fixed token, so force makes no difference.
    if (state->version < 2)
        co_return QString(state->fixedToken); // QCoro 0.8 moves from a co_returned non-const lvalue
    const AccountTokenHook hook = accountToken; // a copy survives a change during the wait
    if (!hook)
        throw APIError(APIError::unauthorized);
    // If the hook throws, the exception reaches the caller and the last token stays as it was.
    const QString token = co_await hook(force);
    {
        // The lock is taken only after the wait. Held across a co_await, it could block the very
        // thread that has to resume this coroutine.
        QMutexLocker locker(&state->lock);
        state->lastToken = token;
    }
    co_return token;
}

// One attempt, without a retry. The call is taken by value because the coroutine's frame must own
// it through every wait.
QCoro::Task<SyncAPI::Answer> SyncAPI::transmit(std::shared_ptr<State> state, Call call, bool forceToken)
{
    QNetworkRequest request(endpoint(state->base, call.path));
    if (!call.query.isEmpty()) {
        QUrl url = request.url();
        url.setQuery(call.query);
        request.setUrl(url);
    }
    setCommonAttributes(request, call.timeoutMs);
    if (state->device)
        request.setRawHeader(deviceHeader, state->device->toUtf8());
    if (!call.contentType.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Content-Type"), call.contentType);
    for (const auto& [name, value] : call.headers)
        request.setRawHeader(name, value);
    // May suspend for long while the hook fetches a token, so nothing read before it about the
    // session could be relied on.
    const QString token = co_await bearer(state, forceToken);
    // Set after the call's own headers, so none of them can replace the bearer token.
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());

    // Looked up only after the token wait, since the session may have gone in the meantime.
    QNetworkAccessManager* session = state->session;
    if (!session)
        throw TransportError(QNetworkReply::OperationCanceledError, sessionGoneText);
    QNetworkReply* raw = nullptr;
    // GET, DELETE and HEAD go out without call.body; a method not named here is sent as a custom
    // verb with it.
    if (call.method == "GET")
        raw = session->get(request);
    else if (call.method == "POST")
        raw = session->post(request, call.body);
    else if (call.method == "PUT")
        raw = session->put(request, call.body);
    else if (call.method == "DELETE")
        raw = session->deleteResource(request);
    else if (call.method == "HEAD")
        raw = session->head(request);
    else
        raw = session->sendCustomRequest(request, call.method, call.body);
    // A POST not marked as a transfer still becomes one when its body exceeds 1 MiB; exactly
    // 1,048,576 bytes does not.
    const bool transfer = call.transfer || call.body.size() > largeRequestBytes;
    BoundedReply::Limits limits =
        BoundedReply::Limits::of(state->currentPace(), call.maxBody, transfer, call.body.size());
    // A HEAD answer may name a Content-Length although no body follows, so the reader has to know.
    limits.bodyless = call.method == "HEAD";
    QCoro::Task<BoundedReply::Result> reading = BoundedReply::read(raw, limits);
    Answer answer = co_await std::move(reading);
    throwUnlessAnswered(answer);
    co_return answer;
}

QCoro::Task<SyncAPI::Answer> SyncAPI::send(std::shared_ptr<State> state, Call call)
{
    // Both refusals come before transmit, so neither the token hook nor the network is touched.
    if (call.unsafePath)
        throw APIError(APIError::badId);
    if (!mayCarryToken(state->base))
        throw APIError(APIError::insecureServer);
    // The call is copied, not moved, because a second attempt needs its body and headers again.
    Answer answer = co_await transmit(state, call, false);
    // An account token may have expired on the server's side: one more try with a fresh one.
    if (state->version >= 2 && answer.status == 401)
        answer = co_await transmit(state, call, true);
    // A second 401 is returned as it is, and check then makes it unauthorized; there is no third
    // attempt.
    co_return answer;
}

// Operations

QCoro::Task<bool> SyncAPI::health()
{
    // This is a member coroutine, so it copies the state first and does not touch the object after
    // a wait.
    std::shared_ptr<State> state = m_state;
    QNetworkAccessManager* session = state->session;
    if (!session)
        co_return false;
    // The path has no version segment and the request no token, which is why mayCarryToken is not
    // asked.
    QNetworkRequest request(endpoint(state->base, {QStringLiteral("health")}));
    setCommonAttributes(request, healthTimeoutMs);
    QCoro::Task<BoundedReply::Result> reading =
        BoundedReply::read(session->get(request), BoundedReply::Limits::of(state->currentPace(), maxSmallAnswerBytes));
    const BoundedReply::Result answer = co_await std::move(reading);
    if (answer.end != BoundedReply::End::answered)
        co_return false;
    // The body must match too: "ok" with a line break passes, while a 200 carrying some web page
    // does not.
    co_return answer.status == 200 && QString::fromUtf8(answer.body).trimmed() == QLatin1String("ok");
}

// Passes a copy of the state pointer to a static coroutine, which then no longer depends on this
// object. The other operations follow the same pattern.
QCoro::Task<qint64> SyncAPI::postClip(ClipUpload upload) { return postClipCall(m_state, std::move(upload)); }

QCoro::Task<qint64> SyncAPI::postClipCall(std::shared_ptr<State> state, ClipUpload upload)
{
    Call call;
    call.method = "POST";
    call.path = {versionSegment(state->version), QStringLiteral("clips")};
    call.contentType = "application/json";
    call.body = upload.toJson();
    const Answer answer = co_await send(state, std::move(call));
    check(answer.status);
    const auto json = WireJson::parse(answer.body);
    // Broken JSON, a missing seq, a value that is no integer and one outside the sequence range
    // all end in the same badResponse.
    const WireJson* seq = json ? json->member(QStringLiteral("seq")) : nullptr;
    const auto value = seq ? seq->toInt64() : std::nullopt;
    if (!value || !isSequence(*value))
        throw APIError(APIError::badResponse);
    co_return *value;
}

QCoro::Task<ClipsPage> SyncAPI::clips(qint64 since, int limit) { return clipsCall(m_state, since, limit); }

QCoro::Task<ClipsPage> SyncAPI::clipsCall(std::shared_ptr<State> state, qint64 since, int limit)
{
    Call call;
    call.method = "GET";
    call.path = {versionSegment(state->version), QStringLiteral("clips")};
    call.query.addQueryItem(QStringLiteral("since"), QString::number(since));
    // A limit of 0 asks for 1 clip, and 500 asks for 200. The size bound below uses this number,
    // not the caller's.
    const int asked = std::clamp(limit, 1, 200);
    call.query.addQueryItem(QStringLiteral("limit"), QString::number(asked));
    // For 200 clips this is 400 MiB plus 64 KiB. The constants are qint64, so the product is
    // computed in 64 bits.
    call.maxBody = asked * maxPageClipBytes + pageSlackBytes;
    call.transfer = true;
    const Answer answer = co_await send(state, std::move(call));
    check(answer.status);
    QCoro::Task<std::optional<ClipsPage>> decoding = decodeBody<ClipsPage>(answer.body);
    std::optional<ClipsPage> page = co_await std::move(decoding);
    // Reached when the status was fine but the body did not decode as a page.
    if (!page)
        throw APIError(APIError::badResponse);
    co_return std::move(*page);
}

namespace {

// The path of a blob: an account server keeps a few ids as named settings.
QStringList blobPath(int version, const QString& id)
{
    const auto& names = SyncAPI::settingsNames();
    // With version 2, "pemzo-words-mac" goes to v2/settings/words-mac and other ids to v2/blobs;
    // with version 1 even the listed ids stay under v1/blobs.
    if (version >= 2 && names.contains(id))
        return {QStringLiteral("v2"), QStringLiteral("settings"), names.value(id)};
    return {versionSegment(version), QStringLiteral("blobs"), id};
}

} // namespace

QCoro::Task<> SyncAPI::deleteClip(QString id)
{
    Call call;
    call.method = "DELETE";
    call.path = {versionSegment(m_state->version), QStringLiteral("clips"), id};
    // Only marked here; send throws badId, so the failure arrives through the awaited task like
    // any other.
    call.unsafePath = !isSafeId(id);
    return noResultCall(m_state, std::move(call));
}

QCoro::Task<> SyncAPI::putBlob(QString id, QByteArray data)
{
    Call call;
    call.method = "PUT";
    call.path = blobPath(m_state->version, id);
    call.contentType = "application/octet-stream";
    call.body = std::move(data);
    call.transfer = true;
    // Tests the id as given, not the settings name blobPath may have put in its place.
    call.unsafePath = !isSafeId(id);
    return noResultCall(m_state, std::move(call));
}

QCoro::Task<> SyncAPI::putTraining(QString id, QByteArray data)
{
    Call call;
    call.method = "PUT";
    // Always v1, whatever the link's version; only the token follows that version.
    call.path = {QStringLiteral("v1"), QStringLiteral("training"), id};
    call.contentType = "application/octet-stream";
    call.body = std::move(data);
    call.transfer = true;
    call.unsafePath = !isSafeId(id);
    return noResultCall(m_state, std::move(call));
}

QCoro::Task<> SyncAPI::noResultCall(std::shared_ptr<State> state, Call call)
{
    const Answer answer = co_await send(state, std::move(call));
    // The answer counts only through its status; its body is ignored.
    check(answer.status);
}

QCoro::Task<QByteArray> SyncAPI::getBlob(QString id)
{
    Call call;
    call.method = "GET";
    call.path = blobPath(m_state->version, id);
    call.unsafePath = !isSafeId(id);
    // Reading stops with AnswerTooLarge beyond 64 MiB.
    call.maxBody = maxBlobBytes;
    call.transfer = true;
    return bytesCall(m_state, std::move(call));
}

QCoro::Task<QByteArray> SyncAPI::modelObject(QString key, QString object, qint64 maxBytes)
{
    Call call;
    call.method = "GET";
    call.path = {QStringLiteral("v1"), QStringLiteral("models"), key, object};
    // Key and object may hold dots, as file names do, so the wider segment rule applies instead of
    // isSafeId.
    call.unsafePath = !isSafeSegment(key) || !isSafeSegment(object);
    // Zero or a negative maximum becomes 1 byte, and anything above 2 GiB becomes 2 GiB.
    call.maxBody = std::clamp<qint64>(maxBytes, 1, maxModelObjectBytes);
    call.transfer = true;
    return bytesCall(m_state, std::move(call));
}

QCoro::Task<QByteArray> SyncAPI::bytesCall(std::shared_ptr<State> state, Call call)
{
    const Answer answer = co_await send(state, std::move(call));
    // Here a 404 throws notFound; optionalBytesCall is the variant that returns nothing instead.
    check(answer.status);
    co_return answer.body;
}

QCoro::Task<std::optional<QByteArray>> SyncAPI::optionalBlob(QString id)
{
    Call call;
    call.method = "GET";
    call.path = blobPath(m_state->version, id);
    call.unsafePath = !isSafeId(id);
    call.maxBody = maxBlobBytes;
    call.transfer = true;
    return optionalBytesCall(m_state, std::move(call));
}

QCoro::Task<std::optional<QByteArray>> SyncAPI::optionalBytesCall(std::shared_ptr<State> state, Call call)
{
    const Answer answer = co_await send(state, std::move(call));
    // Must come before check, which would throw for a 404. Other failures still throw, so an empty
    // result cannot stand for a lost connection.
    if (answer.status == 404)
        co_return std::nullopt;
    check(answer.status);
    co_return answer.body;
}

QCoro::Task<std::optional<SyncAPI::TrainerStatus>> SyncAPI::trainerStatus(std::optional<QString> etag)
{
    Call call;
    call.method = "GET";
    call.path = {QStringLiteral("v1"), QStringLiteral("trainer")};
    // Given the etag of an earlier status, the server can answer 304 without a body when nothing
    // has changed.
    if (etag)
        call.headers.append({QByteArrayLiteral("If-None-Match"), etag->toUtf8()});
    call.maxBody = maxTrainerStatusBytes;
    return trainerCall(m_state, std::move(call));
}

QCoro::Task<std::optional<SyncAPI::TrainerStatus>> SyncAPI::trainerCall(std::shared_ptr<State> state, Call call)
{
    const Answer answer = co_await send(state, std::move(call));
    // Has to precede check, which would report a 304 as an http error.
    if (answer.status == 304)
        co_return std::nullopt;
    check(answer.status);
    // Without this header the etag stays absent, and a caller passing it on makes the next request
    // unconditional.
    const std::optional<QByteArray> etag = answer.header(QByteArrayLiteral("ETag"));
    co_return TrainerStatus{answer.body, etag ? std::optional<QString>(QString::fromUtf8(*etag)) : std::nullopt};
}

QCoro::Task<QList<Device>> SyncAPI::devices() { return devicesCall(m_state); }

QCoro::Task<QList<Device>> SyncAPI::devicesCall(std::shared_ptr<State> state)
{
    Call call;
    call.method = "GET";
    call.path = {versionSegment(state->version), QStringLiteral("devices")};
    call.maxBody = maxDevicesBytes;
    const Answer answer = co_await send(state, std::move(call));
    check(answer.status);
    QCoro::Task<std::optional<DevicesPage>> decoding = decodeBody<DevicesPage>(answer.body);
    std::optional<DevicesPage> page = co_await std::move(decoding);
    if (!page)
        throw APIError(APIError::badResponse);
    // 1000 devices are accepted, 1001 refused. This bound is on the count; maxBody has already
    // limited the bytes.
    if (page->devices.size() > maxDevices)
        throw AnswerTooLarge();
    co_return std::move(page->devices);
}

QNetworkRequest SyncAPI::webSocketRequest() const { return webSocketRequest(*m_state); }

QNetworkRequest SyncAPI::webSocketRequest(const State& state)
{
    QUrl url = endpoint(state.base, {versionSegment(state.version), QStringLiteral("ws")});
    // Plain ws only to this machine, so the token never crosses the network in clear.
    const bool plain = state.base.scheme().toLower() == QLatin1String("http") && LinkCode::isLoopbackHost(state.base.host());
    // Everything but http to this machine becomes wss, so an http base on another host is upgraded
    // here, not refused as send would do.
    url.setScheme(plain ? QStringLiteral("ws") : QStringLiteral("wss"));
    if (state.device) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("device"), *state.device);
        url.setQuery(query);
    } else {
        // Drops any query the base address brought along, since endpoint keeps it.
        url.setQuery(QString());
    }
    QNetworkRequest request(url);
    setCommonAttributes(request, Call::requestTimeoutMs);
    QString token;
    {
        // Copies the token and releases the lock before the request is built further.
        QMutexLocker locker(&state.lock);
        token = state.lastToken;
    }
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    if (state.device)
        request.setRawHeader(deviceHeader, state.device->toUtf8());
    // Replaces the timeout set by setCommonAttributes above; the later call wins, so the order
    // matters.
    request.setTransferTimeout(webSocketTimeoutMs);
    return request;
}

QCoro::Task<QNetworkRequest> SyncAPI::freshWebSocketRequest() { return freshWebSocketCall(m_state); }

QCoro::Task<QNetworkRequest> SyncAPI::freshWebSocketCall(std::shared_ptr<State> state)
{
    (void)co_await bearer(state, false);
    // The token is not passed on directly: bearer has stored it as the last token, and
    // webSocketRequest reads it from there. With version 1 that is still the link's token.
    co_return webSocketRequest(*state);
}

QString SyncAPI::describe(std::exception_ptr error)
{
    try {
        // Rethrown so the handlers can sort it by type. The pointer must hold an exception, as
        // rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.description();
    } catch (const TransportError& e) {
        // Both own types derive from std::exception and so must be caught before it, or only their
        // short what() would be logged. AnswerTooLarge lands here with its own text.
        return e.message;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace pemzo
