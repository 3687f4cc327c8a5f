/*
 * Pins down how many decoders run side by side for a given stored setting and state of the
 * machine. Each row of current_data() describes one machine; current() writes the setting into
 * fresh UserDefaults, copies the rest into a MemoryMachineFacts and compares the answer. The rows
 * put the setting first, then power saving and heat, and last cores, memory and battery.
 */
#include "PemzoClipboardKit/Transcription/TranscriptionWorkers.h"

#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QTest>

using namespace pemzo;
using Thermal = MachineFacts::Thermal;

Q_DECLARE_METATYPE(MachineFacts::Thermal)

class TestTranscriptionWorkers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void current_data()
    {
        constexpr qint64 GiB = qint64(1) << 30;
        QTest::addColumn<qint64>("setting"); // 0: not set
        QTest::addColumn<bool>("lowPower");
        QTest::addColumn<Thermal>("thermal");
        QTest::addColumn<int>("cores");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<bool>("battery");
        QTest::addColumn<int>("workers");
        // A positive setting wins over power saving, heat and battery, but is capped at the core
        // count: 12 on 8 cores gives 8.
        QTest::newRow("setting 12, saving power, critical heat") << qint64(12) << true << Thermal::critical << 8 << 64 * GiB << true << 8;
        QTest::newRow("setting 3 in Low Power Mode") << qint64(3) << true << Thermal::nominal << 8 << 64 * GiB << false << 3;
        // A negative value counts as no setting, so the result is the 4 of the same machine below.
        QTest::newRow("a negative setting") << qint64(-3) << false << Thermal::nominal << 8 << 64 * GiB << false << 4;
        QTest::newRow("Low Power Mode") << qint64(0) << true << Thermal::nominal << 8 << 64 * GiB << false << 1;
        QTest::newRow("critical heat") << qint64(0) << false << Thermal::critical << 8 << 64 * GiB << false << 1;
        QTest::newRow("serious heat") << qint64(0) << false << Thermal::serious << 8 << 64 * GiB << false << 1;
        QTest::newRow("8 cores, 64 GiB, mains") << qint64(0) << false << Thermal::nominal << 8 << 64 * GiB << false << 4;
        // Fair heat takes one decoder away, 4 to 3; with 1 core the last row still keeps 1.
        QTest::newRow("the same, warm") << qint64(0) << false << Thermal::fair << 8 << 64 * GiB << false << 3;
        QTest::newRow("8 cores, 16 GiB, mains") << qint64(0) << false << Thermal::nominal << 8 << 16 * GiB << false << 2;
        QTest::newRow("8 cores, 16 GiB, battery") << qint64(0) << false << Thermal::nominal << 8 << 16 * GiB << true << 2;
        // On battery the count stays at 2 even with twice the cores and four times the memory of
        // the row above.
        QTest::newRow("16 cores, 64 GiB, battery") << qint64(0) << false << Thermal::nominal << 16 << 64 * GiB << true << 2;
        QTest::newRow("8 cores, 12 GiB, battery") << qint64(0) << false << Thermal::nominal << 8 << 12 * GiB << true << 1;
        QTest::newRow("8 cores, 8 GiB, mains") << qint64(0) << false << Thermal::nominal << 8 << 8 * GiB << false << 1;
        QTest::newRow("8 cores, 8 GiB, battery") << qint64(0) << false << Thermal::nominal << 8 << 8 * GiB << true << 1;
        QTest::newRow("just under 8 GiB") << qint64(0) << false << Thermal::nominal << 8 << 8 * GiB - 1 << false << 1;
        QTest::newRow("1 core") << qint64(0) << false << Thermal::nominal << 1 << 64 * GiB << false << 1;
        QTest::newRow("1 core, warm") << qint64(0) << false << Thermal::fair << 1 << 64 * GiB << false << 1;
    }

    void current()
    {
        QFETCH(qint64, setting);
        QFETCH(bool, lowPower);
        QFETCH(Thermal, thermal);
        QFETCH(int, cores);
        QFETCH(qint64, memory);
        QFETCH(bool, battery);
        QFETCH(int, workers);
        UserDefaults defaults{QString()};
        // Zero is left unwritten, so those rows test a missing setting and not a stored zero.
        if (setting != 0)
            defaults.set(TranscriptionWorkers::settingKey, setting);
        MemoryMachineFacts facts;
        facts.lowPower = lowPower;
        facts.thermal = thermal;
        facts.cores = cores;
        facts.memory = memory;
        facts.power.battery = battery;
        QCOMPARE(TranscriptionWorkers::current(defaults, facts), workers);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionWorkers)
#include "TestTranscriptionWorkers.moc"
