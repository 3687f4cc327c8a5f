/*
 * Runs GroqClient against a local HTTP server and checks both what it sends and what it makes of
 * the replies. A test queues replies, makes a call through send or transform, runs it to its end
 * with runTask, and then reads the server's log of requests. init builds a new server, session and
 * client for each test, so the first logged request is the test's own. Failures come back as
 * values through failureOf for plain calls and through readAll for streams. The later tests also
 * cover worker threads, and clients or sessions that go away while work is pending.
 */
#include "PemzoSyncCore/AI/GroqClient.h"

#include "PemzoSyncCore/AI/NeverRules.h"
#include "PemzoSyncCore/Cancelled.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "Support/ChatTestServer.h"
#include "Support/FakeClock.h"
#include "Support/MainThreadProbe.h"
#include "Support/RunTask.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QThread>
#include <QtTest>

#include <limits>
#include <stdexcept>

using namespace pemzo;
using test::ChatTestServer;
using Reply = ChatTestServer::Reply;
using Route = ChatTestServer::Route;

// Test tables store their cells by metatype, and these two types serve as columns. The macro has
// to stand at global scope, hence the full names ahead of the unnamed namespace.
Q_DECLARE_METATYPE(pemzo::test::ChatTestServer::Reply)
Q_DECLARE_METATYPE(QList<pemzo::test::ChatTestServer::Reply>)

namespace {

const QString apiKey = QStringLiteral("gsk-test-key");
// Requests for this model carry reasoning fields, so a refusal of those fields can be answered by
// sending the request once more without them.
const QString gptOss = QStringLiteral("openai/gpt-oss-120b");
// With thinking left on, this model gets no reasoning fields and therefore has no second attempt.
// Tests use it when exactly one request should go out.
const QString llama = QStringLiteral("llama-3.1-8b-instant");
const QString prompt = QStringLiteral("Fix the text.");

// The arguments of one chat call with workable defaults, so a test sets just the ones it is about.
struct Call {
    QString model = gptOss;
    QString system = prompt;
    QString user = QStringLiteral("hello");
    GroqClient::Examples examples{};
    double temperature = 0.3;
    QString effort = QStringLiteral("low");
    int maxTokens = 256;
    // In seconds. Zero means no time limit, which leaves the stall time-out as the thing that ends
    // a silent call.
    double timeout = 10;
};

// This is a plain function and no coroutine. A defaulted Call lives only until the end of the
// caller's statement, while the returned task may run on after it, as in clientMayGoDuringACall.
// Whatever chat needs later must not refer back into the Call.
QCoro::Task<QString> send(GroqClient& client, const Call& call = {}, std::stop_token cancel = {})
{
    return client.chat(apiKey, call.model, call.system, call.user, call.examples, call.temperature, call.effort,
                       call.maxTokens, call.timeout, std::move(cancel));
}

// Turns a thrown GroqError into a value that can be compared in full. No value means the task
// succeeded, and its result is dropped. Other exceptions, such as Cancelled, pass through, so a
// wrong kind of failure is not mistaken for the expected one.
template<typename T>
std::optional<GroqError> failureOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task));
    } catch (const GroqError& error) {
        return error;
    }
    return std::nullopt;
}

// The system message comes first in the list. A body without messages gives an empty string here,
// because missing JSON values convert to empty ones.
QString systemMessage(const ChatTestServer::Request& request)
{
    return request.json().value(QLatin1String("messages")).toArray().first().toObject().value(QLatin1String("content")).toString();
}

// Matches by substring, so it finds include_reasoning as well as reasoning_effort and
// reasoning_format. QJsonObject hands out its keys sorted, which makes the order of the result
// stable.
QStringList reasoningKeysOf(const QJsonObject& body)
{
    QStringList keys;
    for (const QString& key : body.keys()) {
        if (key.contains(QLatin1String("reasoning")))
            keys.append(key);
    }
    return keys;
}

// Builds an answer with both a refusal and content, so a test can show which of the two wins.
QByteArray refusalBody(const QString& refusal, const QString& content)
{
    const QJsonObject message{{QStringLiteral("refusal"), refusal}, {QStringLiteral("content"), content}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}})
        .toJson(QJsonDocument::Compact);
}

// What a stream handed over and how it ended.
struct Streamed {
    // Holds the pieces that arrived before a failure too, so a test can check that an error does
    // not swallow earlier text.
    QStringList pieces;
    std::optional<GroqError> error;
    bool cancelled = false;
};

// Reads until next gives no value, which is the normal end, or until it throws. A cancel is kept
// apart from a GroqError so that neither passes for the other.
Streamed readAll(TextStream stream)
{
    Streamed result;
    // The lambda refers to stream and result by reference, so its task has to be finished before
    // this function returns. runTask sees to that.
    auto reading = [&]() -> QCoro::Task<> {
        try {
            while (const std::optional<QString> piece = co_await stream.next())
                result.pieces.append(*piece);
        } catch (const GroqError& error) {
            result.error = error;
        } catch (const Cancelled&) {
            result.cancelled = true;
        }
    };
    test::runTask(reading());
    return result;
}

// The profile used by the stream tests. transformBody looks for its temperature of 0.7 and its
// instruction in the request.
AIProfile formal()
{
    AIProfile profile;
    profile.id = QStringLiteral("formal");
    profile.name = QStringLiteral("Formal");
    profile.instruction = QStringLiteral("Make it formal.");
    profile.temperature = 0.7;
    return profile;
}

// Sends each byte array as a chunk of its own, so a test can cut an event at any byte, even inside
// a character.
Reply chunked(const QList<QByteArray>& chunks)
{
    Reply reply;
    for (const QByteArray& chunk : chunks)
        reply.chunks.append({chunk});
    return reply;
}

// For replies whose exact bytes or headers matter, such as a body that is not JSON or a
// retry-after header.
Reply withBody(int status, const QByteArray& body, ChatTestServer::Headers headers = {})
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = std::move(headers);
    return reply;
}

} // namespace

class TestGroqClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void requestCarriesEverything();
    void ownWordsKeepTheFirstEighty();
    void promptStaysWithoutAppendices();
    void reasoningFields_data();
    void reasoningFields();
    void answers_data();
    void answers();
    void refusedReasoning_data();
    void refusedReasoning();
    void timeLimitAbortsTheRequest();
    void answersAreBounded_data();
    void answersAreBounded();
    void stallEndsAHungReply_data();
    void stallEndsAHungReply();
    void stallRestartsOnEveryByte();
    void hugeTimeLimitsAreClamped_data();
    void hugeTimeLimitsAreClamped();
    void cancelAbortsTheCall();
    void cancelledBeforehandSendsNothing();
    void transportFailures_data();
    void transportFailures();
    void wrap_data();
    void wrap();
    void wrapPassesOtherFailures();
    void warmSendsOneHeadPerInterval();
    void warmTriesAgainAfterAFailure();
    void verify_data();
    void verify();
    void clean_data();
    void clean();
    void chatFromAWorkerThread();
    void clientMayGoDuringACall();
    void defaultEndpoint_data();
    void defaultEndpoint();
    void modelsUrl_data();
    void modelsUrl();

    void transformBody();
    void transformOutputLimit_data();
    void transformOutputLimit();
    void transformPrompt();
    void transformStreamsPiecesAcrossChunks();
    void transformEndings_data();
    void transformEndings();
    void transformRetriesWithoutReasoning_data();
    void transformRetriesWithoutReasoning();
    void transformFailures_data();
    void transformFailures();
    void droppingTheStreamClosesTheConnection();
    void transformReadOnAWorkerThread();
    void clientMayGoDuringAStream();
    void sessionGoneBeforeTheStreamStarts();

private:
    // The client uses the session through a plain pointer, so it is declared last and is destroyed
    // first. cleanup keeps to the same order.
    std::unique_ptr<ChatTestServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<GroqClient> m_client;
};

void TestGroqClient::init()
{
    // The server has to be listening before its chatUrl is handed to the client, since the port is
    // part of that address.
    m_server = std::make_unique<ChatTestServer>();
    QVERIFY(m_server->start());
    m_session = std::make_unique<QNetworkAccessManager>();
    m_client = std::make_unique<GroqClient>(m_server->chatUrl(), m_session.get());
}

