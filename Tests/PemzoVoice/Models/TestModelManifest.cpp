/*
 * Checks the JSON form of a model manifest both ways: what is read, which exact bytes are written,
 * and which input is turned away as nullopt. Two sample entries, one taken from stock and one
 * rebuilt from a delta, go into a sound document made by manifest(). The data functions then
 * change that document a little for each row and pass it through json() to
 * ModelManifest::fromJson. Nothing is kept between tests, so they can run in any order.
 */
#include "PemzoVoice/Models/ModelManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace pemzo;
using Entry = ModelManifest::Entry;

namespace {

// The same 64 hex digits serve as every digest here, the base included. The tests only compare the
// text, so no file with this hash is needed.
const QString digest = QStringLiteral("ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d");

// Has no base, pieces or bytes member; reads() expects base and pieces to come back unset from it.
QJsonObject stockEntry()
{
    return {{"name", "tokens.txt"}, {"size", 9384}, {"sha256", digest}, {"from", "stock"}};
}

// Carries the optional members as well, so a row can null, replace or remove any member without
// adding one first.
QJsonObject rebuiltEntry()
{
    return {{"name", "joiner.int8.onnx"}, {"size", 1739080}, {"sha256", digest}, {"from", "delta"},
            {"base", digest},             {"pieces", 3},       {"bytes", 52000}};
}

// The total of 1748464 is 9384 + 1739080, the sizes of the two default entries. It stays the same
// when a caller passes other files, and the "no files" row is still accepted: reading doesn't hold
// the total against the entries.
QJsonObject manifest(const QJsonArray& files = {stockEntry(), rebuiltEntry()})
{
    // The cast on created is needed: on 64-bit Linux the bare literal is a long, which fits the
    // int, qint64 and double constructors of QJsonValue equally well and so wouldn't compile.
    return {{"v", 1}, {"key", "k20250101"}, {"version", "7"}, {"model", "parakeet"}, {"created", qint64(1735689600000)},
            {"bytes", 1748464}, {"files", files}};
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestModelManifest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads()
    {
        const std::optional<ModelManifest> read = ModelManifest::fromJson(json(manifest()));
        QVERIFY(read);
        QCOMPARE(read->key, QStringLiteral("k20250101"));
        // This value is beyond 32 bits, so a reader that went through int would fail here.
        QCOMPARE(read->created, 1735689600000);
        QCOMPARE(read->bytes, 1748464);
        QCOMPARE(read->files.size(), 2);
        const Entry stock = read->files[0];
        QVERIFY(stock.isStock());
        QCOMPARE(stock.base, std::nullopt);
        QCOMPARE(stock.pieces, std::nullopt);
        const Entry rebuilt = read->files[1];
        QVERIFY(!rebuilt.isStock());
        QCOMPARE(rebuilt.base, digest);
        QCOMPARE(rebuilt.pieces, 3);
        QCOMPARE(rebuilt.bytes, 52000);
        // The round trip has to keep the optionals as they were: unset in the first entry, set in
        // the second.
        QCOMPARE(ModelManifest::fromJson(read->toJson()), read);
    }

    // An unset optional is left out rather than written as null, while the other members are
    // written even when nobody set them: created as 0, model and version as empty strings, v as 1.
    void writesCompactWithoutEmptyOptionals()
    {
        ModelManifest written;
        written.key = QStringLiteral("k");
        written.bytes = 5;
        written.files = {Entry{QStringLiteral("tokens.txt"), 5, QStringLiteral("ab"), QStringLiteral("stock"), {}, {}, {}}};
        QCOMPARE(written.toJson(),
                 QByteArray(R"({"bytes":5,"created":0,"files":[{"from":"stock","name":"tokens.txt","sha256":"ab","size":5}],)"
                            R"("key":"k","model":"","v":1,"version":""})"));
    }

    // The exact bytes: members sorted, "/" unescaped, 64-bit integers whole.
    void writtenBytes()
    {
        ModelManifest full;
        // Another v is read back just like 1; fromJson doesn't refuse a manifest for its number.
        full.v = 2;
        full.key = QStringLiteral("k2025/01");
        full.version = QStringLiteral("7/b");
        full.model = QStringLiteral("parakeet tdt");
        full.created = std::numeric_limits<qint64>::max();
        // This is 2^53 + 1, the first whole number a double can't hold: sent through one, it would
        // come out as 9007199254740992.
        full.bytes = 9007199254740993LL;
        // The second entry has the lowest 64-bit value as its bytes and is still expected back
        // whole: reading checks the type of a number, not its range.
        full.files = {Entry{QStringLiteral("tokens.txt"), 9384, digest, QStringLiteral("stock"), {}, {}, {}},
                      Entry{QStringLiteral("sub/joiner.int8.onnx"), 1739080, digest, QStringLiteral("delta"), digest, 3,
                            std::numeric_limits<qint64>::min()}};
        const QByteArray expected =
            R"({"bytes":9007199254740993,"created":9223372036854775807,"files":[)"
            R"({"from":"stock","name":"tokens.txt","sha256":"ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d","size":9384},)"
            R"({"base":"ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d","bytes":-9223372036854775808,)"
            R"("from":"delta","name":"sub/joiner.int8.onnx","pieces":3,)"
            R"("sha256":"ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d","size":1739080}],)"
            R"("key":"k2025/01","model":"parakeet tdt","v":2,"version":"7/b"})";
        QCOMPARE(full.toJson(), expected);
        QCOMPARE(ModelManifest::fromJson(expected), std::optional(full));

        // The text members have to be present but may be empty, so a default manifest survives its
        // own round trip.
        ModelManifest empty;
        QCOMPARE(empty.toJson(), QByteArray(R"({"bytes":0,"created":0,"files":[],"key":"","model":"","v":1,"version":""})"));
        QCOMPARE(ModelManifest::fromJson(empty.toJson()), std::optional(empty));
    }

    void lenientWhereAllowed_data()
    {
        QTest::addColumn<QByteArray>("text");

        QJsonObject nulls = rebuiltEntry();
        // Null is accepted for the optional members only; the "key null" row in refused_data()
        // shows a required one being refused.
        nulls["base"] = QJsonValue::Null;
        nulls["pieces"] = QJsonValue::Null;
        nulls["bytes"] = QJsonValue::Null;
        QTest::newRow("optionals null") << json(manifest({nulls}));
        QJsonObject unknown = manifest();
        unknown["later"] = "a key of a later format";
        QTest::newRow("unknown keys") << json(unknown);
        // The braces make an empty array here; they don't bring back the default argument with its
        // two entries.
        QTest::newRow("no files") << json(manifest({}));
    }

    void lenientWhereAllowed()
    {
        QFETCH(QByteArray, text);
        QVERIFY(ModelManifest::fromJson(text));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");

        for (const char* key : {"v", "key", "version", "model", "created", "bytes", "files"}) {
            QJsonObject without = manifest();
            without.remove(QLatin1String(key));
            QTest::addRow("no %s", key) << json(without);
        }
        // Leaves out base, pieces and bytes on purpose: an entry without them is sound, as
        // stockEntry() is.
        for (const char* key : {"name", "size", "sha256", "from"}) {
            QJsonObject entry = rebuiltEntry();
            entry.remove(QLatin1String(key));
            // The sound entry in front shows that one bad entry refuses the whole manifest instead
            // of being skipped.
            QTest::addRow("entry without %s", key) << json(manifest({stockEntry(), entry}));
        }
        const auto with = [](const char* key, const QJsonValue& value) {
            QJsonObject changed = manifest();
            changed[QLatin1String(key)] = value;
            return json(changed);
        };
        const auto entryWith = [](const char* key, const QJsonValue& value) {
            QJsonObject entry = rebuiltEntry();
            entry[QLatin1String(key)] = value;
            return json(manifest({entry}));
        };
        QTest::newRow("v as text") << with("v", "1");
        QTest::newRow("key as a number") << with("key", 12);
        QTest::newRow("key null") << with("key", QJsonValue::Null);
        // Whole numbers are required: 1.5 is refused, not cut down to 1.
        QTest::newRow("created as a fraction") << with("created", 1.5);
        QTest::newRow("files an object") << with("files", stockEntry());
        QTest::newRow("an entry not an object") << with("files", QJsonArray{stockEntry(), "tokens.txt"});
        QTest::newRow("size as text") << entryWith("size", "9384");
        QTest::newRow("sha256 as a number") << entryWith("sha256", 5);
        QTest::newRow("base as a number") << entryWith("base", 5);
        QTest::newRow("pieces as text") << entryWith("pieces", "3");
        QTest::newRow("pieces as a fraction") << entryWith("pieces", 2.5);
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("{\"v\":1,");
    }

    void refused()
    {
        QFETCH(QByteArray, text);
        // Bad input gives nullopt, whether it isn't JSON at all or is JSON of the wrong shape; an
        // exception would fail the row.
        QCOMPARE(ModelManifest::fromJson(text), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestModelManifest)
#include "TestModelManifest.moc"
