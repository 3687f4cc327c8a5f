// Backups end to end, with the real program, as a user moves to a new
// computer: copy A, with clips, dictations and words, backs up by "Back Up
// Now" to the sync server stand-in; copy B, with an empty data folder and a
// keyring of its own, is given the same link code, is offered that backup,
// restores it and starts again; the new copy takes the lock and shows A's
// clips. Both copies are worked through the accessibility bus, on Xvfb.

#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Secrets/SecretServiceKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/AccessibilitySession.h"
#include "Support/AtspiRemote.h"
#include "Support/ClipCount.h"
#include "Support/KeyringSession.h"
#include "Support/ProgramRun.h"
#include "Support/XclipPeer.h"
#include "Support/XvfbSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace pemzo;
using test::waitForLine;

namespace {

const QStringList clipsOfA{QStringLiteral("the address of the cabin"), QStringLiteral("flight LX 318 at 7:40")};

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// One computer: its own folders, and a session bus with its own keyring
// and accessibility bus, on the shared display.
class Computer {
public:
    Computer(const QString& display, const QString& keyringBus, const QString& code)
    {
        for (const char* name : {"runtime", "config", "data", "tmp"})
            QDir(m_root.path()).mkdir(QString::fromLatin1(name));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("XDG_RUNTIME_DIR", path("runtime"));
        m_env.insert("XDG_CONFIG_HOME", path("config"));
        m_env.insert("XDG_DATA_HOME", path("data"));
        m_env.insert("TMPDIR", path("tmp"));
        m_env.insert("DISPLAY", display);
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", keyringBus);
        m_env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        m_env.insert("QT_ACCESSIBILITY", "1");
        QFile file(path("code"));
        if (file.open(QIODevice::WriteOnly))
            file.write(code.toUtf8());
    }

    QString path(const QString& name) const { return m_root.filePath(name); }
    const QProcessEnvironment& environment() const { return m_env; }

    std::unique_ptr<QProcess> start(const QStringList& arguments = {}) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->start(test::programPath(), arguments);
        return process;
    }
    std::unique_ptr<QProcess> startLinked() const { return start({"--link-code-file", path("code")}); }

