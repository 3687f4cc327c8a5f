#include "PemzoSyncCore/AI/GroqClient.h"

#include "PemzoSyncCore/AI/GroqModels.h"
#include "PemzoSyncCore/AI/NeverRules.h"
#include "PemzoSyncCore/Cancelled.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <QCoroThread>

#include <atomic>
#include <limits>
#include <type_traits>

namespace pemzo {

Q_LOGGING_CATEGORY(lcGroq, "app.pemzo.mac.ai")

const QString GroqClient::hostKey = QStringLiteral("ai.groqHost");
const QString GroqClient::defaultHost = QStringLiteral("api.groq.com");

struct GroqClient::State {
    State(const QUrl& url, QNetworkAccessManager* manager, Clock& c, Scheduler& s)
        : endpoint(url), session(manager), sessionThread(manager ? manager->thread() : nullptr), clock(c),
          scheduler(s)
    {
    }

    const QUrl endpoint;
    const QPointer<QNetworkAccessManager> session;
    QThread* const sessionThread;
    Clock& clock;
    Scheduler& scheduler;
    bool groqThinking = true;
    std::atomic<double> stall{GroqClient::stallSeconds};

    mutable QMutex lock;
    QStringList ownWords;
    double warmedAt = -std::numeric_limits<double>::infinity();
    QJsonObject extraBody;
    QList<NeverRule> neverRules;
};

struct GroqClient::ChatRequests {
    GroqTransfer::Outgoing primary;
    std::optional<GroqTransfer::Outgoing> fallback;
    double timeLimit = 0;
};

namespace {

constexpr qsizetype maxOwnWords = 80;
constexpr qsizetype maxOwnWordUnits = 40;
constexpr double warmStallSeconds = 10;
constexpr double verifyStallSeconds = 15;

const QString ownWordsLine = QStringLiteral(
    "\n- These words are spelled exactly the way the writer wants. Never change their spelling or capitals: ");

const QString offlineText = QStringLiteral("You're offline.");
const QString emptyAnswerText = QStringLiteral("Groq sent an empty answer.");
const QString declinedText = QStringLiteral("The model declined: ");
const QString outOfRoomText = QStringLiteral("The model ran out of room.");
const QString rateLimitText = QStringLiteral("Groq rate limit reached");
const QString tooLongText = QStringLiteral("That text is too long for Groq's limits.");
const QString badKeyText =
    QStringLiteral("Groq rejected the API key. Check it in Settings \u203A Styles \u203A AI engine \u203A Keys and Models.");
const QString troubleText = QStringLiteral("Groq is having trouble right now. Try again.");

const QStringList reasoningKeys{QStringLiteral("reasoning_effort"), QStringLiteral("include_reasoning"),
                                QStringLiteral("reasoning_format")};

// Runs the work on the session's thread and comes back to the caller's, whose
// event loop takes the result.
template<typename T, typename Work>
QCoro::Task<T> carried(QThread* where, Work work)
{
    QThread* home = QThread::currentThread();
    const bool hop = where && where != home;
    if (hop)
        co_await QCoro::moveToThread(where);
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    try {
        if constexpr (std::is_void_v<T>)
            co_await work();
        else
            result = co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    if (hop)
        co_await QCoro::moveToThread(home);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

// Spaces and tabs only: a refusal of line breaks alone still counts.
bool blankLine(const QString& text)
{
    for (const QChar c : text) {
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

bool isDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

struct ServiceError {
    QString message;
    std::optional<QString> code;
};

std::optional<ServiceError> serviceError(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue error = document.object().value(QLatin1String("error"));
    if (!document.isObject() || !error.isObject())
        return std::nullopt;
    const QJsonObject object = error.toObject();
    ServiceError result;
    const QJsonValue message = object.value(QLatin1String("message"));
    if (message.isString())
        result.message = message.toString();
    const QJsonValue code = object.value(QLatin1String("code"));
    if (code.isString())
        result.code = code.toString();
    return result;
}

bool isOffline(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

// For the log: the kind of failure, never the service's text.
QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const GroqError& error) {
        return QStringLiteral("status %1%2%3")
            .arg(error.code)
            .arg(error.timedOut ? QStringLiteral(", timed out") : QString())
            .arg(error.modelUnavailable ? QStringLiteral(", model unavailable") : QString());
    } catch (const Cancelled&) {
        return QStringLiteral("cancelled");
    } catch (const GroqTransfer::Failure& transport) {
        return QStringLiteral("network error %1%2")
            .arg(int(transport.error))
            .arg(transport.stalled ? QStringLiteral(", stalled") : QString());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

// Construction and fields

QUrl GroqClient::defaultEndpoint(const UserDefaults& defaults)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // A host that is not one (a path, a user, a port of junk) falls back.
    url.setHost(defaults.string(hostKey).value_or(QString()).trimmed(), QUrl::StrictMode);
    if (url.host().isEmpty() || !url.isValid())
        url.setHost(defaultHost);
    url.setPath(QStringLiteral("/openai/v1/chat/completions"));
    return url;
}

GroqClient::GroqClient(const QUrl& endpoint, QNetworkAccessManager* session, Clock& clock, Scheduler& scheduler)
    : m_state(std::make_shared<State>(endpoint, session, clock, scheduler))
{
}

GroqClient::~GroqClient() = default;

QUrl GroqClient::endpoint() const { return m_state->endpoint; }

QStringList GroqClient::ownWords() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->ownWords;
}

void GroqClient::setOwnWords(const QStringList& words)
{
    QMutexLocker locker(&m_state->lock);
    m_state->ownWords = words;
}

QList<NeverRule> GroqClient::neverRules() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->neverRules;
}

void GroqClient::setNeverRules(const QList<NeverRule>& rules)
{
    QMutexLocker locker(&m_state->lock);
    m_state->neverRules = rules;
}

QJsonObject GroqClient::extraBody() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->extraBody;
}

void GroqClient::setExtraBody(const QJsonObject& fields)
{
    QMutexLocker locker(&m_state->lock);
    m_state->extraBody = fields;
}

bool GroqClient::groqThinking() const { return m_state->groqThinking; }
void GroqClient::setGroqThinking(bool on) { m_state->groqThinking = on; }
void GroqClient::setStallTimeout(double seconds) { m_state->stall = seconds; }

QUrl GroqClient::modelsUrl() const
{
    QUrl url = m_state->endpoint;
    QStringList parts = url.path().split(u'/');
    for (int i = 0; i < 2 && parts.size() > 1; ++i)
        parts.removeLast();
    parts.append(QStringLiteral("models"));
    url.setPath(parts.join(u'/'));
    return url;
}

// Steps

QString GroqClient::withOwnWords(const QString& system) const
{
    QStringList words;
    {
        QMutexLocker locker(&m_state->lock);
        words = m_state->ownWords;
    }
    QStringList kept;
    QSet<QString> seen;
    for (const QString& word : std::as_const(words)) {
        const QString trimmed = word.trimmed();
        if (trimmed.isEmpty() || trimmed.size() > maxOwnWordUnits || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        kept.append(trimmed);
        if (kept.size() == maxOwnWords)
            break;
    }
    QString message = system;
    if (!kept.isEmpty())
        message += ownWordsLine + kept.join(QStringLiteral(", "));

    QList<NeverRule> rules;
    {
        QMutexLocker locker(&m_state->lock);
        rules = m_state->neverRules;
    }
    return message + NeverRules::prompt(rules);
}

GroqTransfer::Outgoing GroqClient::request(const QString& apiKey, QJsonObject body, bool stream) const
{
    QJsonObject extra;
    {
        QMutexLocker locker(&m_state->lock);
        extra = m_state->extraBody;
    }
    for (auto field = extra.constBegin(); field != extra.constEnd(); ++field) {
        if (!body.contains(field.key()))
            body.insert(field.key(), field.value());
    }
    QNetworkRequest request(m_state->endpoint);
    // Redirects keep every header, the key too: only within the same origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    if (stream)
        request.setRawHeader("Accept", "text/event-stream");
    // Qt writes the keys sorted and leaves "/" as it is.
    return {request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact), m_state->stall.load()};
}

QString GroqClient::answer(const GroqTransfer::Response& response)
{
    if (response.status < 200 || response.status > 299)
        throw failure(response.status, response.body, response.retryAfter);
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonArray choices = document.object().value(QLatin1String("choices")).toArray();
    const bool allObjects = std::all_of(choices.begin(), choices.end(), [](const QJsonValue& c) { return c.isObject(); });
    if (!document.isObject() || choices.isEmpty() || !allObjects)
        throw GroqError(emptyAnswerText);
    const QJsonObject choice = choices.first().toObject();
    const QJsonValue message = choice.value(QLatin1String("message"));
    if (message.isObject()) {
        const QJsonValue refusal = message.toObject().value(QLatin1String("refusal"));
        if (refusal.isString() && !blankLine(refusal.toString()))
            throw GroqError(declinedText + refusal.toString());
    }
    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    const QString text = content.isString() ? content.toString().trimmed() : QString();
    if (choice.value(QLatin1String("finish_reason")).toString() == QLatin1String("length"))
        throw GroqError(outOfRoomText);
    if (text.isEmpty())
        throw GroqError(emptyAnswerText);
    return text;
}

GroqError GroqClient::failure(int status, const QByteArray& bytes, const std::optional<QString>& retryAfter)
{
    const std::optional<ServiceError> service = serviceError(bytes);
    const QString raw = service ? service->message : QString();
    bool unavailable = false;
    switch (status) {
    case 404: case 429: case 498: case 503:
        unavailable = true;
        break;
    case 400: case 403: case 422:
        unavailable = (service && service->code && GroqModels::goneCodes().contains(*service->code))
            || GroqModels::goneMessage().match(raw).hasMatch();
        break;
    default:
        break;
    }
    return GroqError(errorMessage(status, bytes, retryAfter), status, false, unavailable, raw);
}

QString GroqClient::errorMessage(int status, const QByteArray& bytes, const std::optional<QString>& retryAfter)
{
    if (status == 429) {
        // Only a number of seconds reads well here; an HTTP date does not.
        const QString wait = retryAfter.value_or(QString()).trimmed();
        return isDigits(wait) ? rateLimitText + QStringLiteral(". Try again in ") + wait + QStringLiteral("s.")
                              : rateLimitText + u'.';
    }
    if (status == 413)
        return tooLongText;
    if (status == 401)
        return badKeyText;
    if (status >= 500 && status <= 599)
        return troubleText;
    const std::optional<ServiceError> service = serviceError(bytes);
    if (service && !service->message.isEmpty())
        return service->message;
    return QStringLiteral("Groq error ") + QString::number(status);
}

void GroqClient::wrap(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const GroqTransfer::Failure& transport) {
        // Qt's own stall limit ends a reply as a cancel; only the caller's
        // token makes a cancel, and it is told apart before this.
        if (transport.error == QNetworkReply::TimeoutError || transport.error == QNetworkReply::OperationCanceledError)
            throw GroqError::timeout();
        if (isOffline(transport.error))
            throw GroqError(offlineText);
        throw GroqError(QStringLiteral("Couldn't reach Groq (") + QString::number(int(transport.error))
                        + QStringLiteral(")."));
    }
}

QString GroqClient::clean(const QString& answer, const QString& input)
{
    const QString sent = input.trimmed();
    QString text = answer.trimmed();
    const QLatin1String open("<text>");
    const QLatin1String close("</text>");
    if (text.startsWith(open) && !sent.startsWith(open))
        text.remove(0, open.size());
    if (text.endsWith(close) && !sent.endsWith(close))
        text.chop(close.size());
    text = text.trimmed();
    const std::pair<QString, QString> quotes[] = {{QStringLiteral("\""), QStringLiteral("\"")},
                                                  {QStringLiteral("\u201C"), QStringLiteral("\u201D")}};
    for (const auto& [opening, closing] : quotes) {
        QStringList characters = Graphemes::split(text);
        if (characters.size() > 1 && characters.first() == opening && characters.last() == closing
            && Graphemes::prefix(sent, 1) != opening) {
            characters.removeFirst();
            characters.removeLast();
            text = characters.join(QString());
        }
    }
    return text;
}

// Operations

QCoro::Task<QString> GroqClient::chat(QString apiKey, QString model, QString system, QString user,
                                      Examples examples, double temperature, QString reasoningEffort, int maxTokens,
                                      double timeout, std::stop_token cancel)
{
    // Built now, on the caller's thread, from the fields as they are.
    QJsonArray messages;
    auto message = [](const QString& role, const QString& content) {
        return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
    };
    messages.append(message(QStringLiteral("system"), withOwnWords(system)));
    for (const auto& [asked, answered] : std::as_const(examples)) {
        messages.append(message(QStringLiteral("user"), asked));
        messages.append(message(QStringLiteral("assistant"), answered));
    }
    messages.append(message(QStringLiteral("user"), user));

    const QJsonObject plain{{QStringLiteral("model"), model},
                            {QStringLiteral("messages"), messages},
                            {QStringLiteral("temperature"), temperature},
                            {QStringLiteral("max_completion_tokens"), maxTokens}};
    const QJsonObject thinking = m_state->groqThinking
        ? GroqModels::thinkingFields(model, reasoningEffort)
        : QJsonObject{{QStringLiteral("reasoning_effort"), reasoningEffort},
                      {QStringLiteral("include_reasoning"), false}};
    QJsonObject merged = plain;
    for (auto field = thinking.constBegin(); field != thinking.constEnd(); ++field) {
        if (!merged.contains(field.key()))
            merged.insert(field.key(), field.value());
    }

    ChatRequests requests;
    requests.primary = request(apiKey, merged, false);
    if (std::any_of(reasoningKeys.cbegin(), reasoningKeys.cend(), [&](const QString& key) { return merged.contains(key); }))
        requests.fallback = request(apiKey, plain, false);
    requests.timeLimit = timeout;

    std::shared_ptr<State> state = m_state;
    return carried<QString>(state->sessionThread, [state, requests = std::move(requests), cancel = std::move(cancel)] {
        return exchange(state, requests, cancel);
    });
}

QCoro::Task<QString> GroqClient::exchange(std::shared_ptr<State> state, ChatRequests requests, std::stop_token cancel)
{
    try {
        GroqTransfer transfer(state->session, state->scheduler, cancel);
        transfer.limit(requests.timeLimit);
        const GroqTransfer::Response first = co_await transfer.send(requests.primary);
        try {
            co_return answer(first);
        } catch (const GroqError& error) {
            // The one retry: a model that takes no reasoning fields, asked without them.
            if (!requests.fallback || !GroqModels::refusesThinking(error.code, error.raw))
                throw;
        }
        qCInfo(lcGroq) << "the model refused the reasoning fields; asking again without them";
        const GroqTransfer::Response second = co_await transfer.send(*requests.fallback);
        co_return answer(second);
    } catch (...) {
        qCInfo(lcGroq).noquote() << "chat failed:" << describe(std::current_exception());
        wrap(std::current_exception());
    }
}

void GroqClient::warm()
{
    const double now = m_state->clock.monotonicSeconds();
    {
        QMutexLocker locker(&m_state->lock);
        if (now - m_state->warmedAt < warmInterval)
            return;
        m_state->warmedAt = now;
    }
    QNetworkAccessManager* session = m_state->session;
    if (!session)
        return;
    const std::weak_ptr<State> weak = m_state;
    const QUrl endpoint = m_state->endpoint;
    QMetaObject::invokeMethod(session, [weak, endpoint, session] {
        QNetworkRequest request(endpoint);
        request.setTransferTimeout(int(warmStallSeconds * 1000));
        QNetworkReply* reply = session->head(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
            reply->deleteLater();
            if (GroqTransfer::isAnswer(reply))
                return;
            // Try again on the next call.
            if (const std::shared_ptr<State> state = weak.lock()) {
                QMutexLocker locker(&state->lock);
                state->warmedAt = -std::numeric_limits<double>::infinity();
            }
        });
    });
}

QCoro::Task<> GroqClient::verify(QString apiKey, std::stop_token cancel)
{
    QNetworkRequest request(modelsUrl());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    GroqTransfer::Outgoing outgoing{request, "GET", QByteArray(), verifyStallSeconds};
    std::shared_ptr<State> state = m_state;
    return carried<void>(state->sessionThread, [state, outgoing = std::move(outgoing), cancel = std::move(cancel)] {
        return check(state, outgoing, cancel);
    });
}

QCoro::Task<> GroqClient::check(std::shared_ptr<State> state, GroqTransfer::Outgoing outgoing, std::stop_token cancel)
{
    try {
        GroqTransfer transfer(state->session, state->scheduler, cancel);
        const GroqTransfer::Response response = co_await transfer.send(outgoing);
        if (response.status >= 200 && response.status <= 299)
            co_return;
        throw GroqError(errorMessage(response.status, response.body, std::nullopt), response.status);
    } catch (...) {
        qCInfo(lcGroq).noquote() << "key check failed:" << describe(std::current_exception());
        wrap(std::current_exception());
    }
}

} // namespace pemzo
