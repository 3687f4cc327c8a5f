#include "PemzoVoice/DictationHistory/DictationRetention.h"

#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QTest>

using namespace pemzo;

namespace {

constexpr qint64 now = 1'750'000'000'000;

// Newest first, one a second back from now, ids "r0", "r1", ...
QList<DictationRecord> recordsBack(int count)
{
    QList<DictationRecord> records;
    for (int i = 0; i < count; ++i)
        records.append({.id = QStringLiteral("r%1").arg(i), .created = now - qint64(i) * 1000});
    return records;
}

} // namespace

class TestDictationRetention : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choices()
    {
        QList<QString> raws;
        QList<QString> labels;
        for (DictationRetention retention : dictationRetentions()) {
            raws.append(rawValue(retention));
            labels.append(label(retention));
            QCOMPARE(dictationRetention(rawValue(retention)), retention);
        }
        QCOMPARE(raws, QList<QString>({"week", "month", "quarter", "count500", "forever"}));
        QCOMPARE(labels, QList<QString>({"7 days", "30 days", "90 days", "The last 500", "Forever"}));
        QCOMPARE(rawValue(DictationRetention::forever_), QString("forever"));
    }

    void onlyExactRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("capital first letter") << QString("Week");
        QTest::newRow("the case's own name") << QString("forever_");
        QTest::newRow("trailing space") << QString("month ");
        QTest::newRow("empty") << QString();
    }
    void onlyExactRawValues()
    {
        QFETCH(QString, raw);
        QCOMPARE(dictationRetention(raw), std::nullopt);
    }

    void storedChoice_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<DictationRetention>("read");
        QTest::newRow("nothing stored") << QVariant() << DictationRetention::forever_;
        QTest::newRow("month") << QVariant("month") << DictationRetention::month;
        QTest::newRow("Week") << QVariant("Week") << DictationRetention::forever_;
        QTest::newRow("a number") << QVariant(7) << DictationRetention::forever_;
    }
    void storedChoice()
    {
        QFETCH(QVariant, stored);
        QFETCH(DictationRetention, read);
        UserDefaults defaults;
        registerRetentionDefault(defaults);
        QCOMPARE(defaults.string("dictation.retention"), QString("forever"));
        defaults.set("dictation.retention", stored);
        QCOMPARE(storedRetention(defaults), read);
    }

    void ageAroundTheCutOff_data()
    {
        QTest::addColumn<DictationRetention>("retention");
        QTest::addColumn<qint64>("ageMillis");
        QTest::addColumn<bool>("kept");
        QTest::newRow("month, 1 s inside") << DictationRetention::month << qint64(2'591'999'000) << true;
        QTest::newRow("month, at the cut-off") << DictationRetention::month << qint64(2'592'000'000) << true;
        QTest::newRow("month, 1 ms past") << DictationRetention::month << qint64(2'592'000'001) << false;
        QTest::newRow("month, 1 s past") << DictationRetention::month << qint64(2'592'001'000) << false;
        QTest::newRow("week, 1 s inside") << DictationRetention::week << qint64(604'799'000) << true;
        QTest::newRow("week, 1 s past") << DictationRetention::week << qint64(604'801'000) << false;
        QTest::newRow("quarter, 1 s inside") << DictationRetention::quarter << qint64(7'775'999'000) << true;
        QTest::newRow("quarter, 1 s past") << DictationRetention::quarter << qint64(7'776'001'000) << false;
        QTest::newRow("week, made in the future") << DictationRetention::week << qint64(-86'400'000) << true;
        QTest::newRow("forever, ten years") << DictationRetention::forever_ << qint64(315'360'000'000) << true;
    }
    void ageAroundTheCutOff()
    {
        QFETCH(DictationRetention, retention);
        QFETCH(qint64, ageMillis);
        QFETCH(bool, kept);
        QList<DictationRecord> records{{.id = "new", .created = now}, {.id = "probe", .created = now - ageMillis}};
        if (ageMillis < 0)
            std::swap(records[0], records[1]); // newest first
        QList<DictationRecord> expected = records;
        if (!kept)
            expected.removeIf([](const DictationRecord& r) { return r.id == "probe"; });
        QCOMPARE(applyRetention(retention, records, now), expected);
    }

    void ageKeepsOrderAndDropsFromAnywhere()
    {
        // Ages count from `created`; a list out of order still keeps each record on its own.
        const QList<DictationRecord> records{{.id = "a", .created = now - 10'000'000'000},
                                             {.id = "b", .created = now - 1000},
                                             {.id = "c", .created = now - 20'000'000'000},
                                             {.id = "d", .created = now}};
        const QList<DictationRecord> kept = applyRetention(DictationRetention::week, records, now);
        QCOMPARE(kept, (QList<DictationRecord>{records[1], records[3]}));
    }

    void count500_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("kept");
        QTest::newRow("500") << 500 << 500;
        QTest::newRow("501") << 501 << 500;
        QTest::newRow("none") << 0 << 0;
    }
    void count500()
    {
        QFETCH(int, count);
        QFETCH(int, kept);
        const QList<DictationRecord> records = recordsBack(count);
        const QList<DictationRecord> result = applyRetention(DictationRetention::count500, records, now);
        QCOMPARE(result, records.first(kept));
    }
};

QTEST_APPLESS_MAIN(TestDictationRetention)
#include "TestDictationRetention.moc"
