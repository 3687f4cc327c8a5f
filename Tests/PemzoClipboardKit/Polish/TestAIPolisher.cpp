#include "PemzoClipboardKit/Polish/AIPolisher.h"

#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/Polish/Within.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/GroqModels.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/ChatTestServer.h"
#include "Support/FakeClock.h"
#include "Support/LocalServerStandIn.h"
#include "Support/RunTask.h"
#include "Support/SyncEngineRig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTimer>

#include <memory>
#include <stop_token>

using namespace pemzo;
using test::ChatTestServer;
using Outcome = Polisher::Outcome;

namespace {

const QString service = QStringLiteral("pemzo-test");

// Takes the mode by value, so the caller's mode keeps its own engine.
DictationMode withEngine(DictationMode mode, PolishEngine engine)
{
    mode.engine = engine;
    return mode;
}

QString noteOf(const Outcome& outcome) { return outcome.note.value_or(QStringLiteral("<none>")); }

// The outcome runs to its end while the fake clock moves as the test says.
struct Running {
    // Empty until the run has ended, which is what the tests poll for and what they check to see
    // that a run is still open.
    std::optional<Outcome> outcome;
    QCoro::Task<> task;
};

// QCoro tasks start at once, so the run is under way when this returns its task. The outcome is
// written through `into`: the Running must stay in place, neither moved nor destroyed, until the
// run has ended.
QCoro::Task<> keep(QCoro::Task<Outcome> task, Running* into)
{
    into->outcome = co_await task;
}

} // namespace

class TestAIPolisher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void engines_data();
    void engines();
    void refusals_data();
    void refusals();
    void chatErrors_data();
    void chatErrors();
    void polishedByTheService();
    void requestShape_data();
    void requestShape();
    void retiredModel_data();
    void retiredModel();
    void editSubjectLimit_data();
    void editSubjectLimit();
    void refusedAnswer_data();
    void refusedAnswer();
    void missingStyle();
    void cancelled();
    void dictationBudget();
    void shortTimeLeftKeepsTheFirstNote();
    void missedStartThenReady();
    void within();

private:
    void make(bool key, bool local);
    void placeModel();
    void startRun(Running& running, const QString& text, const DictationMode& mode,
                  Polisher::Extras extras = {}, Polisher::Waits waits = Polisher::Waits::dictation(),
                  bool typed = false, std::stop_token cancel = {});
    Outcome runNow(const QString& text, const DictationMode& mode, Polisher::Extras extras = {},
                   bool typed = false);
    QString lastProblem() const;

    QTemporaryDir m_dir;
    std::unique_ptr<ChatTestServer> m_chat;
    std::unique_ptr<test::SyncEngineRig> m_rig;
    std::unique_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<GroqClient> m_groq;
    std::unique_ptr<AIController> m_ai;
    std::unique_ptr<LocalModel> m_local;
    // Shared by the local model and the polisher, so an entry can come from either.
    std::unique_ptr<ProblemLog> m_problems;
    std::unique_ptr<AIPolisher> m_polisher;
    // init() only works out this path; placeModel() creates the folder when a test wants a
    // downloaded model.
    QString m_folder;
    int m_round = 0;
};

void TestAIPolisher::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A static setting: it applies to each LocalModel made from here on, which is why
    // cleanupTestCase() takes it back.
    LocalModel::serverOverride = test::LocalServerStandIn::program();
}

void TestAIPolisher::cleanupTestCase()
{
    LocalModel::serverOverride.reset();
}

void TestAIPolisher::init()
{
    m_chat = std::make_unique<ChatTestServer>();
    QVERIFY(m_chat->start());
    m_rig = std::make_unique<test::SyncEngineRig>(test::SyncEngineRig::EditionKind::personal);
    m_rig->make();
    m_keychain = std::make_unique<MemoryKeychain>();
    m_session = std::make_unique<QNetworkAccessManager>();
    m_problems = std::make_unique<ProblemLog>(50);
    // The number rises with each data row, "LLM1", "LLM2" and so on. All of them share m_dir, so
    // without it a row that wants no model would find the one an earlier row placed.
    m_folder = m_dir.filePath(QStringLiteral("LLM%1").arg(++m_round));
}