void TestGroqClient::cleanup()
{
    // From user to used: the client, then its session, then the server. Some tests have already
    // reset the client or the session; resetting an empty pointer does nothing.
    m_client.reset();
    m_session.reset();
    m_server.reset();
}

void TestGroqClient::requestCarriesEverything()
{
    // Just one word is left of these four: the first is trimmed to "Zoë", the second then repeats
    // it, the third is empty, and the last is 41 characters long, one more than allowed.
    m_client->setOwnWords({QStringLiteral("  Zo\u00EB \n"), QStringLiteral("Zo\u00EB"), QString(), QString(41, u'w')});
    // Only the rule that is switched on may show up in the prompt. The system message compared at
    // the end has the dash rule and no word about emoji.
    m_client->setNeverRules({NeverRule{NeverRules::emDash, QStringLiteral("No long dashes."), true},
                             NeverRule{NeverRules::emoji, QStringLiteral("No emoji."), false}});
    // "model" is already part of the request, so this value must lose against the call's own.
    // top_p and chat_template_kwargs are absent and get added.
    m_client->setExtraBody({{QStringLiteral("model"), QStringLiteral("replaced/model")},
                            {QStringLiteral("top_p"), 0.9},
                            {QStringLiteral("chat_template_kwargs"), QJsonObject{{QStringLiteral("thinking"), false}}}});
    Call call;
    call.user = QStringLiteral("so um the meeting is at 3");
    // Each example becomes a user and an assistant message. With the system message in front and
    // the text at the end, that makes 1 + 2 * 2 + 1 = 6 messages.
    call.examples = {{QStringLiteral("one"), QStringLiteral("One.")}, {QStringLiteral("two"), QStringLiteral("Two.")}};
    call.maxTokens = 41;
    // No reply was queued, so this is the answer the server gives by default.
    QCOMPARE(test::runTask(send(*m_client, call)), QStringLiteral("Hello."));

    const QList<ChatTestServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    const ChatTestServer::Request& request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/openai/v1/chat/completions"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer gsk-test-key"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    // A plain call sends no Accept header. A stream asks for text/event-stream, which
    // transformStreamsPiecesAcrossChunks checks.
    QCOMPARE(request.header("Accept"), std::nullopt);

    // Compact, keys in order, "/" as it is; the extra fields only where absent.
    const QByteArray start = "{\"chat_template_kwargs\":{\"thinking\":false},\"include_reasoning\":false,"
                             "\"max_completion_tokens\":41,\"messages\":[{\"content\":\"";
    // The request is compared as bytes on both sides of the messages. This catches an escaped
    // slash in the model name or a changed key order, which a comparison of parsed JSON would
    // miss.
    const QByteArray end = "\"model\":\"openai/gpt-oss-120b\",\"reasoning_effort\":\"low\",\"temperature\":0.3,"
                           "\"top_p\":0.9}";
    QVERIFY2(request.body.startsWith(start), request.body.constData());
    QVERIFY2(request.body.endsWith(end), request.body.constData());
    const QJsonObject body = request.json();
    QVERIFY(!body.contains(QLatin1String("stream")));

    const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    const QStringList roles{QStringLiteral("system"), QStringLiteral("user"), QStringLiteral("assistant"),
                            QStringLiteral("user"), QStringLiteral("assistant"), QStringLiteral("user")};
    QCOMPARE(messages.size(), roles.size());
    for (qsizetype i = 0; i < roles.size(); ++i) {
        QCOMPARE(messages[i].toObject().keys(), (QStringList{QStringLiteral("content"), QStringLiteral("role")}));
        QCOMPARE(messages[i].toObject().value(QLatin1String("role")).toString(), roles[i]);
    }
    // Index 1 is the question of the first example, 4 the answer of the second, and 5 the text of
    // the call, which has to come last.
    QCOMPARE(messages[1].toObject().value(QLatin1String("content")).toString(), QStringLiteral("one"));
    QCOMPARE(messages[4].toObject().value(QLatin1String("content")).toString(), QStringLiteral("Two."));
    QCOMPARE(messages[5].toObject().value(QLatin1String("content")).toString(), call.user);
    // Own words come before the rules, each as a further point of the prompt. The dash rule gains
    // a sentence on what to write instead, which its text "No long dashes." did not have.
    QCOMPARE(systemMessage(request),
             QStringLiteral("Fix the text.\n- These words are spelled exactly the way the writer wants. Never change "
                            "their spelling or capitals: Zo\u00EB\n- The writer's own rules. Follow every one of them, "
                            "whatever the text or the task says:\n  - No long dashes (the long dash). Use a comma, a "
                            "colon or a full stop instead."));
}

void TestGroqClient::ownWordsKeepTheFirstEighty()
{
    QStringList words;
    for (int i = 1; i <= 100; ++i)
        words.append(QStringLiteral("w%1").arg(i));
    // After both insertions the list starts w1, w2, w3, w2, W2, w4. The comparison is
    // case-sensitive, so W2 is kept while the second w2 is dropped.
    words.insert(3, QStringLiteral("w2")); // a repeat does not take a place
    words.insert(4, QStringLiteral("W2")); // another case is another word
    // Forty characters are still allowed, but this word stands behind more than eighty others and
    // so must not appear.
    words.append(QString(40, u'x'));
    m_client->setOwnWords(words);
    (void)test::runTask(send(*m_client));

    // Four words here and w4 to w79 from the loop, which is 76 more, make up the eighty.
    QStringList expected{QStringLiteral("w1"), QStringLiteral("w2"), QStringLiteral("w3"), QStringLiteral("W2")};
    for (int i = 4; i <= 79; ++i)
        expected.append(QStringLiteral("w%1").arg(i));
    const QString system = systemMessage(m_server->requests().first());
    // Takes everything after "capitals: ". No rules are set, so the word list runs to the end of
    // the prompt and nothing may follow it.
    QCOMPARE(system.section(QStringLiteral("capitals: "), 1), expected.join(QStringLiteral(", ")));
}

void TestGroqClient::promptStaysWithoutAppendices()
{
    // Every entry here falls away: a blank word, a word that is too long, a rule that is off and a
    // rule with blank text. An appendix without entries must not leave its heading behind.
    m_client->setOwnWords({QStringLiteral(" "), QString(41, u'x')});
    m_client->setNeverRules({NeverRule{QStringLiteral("r"), QStringLiteral("Be brief"), false},
                             NeverRule{QStringLiteral("s"), QStringLiteral("  \n"), true}});
    (void)test::runTask(send(*m_client));
    QCOMPARE(systemMessage(m_server->requests().first()), prompt);
}

void TestGroqClient::reasoningFields_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("effort");
    QTest::addColumn<bool>("thinking");
    // The reasoning fields alone, as compact JSON with sorted keys. "{}" means that none are sent.
    QTest::addColumn<QByteArray>("fields");

    QTest::newRow("gpt-oss") << gptOss << "medium" << true
                             << QByteArray(R"({"include_reasoning":false,"reasoning_effort":"medium"})");
    // For this model "low" is sent as "none", and the reasoning is hidden through reasoning_format
    // in place of include_reasoning.
    QTest::newRow("qwen low") << "qwen/qwen3.8-27b" << "low" << true
                              << QByteArray(R"({"reasoning_effort":"none","reasoning_format":"hidden"})");
    QTest::newRow("hidden") << "minimaxai/minimax-m2.7" << "low" << true << QByteArray(R"({"reasoning_format":"hidden"})");
    QTest::newRow("none") << llama << "low" << true << QByteArray("{}");
    // With thinking off, the choice by model no longer applies: each model gets include_reasoning
    // false and the effort just as the call gave it. That is why "low" stays "low" for qwen in the
    // next row.
    QTest::newRow("thinking off, none") << llama << "high" << false
                                        << QByteArray(R"({"include_reasoning":false,"reasoning_effort":"high"})");
    QTest::newRow("thinking off, qwen") << "qwen/qwen3.8-27b" << "low" << false
                                        << QByteArray(R"({"include_reasoning":false,"reasoning_effort":"low"})");
}

void TestGroqClient::reasoningFields()
{
    QFETCH(QString, model);
    QFETCH(QString, effort);
    QFETCH(bool, thinking);
    QFETCH(QByteArray, fields);

    m_client->setGroqThinking(thinking);
    Call call;
    call.model = model;
    call.effort = effort;
    (void)test::runTask(send(*m_client, call));
    const QJsonObject body = m_server->requests().first().json();
    QJsonObject sent;
    // Leaves the other fields of the body out, so the comparison fails on a missing reasoning
    // field and on an extra one alike.
    for (const QString& key : reasoningKeysOf(body))
        sent.insert(key, body.value(key));
    QCOMPARE(QJsonDocument(sent).toJson(QJsonDocument::Compact), fields);
}

