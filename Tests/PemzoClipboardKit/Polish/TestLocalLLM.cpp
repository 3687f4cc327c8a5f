/*
 * Checks the catalog of local language models: which entry an optional id resolves to, what the
 * two entries hold, and how a hub address turns into download addresses. The slots with a _data
 * partner run once for each row the partner adds. A hub can come from the PEMZO_MODEL_HUB variable
 * or as an argument to catalog(), and both ways are covered. Nothing is fetched here; only the
 * entries and their addresses are compared.
 */
#include "PemzoClipboardKit/Polish/LocalLLM.h"

#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace pemzo;

// Test data columns store their values by metatype, so the optional has to be known as one.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestLocalLLM : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Ids match exactly: another case or a trailing space counts as unknown, and whatever is
    // unknown, empty or unset falls back to the recommended entry.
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
        // An id can agree while other fields differ, so the whole entry is compared too.
        QVERIFY(LocalLLM::named(id) == (expected == LocalLLM::recommended().id ? LocalLLM::gemma4E4B()
                                                                                 : LocalLLM::gemma4E2B()));
    }

    // The published files, as the hub lists them.
    void catalogEntriesAreThePublishedFiles_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("bytes");
        // Both sizes are above 2147483647, the largest signed 32-bit number, which is why the
        // column is qint64.
        QTest::newRow("Gemma 4 E4B") << 0 << "gemma4-e4b-q4_0" << "Gemma 4 E4B" << qint64(5154941280);
        QTest::newRow("Gemma 4 E2B") << 1 << "gemma4-e2b-q4_0" << "Gemma 4 E2B" << qint64(3349516256);
    }

    void catalogEntriesAreThePublishedFiles()
    {
        QFETCH(int, index);
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(qint64, bytes);
        const QList<LocalLLM> catalog = LocalLLM::catalog();
        // The size comes first because the index below, 0 or 1, and its counterpart 1 - index are
        // only valid in a list of two.
        QCOMPARE(catalog.size(), 2);
        const LocalLLM& entry = catalog[index];
        QCOMPARE(entry.id, id);
        QCOMPARE(entry.name, name);
        QCOMPARE(entry.bytes, bytes);
        // A SHA-256 digest is 32 bytes, so 64 hex digits; capitals are refused.
        static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
        QVERIFY2(digest.match(entry.sha256).hasMatch(), qPrintable(entry.sha256));
        // Catches one digest entered for both files.
        QVERIFY(entry.sha256 != catalog[1 - index].sha256);
    }

    void theHubCanBeAnother_data()
    {
        QTest::addColumn<QByteArray>("configured");
        QTest::addColumn<QString>("base");
        const QString hub = QStringLiteral("https://huggingface.co");
        QTest::newRow("none") << QByteArray() << hub;
        QTest::newRow("a loopback stand-in") << QByteArray("http://127.0.0.1:8123/") << "http://127.0.0.1:8123";
        // Every trailing slash goes and the path stays, so joining with "/google/..." gives a
        // single slash.
        QTest::newRow("a mirror with a path") << QByteArray("https://mirror.example/hf//") << "https://mirror.example/hf";
        // A value that isn't an http or https address is ignored in favour of the default hub.
        QTest::newRow("no address") << QByteArray("models") << hub;
        QTest::newRow("another scheme") << QByteArray("file:///srv/models") << hub;
    }

    void theHubCanBeAnother()
    {
        QFETCH(QByteArray, configured);
        QFETCH(QString, base);
        // The empty row stands for a variable that isn't set, not for one set to nothing.
        if (configured.isEmpty())
            qunsetenv("PEMZO_MODEL_HUB");
        else
            qputenv("PEMZO_MODEL_HUB", configured);
        const QUrl url = LocalLLM::recommended().url;
        // Unset before the comparison, since a failed QCOMPARE leaves the function at once and the
        // variable would reach the tests after it.
        qunsetenv("PEMZO_MODEL_HUB");
        QCOMPARE(url.toString(), base + "/google/gemma-4-E4B-it-qat-q4_0-gguf/resolve/main/gemma-4-E4B_q4_0-it.gguf");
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
