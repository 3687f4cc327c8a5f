// The screen saver's inhibit calls on a private session bus.

#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "Support/PrivateBus.h"
#include "Support/ScreenSaverStandIn.h"

#include <QDBusConnection>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

// Takes one inhibitor through its whole life: refused while the service name has no owner, granted
// once it has one, and released with the cookie it was given.
class TestIdleInhibitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theScreenSaverIsAskedAndLetGo()
    {
        QTemporaryDir dir;
        QString reason;
        const std::optional<PrivateBus> bus = startPrivateBus(dir.filePath(QStringLiteral("bus.conf")), dir.path(),
                                                              QStringLiteral("inhibit"), &reason);
        if (!bus)
            QSKIP(qPrintable(reason));
        ScreenSaverStandIn saver(bus->address, QStringLiteral("inhibit-server"));
        QVERIFY(saver.isServing());
        QDBusConnection client = QDBusConnection::connectToBus(bus->address, QStringLiteral("inhibit-client"));

        // Nobody owns the name yet: no cookie.
        DBusIdleInhibitor inhibitor(client);
        QCOMPARE(inhibitor.inhibit(QStringLiteral("Pemzo"), QStringLiteral("Dictating")), std::nullopt);

        QVERIFY(saver.ownName());
        const std::optional<quint32> cookie = inhibitor.inhibit(QStringLiteral("Pemzo"), QStringLiteral("Dictating"));
        QCOMPARE(cookie, std::optional<quint32>(41));
        QCOMPARE(saver.inhibits(), (QList<QPair<QString, QString>>{{"Pemzo", "Dictating"}}));
        inhibitor.uninhibit(*cookie);
        QTRY_COMPARE(saver.uninhibits(), QList<quint32>{41});
        // Qt keeps a named connection in a global table until it is removed by name.
        QDBusConnection::disconnectFromBus(QStringLiteral("inhibit-client"));
    }
};

QTEST_GUILESS_MAIN(TestIdleInhibitor)
#include "TestIdleInhibitor.moc"