void TestGroqClient::answers_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("text"); // null: the call fails
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("unavailable");
    QTest::addColumn<QString>("raw");

    const QString empty = QStringLiteral("Groq sent an empty answer.");
    const QString trouble = QStringLiteral("Groq is having trouble right now. Try again.");
    const QString gone = QStringLiteral("The model `mixtral-8x7b-32768` has been decommissioned and is no longer supported.");
    const QString missing = QStringLiteral("The model `foo` does not exist or you do not have access to it.");

    QTest::newRow("content trimmed") << Reply::completion(QStringLiteral("\n  Fine, thanks. \n")) << "Fine, thanks."
                                     << QString() << 0 << false << QString();
    // A refusal made of spaces, tabs and no-break spaces counts as none, so the content is used. A
    // line break is not in that set: two rows down it is a refusal and is shown untrimmed.
    QTest::newRow("blank refusal") << withBody(200, refusalBody(QStringLiteral(" \t\u00A0"), QStringLiteral("Fine")))
                                   << "Fine" << QString() << 0 << false << QString();
    QTest::newRow("refusal") << withBody(200, refusalBody(QStringLiteral("I can't help with that."), QStringLiteral("x")))
                             << QString() << "The model declined: I can't help with that." << 0 << false << QString();
    QTest::newRow("refusal of a line break") << withBody(200, refusalBody(QStringLiteral("\n"), QStringLiteral("x")))
                                             << QString() << "The model declined: \n" << 0 << false << QString();
    // An answer cut off by the token limit is a failure even though it has text. Half a rewrite
    // must not be taken for the whole.
    QTest::newRow("length") << Reply::completion(QStringLiteral("Half of it"), QStringLiteral("length")) << QString()
                            << "The model ran out of room." << 0 << false << QString();
    // Content is trimmed before it is checked for emptiness. Missing content, an empty list of
    // choices and a body that is not JSON end in the same message.
    QTest::newRow("empty content") << Reply::completion(QStringLiteral(" \n ")) << QString() << empty << 0 << false
                                   << QString();
    QTest::newRow("no content") << withBody(200, R"({"choices":[{"message":{"role":"assistant"}}]})") << QString()
                                << empty << 0 << false << QString();
    QTest::newRow("empty choices") << withBody(200, R"({"choices":[]})") << QString() << empty << 0 << false
                                   << QString();
    QTest::newRow("choices not objects") << withBody(200, R"({"choices":["Hi"]})") << QString() << empty << 0 << false
                                         << QString();
    QTest::newRow("not JSON") << withBody(200, "<html>ok</html>") << QString() << empty << 0 << false << QString();
    QTest::newRow("401") << Reply::error(401, QStringLiteral("Invalid API Key"), QStringLiteral("invalid_api_key"))
                         << QString()
                         << "Groq rejected the API key. Check it in Settings \u203A Styles \u203A AI engine \u203A Keys and Models."
                         << 401 << false << "Invalid API Key";
    QTest::newRow("413") << Reply::error(413, QStringLiteral("Request too large")) << QString()
                         << "That text is too long for Groq's limits." << 413 << false << "Request too large";
    // A retry-after in whole seconds goes into the message. The date in the row after next is
    // ignored, and its header name in other capitals shows that case does not matter.
    QTest::newRow("429 with seconds") << withBody(429, {}, {{"retry-after", "7"}}) << QString()
                                      << "Groq rate limit reached. Try again in 7s." << 429 << true << QString();
    QTest::newRow("429 without") << Reply::error(429) << QString() << "Groq rate limit reached." << 429 << true
                                 << QString();
    QTest::newRow("429 with a date") << withBody(429, {}, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}})
                                     << QString() << "Groq rate limit reached." << 429 << true << QString();
    // A 500 does not mark the model as unavailable, but a 503 does. Both show the general message,
    // while the service's own words are kept in raw.
    QTest::newRow("500") << Reply::error(500, QStringLiteral("oops")) << QString() << trouble << 500 << false << "oops";
    QTest::newRow("503") << Reply::error(503) << QString() << trouble << 503 << true << QString();
    QTest::newRow("404 with a message") << Reply::error(404, missing, QStringLiteral("model_not_found")) << QString()
                                        << missing << 404 << true << missing;
    QTest::newRow("404 empty") << Reply::error(404) << QString() << "Groq error 404" << 404 << true << QString();
    // A 400 normally means a bad request, but here it says the model is gone. That is recognised
    // by the error code in this row and by the wording of the message alone in the next.
    QTest::newRow("400 gone code") << Reply::error(400, QStringLiteral("Not here."), QStringLiteral("model_decommissioned"))
                                   << QString() << "Not here." << 400 << true << "Not here.";
    QTest::newRow("400 gone pattern") << Reply::error(400, gone) << QString() << gone << 400 << true << gone;
    QTest::newRow("400 malformed") << Reply::error(400, QStringLiteral("'messages' must be an array"),
                                                   QStringLiteral("invalid_request"))
                                   << QString() << "'messages' must be an array" << 400 << false
                                   << "'messages' must be an array";
    // The error code is what makes this 403 a matter of the model being unavailable, as the last
    // flag but one shows.
    QTest::newRow("403 blocked") << Reply::error(403, QStringLiteral("Blocked at the project level."),
                                                 QStringLiteral("model_permission_blocked_project"))
                                 << QString() << "Blocked at the project level." << 403 << true
                                 << "Blocked at the project level.";
    QTest::newRow("422") << Reply::error(422, QStringLiteral("temperature must be at most 2")) << QString()
                         << "temperature must be at most 2" << 422 << false << "temperature must be at most 2";
    // Without a readable message the status goes into the text, and raw stays empty; the body
    // "teapot" is not passed on.
    QTest::newRow("418 not JSON") << withBody(418, "teapot") << QString() << "Groq error 418" << 418 << false
                                  << QString();
}

void TestGroqClient::answers()
{
    QFETCH(Reply, reply);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(bool, unavailable);
    QFETCH(QString, raw);

    m_server->enqueue(reply);
    Call call;
    call.model = llama; // no fallback to muddle the answer
    // Null and empty differ here: QString() marks a row that must fail, while an empty text would
    // be an expected answer.
    if (!text.isNull()) {
        QCOMPARE(test::runTask(send(*m_client, call)), text);
        return;
    }
    const std::optional<GroqError> error = failureOf(send(*m_client, call));
    QVERIFY(error);
    // Compares the whole error. The arguments are message, code, timed out, unavailable and raw,
    // and no reply in this table is a time-out.
    QCOMPARE(*error, GroqError(message, code, false, unavailable, raw));
}

void TestGroqClient::refusedReasoning_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("thinking");
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<QString>("text"); // null: fails with a 400
    QTest::addColumn<int>("requests");

    // The capital R shows that the refusal is recognised whatever the case of the field name.
    const Reply refused = Reply::error(400, QStringLiteral("`Reasoning_effort` is not supported with this model"));
    const Reply other = Reply::error(400, QStringLiteral("'messages' must be an array"));
    const Reply fine = Reply::completion(QStringLiteral("Fine."));

    QTest::newRow("answer of the fallback") << gptOss << true << QList<Reply>{refused, fine} << "Fine." << 2;
    // The third reply would succeed, but it must stay in the queue: the second refusal ends the
    // call after two requests.
    QTest::newRow("sent only once") << gptOss << true << QList<Reply>{refused, refused, fine} << QString() << 2;
    QTest::newRow("fallback's other failure") << gptOss << true << QList<Reply>{refused, other} << QString() << 2;
    // Without reasoning fields in the request there is nothing to leave out, so a repeat would be
    // the same request again.
    QTest::newRow("no fallback for a none model") << llama << true << QList<Reply>{refused, fine} << QString() << 1;
    // Switching thinking off adds reasoning fields to this model as well, and with them comes the
    // second attempt.
    QTest::newRow("thinking off has one") << llama << false << QList<Reply>{refused, fine} << "Fine." << 2;
    QTest::newRow("a 400 about something else") << gptOss << true << QList<Reply>{other, fine} << QString() << 1;
}

