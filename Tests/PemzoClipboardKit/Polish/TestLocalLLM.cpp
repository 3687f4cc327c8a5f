#include "PemzoClipboardKit/Polish/LocalLLM.h"

#include <QTest>

#include <optional>

using namespace pemzo;

Q_DECLARE_METATYPE(std::optional<QString>)

class TestLocalLLM : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namedFindsTheEntryOrTheRecommended_data()
    {
        QTest::addColumn<std::optional<QString>>("id");
        QTest::addColumn<QString>("expected");
        const QString e4b = QStringLiteral("gemma4-e4b-q4_0");
        const QString e2b = QStringLiteral("gemma4-e2b-q4_0");
        QTest::newRow("no id") << std::optional<QString>() << e4b;
        QTest::newRow("empty id") << std::optional<QString>(QString()) << e4b;
        QTest::newRow("unknown id") << std::optional<QString>(QStringLiteral("llama-7b")) << e4b;
        QTest::newRow("other case") << std::optional<QString>(QStringLiteral("GEMMA4-E2B-Q4_0")) << e4b;
        QTest::newRow("with a space") << std::optional<QString>(e2b + u' ') << e4b;
        QTest::newRow("the small one") << std::optional<QString>(e2b) << e2b;
        QTest::newRow("the recommended one") << std::optional<QString>(e4b) << e4b;
    }

    void namedFindsTheEntryOrTheRecommended()
    {
        QFETCH(std::optional<QString>, id);
        QFETCH(QString, expected);
        QCOMPARE(LocalLLM::named(id).id, expected);
        QVERIFY(LocalLLM::named(id) == (expected == LocalLLM::recommended().id ? LocalLLM::gemma4E4B()
                                                                                 : LocalLLM::gemma4E2B()));
    }

    void catalogLiesOnTheHub()
    {
        const QList<LocalLLM> catalog = LocalLLM::catalog(QStringLiteral("http://127.0.0.1:8123"));
        QCOMPARE(catalog.size(), 2);
        QCOMPARE(catalog[0].url,
                 QUrl("http://127.0.0.1:8123/google/gemma-4-E4B-it-qat-q4_0-gguf/resolve/main/gemma-4-E4B_q4_0-it.gguf"));
        QCOMPARE(catalog[1].url,
                 QUrl("http://127.0.0.1:8123/google/gemma-4-E2B-it-qat-q4_0-gguf/resolve/main/gemma-4-E2B_q4_0-it.gguf"));
        QCOMPARE(LocalLLM::catalog().first().url.host(), QStringLiteral("huggingface.co"));
        QCOMPARE(LocalLLM::recommended(), LocalLLM::catalog().first());
        // An entry of another catalog is found there, and only there.
        LocalLLM injected = catalog[1];
        injected.id = QStringLiteral("tiny");
        QCOMPARE(LocalLLM::named(QStringLiteral("tiny"), {catalog[0], injected}).id, QStringLiteral("tiny"));
        QCOMPARE(LocalLLM::named(QStringLiteral("tiny")).id, LocalLLM::recommended().id);
    }
};

QTEST_GUILESS_MAIN(TestLocalLLM)
#include "TestLocalLLM.moc"
