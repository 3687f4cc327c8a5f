/*
 * Pins down the JSON form of the trainer's status and the answers computed from it. Decoding is
 * lenient inside the top-level object, where a value of the wrong type falls back to its default,
 * and strict about the top level itself. The table-driven slots come in pairs: Qt Test runs the
 * slot ending in _data first and then calls its partner once per row, which reads the cells with
 * QFETCH. Encoding is compared byte for byte and then decoded again, so both directions have to
 * agree.
 */
#include "PemzoSyncCore/Voice/TrainerStatus.h"

#include <QTest>

using namespace pemzo;

using Report = TrainerStatus::ModelReport;
using Measure = TrainerStatus::Measure;
// Test table cells are stored as QVariants, so these column types are declared as meta types. The
// declarations have to stand outside the namespaces because the macro specialises a Qt template.
Q_DECLARE_METATYPE(TrainerStatus)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<TrainerStatus::Measure>)

namespace {

// Sets just the version and the upload; the other fields keep their defaults. The 1000 bytes turn
// up again in the text that encoding() expects.
Report uploadedReport(const QString& version, const QString& key)
{
    Report report;
    report.version = version;
    report.uploaded = TrainerStatus::Uploaded{key, 1000};
    return report;
}

} // namespace

class TestTrainerStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tolerantDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<TrainerStatus>("expected");

        QTest::newRow("empty object") << QByteArray("{}") << TrainerStatus{};
        QTest::newRow("models holding a number") << QByteArray(R"({"models":[3],"current":"v1"})")
                                                 << TrainerStatus{0, QStringLiteral("v1"), {}, {}};
        // One element that isn't an object costs the whole list, so the valid v1 beside it is lost
        // as well.
        QTest::newRow("models, one of them no object")
            << QByteArray(R"({"models":[{"version":"v1"},"v2"]})") << TrainerStatus{};
        QTest::newRow("updated a string") << QByteArray(R"({"updated":"12","current":"v2"})")
                                          << TrainerStatus{0, QStringLiteral("v2"), {}, {}};
        QTest::newRow("updated not whole") << QByteArray(R"({"updated":1.5})") << TrainerStatus{};
        // 2^53 + 1 is the first whole number a double can't hold. Read through a double it would
        // become 9007199254740992 and the comparison would fail.
        QTest::newRow("updated beyond 2^53")
            << QByteArray(R"({"updated":9007199254740993})") << TrainerStatus{9007199254740993, {}, {}, {}};
        // A phase of the wrong type drops the state, whereas a null phase keeps a state that has
        // no phase.
        QTest::newRow("numeric phase gives no state") << QByteArray(R"({"state":{"phase":3}})") << TrainerStatus{};
        QTest::newRow("null phase gives a state without one")
            << QByteArray(R"({"state":{"phase":null}})") << TrainerStatus{0, {}, {}, TrainerStatus::State{}};
        QTest::newRow("state no object") << QByteArray(R"({"state":"training"})") << TrainerStatus{};
        QTest::newRow("current null, unknown keys")
            << QByteArray(R"({"current":null,"extra":{"a":1}})") << TrainerStatus{};

        // Each field of a report and a measure falls back on its own.
        Report report;
        // The name 7, the null base, created "x", after "0.1" and bytes -0.5 are unusable and take
        // their defaults, while neighbours such as before 0.2 and words 500 are kept.
        report.version = QStringLiteral("v3");
        report.created = 0;
        report.shipped = true;
        report.results = {Measure{QStringLiteral("read"), 0.2, 0, 500, 0.25}};
        report.uploaded = TrainerStatus::Uploaded{QStringLiteral("k3"), 0};
        QTest::newRow("report fields one by one")
            << QByteArray(R"({"models":[{"version":"v3","name":7,"base":null,"created":"x","shipped":true,)"
                          R"("results":[{"label":"read","before":0.2,"after":"0.1","words":500,"original":0.25}],)"
                          R"("uploaded":{"key":"k3","bytes":-0.5}}]})")
            << TrainerStatus{0, {}, {report}, {}};
        Report noUpload;
        noUpload.version = QStringLiteral("v4");
        QTest::newRow("uploaded no object, results no list")
            << QByteArray(R"({"models":[{"version":"v4","uploaded":[],"results":{}}]})")
            << TrainerStatus{0, {}, {noUpload}, {}};
    }

    void tolerantDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(TrainerStatus, expected);
        const std::optional<TrainerStatus> status = TrainerStatus::fromJson(json);
        QVERIFY(status);
        QVERIFY(*status == expected);
    }

    void topLevelMustBeAnObject_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("number") << QByteArray("3");
        QTest::newRow("not JSON") << QByteArray("{\"current\":");
        QTest::newRow("empty") << QByteArray();
    }

    void topLevelMustBeAnObject()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!TrainerStatus::fromJson(json));
    }

    void training_data()
    {
        QTest::addColumn<std::optional<QString>>("phase");
        QTest::addColumn<bool>("training");
        for (const QString& phase : TrainerStatus::trainingPhases)
            QTest::newRow(qPrintable(phase)) << std::optional(phase) << true;
        QTest::newRow("Training") << std::optional(QStringLiteral("Training")) << false;
        QTest::newRow("UPLOADING") << std::optional(QStringLiteral("UPLOADING")) << false;
        QTest::newRow("idle") << std::optional(QStringLiteral("idle")) << false;
        QTest::newRow("no phase") << std::optional<QString>() << false;
    }

    void training()
    {
        QFETCH(std::optional<QString>, phase);
        QFETCH(bool, training);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((TrainerStatus{0, {}, {}, TrainerStatus::State{phase}}.training()), training);
        QVERIFY(!TrainerStatus{}.training());
        // The rows that expect true are built from this list, so a phase added or removed would go
        // unnoticed there; the fixed size catches it.
        QCOMPARE(TrainerStatus::trainingPhases.size(), 5);
    }

    void currentModel()
    {
        Report withoutUpload;
        withoutUpload.version = QStringLiteral("v2");
        // v1 has the wrong version and the first v2 has no upload, so the search has to go on past
        // both to the second v2.
        TrainerStatus status{0, QStringLiteral("v2"),
                             {uploadedReport(QStringLiteral("v1"), QStringLiteral("k1")), withoutUpload,
                              uploadedReport(QStringLiteral("v2"), QStringLiteral("k2"))},
                             {}};
        QCOMPARE(status.currentModel()->uploaded->key, QStringLiteral("k2"));

        // An upload with an empty key counts as none.
        status.models = {uploadedReport(QStringLiteral("v2"), QString())};
        QVERIFY(!status.currentModel());
        status.models = {uploadedReport(QStringLiteral("V2"), QStringLiteral("k2"))};
        QVERIFY(!status.currentModel());
        // Without a current version nothing matches, not even a report whose version is empty.
        status.current.reset();
        status.models = {uploadedReport(QString(), QStringLiteral("k2"))};
        QVERIFY(!status.currentModel());
    }

    void gainOverOriginal_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QList<Measure>>("results");
        QTest::addColumn<std::optional<double>>("gain");
        // The gain is measured from the original, not from before: (0.2 - 0.15) / 0.2 = 0.25,
        // where before would give 0.5.
        const Measure fromOriginal{{}, 0.3, 0.15, 0, 0.2};
        QTest::newRow("against the original") << QString() << QList<Measure>{fromOriginal} << std::optional(0.25);
        // The base is matched inside the longer name and without regard to case. Before then
        // stands for the original: (0.2 - 0.1) / 0.2 = 0.5.
        QTest::newRow("base names parakeet") << QStringLiteral("nvidia/PARAKEET-tdt")
                                             << QList<Measure>{{{}, 0.2, 0.1, 0, {}}} << std::optional(0.5);
        // A higher value afterwards makes the gain negative: (0.2 - 0.3) / 0.2 = -0.5.
        QTest::newRow("base names the original") << QStringLiteral("Original")
                                                 << QList<Measure>{{{}, 0.2, 0.3, 0, {}}} << std::optional(-0.5);
        // Zero can't be divided by, so before takes its place: (0.4 - 0.1) / 0.4 = 0.75.
        QTest::newRow("original 0 falls back on before")
            << QStringLiteral("parakeet") << QList<Measure>{{{}, 0.4, 0.1, 0, 0.0}} << std::optional(0.75);
        QTest::newRow("base another version") << QStringLiteral("v2") << QList<Measure>{{{}, 0.2, 0.1, 0, {}}}
                                              << std::optional<double>();
        QTest::newRow("before 0") << QStringLiteral("parakeet") << QList<Measure>{{{}, 0, 0.1, 0, {}}}
                                  << std::optional<double>();
        QTest::newRow("no results") << QStringLiteral("parakeet") << QList<Measure>{} << std::optional<double>();
        // The second measure alone would give 0.25, but it isn't looked at.
        QTest::newRow("only the first measure counts")
            << QStringLiteral("v2") << QList<Measure>{{{}, 0.2, 0.1, 0, {}}, fromOriginal} << std::optional<double>();
    }

    void gainOverOriginal()
    {
        QFETCH(QString, base);
        QFETCH(QList<Measure>, results);
        QFETCH(std::optional<double>, gain);
        Report report;
        report.base = base;
        report.results = results;
        const std::optional<double> computed = report.gainOverOriginal();
        QCOMPARE(computed.has_value(), gain.has_value());
        // The tolerance absorbs rounding, since fractions like 0.15 have no exact binary form.
        if (gain)
            QVERIFY2(qAbs(*computed - *gain) < 1e-12, qPrintable(QString::number(*computed)));
    }

    void encoding()
    {
        // The time and the list are written even at their defaults; an absent current or state
        // leaves its key out.
        QCOMPARE(TrainerStatus{}.toJson(), QByteArray(R"({"updated":0,"models":[]})"));

        Report report = uploadedReport(QStringLiteral("v1"), QStringLiteral("k1"));
        report.results = {Measure{QStringLiteral("read"), 0.2, 0.15, 40, {}}};
        const TrainerStatus status{1750000000000, QStringLiteral("v1"), {report},
                                   TrainerStatus::State{QStringLiteral("testing")}};
        const QByteArray json = status.toJson();
        // The key order is part of the expectation, and a measure without an original has no such
        // key.
        QCOMPARE(json, QByteArray(R"({"updated":1750000000000,"current":"v1","models":[{"version":"v1","name":"",)"
                                  R"("base":"","created":0,"shipped":false,"results":[{"label":"read","before":0.2,)"
                                  R"("after":0.15,"words":40}],"uploaded":{"key":"k1","bytes":1000}}],)"
                                  R"("state":{"phase":"testing"}})"));
        QVERIFY(TrainerStatus::fromJson(json) == status);
    }
};

QTEST_GUILESS_MAIN(TestTrainerStatus)
#include "TestTrainerStatus.moc"