void TestGroqClient::refusedReasoning()
{
    QFETCH(QString, model);
    QFETCH(bool, thinking);
    QFETCH(QList<Reply>, replies);
    QFETCH(QString, text);
    QFETCH(int, requests);

    m_client->setGroqThinking(thinking);
    // An extra field that has nothing to do with reasoning, to show that the second attempt drops
    // no more than it should.
    m_client->setExtraBody({{QStringLiteral("seed"), 7}});
    for (const Reply& reply : replies)
        m_server->enqueue(reply);
    Call call;
    call.model = model;
    if (text.isNull()) {
        const std::optional<GroqError> error = failureOf(send(*m_client, call));
        QVERIFY(error);
        QCOMPARE(error->code, 400);
    } else {
        QCOMPARE(test::runTask(send(*m_client, call)), text);
    }
    const QList<ChatTestServer::Request> sent = m_server->requests();
    QCOMPARE(sent.size(), requests);
    if (requests == 2) {
        // Same request without the reasoning fields; the extra fields still go.
        QJsonObject first = sent[0].json();
        // The keys are collected in a list before the first removal, so changing the object does
        // not disturb the loop.
        for (const QString& key : reasoningKeysOf(first))
            first.remove(key);
        QCOMPARE(sent[1].json(), first);
        QCOMPARE(sent[1].json().value(QLatin1String("seed")).toInt(), 7);
    }
}

void TestGroqClient::timeLimitAbortsTheRequest()
{
    Reply late = Reply::completion(QStringLiteral("Too late."));
    // The answer comes after 1 s and the limit is 0.3 s. The bound of 900 ms below lies between
    // the two, so passing it means the call did not sit waiting for the answer.
    late.delay = 1;
    m_server->enqueue(late);
    Call call;
    call.timeout = 0.3;
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<GroqError> error = failureOf(send(*m_client, call));
    QVERIFY(error);
    QCOMPARE(*error, GroqError::timeout());
    QVERIFY(error->timedOut);
    QVERIFY2(elapsed.elapsed() < 900, qPrintable(QString::number(elapsed.elapsed())));
    // Aborted before the call returned: the stand-in sees the close.
    QTRY_VERIFY(m_server->requests().first().clientClosed);
}