// The polisher goes first because it refers to the controller and the local model, then the
// controller before its Groq client. The chat server goes last, when no client is left to talk to
// it.
void TestAIPolisher::cleanup()
{
    m_polisher.reset();
    m_local.reset();
    m_ai.reset();
    m_groq.reset();
    m_rig.reset();
    m_chat.reset();
}

void TestAIPolisher::placeModel()
{
    QDir().mkpath(m_folder);
    QFile file(QDir(m_folder).filePath(LocalModel::modelFile(LocalLLM::recommended())));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a model for the stand-in");
    // Closed first, so that the content is written out before writeStamp() runs.
    file.close();
    LocalModel(LocalLLM::recommended(), m_folder).writeStamp();
}

// `key` puts a Groq key in the keychain and `local` a downloaded model in the folder. Both are in
// place before the object that looks for them is built.
void TestAIPolisher::make(bool key, bool local)
{
    m_groq = std::make_unique<GroqClient>(m_chat->chatUrl(), m_session.get(), m_rig->clock, m_rig->clock);
    AIController::Services services{&m_rig->clock, &m_rig->clock, m_keychain.get(), m_session.get()};
    const GroqKeyStore keys(service, GroqKeyStore::defaultAccount, *m_keychain);
    if (key)
        QVERIFY(keys.save(QStringLiteral("gsk_test")));
    m_ai = std::make_unique<AIController>(*m_rig->engine, m_rig->defaults, m_rig->directory, keys, *m_groq, service,
                                          services);
    if (local)
        placeModel();
    // The fake clock isn't handed over here: advancing it acts on the polisher's limits, not on
    // the local model, whose server starts in real time.
    LocalModel::Services localServices;
    localServices.problems = m_problems.get();
    m_local = std::make_unique<LocalModel>(LocalLLM::recommended(), m_folder, localServices);
    m_polisher = std::make_unique<AIPolisher>(
        *m_ai, *m_local, m_rig->defaults,
        AIPolisher::Services{&m_rig->clock, &m_rig->clock, m_session.get(), m_problems.get()});
}

// Returns while the run is still waiting, so the test can look at the requests, move the clock or
// cancel in between. `running` must outlive the run.
void TestAIPolisher::startRun(Running& running, const QString& text, const DictationMode& mode,
                              Polisher::Extras extras, Polisher::Waits waits, bool typed, std::stop_token cancel)
{
    running.task = keep(m_polisher->run(text, mode, TextTarget::Context{}, extras, waits, typed, cancel), &running);
}

// For runs that end without any move of the clock. The fake clock stands still meanwhile, so none
// of the polisher's limits on it can run out, however slow the machine is.
Outcome TestAIPolisher::runNow(const QString& text, const DictationMode& mode, Polisher::Extras extras, bool typed)
{
    return test::runTask(m_polisher->run(text, mode, TextTarget::Context{}, extras, Polisher::Waits::dictation(),
                                         typed));
}

// Takes the first of the recent entries as the latest. An empty log gives an empty string, so the
// comparison fails with a readable message.
QString TestAIPolisher::lastProblem() const
{
    const auto entries = m_problems->recent();
    return entries.isEmpty() ? QString() : entries.first().area + QStringLiteral(": ") + entries.first().message;
}

