#include "PemzoPlatform/Desktop/Appearance.h"

#include "Support/PrivateBus.h"
#include "Support/SettingsPortalStandIn.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {
const QString group = QStringLiteral("org.freedesktop.appearance");
const QString key = QStringLiteral("color-scheme");
} // namespace

// The desktop's colour-scheme preference through a stand-in of the settings
// portal, on a private bus made this process's session bus before the
// appearance first looks at it.
class TestAppearance : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Empty when the bus couldn't be started; m_noBus then holds the reason the test skips with.
    std::optional<PrivateBus> m_bus;
    QString m_noBus;
    std::unique_ptr<SettingsPortalStandIn> m_portal;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = startPrivateBus(m_dir.filePath(QStringLiteral("bus.conf")), m_dir.path(), QStringLiteral("look"),
                                &m_noBus);
        if (!m_bus)
            return;
        m_portal = std::make_unique<SettingsPortalStandIn>(m_bus->address, QStringLiteral("portal-server"));
        m_portal->set(group, key, 1u);
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address.toUtf8());
    }

    void cleanupTestCase() { m_portal.reset(); }

    void followsTheDesktopUnlessForced()
    {
        if (!m_bus)
            QSKIP(qPrintable(m_noBus));
        QVERIFY(m_portal->isServing());
        Appearance& appearance = Appearance::shared();
        QCOMPARE(appearance.effective(), Appearance::Scheme::dark);
        QSignalSpy changed(&appearance, &Appearance::changed);
        m_portal->change(group, key, 2u);
        QTRY_COMPARE(appearance.effective(), Appearance::Scheme::light);
        // One change on the desktop gives one signal.
        QCOMPARE(changed.size(), 1);
        // Forced, the desktop's changes don't show.
        appearance.setForced(Appearance::Scheme::light);
        m_portal->change(group, key, 1u);
        // No change is expected, so there is no condition to wait for; the pause gives the
        // portal's signal time to arrive and be ignored.
        QTest::qWait(100);
        QCOMPARE(appearance.effective(), Appearance::Scheme::light);
        appearance.setForced(std::nullopt);
        // Compared without waiting: the change to 1 was taken in while light was forced, so
        // lifting the force shows dark at once.
        QCOMPARE(appearance.effective(), Appearance::Scheme::dark);
        // No preference is light.
        m_portal->change(group, key, 0u);
        QTRY_COMPARE(appearance.effective(), Appearance::Scheme::light);
    }
};

QTEST_GUILESS_MAIN(TestAppearance)
#include "TestAppearance.moc"