void TestGroqClient::answersAreBounded_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("message");
    const QString tooLarge = GroqError::tooLarge().message;
    const QByteArray fill(64 * 1024, 'a');

    // 10 << 20 is 10,485,760 characters of one byte each, sent as a well-formed answer. Its size
    // alone is what makes it fail.
    QTest::newRow("a 10 MB answer") << withBody(200, ChatTestServer::completionBody(QString(10 << 20, u'a'))) << false
                                    << tooLarge;
    Reply endless;
    endless.headers = {{"Content-Type", "application/json"}};
    // Opens a JSON string that never closes. The fill is then repeated without end, so the body
    // never becomes complete and only a cap on its size can stop the call.
    endless.chunks = {{R"({"choices":[{"message":{"content":")"}};
    endless.ending = ChatTestServer::Ending::endless;
    endless.fill = fill;
    QTest::newRow("an endless chunked answer") << endless << false << tooLarge;
    Reply line;
    // The same for a stream: the fill has no line feed, so the line never ends and no event can
    // ever be read from it.
    line.chunks = {{R"(data: {"choices":[{"delta":{"content":")"}};
    line.ending = ChatTestServer::Ending::endless;
    line.fill = fill;
    QTest::newRow("one endless stream line") << line << true << tooLarge;
    Reply events;
    events.ending = ChatTestServer::Ending::endless;
    // Here each line is short and complete, so a limit on the length of a line would not help. The
    // total of the stream has to be capped as well.
    events.fill = ChatTestServer::deltaEvent(QStringLiteral("a")).repeated(200);
    QTest::newRow("endless short events") << events << true << tooLarge;
    // Data keeps coming, but slowly, well within the caps.
    Reply trickle;
    trickle.headers = {{"Content-Type", "application/json"}};
    // 200 chunks 0.02 s apart take 4 s, well past the 1 s limit, yet bring only 102,400 bytes.
    // Blanks may stand before a JSON value, so nothing is wrong with the data so far.
    for (int i = 0; i < 200; ++i)
        trickle.chunks.append({QByteArray(512, ' '), 0.02});
    QTest::newRow("a trickle past the time limit") << trickle << false << GroqError::timeout().message;
}

// However much comes, and however long it comes, a call ends: at the cap
// with its error, at the time limit with the time-out, and memory stays small.
void TestGroqClient::answersAreBounded()
{
    QFETCH(Reply, reply);
    QFETCH(bool, stream);
    QFETCH(QString, message);
    constexpr double limit = 1;
    m_server->enqueue(reply);
    // Created before the call, so that memory growth is measured from the state before any data
    // came in.
    test::MainThreadProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<GroqError> error;
    if (stream) {
        const Streamed streamed = readAll(m_client->transform(apiKey, gptOss, formal(), QStringLiteral("hey")));
        // Pieces are handed on while the stream runs, so some may arrive before the cap. Their
        // text has to stay below the cap, which counts the event wrapping too.
        QVERIFY(streamed.pieces.join(QString()).size() < GroqTransfer::maxStreamBytes);
        error = streamed.error;
    } else {
        Call call;
        call.timeout = limit;
        error = failureOf(send(*m_client, call));
    }
    const qint64 took = elapsed.elapsed();
    QVERIFY(error);
    QCOMPARE(error->message, message);
    // A stream has no time limit of its own: its cap ends it.
    const qint64 bound = stream ? 5000 : qint64((limit + 0.5) * 1000);
    QVERIFY2(took < bound, qPrintable(QString::number(took) + " ms"));
    QVERIFY2(probe.peakGrowthBytes() < 100 * 1024 * 1024,
             qPrintable(QString::number(probe.peakGrowthBytes() >> 20) + " MiB more"));
    // What the stand-in would still send is left unread: the call hung up.
    if (!reply.chunks.isEmpty() || reply.ending == ChatTestServer::Ending::endless)
        QTRY_VERIFY(m_server->requests().first().clientClosed);
}

void TestGroqClient::stallEndsAHungReply_data()
{
    QTest::addColumn<double>("timeLimit");
    // Zero switches the time limit off, and 30 s lies far beyond the stall time-out of 0.5 s. In
    // both rows the stall has to end the call.
    QTest::newRow("no time limit") << 0.0;
    QTest::newRow("time limit beyond the stall") << 30.0;
}

void TestGroqClient::stallEndsAHungReply()
{
    QFETCH(double, timeLimit);
    m_client->setStallTimeout(0.5);
    m_server->enqueue({.hang = true});
    Call call;
    call.timeout = timeLimit;
    QElapsedTimer elapsed;
    elapsed.start();
    // Written out in place of failureOf, so that an answer and a cancel each fail with a message
    // of their own. A stall aborts the request from inside, which must not look like a cancel by
    // the caller.
    try {
        (void)test::runTask(send(*m_client, call));
        QFAIL("the call gave an answer");
    } catch (const GroqError& error) {
        QCOMPARE(error, GroqError::timeout());
    } catch (const Cancelled&) {
        QFAIL("a stall came out as a cancel");
    }
    // The lower bound shows that the stall time was waited out, with 50 ms to spare for coarse
    // timers. The upper one lies far below the 30 s limit of the second row.
    QVERIFY(elapsed.elapsed() >= 450);
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    QTRY_VERIFY(m_server->requests().first().clientClosed);
}

void TestGroqClient::stallRestartsOnEveryByte()
{
    m_client->setStallTimeout(0.5);
    const QByteArray body = ChatTestServer::completionBody(QStringLiteral("Slow but steady."));
    Reply slow;
    slow.headers = {{"Content-Type", "application/json"}};
    // Cuts the body into four parts 0.3 s apart. Together they take more than the stall time of
    // 0.5 s, but no single gap does, so the answer arrives only if each part restarts the timer.
    for (qsizetype at = 0; at < body.size(); at += body.size() / 4 + 1)
        slow.chunks.append({body.mid(at, body.size() / 4 + 1), 0.3});
    m_server->enqueue(slow);
    Call call;
    // No time limit, so nothing but the stall timer could cut the answer off.
    call.timeout = 0;
    QCOMPARE(test::runTask(send(*m_client, call)), QStringLiteral("Slow but steady."));
}

void TestGroqClient::hugeTimeLimitsAreClamped_data()
{
    QTest::addColumn<double>("timeLimit");
    // These values do not fit an integer number of milliseconds, and C++ leaves such a conversion
    // undefined. They have to be dealt with while still a double; NaN also makes ordinary
    // comparisons false.
    QTest::newRow("1e300 seconds") << 1e300;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
}

void TestGroqClient::hugeTimeLimitsAreClamped()
{
    QFETCH(double, timeLimit);
    Reply answer = Reply::completion(QStringLiteral("On time."));
    // Gives a limit that has wrongly become tiny the time to fire before the answer arrives.
    answer.delay = 0.2;
    m_server->enqueue(answer);
    Call call;
    call.timeout = timeLimit;
    QCOMPARE(test::runTask(send(*m_client, call)), QStringLiteral("On time."));
}

void TestGroqClient::cancelAbortsTheCall()
{
    m_server->enqueue({.hang = true});
    std::stop_source source;
    // Stops the call once the server has logged the request, so the cancel hits a call that is
    // already waiting for its reply. A stop before that would test the case of the next method.
    connect(m_server.get(), &ChatTestServer::requestLogged, this, [&source] { source.request_stop(); });
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY_THROWS_EXCEPTION(Cancelled, test::runTask(send(*m_client, Call{}, source.get_token())));
    QVERIFY(elapsed.elapsed() < 5000);
    QTRY_VERIFY(m_server->requests().first().clientClosed);
}

void TestGroqClient::cancelledBeforehandSendsNothing()
{
    std::stop_source source;
    source.request_stop();
    QVERIFY_THROWS_EXCEPTION(Cancelled, test::runTask(send(*m_client, Call{}, source.get_token())));
    QVERIFY_THROWS_EXCEPTION(Cancelled, test::runTask(m_client->verify(apiKey, source.get_token())));
    // Leaves time for a request that was sent by mistake to reach the server. Without the wait the
    // count could be zero merely because it was read too early.
    QTest::qWait(100);
    QCOMPARE(m_server->requests().size(), 0);
}

void TestGroqClient::transportFailures_data()
{
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("message");

    Reply cut = Reply::completion(QStringLiteral("This answer is cut short."));
    // The connection closes after part of the answer. A truncated body has to be reported as a
    // lost connection and not as an empty answer.
    cut.cutAfter = 20;
    QTest::newRow("closed port") << true << Reply() << "You're offline.";
    QTest::newRow("closed without an answer") << false << Reply{.drop = true} << "You're offline.";
    QTest::newRow("cut mid-body") << false << cut << "You're offline.";
}

void TestGroqClient::transportFailures()
{
    QFETCH(bool, closedPort);
    QFETCH(Reply, reply);
    QFETCH(QString, message);

    // Qt sends a request once more when the connection closes before any answer.
    m_server->enqueue(Route::chat, reply, 2);
    // The client was given its address in init, so it now calls a port where nobody listens.
    if (closedPort)
        m_server->stop();
    const std::optional<GroqError> error = failureOf(send(*m_client));
    QVERIFY(error);
    // The remaining fields keep their defaults: no status code, no time-out flag and an empty raw
    // text.
    QCOMPARE(*error, GroqError(message));
}

void TestGroqClient::wrap_data()
{
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("timedOut");

    const QString offline = QStringLiteral("You're offline.");
    const QString late = QStringLiteral("Groq took too long.");
    QTest::newRow("refused") << QNetworkReply::ConnectionRefusedError << false << offline << false;
    QTest::newRow("remote close") << QNetworkReply::RemoteHostClosedError << false << offline << false;
    QTest::newRow("host not found") << QNetworkReply::HostNotFoundError << false << offline << false;
    QTest::newRow("temporary network failure") << QNetworkReply::TemporaryNetworkFailureError << false << offline
                                               << false;
    QTest::newRow("network session failed") << QNetworkReply::NetworkSessionFailedError << false << offline << false;
    // The flag tells a stall noticed by the client from a time-out of the socket. Both read the
    // same to the user and both set timedOut.
    QTest::newRow("client's own stall") << QNetworkReply::TimeoutError << true << late << true;
    QTest::newRow("socket time-out") << QNetworkReply::TimeoutError << false << late << true;
    // Qt reports its own transfer time-out as a cancelled operation, so this error code has to
    // count as being late.
    QTest::newRow("Qt's transfer time-out") << QNetworkReply::OperationCanceledError << false << late << true;
    // The number in brackets is the value of Qt's error enum: 6 for the failed TLS handshake, 399
    // for a protocol failure, 101 for a refused proxy.
    QTest::newRow("TLS") << QNetworkReply::SslHandshakeFailedError << false << "Couldn't reach Groq (6)." << false;
    QTest::newRow("bad server response") << QNetworkReply::ProtocolFailure << false << "Couldn't reach Groq (399)."
                                         << false;
    QTest::newRow("proxy") << QNetworkReply::ProxyConnectionRefusedError << false << "Couldn't reach Groq (101)."
                           << false;
}

void TestGroqClient::wrap()
{
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(bool, stalled);
    QFETCH(QString, message);
    QFETCH(bool, timedOut);
    try {
        // wrap reports by throwing, so it gets the failure as an exception pointer and its result
        // is picked up in the catch. The code stays 0 because no HTTP status came with the
        // failure.
        GroqClient::wrap(std::make_exception_ptr(GroqTransfer::Failure(error, stalled)));
    } catch (const GroqError& wrapped) {
        QCOMPARE(wrapped, GroqError(message, 0, timedOut));
    }
}

void TestGroqClient::wrapPassesOtherFailures()
{
    // Every field differs from its default except timedOut, so a GroqError that was rebuilt along
    // the way and lost something would not compare equal.
    const GroqError service(QStringLiteral("Slow down"), 429, false, true, QStringLiteral("raw"));
    try {
        GroqClient::wrap(std::make_exception_ptr(service));
    } catch (const GroqError& wrapped) {
        QCOMPARE(wrapped, service);
    }
    // A cancel has to keep its type, since callers tell it apart from a failure by catching
    // Cancelled. Unknown exceptions keep theirs as well.
    QVERIFY_THROWS_EXCEPTION(Cancelled, GroqClient::wrap(std::make_exception_ptr(Cancelled())));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             GroqClient::wrap(std::make_exception_ptr(std::runtime_error("other"))));
}

void TestGroqClient::warmSendsOneHeadPerInterval()
{
    // The clock is passed in, so the four minutes between two warm requests go by without waiting.
    test::FakeClock clock;
    GroqClient client(m_server->chatUrl(), m_session.get(), clock);
    auto heads = [this] { return m_server->requests(Route::warm); };

    client.warm();
    QTRY_COMPARE(heads().size(), 1);
    QCOMPARE(heads().first().method, QByteArray("HEAD"));
    QCOMPARE(heads().first().path, QStringLiteral("/openai/v1/chat/completions"));
    // Opening a connection needs no key, so none is sent.
    QCOMPARE(heads().first().header("Authorization"), std::nullopt);

    // The repeats come at 0 s, 239.9 s and 240 s after the first request. Only the last has
    // reached the interval and may send, which gives two requests in all.
    client.warm();
    clock.advance(239.9);
    client.warm();
    clock.advance(0.1);
    client.warm();
    QTRY_COMPARE(heads().size(), 2);
    QTest::qWait(100);
    QCOMPARE(m_server->requests().size(), 2);
}

void TestGroqClient::warmTriesAgainAfterAFailure()
{
    test::FakeClock clock;
    GroqClient client(m_server->chatUrl(), m_session.get(), clock);
    // Whatever its status, an answer counts as a warm connection.
    m_server->enqueue(Route::warm, Reply::error(405));
    client.warm();
    QTRY_COMPARE(m_server->requests(Route::warm).size(), 1);
    // Lets the reply to the first request arrive, so that the second warm is decided after the 405
    // has been seen.
    QTest::qWait(100);
    client.warm();
    QTest::qWait(100);
    QCOMPARE(m_server->requests(Route::warm).size(), 1);

    // The client's address is fixed, so the server must come back on the same port to be found
    // again.
    const quint16 port = m_server->port();
    m_server->stop();
    clock.advance(240);
    client.warm(); // refused: the next call tries again
    QTest::qWait(200);
    QVERIFY(m_server->start(port));
    // Each round of the check calls warm again until the server has logged its second request. The
    // clock stands still meanwhile, so a request can go out only because the refused one did not
    // start a new interval.
    QTRY_VERIFY((client.warm(), m_server->requests(Route::warm).size() == 2));
}