// A mode's own engine beats the setting unless the setting is "off"; a mode on auto follows the
// setting. An engine that isn't ready is left out, and a chosen one isn't swapped for the other:
// groq without a key gives nothing, though the local model is there.
void TestAIPolisher::engines_data()
{
    QTest::addColumn<int>("modeEngine");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("key");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("engines");
    QTest::addColumn<QString>("label");
    const int automatic = int(PolishEngine::auto_);
    const int groq = int(PolishEngine::groq);
    const int local = int(PolishEngine::local);
    QTest::newRow("off beats the mode") << groq << "off" << true << true << "" << "";
    QTest::newRow("mode groq, key") << groq << "local" << true << true << "groq" << "Groq";
    QTest::newRow("mode groq, no key") << groq << "auto" << false << true << "" << "";
    QTest::newRow("mode local, ready") << local << "groq" << true << true << "local" << "This computer";
    QTest::newRow("mode local, none") << local << "auto" << true << false << "" << "";
    QTest::newRow("auto, setting groq") << automatic << "groq" << true << true << "groq" << "Groq";
    QTest::newRow("auto, setting local") << automatic << "local" << true << true << "local" << "This computer";
    QTest::newRow("auto, setting local, not downloaded") << automatic << "local" << true << false << "" << "";
    // With both ready, Groq is tried first and the local model after it. The label names the first
    // alone.
    QTest::newRow("auto, auto, both") << automatic << "auto" << true << true << "groq local" << "Groq";
    QTest::newRow("auto, auto, local only") << automatic << "auto" << false << true << "local" << "This computer";
    // An unknown word reads as "auto"; with a key and no model that leaves groq.
    QTest::newRow("auto, unknown setting") << automatic << "sometimes" << true << false << "groq" << "Groq";
    QTest::newRow("auto, missing setting") << automatic << "" << false << false << "" << "";
}

void TestAIPolisher::engines()
{
    QFETCH(int, modeEngine);
    QFETCH(QString, setting);
    QFETCH(bool, key);
    QFETCH(bool, local);
    QFETCH(QString, engines);
    QFETCH(QString, label);
    make(key, local);
    // An empty column means that the setting is not written at all, which is another case than a
    // stored empty string.
    if (!setting.isEmpty())
        m_rig->defaults.set(PolishWithValues::key(), setting);
    const DictationMode mode = withEngine(DictationMode::message(), PolishEngine(modeEngine));
    QStringList names;
    for (const PolishEngine engine : m_polisher->engines(mode))
        names.append(engine == PolishEngine::groq ? QStringLiteral("groq") : QStringLiteral("local"));
    QCOMPARE(names.join(QLatin1Char(' ')), engines);
    QCOMPARE(m_polisher->label(mode).value_or(QString()), label);
    // Plain mode isn't polished, so it has no label whichever engine it names.
    QCOMPARE(m_polisher->label(withEngine(DictationMode::plain(), PolishEngine(modeEngine))), std::nullopt);
}

// The first two rows pin the order of the checks: plain comes before the password field, and the
// password field before the switched-off setting. The last two tell "switched off" from "not set
// up".
void TestAIPolisher::refusals_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("note");
    QTest::newRow("plain, even in a password field") << "plain" << true << "auto" << true << "<none>";
    QTest::newRow("password field, polishing off")
        << "message" << true << "off" << true << "a password field: nothing was sent";
    QTest::newRow("off") << "message" << false << "off" << true << "polishing is off";
    QTest::newRow("nothing set up") << "message" << false << "auto" << false
                                    << "no AI is set up yet (Settings › Styles)";
}

void TestAIPolisher::refusals()
{
    QFETCH(QString, mode);
    QFETCH(bool, secure);
    QFETCH(QString, setting);
    QFETCH(bool, key);
    QFETCH(QString, note);
    make(key, false);
    m_polisher->setSetting(PolishWithValues::parse(setting));
    TextTarget::Context context;
    context.secure = secure;
    const DictationMode& chosen = mode == QLatin1String("plain") ? DictationMode::plain() : DictationMode::message();
    const Outcome outcome = test::runTask(
        m_polisher->run(QStringLiteral("secret words"), chosen, context, {}, Polisher::Waits::dictation(), false));
    QCOMPARE(noteOf(outcome), note);
    QCOMPARE(outcome.text, std::nullopt);
    QCOMPARE(outcome.by, std::nullopt);
    // A refusal differs from an answer that changed nothing: it leaves `unchanged` false and,
    // except in plain mode, gives its reason in the note.
    QVERIFY(!outcome.unchanged);
    QVERIFY(m_chat->requests().isEmpty());
}

