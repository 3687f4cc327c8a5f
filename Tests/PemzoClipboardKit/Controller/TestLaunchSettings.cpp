/*
 * Runs the steps LaunchSettings takes on stored settings at launch: registering the login item
 * once, carrying over an older hot key setting, applying appearance and reduced motion,
 * registering defaults and reporting settings that couldn't be read. A typical test fills a
 * UserDefaults, calls one of these functions and checks both the stored values and the effect
 * elsewhere. Appearance, DivuScheme and DivuMotion keep shared state, so what one test sets there
 * is still in place for the next. The login item and motion tests reach outside the process,
 * through a temporary config folder and a private D-Bus bus.
 */
#include "PemzoClipboardKit/Controller/LaunchSettings.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoPlatform/Desktop/Appearance.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Desktop/MotionPreference.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "Support/PrivateBus.h"
#include "Support/SettingsPortalStandIn.h"

#include <QDir>
#include <QFile>
#include <QPropertyAnimation>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace pemzo;

namespace {

// Points XDG_CONFIG_HOME at a folder for one test.
class ConfigHome {
public:
    explicit ConfigHome(const QString& path) : m_old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path));
    }
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", m_old); }

private:
    QByteArray m_old;
};

// Whether moving a value runs an animation, or jumps to the end. A timer's
// interval stands in for what a view animates.
bool animates(QTimer& value, int to)
{
    // Gives null when nothing runs. A jump has then already put the interval at its end value, so
    // the comparison below is false; if the value never arrived it is true, and a test expecting a
    // jump fails.
    QPropertyAnimation* running = DivuMotion::animate(&value, "interval", to, DivuMotion::quick());
    if (!running)
        return value.interval() != to;
    // Left running, the animation would go on changing the interval after the check.
    running->stop();
    return true;
}

} // namespace

class TestLaunchSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loginItemOnFirstRun_data()
    {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("blockedByFile");
        QTest::addColumn<bool>("entryWritten");
        QTest::newRow("first run registers") << false << false << false << true;
        QTest::newRow("later runs leave the user's choice") << true << false << false << false;
        // The failed attempt still counts as the first run, so the marker is set although no entry
        // exists.
        QTest::newRow("read-only config folder: marked, not registered") << false << true << false << false;
        // Also refused for root, who writes into read-only folders.
        QTest::newRow("a file where the autostart folder goes") << false << false << true << false;
    }

    void loginItemOnFirstRun()
    {
        QFETCH(bool, initialized);
        QFETCH(bool, readOnly);
        QFETCH(bool, blockedByFile);
        QFETCH(bool, entryWritten);
        // Permission bits don't stop root, so the row's premise wouldn't hold.
        if (readOnly && geteuid() == 0)
            QSKIP("running as root: a read-only folder is still writable");

        QTemporaryDir home;
        // Must come before the login item below, whose entry path is expected inside this folder.
        const ConfigHome config(home.path());
        if (readOnly)
            QVERIFY(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::ExeOwner));
        if (blockedByFile) {
            // With a plain file of this name in the way, the folder "autostart" can't be created.
            QFile blocker(home.filePath("autostart"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        UserDefaults defaults;
        if (initialized)
            defaults.set(LaunchSettings::loginItemInitializedKey, true);
        AutostartLoginItem item("app.pemzo.mac", "Pemzo Clipboard", "/usr/bin/pemzo");
        QCOMPARE(item.entryPath(), home.path() + "/autostart/app.pemzo.mac.desktop");

        LaunchSettings::registerLoginItemOnFirstRun(defaults, item);
        QCOMPARE(QFile::exists(item.entryPath()), entryWritten);
        QCOMPARE(item.isEnabled(), entryWritten);
        // The marker is set in all the rows, whether registering worked, failed or was left out.
        QVERIFY(defaults.boolValue(LaunchSettings::loginItemInitializedKey));

        // Once marked it is never tried again, even where it could work now.
        QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Does nothing in the rows without the blocking file. With the permissions back as well,
        // neither obstacle is left, so just the marker can hold back a second attempt.
        QFile::remove(home.filePath("autostart"));
        // Where the entry was written, it would still exist after a second call, so the check
        // would show nothing.
        if (!entryWritten) {
            LaunchSettings::registerLoginItemOnFirstRun(defaults, item);
            QVERIFY(!QFile::exists(item.entryPath()));
        }
    }

    void refusedLoginItemIsNotRetried()
    {
        UserDefaults defaults;
        MemoryLoginItem item;
        item.refuse = true;
        LaunchSettings::registerLoginItemOnFirstRun(defaults, item);
        // The item would now accept, so if it stays off, the second call didn't try.
        item.refuse = false;
        LaunchSettings::registerLoginItemOnFirstRun(defaults, item);
        QVERIFY(!item.isEnabled());
    }

    void hotKeyMigration_data()
    {
        // An invalid QVariant means that the key isn't stored, which differs from a stored false.
        QTest::addColumn<QVariant>("hotKey");
        QTest::addColumn<QVariant>("historyHotKey");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("old on") << QVariant() << QVariant(true) << QVariant("ctrl-cmd-v");
        QTest::newRow("old off") << QVariant() << QVariant(false) << QVariant("off");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant();
        QTest::newRow("hotKey already set wins") << QVariant("shift-cmd-v") << QVariant(false)
                                                 << QVariant("shift-cmd-v");
        QTest::newRow("unknown hotKey text is kept") << QVariant("hyper-v") << QVariant(true) << QVariant("hyper-v");
    }

    void hotKeyMigration()
    {
        QFETCH(QVariant, hotKey);
        QFETCH(QVariant, historyHotKey);
        QFETCH(QVariant, expected);
        UserDefaults defaults;
        // Storing an invalid value isn't the same case as leaving the key out, so set is skipped.
        if (hotKey.isValid())
            defaults.set(LaunchSettings::hotKeyKey, hotKey);
        if (historyHotKey.isValid())
            defaults.set(LaunchSettings::historyHotKeyKey, historyHotKey);
        LaunchSettings::migrateHotKeySetting(defaults);
        // With nothing stored, the expected value is an invalid QVariant: the migration must not
        // write a default of its own.
        QCOMPARE(defaults.object(LaunchSettings::hotKeyKey), expected);
        // The old setting stays as it was. The migration reads it but neither removes nor changes
        // it.
        QCOMPARE(defaults.object(LaunchSettings::historyHotKeyKey), historyHotKey);
    }

    void appearance_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("forced"); // -1 none
        QTest::newRow("missing") << QVariant() << int(AppearanceChoice::system) << -1;
        QTest::newRow("light") << QVariant("light") << int(AppearanceChoice::light) << int(Appearance::Scheme::light);
        QTest::newRow("dark") << QVariant("dark") << int(AppearanceChoice::dark) << int(Appearance::Scheme::dark);
        // The text has to match exactly. Another case, or a value that isn't text, falls back to
        // the system's appearance.
        QTest::newRow("capital D is system") << QVariant("Dark") << int(AppearanceChoice::system) << -1;
        QTest::newRow("not a text") << QVariant(1) << int(AppearanceChoice::system) << -1;
    }

    void appearance()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, choice);
        QFETCH(int, forced);
        UserDefaults defaults;
        if (stored.isValid())
            defaults.set(LaunchSettings::appearanceKey, stored);
        QCOMPARE(int(LaunchSettings::appearanceChoice(defaults)), choice);
        // Forced to dark first, so the rows that expect -1 show that the system choice clears an
        // earlier value. Without this, -1 could simply be the starting state.
        Appearance::shared().setForced(Appearance::Scheme::dark);
        LaunchSettings::applyAppearance(LaunchSettings::appearanceChoice(defaults));
        const auto scheme = Appearance::shared().forced();
        QCOMPARE(scheme ? int(*scheme) : -1, forced);
        // The windows draw in the appearance now in effect.
        const bool dark = Appearance::shared().effective() == Appearance::Scheme::dark;
        // Compared with the appearance in effect and not with a fixed value, because without a
        // forced scheme the desktop decides.
        QCOMPARE(DivuScheme::shared().current(), dark ? DivuScheme::Value::dark : DivuScheme::Value::light);
    }

    void designSchemeFollowsLaterChanges()
    {
        // This call also has to leave the design scheme following the shared appearance, since the
        // next change goes to Appearance directly.
        LaunchSettings::applyAppearance(AppearanceChoice::light);
        QCOMPARE(DivuScheme::shared().current(), DivuScheme::Value::light);
        // A change of the appearance that doesn't pass through the setting, as the desktop's does.
        Appearance::shared().setForced(Appearance::Scheme::dark);
        QCOMPARE(DivuScheme::shared().current(), DivuScheme::Value::dark);
        LaunchSettings::applyAppearance(AppearanceChoice::light);
        QCOMPARE(DivuScheme::shared().current(), DivuScheme::Value::light);
    }

    // The desktop's "enable-animations", through a stand-in of the settings
    // portal: off stops the animations, on brings them back.
    void animationsFollowTheDesktopsReducedMotion()
    {
        QTemporaryDir dir;
        QString reason;
        const std::optional<test::PrivateBus> bus =
            test::startPrivateBus(dir.filePath(QStringLiteral("bus.conf")), dir.path(), QStringLiteral("motion"), &reason);
        if (!bus)
            QSKIP(qPrintable(reason));
        test::SettingsPortalStandIn portal(bus->address, QStringLiteral("portal-server"));
        QVERIFY(portal.isServing());
        // Set before the client connects, so the preference has to read the value at its start and
        // can't rely on a change signal.
        portal.set(MotionPreference::group, MotionPreference::key, false);
        {
            // Lives in its own block so that it is gone before the connection it uses is closed.
            MotionPreference preference(QDBusConnection::connectToBus(bus->address, QStringLiteral("client")));
            LaunchSettings::followMotion(preference);
            QTimer value;
            value.setInterval(0);
            QVERIFY(DivuMotion::reduceMotion());
            // A jump from 0 to 100: nothing runs and the interval is already 100, so animates
            // returns false.
            QVERIFY(!animates(value, 100));
            QCOMPARE(value.interval(), 100);

            portal.change(MotionPreference::group, MotionPreference::key, true);
            // The change arrives over the bus, so the event loop has to run before it shows.
            QTRY_VERIFY(!DivuMotion::reduceMotion());
            // The interval is 100 from the jump above, so moving to 0 leaves a real distance to
            // animate.
            QVERIFY(animates(value, 0));

            portal.change(MotionPreference::group, MotionPreference::key, false);
            QTRY_VERIFY(DivuMotion::reduceMotion());
            QVERIFY(!animates(value, 50));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        // The flag is shared by the whole process and was last on, so later tests would run
        // without animations.
        DivuMotion::setReduceMotion(false);
    }

    void pasteDirectlyDefaultsOn()
    {
        UserDefaults defaults;
        LaunchSettings::registerDefaults(defaults);
        QVERIFY(defaults.boolValue(LaunchSettings::pasteDirectlyKey));
        // A registered default answers boolValue without being stored, so contains still says no
        // and the user's own choice can be told apart from it.
        QVERIFY(!defaults.contains(LaunchSettings::pasteDirectlyKey));
    }

    void droppedSettingIsOneProblemEntry()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "historyLimit" claims to be a bool but holds 200, so this entry can't be read, while
        // "dictation.sounds" is well formed and must survive.
        file.write(R"({"format": 1, "values": {"dictation.sounds": {"type": "bool", "value": false},)"
                   R"( "historyLimit": {"type": "bool", "value": 200}}})");
        // Closing flushes the text to disk before UserDefaults reads the file.
        file.close();
        UserDefaults defaults(path);
        ProblemLog problems(10);

        LaunchSettings::reportDroppedSettings(defaults, problems);
        // The second call must add nothing: the log is expected to hold one entry, not two.
        LaunchSettings::reportDroppedSettings(defaults, problems);

        QCOMPARE(problems.recent().size(), 1);
        QCOMPARE(problems.recent().first().area, QStringLiteral("settings"));
        QCOMPARE(problems.recent().first().message,
                 QStringLiteral("The setting \"historyLimit\" couldn't be read and is back to its default; "
                                "the other settings are kept."));
        QCOMPARE(defaults.boolValue(QStringLiteral("dictation.sounds")), false);
    }
};

QTEST_GUILESS_MAIN(TestLaunchSettings)
#include "TestLaunchSettings.moc"