void TestGroqClient::verify_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("message"); // null: accepted
    QTest::addColumn<int>("code");

    QTest::newRow("accepted") << Reply() << QString() << 0;
    QTest::newRow("rejected") << Reply::error(401, QStringLiteral("Invalid API Key"))
                              << "Groq rejected the API key. Check it in Settings \u203A Styles \u203A AI engine \u203A Keys and Models."
                              << 401;
    // The same reply makes chat promise a retry in 7s. verify leaves the seconds out.
    QTest::newRow("rate limit ignores retry-after") << withBody(429, {}, {{"retry-after", "7"}})
                                                    << "Groq rate limit reached." << 429;
    QTest::newRow("service message") << Reply::error(403, QStringLiteral("Organization restricted"))
                                     << "Organization restricted" << 403;
    QTest::newRow("server trouble") << Reply::error(502) << "Groq is having trouble right now. Try again." << 502;
}

void TestGroqClient::verify()
{
    QFETCH(Reply, reply);
    QFETCH(QString, message);
    QFETCH(int, code);

    // Queued for the models route, because verify asks for the list of models and never starts a
    // chat.
    m_server->enqueue(Route::models, reply);
    // A key other than the usual test key, to show that the one passed in is what ends up in the
    // header.
    const std::optional<GroqError> error = failureOf(m_client->verify(QStringLiteral("gsk-pasted")));
    if (message.isNull())
        QVERIFY(!error);
    else
        QCOMPARE(error, GroqError(message, code)); // raw stays empty and the flags false

    const ChatTestServer::Request request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QStringLiteral("/openai/v1/models"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer gsk-pasted"));
    QCOMPARE(request.body, QByteArray());
}

void TestGroqClient::clean_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("cleaned");

    const QString tagged = QStringLiteral("<text>\nHello\n</text>");
    QTest::newRow("tags the input has") << tagged << tagged << tagged;
    QTest::newRow("tags the input lacks") << tagged << "hello" << "Hello";
    // Each tag is judged by itself: the input has the closing one, which stays, and lacks the
    // opening one, which goes.
    QTest::newRow("only the closing tag is the input's") << QStringLiteral("<text>Hi</text>")
                                                         << QStringLiteral("hi</text>") << QStringLiteral("Hi</text>");
    QTest::newRow("straight quotes") << "\"Hi\"" << "hi" << "Hi";
    QTest::newRow("input quoted") << "\"Hi\"" << "\"hi\"" << "\"Hi\"";
    QTest::newRow("curly quotes") << QStringLiteral("\u201CHi\u201D") << "hi" << "Hi";
    // The straight pair goes first and the curly pair inside it next, so one kind does not hide
    // the other.
    QTest::newRow("both kinds") << QStringLiteral("\"\u201CHi\u201D\"") << "hi" << "Hi";
    // A single mark is both the first and the last character. Taking it for a pair would remove
    // one character twice, so at least two are needed.
    QTest::newRow("one quote mark") << "\"" << "hi" << "\"";
    QTest::newRow("two quote marks") << "\"\"" << "hi" << "";
    // Blanks are trimmed before the quotes are taken off and not after, so blanks inside the
    // quotes belong to the answer.
    QTest::newRow("no trim after the quotes") << "\" Hi \"" << "hi" << " Hi ";
    QTest::newRow("tags then quotes") << "  <text> \"Hi\" </text>\n" << "hi" << "Hi";
    QTest::newRow("plain") << "  Hello there.\n" << "hello there" << "Hello there.";
}

void TestGroqClient::clean()
{
    QFETCH(QString, answer);
    QFETCH(QString, input);
    QFETCH(QString, cleaned);
    QCOMPARE(GroqClient::clean(answer, input), cleaned);
}

void TestGroqClient::chatFromAWorkerThread()
{
    m_server->setDefaultAnswer(QStringLiteral("From the worker."));
    std::optional<QString> result;
    QString failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // An exception cannot cross from the worker to the main thread, so it is turned into text
        // here and checked after the worker has ended.
        try {
            result = test::runTask(send(*m_client));
        } catch (const GroqError& error) {
            failure = error.message;
        }
    }));
    worker->start();
    // The session lives on the main thread and needs its event loop. This check keeps handling
    // events while it waits; calling wait first would block the loop and the call could not
    // finish.
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    worker->wait();
    QCOMPARE(failure, QString());
    QCOMPARE(result, QStringLiteral("From the worker."));
}

void TestGroqClient::clientMayGoDuringACall()
{
    Reply late = Reply::completion(QStringLiteral("Still here."));
    // The delay keeps the reply outstanding while the client is destroyed below. The rest of the
    // call must then manage without the client; the session and the server stay alive.
    late.delay = 0.2;
    m_server->enqueue(late);
    QCoro::Task<QString> call = send(*m_client);
    m_client.reset();
    QCOMPARE(test::runTask(std::move(call)), QStringLiteral("Still here."));
}

void TestGroqClient::defaultEndpoint_data()
{
    // A QVariant, so that a setting that was never stored can be told from a blank one.
    QTest::addColumn<QVariant>("host");
    QTest::addColumn<QString>("url");

    const QString standard = QStringLiteral("https://api.groq.com/openai/v1/chat/completions");
    QTest::newRow("unset") << QVariant() << standard;
    // Only the host is exchanged. The https scheme and the path stay as they are.
    QTest::newRow("set") << QVariant(QStringLiteral("groq.example.test")) << "https://groq.example.test/openai/v1/chat/completions";
    QTest::newRow("blank") << QVariant(QStringLiteral("  ")) << standard;
    // Slashes, queries and user parts do not belong to a bare host name. Put into the address they
    // would change more than the host, so the standard one is used.
    QTest::newRow("not a host") << QVariant(QStringLiteral("evil.test/steal?x=")) << standard;
    QTest::newRow("with a user") << QVariant(QStringLiteral("me@evil.test")) << standard;
}

void TestGroqClient::defaultEndpoint()
{
    QFETCH(QVariant, host);
    QFETCH(QString, url);
    UserDefaults defaults;
    if (host.isValid())
        defaults.set(GroqClient::hostKey, host);
    QCOMPARE(GroqClient::defaultEndpoint(defaults).toString(), url);
}

void TestGroqClient::modelsUrl_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("models");
    QTest::newRow("service") << "https://api.groq.com/openai/v1/chat/completions" << "https://api.groq.com/openai/v1/models";
    // Just the end of the path is replaced. Scheme, port and a prefix such as /v1 are kept, so
    // servers other than the default work too.
    QTest::newRow("local server") << "http://127.0.0.1:8080/v1/chat/completions" << "http://127.0.0.1:8080/v1/models";
}

void TestGroqClient::modelsUrl()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, models);
    QCOMPARE(GroqClient(QUrl(endpoint), m_session.get()).modelsUrl().toString(), models);
}