// `kind` picks the fault in the switch of chatErrors(). Kinds 4, 5 and 6 give the user the same
// note, and only the log tells them apart.
void TestAIPolisher::chatErrors_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("problem");
    // The log keeps the kind and the status, never the service's words.
    QTest::newRow("timed out") << 0 << "the AI took too long" << "polish: Groq: timed out";
    QTest::newRow("offline") << 1 << "offline" << "polish: Groq: offline";
    QTest::newRow("401") << 2 << "your AI key was turned down (Settings › Styles)"
                         << "polish: Groq: key rejected, status 401";
    QTest::newRow("ran out of room") << 3 << "it was too long for the AI" << "polish: Groq: ran out of room";
    QTest::newRow("other") << 4 << "the AI didn't answer" << "polish: Groq: service trouble, status 500";
    QTest::newRow("a refusal that quotes the text") << 5 << "the AI didn't answer" << "polish: Groq: declined";
    QTest::newRow("a service message that quotes the text")
        << 6 << "the AI didn't answer" << "polish: Groq: error, status 400";
}

void TestAIPolisher::chatErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, note);
    QFETCH(QString, problem);
    // No local model, so the first fault ends the run and its note is the one returned.
    make(true, false);
    switch (kind) {
    case 0:
        // The request is taken but not answered, so only the polisher's own limit can end the run.
        m_chat->enqueue({.hang = true});
        break;
    case 1:
        m_chat->stop();
        break;
    case 2:
        m_chat->enqueue(ChatTestServer::Reply::error(401, QStringLiteral("Invalid API Key")));
        break;
    case 3:
        // A finish reason of "length" marks an answer that was cut off, so the fragment "Hel" must
        // not come back as the text.
        m_chat->enqueue({.body = ChatTestServer::completionBody(QStringLiteral("Hel"), QStringLiteral("length"))});
        break;
    case 4:
        m_chat->enqueue(ChatTestServer::Reply::error(500, QStringLiteral("Broken")));
        break;
    case 5: {
        // The refusal comes in a field of its own beside an empty content, and it quotes the
        // dictated text to see whether that reaches the log.
        const QJsonObject message{{QStringLiteral("refusal"), QStringLiteral("I will not repeat \"dictated secret words\"")},
                                  {QStringLiteral("content"), QString()}};
        const QJsonObject choice{{QStringLiteral("message"), message}, {QStringLiteral("finish_reason"), QStringLiteral("stop")}};
        m_chat->enqueue({.body = QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}})
                                     .toJson(QJsonDocument::Compact)});
        break;
    }
    default:
        m_chat->enqueue(ChatTestServer::Reply::error(400, QStringLiteral("Can't take \"dictated secret words\"")));
        break;
    }
    Running running;
    startRun(running, QStringLiteral("dictated secret words"), DictationMode::message());
    // Groq gets three seconds: at 2.9 the run is still open, at 3.0 it ends. The clock moves only
    // after the request has arrived, when the limit is already running.
    if (kind == 0) {
        QTRY_COMPARE(m_chat->requests().size(), 1);
        m_rig->clock.advance(2.9);
        // A short real wait, so that a run ended too early would have the time to show it.
        QTest::qWait(20);
        QVERIFY(!running.outcome);
        m_rig->clock.advance(0.1);
    }
    QTRY_VERIFY(running.outcome);
    QCOMPARE(noteOf(*running.outcome), note);
    QCOMPARE(running.outcome->text, std::nullopt);
    QCOMPARE(lastProblem(), problem);
    // Goes through all recent entries, not just the latest. "secret" is part of the dictated text
    // in each row and of the service's own words in two of them.
    for (const ProblemLog::Entry& entry : m_problems->recent())
        QVERIFY2(!entry.message.contains(QStringLiteral("secret")), qPrintable(entry.message));
}

