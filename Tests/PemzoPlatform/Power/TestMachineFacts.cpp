#include "PemzoPlatform/Power/MachineFacts.h"

#include "Support/PowerProfilesStandIn.h"
#include "Support/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

using namespace pemzo;
using namespace pemzo::test;

class TestMachineFacts : public QObject {
    Q_OBJECT

    MemoryPowerSource m_power;

private Q_SLOTS:
    void performanceCores_data()
    {
        // Files under the sysfs root as "path=content".
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("cores");
        QStringList hybrid{"devices/cpu_core/cpus=0-7", "devices/cpu_atom/cpus=8-15",
                           "devices/system/cpu/online=0-15"};
        // Pairs neighbouring CPUs as threads of one core: CPU 5 gets 5 / 2 * 2 = 4 and so the list
        // 4-5. The eight performance CPUs share four different lists, hence 4 cores, and the
        // efficiency CPUs 8-15 don't count.
        for (int cpu = 0; cpu < 8; ++cpu)
            hybrid.append(QStringLiteral("devices/system/cpu/cpu%1/topology/core_cpus_list=%2-%3")
                              .arg(cpu)
                              .arg(cpu / 2 * 2)
                              .arg(cpu / 2 * 2 + 1));
        QTest::newRow("hybrid, two threads a core") << hybrid << 4;
        // This row has only thread_siblings_list, and each CPU names just itself, so four CPUs are
        // four cores.
        QStringList older{"devices/cpu_core/cpus=0-3"};
        for (int cpu = 0; cpu < 4; ++cpu)
            older.append(QStringLiteral("devices/system/cpu/cpu%1/topology/thread_siblings_list=%1").arg(cpu));
        QTest::newRow("hybrid, an older kernel's topology") << older << 4;
        // Without sibling lists each of the CPUs 0 to 5 counts as a core of its own.
        QTest::newRow("hybrid, no topology") << QStringList{"devices/cpu_core/cpus=0-5"} << 6;
        QTest::newRow("one kind of core") << QStringList{"devices/system/cpu/online=0-11"} << 12;
        // Ranges and single numbers mix: 0-3 is four, 6 is one and 8-9 is two, 7 together.
        QTest::newRow("some cores offline") << QStringList{"devices/system/cpu/online=0-3,6,8-9"} << 7;
        // A list that can't be parsed counts as no list, so the answer falls back to Qt's thread
        // count, kept at 1 or more.
        QTest::newRow("an unreadable list") << QStringList{"devices/system/cpu/online=0-x"}
                                            << std::max(1, QThread::idealThreadCount());
        QTest::newRow("nothing to read") << QStringList{} << std::max(1, QThread::idealThreadCount());
    }

    void performanceCores()
    {
        QFETCH(QStringList, files);
        QFETCH(int, cores);
        QTemporaryDir root;
        for (const QString& entry : files) {
            // Only the first equals sign separates the path from the content.
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            const QString path = root.filePath(entry.left(equals));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The newline imitates sysfs, whose files end in one, so the reader has to cope with
            // it.
            file.write(entry.mid(equals + 1).toLatin1() + "\n");
        }
        // No connection was opened under the name "none", so this one is not connected; counting
        // cores must work without a bus.
        const LinuxMachineFacts facts(m_power, root.path(), QDBusConnection(QStringLiteral("none")));
        QCOMPARE(facts.performanceCores(), cores);
    }

    void lowPowerMode_data()
    {
        QTest::addColumn<QString>("daemon"); // "current", "legacy" or none
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("lowPower");
        QTest::newRow("saving power") << "current" << "power-saver" << true;
        QTest::newRow("balanced") << "current" << "balanced" << false;
        QTest::newRow("an older daemon saving power") << "legacy" << "power-saver" << true;
        QTest::newRow("no daemon") << "" << "" << false;
    }

    // power-profiles-daemon's profile, on a private bus.
    void lowPowerMode()
    {
        QFETCH(QString, daemon);
        QFETCH(QString, profile);
        QFETCH(bool, lowPower);
        QTemporaryDir dir;
        QString reason;
        const std::optional<PrivateBus> bus = startPrivateBus(dir.filePath(QStringLiteral("bus.conf")), dir.path(),
                                                              QStringLiteral("profiles"), &reason);
        if (!bus)
            QSKIP(qPrintable(reason));
        std::optional<PowerProfilesStandIn> standIn;
        if (!daemon.isEmpty()) {
            // The third argument is true only for the legacy rows and picks the older form of the
            // service.
            standIn.emplace(bus->address, QStringLiteral("profiles-daemon"), daemon == QLatin1String("legacy"), profile);
            QVERIFY(standIn->isServing());
        }
        {
            // The inner scope ends the client and the facts that use it before the named
            // connection is removed below.
            const QDBusConnection client = QDBusConnection::connectToBus(bus->address, QStringLiteral("profiles-client"));
            const LinuxMachineFacts facts(m_power, QStringLiteral("/nowhere"), client);
            QCOMPARE(facts.lowPowerMode(), lowPower);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("profiles-client"));
    }

    // Whole gibibytes, never less than the kernel manages.
    void physicalMemory()
    {
        const LinuxMachineFacts facts(m_power);
        // Pages times page size, both widened to 64 bits before multiplying so that large memory
        // doesn't overflow.
        const qint64 managed = qint64(sysconf(_SC_PHYS_PAGES)) * qint64(sysconf(_SC_PAGESIZE));
        const qint64 memory = facts.physicalMemory();
        QCOMPARE(memory % (qint64(1) << 30), qint64(0));
        // Together with the whole number of gibibytes this pins down rounding up: 15.5 GiB managed
        // must give 16, since 15 is too little and 17 is more than 1 GiB above.
        QVERIFY(memory >= managed && memory - managed < (qint64(1) << 30));
        QCOMPARE(facts.thermalState(), MachineFacts::Thermal::nominal);
    }
};

QTEST_GUILESS_MAIN(TestMachineFacts)
#include "TestMachineFacts.moc"