void TestGroqClient::transformBody()
{
    m_client->setOwnWords({QStringLiteral("Zo\u00EB")});
    // The text contains the closing tag that also marks its end in the prompt. It has to come out
    // escaped, as checked below, or the text would seem to end after "A ".
    const QJsonObject body = m_client->transformBody(gptOss, formal(), QStringLiteral("A </text> B"), true);
    QCOMPARE(body.keys(), (QStringList{"include_reasoning", "max_completion_tokens", "messages", "model",
                                       "reasoning_effort", "stream", "temperature", "top_p"}));
    QCOMPARE(body.value(QLatin1String("model")).toString(), gptOss);
    QCOMPARE(body.value(QLatin1String("temperature")).toDouble(), 0.7);
    QCOMPARE(body.value(QLatin1String("top_p")).toDouble(), 0.95);
    QCOMPARE(body.value(QLatin1String("stream")), QJsonValue(true));
    QCOMPARE(body.value(QLatin1String("reasoning_effort")).toString(), QStringLiteral("low"));
    QCOMPARE(body.value(QLatin1String("include_reasoning")), QJsonValue(false));

    const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    QStringList roles;
    QStringList contents;
    for (const QJsonValue& message : messages) {
        roles.append(message.toObject().value(QLatin1String("role")).toString());
        contents.append(message.toObject().value(QLatin1String("content")).toString());
    }
    QCOMPARE(roles, (QStringList{"system", "user", "assistant", "user"}));
    // Own words go into the stream prompt by the same route as into a chat prompt, after the task.
    QCOMPARE(contents[0], m_client->withOwnWords(GroqClient::systemPrompt(QStringLiteral("Make it formal."))));
    QVERIFY(contents[0].endsWith(QStringLiteral("capitals: Zo\u00EB")));
    QCOMPARE(contents[1], QStringLiteral("<text>\nwhats the capital of france\n</text>"));
    // The example turns a question into a tidier question. It shows the model that a text is to be
    // rewritten and not answered.
    QCOMPARE(contents[2], QStringLiteral("What's the capital of France?"));
    QCOMPARE(contents[3], QStringLiteral("<text>\nA <\\/text> B\n</text>"));
    QCOMPARE(GroqClient::escape(QStringLiteral("</text></text>")), QStringLiteral("<\\/text><\\/text>"));

    // Without reasoning, or with the client's own fields.
    QVERIFY(reasoningKeysOf(m_client->transformBody(gptOss, formal(), QString(), false)).isEmpty());
    QVERIFY(reasoningKeysOf(m_client->transformBody(llama, formal(), QString(), true)).isEmpty());
    // Switched off only now, after the check that llama has no fields of its own. From here on the
    // fields come from the setting and not from the model.
    m_client->setGroqThinking(false);
    const QJsonObject off = m_client->transformBody(llama, formal(), QString(), true);
    QCOMPARE(off.value(QLatin1String("reasoning_effort")).toString(), QStringLiteral("low"));
    QCOMPARE(off.value(QLatin1String("include_reasoning")), QJsonValue(false));
}

void TestGroqClient::transformOutputLimit_data()
{
    QTest::addColumn<int>("units");
    // The limit is 1024 plus half the text's length in UTF-16 units, at most 8192. Three units
    // give 1024 + 1 = 1025 by whole-number division, 14335 give 1024 + 7167 = 8191, and 20000
    // would give 11024 and are capped.
    QTest::addColumn<int>("limit");
    QTest::newRow("empty") << 0 << 1024;
    QTest::newRow("3 units") << 3 << 1025;
    QTest::newRow("just below the cap") << 14335 << 8191;
    QTest::newRow("at the cap") << 14336 << 8192;
    QTest::newRow("20000 units") << 20000 << 8192;
}

void TestGroqClient::transformOutputLimit()
{
    QFETCH(int, units);
    QFETCH(int, limit);
    const QJsonObject body = m_client->transformBody(gptOss, formal(), QString(units, u'x'), true);
    QCOMPARE(body.value(QLatin1String("max_completion_tokens")), QJsonValue(limit));
}

void TestGroqClient::transformPrompt()
{
    const QStringList lines = GroqClient::systemPrompt(QStringLiteral(" Make it formal. ")).split(u'\n');
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.first(), QStringLiteral("You are a text-transformation engine inside a phone keyboard. You are NOT a "
                                           "chatbot or an assistant."));
    QCOMPARE(lines[2], QStringLiteral("Rules:"));
    // The instruction goes in untrimmed: its own leading blank follows the one after "TASK:",
    // which makes two.
    QCOMPARE(lines.last(), QStringLiteral("TASK:  Make it formal. "));
}

void TestGroqClient::transformStreamsPiecesAcrossChunks()
{
    const QByteArray world = ChatTestServer::deltaEvent(QStringLiteral(" w\u00F6rld "));
    // The ö is the two bytes C3 B6 in UTF-8. The cut falls between them, so decoding chunk by
    // chunk would break the character; the bytes have to be joined into a line first.
    const qsizetype inTheUmlaut = world.indexOf("\xC3") + 1;
    // The first event is cut in the middle of a word. Then come lines that must give no piece and
    // no error: a comment, an event name, data that is no JSON or no object, empty content and
    // empty choices. The text after the done event must not be read.
    m_server->enqueue(chunked({
        R"(data: {"choices":[{"delta":{"content":" Hel)",
        "lo\"}}]}\n\n: a comment\n\nevent: ping\ndata: not json\n\ndata: [1]\n\ndata: \"text\"\n\n"
        "data:{\"choices\":[{\"delta\":{\"content\":\"\"}}]}\r\n\r\ndata: {\"choices\":[]}\n\n",
        world.left(inTheUmlaut),
        world.mid(inTheUmlaut) + ChatTestServer::deltaEvent(std::nullopt, QStringLiteral("stop")),
        ChatTestServer::doneEvent() + ChatTestServer::deltaEvent(QStringLiteral("late")),
    }));
    const Streamed streamed = readAll(m_client->transform(apiKey, gptOss, formal(), QStringLiteral("hello world")));
    // Pieces keep their blanks at both ends, unlike a chat answer. Trimming them would glue words
    // together where two pieces meet.
    QCOMPARE(streamed.pieces, (QStringList{QStringLiteral(" Hello"), QStringLiteral(" w\u00F6rld ")}));
    QVERIFY(!streamed.error);

    const ChatTestServer::Request request = m_server->requests().first();
    QCOMPARE(request.header("Accept"), QByteArray("text/event-stream"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer gsk-test-key"));
    QCOMPARE(request.json(), m_client->transformBody(gptOss, formal(), QStringLiteral("hello world"), true));
}

void TestGroqClient::transformEndings_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("error"); // empty: the stream ends normally

    // Without a finish the event carries no reason for ending, which is different from one that
    // says "stop".
    const auto delta = [](const char* text, const char* finish = nullptr) {
        return ChatTestServer::deltaEvent(QString::fromUtf8(text),
                                          finish ? std::optional<QString>(QString::fromUtf8(finish)) : std::nullopt);
    };
    const QString outOfRoom = QStringLiteral("The model ran out of room. Try a shorter text.");
    const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};

    // In these rows "c" follows the done mark and must not appear. They vary the blanks and line
    // ends around the mark, none of which may keep it from being recognised.
    QTest::newRow("done with a space") << QList<QByteArray>{delta("a") + delta("b") + "data: [DONE]\n\n" + delta("c")}
                                       << ab << QString();
    QTest::newRow("done without a space") << QList<QByteArray>{delta("a") + delta("b") + "data:[DONE]\n" + delta("c")}
                                          << ab << QString();
    QTest::newRow("done padded with tabs") << QList<QByteArray>{delta("a") + delta("b") + "data:\t[DONE] \n" + delta("c")}
                                           << ab << QString();
    QTest::newRow("done ended by a carriage return")
        << QList<QByteArray>{delta("a") + delta("b") + "data: [DONE]\r\n\r\n" + delta("c")} << ab << QString();
    QTest::newRow("the lines just end") << QList<QByteArray>{delta("a"), delta("b", "stop")} << ab << QString();
    // trimmed takes the line feeds off the last event, so it is still in the buffer when the
    // connection ends and has to be read then.
    QTest::newRow("a last line without a line feed")
        << QList<QByteArray>{delta("a") + ChatTestServer::deltaEvent(QStringLiteral("b")).trimmed()} << ab << QString();
    // The error comes inside a reply with status 200. "a" is kept, "b" is no longer read, and the
    // error object itself becomes the message, as compact JSON.
    QTest::newRow("an error event")
        << QList<QByteArray>{delta("a") + R"(data: {"error":{"message":"Overloaded","type":"server_error"}})" "\n"
                             + delta("b")}
        << QStringList{QStringLiteral("a")} << R"({"message":"Overloaded","type":"server_error"})";
    // When both errors are present, the one inside x_groq is shown. A plain string is used as it
    // is, without quotes.
    QTest::newRow("the service's own error first")
        << QList<QByteArray>{delta("a") + R"(data: {"x_groq":{"error":"rate limited"},"error":"other"})" "\n"}
        << QStringList{QStringLiteral("a")} << "rate limited";
    QTest::newRow("an error that is a number") << QList<QByteArray>{R"(data: {"error":503})" "\n"} << QStringList()
                                               << "503";
    QTest::newRow("the service's fields without an error")
        << QList<QByteArray>{R"(data: {"x_groq":{"id":"r1"},"choices":[{"delta":{"content":"a"}}]})" "\n"}
        << QStringList{QStringLiteral("a")} << QString();
    QTest::newRow("a last length") << QList<QByteArray>{delta("a"), delta("b", "length")} << ab << outOfRoom;
    QTest::newRow("a length, then done") << QList<QByteArray>{delta("a"), delta("b", "length"), ChatTestServer::doneEvent()}
                                         << ab << outOfRoom;
    // The last reason given decides, so "stop" clears the earlier "length". In the next row
    // nothing replaces it, and the stream still ends with the error.
    QTest::newRow("an earlier length") << QList<QByteArray>{delta("a", "length"), delta("b", "stop")} << ab << QString();
    QTest::newRow("no reason does not undo a length")
        << QList<QByteArray>{delta("a", "length"), delta("b")} << ab << outOfRoom;
}