void TestAIPolisher::polishedByTheService()
{
    make(true, false);
    m_chat->setDefaultAnswer(QStringLiteral("Hello there."));
    const Outcome outcome = runNow(QStringLiteral("hello there"), DictationMode::message());
    QCOMPARE(outcome.text, QStringLiteral("Hello there."));
    QCOMPARE(outcome.by, QStringLiteral("Groq · openai/gpt-oss-120b"));
    QCOMPARE(outcome.note, std::nullopt);
    const QJsonObject body = m_chat->requests().value(0).json();
    QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("openai/gpt-oss-120b"));
    // "hello there" has 11 units, to which 1024 are added: 1035 tokens in all.
    QCOMPARE(body.value(QStringLiteral("max_completion_tokens")).toInt(), 11 + 1024);
    QCOMPARE(body.value(QStringLiteral("temperature")).toDouble(), DictationMode::message().temperature);
    QCOMPARE(m_chat->requests().value(0).header("authorization").value_or(QByteArray()),
             QByteArray("Bearer gsk_test"));
}

// Typed text in smart mode goes out at 0.2, while message mode keeps its own temperature. The
// token limit follows the same sum in both.
void TestAIPolisher::requestShape_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<double>("temperature");
    QTest::addColumn<int>("maxTokens");
    // "hello there" is 11 units long.
    QTest::newRow("smart, typed") << "smart" << true << 0.2 << 11 + 1024;
    QTest::newRow("message, typed") << "message" << true << DictationMode::message().temperature << 11 + 1024;
    // A negative temperature tells requestShape() to check neither number, so this row pins only
    // the answer, the single request and that messages were sent.
    QTest::newRow("smart, dictated") << "smart" << false << -1.0 << -1;
}

void TestAIPolisher::requestShape()
{
    QFETCH(QString, mode);
    QFETCH(bool, typed);
    QFETCH(double, temperature);
    QFETCH(int, maxTokens);
    make(true, false);
    m_chat->setDefaultAnswer(QStringLiteral("Hello there."));
    const DictationMode& chosen = mode == QLatin1String("smart") ? DictationMode::smart() : DictationMode::message();
    const Outcome outcome = runNow(QStringLiteral("hello there"), chosen, {}, typed);
    QCOMPARE(outcome.text, QStringLiteral("Hello there."));
    QCOMPARE(m_chat->requests().size(), 1);
    const QJsonObject body = m_chat->requests()[0].json();
    if (temperature >= 0) {
        QCOMPARE(body.value(QStringLiteral("temperature")).toDouble(), temperature);
        QCOMPARE(body.value(QStringLiteral("max_completion_tokens")).toInt(), maxTokens);
    }
    // The dictated smart tidy writes its own prompt; the never-rules and own words ride on the client.
    QVERIFY(!body.value(QStringLiteral("messages")).toArray().isEmpty());
}

// The first row asks for a model that has a better one to fall back on. The second already names
// that one, so there is nothing left to try: one request, and no `by`.
void TestAIPolisher::retiredModel_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("by");
    QTest::newRow("another model") << "llama-3.1-8b-instant" << 2
                                   << "Groq · openai/gpt-oss-120b (llama-3.1-8b-instant wasn't available)";
    QTest::newRow("already the best") << "openai/gpt-oss-120b" << 1 << "";
}

