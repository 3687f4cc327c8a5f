/*
 * Decides from fake power supply folders whether a machine runs on battery. Each data row
 * describes its supplies as short strings, and the test turns them into the files that sysfs would
 * have before it asks a SysfsPowerSource rooted there. The rows show that a system battery is
 * needed, and that mains or USB power being online overrules it.
 */
#include "PemzoPlatform/Power/PowerSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

class TestPowerSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onBattery_data()
    {
        // Each supply as "name|type|online|scope|present"; an empty field has no file.
        QTest::addColumn<QStringList>("supplies");
        QTest::addColumn<bool>("battery");
        QTest::newRow("a laptop on mains") << QStringList{"AC|Mains|1", "BAT0|Battery"} << false;
        QTest::newRow("a laptop on battery") << QStringList{"AC|Mains|0", "BAT0|Battery"} << true;
        // The mains supply is offline, but the USB one is online, and that alone means external
        // power.
        QTest::newRow("charging over USB-C") << QStringList{"AC|Mains|0", "ucsi-source-psy-USBC000:001|USB|1", "BAT0|Battery"}
                                             << false;
        QTest::newRow("a desktop without supplies") << QStringList{} << false;
        // Scope Device marks a battery that feeds a peripheral, so it says nothing about the
        // machine itself.
        QTest::newRow("only a wireless mouse's battery") << QStringList{"hidpp_battery_0|Battery||Device"} << false;
        QTest::newRow("a mouse's battery beside the laptop's")
            << QStringList{"AC|Mains|0", "hidpp_battery_0|Battery||Device", "BAT0|Battery||System"} << true;
        // The two empty fields skip online and scope, so the 0 lands in present: the slot is there
        // but holds no battery.
        QTest::newRow("the battery taken out") << QStringList{"AC|Mains|0", "BAT0|Battery|||0"} << false;
        // Being online doesn't count for a type the source doesn't know, so the battery still
        // decides.
        QTest::newRow("a supply of unknown type") << QStringList{"wireless|Wireless|1", "BAT0|Battery"} << true;
    }

    // The kernel's power supplies, as a fake sysfs folder.
    void onBattery()
    {
        QFETCH(QStringList, supplies);
        QFETCH(bool, battery);
        QTemporaryDir root;
        // Field 0 is the folder name, which is why field i goes into files[i - 1]. A row may have
        // at most four fields after the name.
        const char* files[] = {"type", "online", "scope", "present"};
        for (const QString& supply : supplies) {
            const QStringList fields = supply.split(QLatin1Char('|'));
            QVERIFY(QDir(root.path()).mkpath(fields[0]));
            for (qsizetype i = 1; i < fields.size(); ++i) {
                // A missing file differs from an empty one, and real supplies often lack some of
                // these attributes.
                if (fields[i].isEmpty())
                    continue;
                QFile file(root.filePath(fields[0] + QLatin1Char('/') + QLatin1String(files[i - 1])));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(fields[i].toLatin1() + "\n");
            }
        }
        QCOMPARE(SysfsPowerSource(root.path()).onBattery(), battery);
    }

    void noFolder()
    {
        // A machine without the folder must count as not on battery, not as a failure.
        QVERIFY(!SysfsPowerSource(QStringLiteral("/nowhere/power_supply")).onBattery());
    }
};

QTEST_GUILESS_MAIN(TestPowerSource)
#include "TestPowerSource.moc"