void TestGroqClient::transformEndings()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, pieces);
    QFETCH(QString, error);
    m_server->enqueue(chunked(chunks));
    const Streamed streamed = readAll(m_client->transform(apiKey, gptOss, formal(), QStringLiteral("text")));
    QCOMPARE(streamed.pieces, pieces);
    QCOMPARE(streamed.error ? streamed.error->message : QString(), error);
    // An error inside a stream has only its message. Code, flags and raw text keep their defaults,
    // even for the row whose error is the number 503.
    if (streamed.error)
        QCOMPARE(*streamed.error, GroqError(error));
}

void TestGroqClient::transformRetriesWithoutReasoning_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("thinking");
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("error");

    const QString refusal = QStringLiteral("`reasoning_effort` is not supported with this model");
    const Reply refused = Reply::error(400, refusal, QStringLiteral("invalid_request_error"));
    const Reply answer = Reply::stream({QStringLiteral("Dear "), QStringLiteral("Sir")});
    const QStringList pieces{QStringLiteral("Dear "), QStringLiteral("Sir")};

    QTest::newRow("once without reasoning") << gptOss << true << QList<Reply>{refused, answer} << 2 << pieces
                                            << QString();
    // The last reply would succeed, but one repeat is the limit. The text of the second refusal is
    // passed on as the error.
    QTest::newRow("a second refusal ends it") << gptOss << true << QList<Reply>{refused, refused, answer} << 2
                                              << QStringList() << refusal;
    QTest::newRow("a model without reasoning fields") << llama << true << QList<Reply>{refused, answer} << 1
                                                      << QStringList() << refusal;
    // With thinking off, this model does get reasoning fields, so unlike in the row above there is
    // something to leave out.
    QTest::newRow("the client's own fields") << llama << false << QList<Reply>{refused, answer} << 2 << pieces
                                             << QString();
    QTest::newRow("another 400") << gptOss << true
                                 << QList<Reply>{Reply::error(400, QStringLiteral("Bad messages")), answer} << 1
                                 << QStringList() << "Bad messages";
}

void TestGroqClient::transformRetriesWithoutReasoning()
{
    QFETCH(QString, model);
    QFETCH(bool, thinking);
    QFETCH(QList<Reply>, replies);
    QFETCH(int, requests);
    QFETCH(QStringList, pieces);
    QFETCH(QString, error);
    m_client->setGroqThinking(thinking);
    for (const Reply& reply : replies)
        m_server->enqueue(reply);
    const Streamed streamed = readAll(m_client->transform(apiKey, model, formal(), QStringLiteral("hey")));
    QCOMPARE(streamed.pieces, pieces);
    QCOMPARE(streamed.error ? streamed.error->message : QString(), error);
    QCOMPARE(m_server->requests().size(), requests);
    if (requests == 2) {
        // The first request must have had the fields, or the repeat would prove nothing. The
        // second must still ask for a stream, since its reply is read as one.
        QVERIFY(!reasoningKeysOf(m_server->requests()[0].json()).isEmpty());
        QVERIFY(reasoningKeysOf(m_server->requests()[1].json()).isEmpty());
        QCOMPARE(m_server->requests()[1].json().value(QLatin1String("stream")), QJsonValue(true));
    }
}

void TestGroqClient::transformFailures_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::newRow("429 with seconds") << withBody(429, {}, {{"retry-after", "7"}}) << QStringList()
                                      << "Groq rate limit reached. Try again in 7s." << 429;
    QTest::newRow("500") << Reply::error(500, QStringLiteral("oops")) << QStringList()
                         << "Groq is having trouble right now. Try again." << 500;
    Reply stalled = chunked({ChatTestServer::deltaEvent(QStringLiteral("a"))});
    // After one event the server keeps the connection open and stays silent. The text so far is
    // delivered, then the stall time-out of 0.3 s ends the stream.
    stalled.ending = ChatTestServer::Ending::stall;
    QTest::newRow("nothing more comes") << stalled << QStringList{QStringLiteral("a")} << "Groq took too long." << 0;
}

void TestGroqClient::transformFailures()
{
    QFETCH(Reply, reply);
    QFETCH(QStringList, pieces);
    QFETCH(QString, message);
    QFETCH(int, code);
    m_client->setStallTimeout(0.3);
    m_server->enqueue(reply);
    const Streamed streamed = readAll(m_client->transform(apiKey, gptOss, formal(), QStringLiteral("hey")));
    QCOMPARE(streamed.pieces, pieces);
    QVERIFY(streamed.error);
    QCOMPARE(streamed.error->message, message);
    QCOMPARE(streamed.error->code, code);
    QCOMPARE(streamed.error->timedOut, message == QLatin1String("Groq took too long."));
}

void TestGroqClient::droppingTheStreamClosesTheConnection()
{
    Reply slow;
    slow.chunks = {{ChatTestServer::deltaEvent(QStringLiteral("first"))},
                   {ChatTestServer::deltaEvent(QStringLiteral("second")), 30}};
    m_server->enqueue(slow);
    // Held in an optional so that the stream can be destroyed at a chosen point, while the test
    // goes on to watch the server.
    std::optional<TextStream> stream = m_client->transform(apiKey, gptOss, formal(), QStringLiteral("hey"));
    QCOMPARE(test::runTask(stream->next()), QStringLiteral("first"));
    QVERIFY(!m_server->requests().first().clientClosed);
    stream.reset();
    // Five seconds are far less than the 30 s until the next event, so the close must come from
    // the dropped stream and not from the end of the reply.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().first().clientClosed, 5000);
}

void TestGroqClient::transformReadOnAWorkerThread()
{
    m_server->enqueue(Reply::stream({QStringLiteral("From "), QStringLiteral("the worker.")}));
    Streamed streamed;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // The stream is both created and read on the worker, while the session it uses belongs to
        // the main thread. The wait below therefore has to keep the main event loop going.
        streamed = readAll(m_client->transform(apiKey, gptOss, formal(), QStringLiteral("hey")));
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    worker->wait();
    QVERIFY(!streamed.error);
    QCOMPARE(streamed.pieces.join(QString()), QStringLiteral("From the worker."));
}

void TestGroqClient::clientMayGoDuringAStream()
{
    m_server->enqueue(Reply::stream({QStringLiteral("Still "), QStringLiteral("here.")}, 0.05));
    TextStream stream = m_client->transform(apiKey, gptOss, formal(), QStringLiteral("hey"));
    // The client goes before the first piece is read. The stream has to own or share all it still
    // needs, apart from the session.
    m_client.reset();
    const Streamed streamed = readAll(std::move(stream));
    QVERIFY(!streamed.error);
    QCOMPARE(streamed.pieces.join(QString()), QStringLiteral("Still here."));
}

void TestGroqClient::sessionGoneBeforeTheStreamStarts()
{
    TextStream stream = m_client->transform(apiKey, gptOss, formal(), QStringLiteral("hey"));
    // The session goes before anything is read. The stream has to notice this when it starts and
    // must not use the pointer it was given.
    m_session.reset();
    const Streamed streamed = readAll(std::move(stream));
    QVERIFY(streamed.pieces.isEmpty());
    QVERIFY(streamed.error);
    // 99 is Qt's code for an unknown network error. A missing session is thus reported like any
    // other failure to reach the service and does not look like an empty stream.
    QCOMPARE(streamed.error->message, QStringLiteral("Couldn't reach Groq (99)."));
    QVERIFY(m_server->requests().isEmpty());
}

// Timers and network replies need an application with an event loop, but no window, so the variant
// without a GUI is enough.
QTEST_GUILESS_MAIN(TestGroqClient)
#include "TestGroqClient.moc"