// The first request is turned down as decommissioned. The polisher then asks the best model once
// more with the same text, and `by` names both the model that answered and the one that didn't.
void TestAIPolisher::retiredModel()
{
    QFETCH(QString, asked);
    QFETCH(int, requests);
    QFETCH(QString, by);
    // The phone chose the model: its record is in the cache for the link.
    const LinkCode link{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("t"), QByteArray(32, '\x42'), 1};
    // Sealed with the link's key and put where the store keeps its cache. It must be there before
    // make(), because the check after it expects the model without any fetch.
    AISettings record;
    record.model = asked;
    QDir().mkpath(m_rig->directory);
    QFile file(QDir(m_rig->directory).filePath(AISettingsStore::fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(record.seal(link));
    file.close();
    // The same link that sealed the record; with another key the cache couldn't be opened.
    QVERIFY(m_rig->engine->setLink(link));
    make(true, false);
    QCOMPARE(m_ai->store().settings().value_or(AISettings()).model, asked);
    // The queued error serves the first request, and the default answer set below serves the
    // second, if there is one.
    m_chat->enqueue(ChatTestServer::Reply::error(404, QStringLiteral("The model `x` has been decommissioned"),
                                                 QStringLiteral("model_decommissioned")));
    m_chat->setDefaultAnswer(QStringLiteral("Hello there."));
    const Outcome outcome = runNow(QStringLiteral("hello there"), DictationMode::message());
    QCOMPARE(m_chat->requests().size(), requests);
    QCOMPARE(outcome.by.value_or(QString()), by);
    if (requests == 2) {
        QCOMPARE(m_chat->requests()[1].json().value(QStringLiteral("model")).toString(), GroqModels::best());
        // Forty characters cover "polish: Groq: " (14), the model's name (20) and " could" (6).
        // The reason in brackets further on isn't pinned.
        QCOMPARE(lastProblem().left(40), (QStringLiteral("polish: Groq: ") + asked + QStringLiteral(" couldn't take it (")).left(40));
    } else {
        QCOMPARE(noteOf(outcome), QStringLiteral("the AI didn't answer"));
    }
}

// The limit itself is still allowed: 12,000 units go out, and with one more the run ends before
// any request.
void TestAIPolisher::editSubjectLimit_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<bool>("sent");
    QTest::newRow("12,000") << 12000 << true;
    QTest::newRow("12,001") << 12001 << false;
}

void TestAIPolisher::editSubjectLimit()
{
    QFETCH(int, units);
    QFETCH(bool, sent);
    make(true, false);
    // An emoji is two UTF-16 units: the limit counts units, not characters.
    const QString subject = QString(units - 2, QLatin1Char('a')) + QStringLiteral("\U0001F600");
    // 11,998 letters and one emoji of two units make 12,000; counted as characters it would be
    // 11,999, and the second row would pass the limit.
    QCOMPARE(subject.size(), units);
    m_chat->setDefaultAnswer(QStringLiteral("b") + subject.mid(1));
    const Outcome outcome = runNow(QStringLiteral("make the first letter a b"), DictationMode::edit(),
                                   Polisher::Extras{subject, std::nullopt});
    QCOMPARE(m_chat->requests().size(), sent ? 1 : 0);
    if (!sent) {
        QCOMPARE(noteOf(outcome), QStringLiteral("it was too long for the AI"));
    } else {
        // An edit this long gets 8192 tokens, less than the 13,024 that the length plus 1024 would
        // give.
        QCOMPARE(m_chat->requests().value(0).json().value(QStringLiteral("max_completion_tokens")).toInt(), 8192);
    }
}

// The same chatty answer ends in two ways: a dictated text counts as unchanged with no note, a
// typed one comes back with a note and isn't marked unchanged.
void TestAIPolisher::refusedAnswer_data()
{
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("dictated") << false << "<none>" << true;
    QTest::newRow("typed") << true << "the AI's answer wasn't a rewrite of it" << false;
}

void TestAIPolisher::refusedAnswer()
{
    QFETCH(bool, typed);
    QFETCH(QString, note);
    QFETCH(bool, unchanged);
    // Both engines are ready, or the last check would prove nothing. An answer that is no rewrite
    // ends the run, unlike a time-out, after which dictationBudget() sees the local model asked.
    make(true, true);
    m_chat->setDefaultAnswer(QStringLiteral("Sure! What would you like me to do with it?"));
    const Outcome outcome = runNow(QStringLiteral("hello there"), DictationMode::message(), {}, typed);
    QCOMPARE(noteOf(outcome), note);
    QCOMPARE(outcome.unchanged, unchanged);
    QCOMPARE(outcome.text, std::nullopt);
    // The next engine is not tried.
    QVERIFY(!m_local->isRunning());
}

// A mode whose profile the controller doesn't know leaves the text alone: no note and no request,
// although a key is there.
void TestAIPolisher::missingStyle()
{
    make(true, false);
    DictationMode mode = DictationMode::message();
    mode.kind = DictationMode::Kind::profile;
    mode.profileID = QStringLiteral("gone");
    const Outcome outcome = runNow(QStringLiteral("hello there"), mode);
    QVERIFY(outcome.unchanged);
    QCOMPARE(outcome.note, std::nullopt);
    QVERIFY(m_chat->requests().isEmpty());
}

void TestAIPolisher::cancelled()
{
    make(true, false);
    m_chat->enqueue({.hang = true});
    std::stop_source stop;
    Running running;
    startRun(running, QStringLiteral("hello there"), DictationMode::message(), {}, Polisher::Waits::dictation(),
             false, stop.get_token());
    // The stop comes only after the request has arrived, so this covers a run cut off while it
    // waits for the answer. A stop can't be taken back, so the same token serves as "already
    // cancelled" below.
    QTRY_COMPARE(m_chat->requests().size(), 1);
    stop.request_stop();
    QTRY_VERIFY(running.outcome);
    QCOMPARE(noteOf(*running.outcome), QStringLiteral("cancelled"));
    // Already cancelled: nothing is sent.
    const Outcome again = test::runTask(m_polisher->run(QStringLiteral("hi"), DictationMode::message(), {}, {},
                                                        Polisher::Waits::dictation(), false, stop.get_token()));
    QCOMPARE(noteOf(again), QStringLiteral("cancelled"));
    QCOMPARE(m_chat->requests().size(), 1);
}

// Follows one dictation through both engines. Groq hangs for its three seconds, then the local
// server starts in real time and gets the text, and its own limit ends the run.
void TestAIPolisher::dictationBudget()
{
    // Set up before anything can start the server, since it carries the answer and the log that
    // events() reads. The delay holds the answer back until the fake clock has run out.
    test::LocalServerStandIn standIn(m_dir.filePath(QStringLiteral("budget.log")),
                                     {.answer = QStringLiteral("Hello there."), .answerDelay = 30});
    make(true, true);
    m_chat->enqueue({.hang = true});
    Running running;
    startRun(running, QStringLiteral("hello there"), DictationMode::message());
    QTRY_COMPARE(m_chat->requests().size(), 1);
    m_rig->clock.advance(3);
    // Groq timed out; the local server starts and gets the request.
    const auto polishRequest = [&standIn]() -> std::optional<QJsonObject> {
        // Looks for the dictated text in the body, so another request in the log isn't taken for
        // the polish.
        for (const QJsonObject& event : standIn.events(QStringLiteral("request"))) {
            if (event.value(QStringLiteral("body")).toString().contains(QStringLiteral("hello there")))
                return event;
        }
        return std::nullopt;
    };
    // A real process has to start first, hence the long real wait. The fake clock stands still, so
    // the start uses up none of the polisher's time.
    QTRY_VERIFY_WITH_TIMEOUT(polishRequest().has_value(), 30000);
    const QJsonObject request = *polishRequest();
    const QJsonObject body = QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
    QCOMPARE(body.value(QStringLiteral("model")).toString(), LocalLLM::recommended().id);
    QCOMPARE(body.value(QStringLiteral("chat_template_kwargs")).toObject(),
             (QJsonObject{{QStringLiteral("enable_thinking"), false}}));
    // None of the service's own reasoning fields; the generic ones say "no reasoning".
    QVERIFY(!body.contains(QStringLiteral("reasoning_format")));
    QCOMPARE(body.value(QStringLiteral("include_reasoning")), QJsonValue(false));
    // The local server is asked with its own key, not with the "gsk_test" that Groq gets.
    QCOMPARE(request.value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer ") + m_local->apiKey());
    // At most eight seconds to answer, though nine are left.
    m_rig->clock.advance(7.9);
    // The answer's eight seconds run from 3 to 11 on the fake clock. At 10.9 the run must still be
    // open, and the last 0.1 ends it.
    QTest::qWait(50);
    QVERIFY(!running.outcome);
    m_rig->clock.advance(0.1);
    QTRY_VERIFY(running.outcome);
    // Here the last engine tried gives the note, although Groq had timed out before it.
    QCOMPARE(noteOf(*running.outcome), QStringLiteral("this computer's AI took too long"));
    QCOMPARE(lastProblem(), QStringLiteral("polish: this computer's model: timed out"));
}

void TestAIPolisher::shortTimeLeftKeepsTheFirstNote()
{
    make(true, true);
    m_chat->enqueue({.hang = true});
    Running running;
    Polisher::Waits waits = Polisher::Waits::dictation();
    // Groq uses 3 of the 3.4 seconds. The 0.4 left is too little for the local model, so its
    // server isn't started and the note stays the one from Groq's time-out.
    waits.deadline = 3.4;
    startRun(running, QStringLiteral("hello there"), DictationMode::message(), {}, waits);
    QTRY_COMPARE(m_chat->requests().size(), 1);
    m_rig->clock.advance(3);
    QTRY_VERIFY(running.outcome);
    QCOMPARE(noteOf(*running.outcome), QStringLiteral("the AI took too long"));
    QVERIFY(!m_local->isRunning());
}

// Without a key only the local model is asked. Its first run gives up waiting for the server, and
// the second gets an answer from that same server.
void TestAIPolisher::missedStartThenReady()
{
    // The start delay keeps the model in its starting state long enough for the test to see it.
    test::LocalServerStandIn standIn(m_dir.filePath(QStringLiteral("start.log")),
                                     {.startDelay = 1, .answer = QStringLiteral("Hello there.")});
    make(false, true);
    Running running;
    startRun(running, QStringLiteral("hello there"), DictationMode::message());
    QTRY_VERIFY(m_local->state().type == LocalModel::State::Case::starting);
    // Ten fake seconds pass at once and end the polisher's wait for the start, while the server's
    // process goes on in its own time.
    m_rig->clock.advance(10);
    QTRY_VERIFY(running.outcome);
    QCOMPARE(noteOf(*running.outcome), QStringLiteral("this computer's AI is still starting"));
    QCOMPARE(lastProblem(), QStringLiteral("polish: this computer's model took too long to start"));
    // The server kept starting; the next take finds it ready.
    QTRY_VERIFY_WITH_TIMEOUT(m_local->state().type == LocalModel::State::Case::running, 30000);
    // A new Running, since the first one still holds its outcome and would pass the wait at once.
    Running next;
    startRun(next, QStringLiteral("hello there"), DictationMode::message());
    QTRY_VERIFY_WITH_TIMEOUT(next.outcome, 20000);
    QCOMPARE(next.outcome->text, QStringLiteral("Hello there."));
    QCOMPARE(next.outcome->by, QStringLiteral("This computer · ") + LocalLLM::recommended().name);
}

// Races a 50 ms operation against a limit of one second on the fake clock. The first time the
// clock is moved before the event loop runs, so the limit wins; the second time it stands still,
// and the 7 arrives.
void TestAIPolisher::within()
{
    test::FakeClock clock;
    // The first delivery wins; the operation goes on after a time-out.
    bool finished = false;
    auto slow = [&finished]() -> QCoro::Task<int> {
        // A real timer, so that moving the fake clock brings up the limit without finishing the
        // operation.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
        finished = true;
        co_return 7;
    };
    std::optional<QString> result;
    auto racing = [&]() -> QCoro::Task<> {
        try {
            auto bounded = pemzo::within<int>(clock, 1, slow());
            const int value = co_await bounded;
            result = QString::number(value);
        } catch (const TookTooLong&) {
            result = QStringLiteral("took too long");
        }
    };
    // The task runs up to its first wait right here, so the limit is already set when the clock
    // moves.
    QCoro::Task<> first = racing();
    clock.advance(1);
    QTRY_VERIFY(result);
    QCOMPARE(*result, QStringLiteral("took too long"));
    // The time-out leaves slow() running to its end. The wait proves that, and it also keeps the
    // flag that slow() writes to alive until then.
    QTRY_VERIFY(finished);
    // Without this the next wait would pass at once on the text from the first race.
    result.reset();
    QCoro::Task<> second = racing();
    QTRY_VERIFY(result);
    QCOMPARE(*result, QStringLiteral("7"));
}

QTEST_GUILESS_MAIN(TestAIPolisher)
#include "TestAIPolisher.moc"
