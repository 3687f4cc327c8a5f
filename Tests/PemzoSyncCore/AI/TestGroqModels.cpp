/*
 * Checks how a model's name decides what the chat request says about reasoning, and how error
 * replies are read. thinking() sorts a name into a family by the words in it, and thinkingFields()
 * turns that family and an effort into JSON fields. refusesThinking() and goneMessage() work at
 * the other end, telling from an error whether the model rejects those fields or cannot be used at
 * all. The tests are table driven, and JSON is compared as compact text.
 */
#include "PemzoSyncCore/AI/GroqModels.h"

#include <QJsonDocument>
#include <QtTest>

using namespace pemzo;
using Thinking = GroqModels::Thinking;

Q_DECLARE_METATYPE(pemzo::GroqModels::Thinking)

namespace {

// QJsonObject keeps its keys sorted, so the compact text is the same whatever order the fields
// were inserted in, and the expected values must list their keys alphabetically.
QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

} // namespace

class TestGroqModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thinking_data();
    void thinking();
    void thinkingFields_data();
    void thinkingFields();
    void refusesThinking_data();
    void refusesThinking();
    void goneMessage_data();
    void goneMessage();
};

void TestGroqModels::thinking_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<Thinking>("family");

    QTest::newRow("known gpt-oss 120b") << "openai/gpt-oss-120b" << Thinking::gptOss;
    QTest::newRow("known gpt-oss 20b") << "openai/gpt-oss-20b" << Thinking::gptOss;
    QTest::newRow("known qwen") << "qwen/qwen3.8-27b" << Thinking::qwen;
    QTest::newRow("known muse") << "meta-models/muse-spark-open" << Thinking::always;
    QTest::newRow("known minimax") << "minimaxai/minimax-m2.7" << Thinking::hidden;
    QTest::newRow("known llama 70b") << "llama-3.3-70b-versatile" << Thinking::none;
    QTest::newRow("known llama 8b") << "llama-3.1-8b-instant" << Thinking::none;
    QTest::newRow("GPT-OSS in capitals") << "vendor/GPT-OSS-300b" << Thinking::gptOss;
    QTest::newRow("Qwen3 in any case") << "alibaba/QwEn3-coder" << Thinking::qwen;
    // The name holds both words, so the order of the checks decides: with llama tested first, this
    // model would lose its reasoning fields.
    QTest::newRow("qwen3 before llama") << "mix/llama-qwen3-merge" << Thinking::qwen;
    QTest::newRow("muse") << "lab/Muse-2" << Thinking::always;
    QTest::newRow("minimax") << "MiniMax-M3" << Thinking::hidden;
    QTest::newRow("Llama") << "meta-llama/Llama-4-scout" << Thinking::none;
    QTest::newRow("Kimi") << "moonshotai/Kimi-K2-instruct" << Thinking::none;
    QTest::newRow("Gemma") << "google/GEMMA-3-27b" << Thinking::none;
    QTest::newRow("Mistral") << "Mistral-saba-24b" << Thinking::none;
    QTest::newRow("ALLaM") << "sdaia/ALLaM-2-7b" << Thinking::none;
    // The fallback is gptOss, not none, so an unlisted model still gets reasoning fields. If it
    // rejects them, refusesThinking() is there to recognise the error.
    QTest::newRow("nothing listed") << "deepseek-r1-distill" << Thinking::gptOss;
    // The 3 has to follow qwen directly; the one in 32b does not help, so the name falls through
    // to the default.
    QTest::newRow("qwen without 3") << "qwen/qwen2.5-32b" << Thinking::gptOss;
}

void TestGroqModels::thinking()
{
    QFETCH(QString, model);
    QFETCH(Thinking, family);
    QCOMPARE(GroqModels::thinking(model), family);
}

void TestGroqModels::thinkingFields_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("effort");
    QTest::addColumn<QByteArray>("fields");

    // The JSON is wrapped in QByteArray because QtTest stores a bare string literal as a QString,
    // which would not match the column's type.
    QTest::newRow("gpt-oss low") << "openai/gpt-oss-20b" << "low"
                                 << QByteArray(R"({"include_reasoning":false,"reasoning_effort":"low"})");
    // For qwen, low is rewritten to none, while medium passes unchanged. The gpt-oss row above
    // keeps low as it is.
    QTest::newRow("qwen low becomes none") << "qwen/qwen3.8-27b" << "low"
                                           << QByteArray(R"({"reasoning_effort":"none","reasoning_format":"hidden"})");
    QTest::newRow("qwen medium") << "qwen/qwen3.8-27b" << "medium"
                                 << QByteArray(R"({"reasoning_effort":"medium","reasoning_format":"hidden"})");
    QTest::newRow("always") << "meta-models/muse-spark-open" << "high"
                            << QByteArray(R"({"reasoning_effort":"high","reasoning_format":"hidden"})");
    // This family gets the format alone; the effort passed in is dropped.
    QTest::newRow("hidden") << "minimaxai/minimax-m2.7" << "low" << QByteArray(R"({"reasoning_format":"hidden"})");
    QTest::newRow("none") << "llama-3.1-8b-instant" << "low" << QByteArray("{}");
    QTest::newRow("unknown family takes gpt-oss fields") << "someone/new-model" << "medium"
                                                         << QByteArray(R"({"include_reasoning":false,"reasoning_effort":"medium"})");
}

void TestGroqModels::thinkingFields()
{
    QFETCH(QString, model);
    QFETCH(QString, effort);
    QFETCH(QByteArray, fields);
    QCOMPARE(compact(GroqModels::thinkingFields(model, effort)), fields);
}

void TestGroqModels::refusesThinking_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("refuses");

    QTest::newRow("400 names reasoning") << 400 << "`reasoning_effort` is not supported with this model" << true;
    QTest::newRow("400 in capitals") << 400 << "REASONING is not supported" << true;
    QTest::newRow("400 mixed case") << 400 << "The ReAsOnInG format is unknown" << true;
    // The text names reasoning, but the code has to be 400 as well, so neither condition is enough
    // alone.
    QTest::newRow("422 names reasoning") << 422 << "reasoning is not supported" << false;
    QTest::newRow("400 without it") << 400 << "'messages' must be an array" << false;
}

void TestGroqModels::refusesThinking()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, refuses);
    QCOMPARE(GroqModels::refusesThinking(code, message), refuses);
}

void TestGroqModels::goneMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");

    QTest::newRow("does not exist") << "The model `llama-9` does not exist or you do not have access to it." << true;
    QTest::newRow("decommissioned") << "The model `mixtral-8x7b` has been decommissioned and is no longer supported."
                                    << true;
    QTest::newRow("capitals") << "MODEL NOT FOUND" << true;
    QTest::newRow("enterprise") << "This model is only for Enterprise accounts" << true;
    QTest::newRow("access without the word model") << "You do not have access to this organization; blocked."
                                                    << false;
    // A match needs model first and the reason after it; here model ends the text.
    QTest::newRow("model only after") << "Blocked: no access to model" << false;
    QTest::newRow("models is not model") << "All models are not available today" << false;
    // Here model and "not found" stand on different lines. The match must not cross the line feed,
    // or an unrelated later line could mark a model as gone.
    QTest::newRow("another line") << "The model is fine\nbut the key was not found" << false;
    QTest::newRow("inside a word") << "The model is notfound" << false;
}

void TestGroqModels::goneMessage()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    QCOMPARE(GroqModels::goneMessage().match(text).hasMatch(), matches);
}

QTEST_GUILESS_MAIN(TestGroqModels)
#include "TestGroqModels.moc"