    // The data folder of the build folder's edition, under this computer's XDG_DATA_HOME.
    QString dataFolder() const { return path("data") + QLatin1Char('/') + Edition::current().folderName; }
    int clips() const { return test::clipCount(dataFolder() + QStringLiteral("/history.sqlite")); }
    // A value of the settings file; undefined while it has none.
    QJsonValue setting(const QString& key) const
    {
        QFile file(path("config") + QStringLiteral("/pemzo/settings.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonValue::Undefined;
        return QJsonDocument::fromJson(file.readAll())["values"][key]["value"];
    }
    // The process holding the single-instance lock; 0 when none.
    qint64 lockHolder() const
    {
        QFile lock(path("runtime") + QLatin1Char('/') + Edition::current().keychainService + QStringLiteral(".lock"));
        if (!lock.open(QIODevice::ReadOnly))
            return 0;
        const qint64 pid = lock.readLine().trimmed().toLongLong();
        return alive(pid) ? pid : 0;
    }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

// Puts dictations and words into A's folders before it first starts,
// through its keyring, as the program keeps them.
void seedDictationsAndWords(const Computer& a)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(a.path("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(a.path("config")));
    QVERIFY(QDir().mkpath(a.dataFolder()));
    SecretServiceKeychain keychain;
    const QString service = Edition::current().keychainService;
    UserDefaults defaults(UserDefaults::standardPath());
    {
        DictationHistory history(a.dataFolder(), service, QStringLiteral("dictation-key"), keychain, Clock::system());
        for (int i = 0; i < 3; ++i) {
            DictationRecord record;
            record.id = QStringLiteral("dictation-%1").arg(i);
            record.text = QStringLiteral("dictated on A, number %1").arg(i);
            record.created = QDateTime::currentMSecsSinceEpoch() - 60'000 * (i + 1);
            record.seconds = 2;
            history.add(record);
        }
        QCOMPARE(history.records().size(), 3);
    }
    MacWords words(a.dataFolder(), defaults, LocalVault(service, LocalVault::defaultAccount, keychain));
    words.set(QStringLiteral("Pemzo"), {QStringLiteral("pem so")});
    words.set(QStringLiteral("Ljubljana"), {});
}

// B shares nothing with the server, so its history can hold only what the backup brings.
void pauseSharing(const Computer& b)
{
    UserDefaults defaults(b.path("config") + QStringLiteral("/pemzo/settings.json"));
    defaults.set(SyncEngine::pausedKey, true);
}

} // namespace

class TestBackupEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The program's own edition, keyring items and folders.
    void initTestCase() { Edition::setCurrentForTesting(Edition::personal()); }

    void aNewComputerRestoresTheBackupAndStartsAgain()
    {
        if (!QFile::exists(test::programPath()))
            QSKIP("the program is not built beside the tests");
        const QString serverProgram = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../Support/pemzo-test-server");
        if (!QFile::exists(serverProgram))
            QSKIP("pemzo-test-server is not built");
        if (!test::XclipPeer::available())
            QSKIP("xclip is not installed");
        test::XvfbSession x;
        if (!x.isRunning())
            QSKIP(qPrintable(x.failureReason()));
        test::KeyringSession keyringA;
        if (!keyringA.isRunning())
            QSKIP(qPrintable(keyringA.failureReason()));
        test::AccessibilitySession a11yA(keyringA.busAddress());
        if (!a11yA.isRunning())
            QSKIP(qPrintable(a11yA.failureReason()));

        QProcess server;
        server.start(serverProgram, {});
        QByteArray seen;
        QVERIFY2(waitForLine(server, "link code: ", &seen, 30000), seen.constData());
        const QString code = QString::fromUtf8(seen.mid(seen.indexOf("link code: ") + 11)).trimmed();
        const auto stopServer = qScopeGuard([&] {
            server.terminate();
            server.waitForFinished(5000);
        });

        // A: two copies on the clipboard, three dictations and two words; "Back Up Now".
        Computer a(x.display(), keyringA.busAddress(), code);
        seedDictationsAndWords(a);
        if (QTest::currentTestFailed())
            return;
        auto appA = a.startLinked();
        QVERIFY2(waitForLine(*appA, "is running.", &seen, 30000), seen.constData());
        test::XclipPeer peer;
        for (const QString& text : clipsOfA) {
            QVERIFY(peer.copy(text.toUtf8()));
            const int before = a.clips();
            QTRY_VERIFY_WITH_TIMEOUT(a.clips() > std::max(before, 0), 15000);
        }
        QCOMPARE(a.clips(), 2);

        test::AtspiRemote remote(a11yA.accessibilityAddress());
        QVERIFY(remote.isConnected());
        QString why;
        auto second = a.start();
        QVERIFY(second->waitForFinished(10000));
        QVERIFY2(remote.press(appA->processId(), QStringLiteral("Settings (Ctrl+,)"), 20000, &why), qPrintable(why));
        QVERIFY2(remote.press(appA->processId(), QStringLiteral("Advanced"), 20000, &why), qPrintable(why));
        QVERIFY2(remote.press(appA->processId(), QStringLiteral("Back Up Now"), 20000, &why), qPrintable(why));
        // The run's settings are written one after another: the clip count comes last.
        QTRY_COMPARE_WITH_TIMEOUT(a.setting(QStringLiteral("backup.lastClips")).toInteger(), 2, 60000);
        QVERIFY(!a.setting(QStringLiteral("backup.lastSuccess")).isUndefined());
        QVERIFY(a.setting(QStringLiteral("backup.lastError")).isUndefined());
        appA->terminate();
        QVERIFY(appA->waitForFinished(15000));

        // B: empty, another keyring, the same code. Offered the backup, it restores and starts again.
        test::KeyringSession keyringB;
        if (!keyringB.isRunning())
            QSKIP(qPrintable(keyringB.failureReason()));
        test::AccessibilitySession a11yB(keyringB.busAddress());
        if (!a11yB.isRunning())
            QSKIP(qPrintable(a11yB.failureReason()));
        test::AtspiRemote remoteB(a11yB.accessibilityAddress());
        Computer b(x.display(), keyringB.busAddress(), code);
        pauseSharing(b);
        auto appB = b.startLinked();
        QVERIFY2(waitForLine(*appB, "is running.", &seen, 30000), seen.constData());
        const qint64 firstB = appB->processId();
        QVERIFY2(remoteB.press(firstB, QStringLiteral("Restore"), 30000, &why), qPrintable(why));
        // Everything came back: the window says so for the 2.5 s before the copy ends.
        const QString back = QStringLiteral("Back: 2 clips, 3 dictations, 2 words, your settings, shortcuts and styles. "
                                            "Pemzo Clipboard restarts in a moment to use your settings.");
        QStringList shown;
        QTRY_VERIFY2_WITH_TIMEOUT((shown = remoteB.names(firstB)).contains(back), qPrintable(shown.join(u'|')), 20000);
        QVERIFY2(appB->waitForFinished(60000), "the restored copy didn't end");
        QCOMPARE(appB->exitStatus(), QProcess::NormalExit);
        QCOMPARE(appB->exitCode(), 0);
        QCOMPARE(b.clips(), 2);
        QVERIFY(b.setting(QStringLiteral("paused")).toBool());

        // The copy that follows takes the lock once the first has gone, and shows A's clips.
        qint64 next = 0;
        QTRY_VERIFY_WITH_TIMEOUT((next = b.lockHolder()) != 0, 30000);
        QVERIFY(next != firstB);
        const auto stopNext = qScopeGuard([next] {
            ::kill(pid_t(next), SIGTERM);
            const QDeadlineTimer deadline(15000);
            while (alive(next) && !deadline.hasExpired())
                QThread::msleep(100);
        });
        // A start again opens its tray window; the lock is taken before the copy
        // listens for such starts, so the first ones may go unheard.
        QStringList names;
        const QDeadlineTimer deadline(30000);
        while (!names.contains(clipsOfA.last()) && !deadline.hasExpired()) {
            auto again = b.start();
            QVERIFY(again->waitForFinished(15000));
            QVERIFY2(again->readAllStandardOutput().contains("already running"), "the next copy doesn't hold the lock");
            QTest::qWait(1000);
            names = remoteB.names(next);
        }
        QVERIFY2(names.contains(clipsOfA.last()), qPrintable(names.join(u'|')));
        QVERIFY2(names.contains(clipsOfA.first()), qPrintable(names.join(u'|')));
    }
};

QTEST_GUILESS_MAIN(TestBackupEndToEnd)
#include "TestBackupEndToEnd.moc"
