#include "PemzoPlatform/Desktop/MotionPreference.h"

#include "Support/PrivateBus.h"
#include "Support/SettingsPortalStandIn.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

// The desktop's wish for less motion, read and followed through a stand-in
// of the settings portal on a private bus.
class TestMotionPreference : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Empty when the bus couldn't be started; the tests then skip with the reason in m_noBus.
    std::optional<PrivateBus> m_bus;
    QString m_noBus;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = startPrivateBus(m_dir.filePath(QStringLiteral("bus.conf")), m_dir.path(), QStringLiteral("motion"),
                                &m_noBus);
    }

    void atStart_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("reduce");
        QTest::newRow("animations on") << true << QVariant(true) << false;
        QTest::newRow("animations off") << true << QVariant(false) << true;
        // A text is not converted, even one that reads "false"; it counts as no wish for less
        // motion.
        QTest::newRow("not a boolean") << true << QVariant(QStringLiteral("false")) << false;
        // The invalid QVariant tells atStart() to leave the setting out while the portal itself
        // still answers.
        QTest::newRow("the portal lacks the setting") << true << QVariant() << false;
        QTest::newRow("no portal") << false << QVariant() << false;
    }

    void atStart()
    {
        QFETCH(bool, portal);
        QFETCH(QVariant, value);
        QFETCH(bool, reduce);
        if (!m_bus)
            QSKIP(qPrintable(m_noBus));
        // Stays empty for the "no portal" row. Otherwise it ends with the row, so the next row
        // starts without the old value.
        std::optional<SettingsPortalStandIn> standIn;
        if (portal) {
            standIn.emplace(m_bus->address, QStringLiteral("portal-server"));
            QVERIFY(standIn->isServing());
            if (value.isValid())
                standIn->set(MotionPreference::group, MotionPreference::key, value);
        }
        {
            // The inner block ends the preference before its connection is closed below.
            const MotionPreference preference(QDBusConnection::connectToBus(m_bus->address, QStringLiteral("client")));
            QCOMPARE(preference.reduceMotion(), reduce);
        }
        // connectToBus() returns an existing connection when the name is in use, so without this
        // the next row would get the old "client" back.
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    void followsTheDesktop()
    {
        if (!m_bus)
            QSKIP(qPrintable(m_noBus));
        SettingsPortalStandIn portal(m_bus->address, QStringLiteral("portal-server"));
        QVERIFY(portal.isServing());
        portal.set(MotionPreference::group, MotionPreference::key, true);
        {
            MotionPreference preference(QDBusConnection::connectToBus(m_bus->address, QStringLiteral("client")));
            QSignalSpy changed(&preference, &MotionPreference::changed);
            QVERIFY(!preference.reduceMotion());
            portal.change(MotionPreference::group, MotionPreference::key, false);
            QTRY_VERIFY(preference.reduceMotion());
            QCOMPARE(changed.size(), 1);
            // Another setting, or the same value again, tells nothing.
            portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
            portal.change(MotionPreference::group, MotionPreference::key, false);
            portal.change(MotionPreference::group, MotionPreference::key, true);
            // Changes arrive in the order they were sent, so once this one shows, the two before
            // it have been dealt with. The count below then goes from 1 to 2, not to 4.
            QTRY_VERIFY(!preference.reduceMotion());
            QCOMPARE(changed.size(), 2);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
};

QTEST_GUILESS_MAIN(TestMotionPreference)
#include "TestMotionPreference.moc"
