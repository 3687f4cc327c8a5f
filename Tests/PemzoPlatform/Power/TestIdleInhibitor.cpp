// The screen saver's inhibit calls on a private session bus.

#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "Support/PrivateBus.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// The screen saver's two calls, noted.
class ScreenSaverAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit ScreenSaverAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    QList<QPair<QString, QString>> inhibits;
    QList<quint32> uninhibits;

public Q_SLOTS:
    quint32 Inhibit(const QString& app, const QString& reason)
    {
        inhibits.append({app, reason});
        return 40 + quint32(inhibits.size());
    }
    void UnInhibit(quint32 cookie) { uninhibits.append(cookie); }
};

} // namespace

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
        QDBusConnection server = QDBusConnection::connectToBus(bus->address, QStringLiteral("inhibit-server"));
        QVERIFY(server.isConnected());
        // The service answers from a thread of its own, as another process would.
        QThread serving;
        QObject saver;
        auto* adaptor = new ScreenSaverAdaptor(&saver);
        saver.moveToThread(&serving);
        serving.start();
        const auto stopServing = qScopeGuard([&serving] {
            serving.quit();
            serving.wait();
        });
        QVERIFY(server.registerObject(DBusIdleInhibitor::path, &saver));
        QDBusConnection client = QDBusConnection::connectToBus(bus->address, QStringLiteral("inhibit-client"));

        // Nobody owns the name yet: no cookie.
        DBusIdleInhibitor inhibitor(client);
        QCOMPARE(inhibitor.inhibit(QStringLiteral("Pemzo"), QStringLiteral("Dictating")), std::nullopt);

        QVERIFY(server.registerService(DBusIdleInhibitor::service));
        const std::optional<quint32> cookie = inhibitor.inhibit(QStringLiteral("Pemzo"), QStringLiteral("Dictating"));
        QCOMPARE(cookie, std::optional<quint32>(41));
        QCOMPARE(adaptor->inhibits, (QList<QPair<QString, QString>>{{"Pemzo", "Dictating"}}));
        inhibitor.uninhibit(*cookie);
        QTRY_COMPARE(adaptor->uninhibits, QList<quint32>{41});
        QDBusConnection::disconnectFromBus(QStringLiteral("inhibit-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("inhibit-server"));
    }
};

QTEST_GUILESS_MAIN(TestIdleInhibitor)
#include "TestIdleInhibitor.moc"
