#include "PemzoClipboardKit/Changelog.h"

#include "Support/ClipCount.h"
#include "Support/KeyringSession.h"
#include "Support/PeakResident.h"
#include "Support/ProgramRun.h"
#include "Support/XclipPeer.h"
#include "Support/XvfbSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace pemzo;
using test::programPath;
using test::waitForLine;

namespace {

// The program's own folders, away from the user's, and no session bus, so the
// keychain answers at once that it can't be reached.
class Sandbox {
public:
    Sandbox()
    {
        for (const char* name : {"runtime", "config", "data"})
            QDir(m_root.path()).mkdir(name);
        QFile::setPermissions(m_root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("XDG_RUNTIME_DIR", m_root.filePath("runtime"));
        m_env.insert("XDG_CONFIG_HOME", m_root.filePath("config"));
        m_env.insert("XDG_DATA_HOME", m_root.filePath("data"));
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_root.filePath("no-bus"));
        m_env.remove("DISPLAY");
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments = {}, const QString& program = programPath()) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(program, arguments);
        return process;
    }

    QString configPath(const QString& name) const { return m_root.filePath("config/" + name); }

    QString dataPath(const QString& name) const { return m_root.filePath("data/" + name); }

    // Runs the program on an X display instead of offscreen.
    void useDisplay(const QString& display)
    {
        m_env.insert("DISPLAY", display);
        m_env.insert("QT_QPA_PLATFORM", "xcb");
    }

    // A session bus with a keyring, for the keys the history is sealed with.
    void useBus(const QString& address) { m_env.insert("DBUS_SESSION_BUS_ADDRESS", address); }

    // Another runtime folder over the same data: another XDG_RUNTIME_DIR.
    void useRuntime(const QString& folder) { m_env.insert("XDG_RUNTIME_DIR", folder); }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

// The program's windows that show on the display, by xdotool.
QStringList visibleWindows(const QString& display, qint64 pid)
{
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    search.setProcessEnvironment(env);
    search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    search.waitForFinished(5000);
    return QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A key's value in a desktop entry's text.
QByteArray entryValue(const QByteArray& entry, const QByteArray& key)
{
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    return {};
}

// The class half of a window's WM_CLASS, by xprop.
QByteArray windowClass(const QString& display, const QString& window)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    xprop.setProcessEnvironment(env);
    xprop.start("xprop", {"-id", window, "WM_CLASS"});
    xprop.waitForFinished(5000);
    // WM_CLASS(STRING) = "instance", "Class"
    const QList<QByteArray> quoted = xprop.readAllStandardOutput().trimmed().split('"');
    return quoted.size() >= 4 ? quoted.at(3) : QByteArray();
}

} // namespace

class TestProgramEntry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
    }

    // The lock is also held in the data folder: a copy started with another
    // runtime folder over the same data leaves as a second start does.
    void secondCopyExitsAtOnce_data()
    {
        QTest::addColumn<bool>("otherRuntime");
        QTest::newRow("the same runtime folder") << false;
        QTest::newRow("another runtime folder over the same data") << true;
    }

    void secondCopyExitsAtOnce()
    {
        QFETCH(bool, otherRuntime);
        Sandbox sandbox;
        auto first = sandbox.start();
        QByteArray seen;
        QVERIFY2(waitForLine(*first, "is running.", &seen), seen.constData());

        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (otherRuntime)
            sandbox.useRuntime(runtime.path());
        auto second = sandbox.start();
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QByteArray out = second->readAllStandardOutput();
        QVERIFY2(out.contains("already running"), out.constData());
        QVERIFY(!out.contains("is running."));
        QCOMPARE(first->state(), QProcess::Running);

        first->terminate();
        QVERIFY(first->waitForFinished(10000));
        // Once the first is gone, the next copy starts.
        auto third = sandbox.start();
        QVERIFY2(waitForLine(*third, "is running.", &seen), seen.constData());
        third->terminate();
        QVERIFY(third->waitForFinished(10000));
    }

    // What the program reads at start, made hostile: files far past any real
    // size, a pipe nobody writes to and an endless device. Each is refused or
    // set aside unread; the program starts, stays small, and still answers:
    // SIGTERM ends it in order.
    void hostileFilesAtStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says"); // on standard error; empty: nothing
        QTest::newRow("a link code file that is a pipe") << "link pipe" << "The link code file <path> isn't a regular file.";
        QTest::newRow("/dev/zero as the link code file")
            << "link zero" << "The link code file /dev/zero isn't a regular file.";
        QTest::newRow("a 3 GB insights file") << "insights" << "";
        QTest::newRow("a 300 MB settings file") << "settings" << "";
        QTest::newRow("a 30 MB voice-version manifest") << "manifest" << "";
    }

    void hostileFilesAtStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        Sandbox sandbox;
        const QString data = sandbox.dataPath(QStringLiteral("Pemzo Clipboard"));
        // Sparse: they take no room on the disk, and their size in memory if read.
        const auto sparse = [](const QString& path, qint64 size) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.resize(size);
        };
        QStringList arguments;
        QString path;
        if (kind == "link pipe") {
            path = sandbox.dataPath("link-code");
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            arguments = {"--link-code-file", path};
        } else if (kind == "link zero") {
            arguments = {"--link-code-file", "/dev/zero"};
        } else if (kind == "insights") {
            path = data + "/insights.bin";
            QVERIFY(sparse(path, qint64(3) << 30));
        } else if (kind == "settings") {
            path = sandbox.configPath("pemzo/settings.json");
            QVERIFY(sparse(path, qint64(300) << 20));
        } else {
            path = data + "/Voice/versions/k1/manifest.json";
            QVERIFY(sparse(path, qint64(30) << 20));
        }

        auto app = sandbox.start(arguments);
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "is running.", &seen, 30000), seen.constData());
        const qint64 peak = test::peakResidentBytes(app->processId());
        app->terminate();
        QVERIFY(waitForLine(*app, "stopped.", &seen, 10000));
        QVERIFY(app->waitForFinished(10000));
        QCOMPARE(app->exitCode(), 0);
        // At rest the program takes some 60 MB; the files read whole took 0.5 to 3 GB.
        QVERIFY2(peak > 0 && peak < qint64(256) << 20, qPrintable(QString::number(peak >> 20) + " MB"));
        const QString errors = QString::fromLocal8Bit(app->readAllStandardError());
        if (!says.isEmpty())
            QVERIFY2(errors.contains(QString(says).replace("<path>", path)), qPrintable(errors));

        if (kind == "insights") {
            QVERIFY(!QFile::exists(path));
            QCOMPARE(QFileInfo(data + "/insights.bin.bad").size(), qint64(3) << 30);
        } else if (kind == "settings") {
            const QStringList aside = QFileInfo(path).dir().entryList({"settings.json.corrupt-*"}, QDir::Files);
            QCOMPARE(aside.size(), 1);
            QCOMPARE(QFileInfo(QFileInfo(path).dir().filePath(aside.first())).size(), qint64(300) << 20);
        }
    }

    void modeRunsBesideTheApp()
    {
        Sandbox sandbox;
        auto app = sandbox.start();
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "is running.", &seen), seen.constData());

        // A mode takes no lock: it runs (here: a quick check) while the app runs.
        auto mode = sandbox.start({"--memory-check"});
        QVERIFY(mode->waitForFinished(10000));
        QCOMPARE(mode->exitCode(), 1);
        QCOMPARE(mode->readAllStandardOutput(), QByteArray("not run: no voice model on this computer\n"));
        QCOMPARE(app->state(), QProcess::Running);

        app->terminate();
        QVERIFY(app->waitForFinished(10000));
    }

    // The program registers the built checks before it runs a mode.
    void builtCheckRuns()
    {
        Sandbox sandbox;
        auto mode = sandbox.start({"--memory-check"});
        QVERIFY(mode->waitForFinished(10000));
        QCOMPARE(mode->exitCode(), 1);
        QCOMPARE(mode->readAllStandardOutput(), QByteArray("not run: no voice model on this computer\n"));
    }

    void sigtermEndsTheAppWithZero()
    {
        Sandbox sandbox;
        auto app = sandbox.start({"--link-code-file", "/nonexistent/code"});
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "is running.", &seen), seen.constData());
        app->terminate(); // SIGTERM
        QVERIFY(app->waitForFinished(10000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);

        // The lock went with it: the next copy starts.
        auto next = sandbox.start();
        QVERIFY2(waitForLine(*next, "is running.", &seen), seen.constData());
        next->terminate();
        QVERIFY(next->waitForFinished(10000));
    }

    void sigtermWithTheWindowsOpenedStopsAtOnce()
    {
        test::XvfbSession x;
        if (!x.isRunning())
            QSKIP(qPrintable(x.failureReason()));
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        Sandbox sandbox;
        sandbox.useDisplay(x.display());
        auto app = sandbox.start();
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "is running.", &seen), seen.constData());

        // The history window by its hot key, then the tray's window by a second start.
        QProcess key;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        key.setProcessEnvironment(env);
        QStringList history;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                key.start("xdotool", {"key", "ctrl+super+v"});
                key.waitForFinished(5000);
                QTest::qWait(300);
                history = visibleWindows(x.display(), app->processId());
                return !history.isEmpty();
            }(),
            30000);
        auto second = sandbox.start();
        QVERIFY(second->waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList shown = visibleWindows(x.display(), app->processId());
                return !shown.isEmpty() && shown != history;
            }(),
            30000);

        QElapsedTimer stopping;
        stopping.start();
        app->terminate(); // SIGTERM
        QVERIFY2(app->waitForFinished(2000), "still running 2 s after SIGTERM");
        QVERIFY(stopping.elapsed() < 2000);
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        // Printed after the stop sequence has run.
        QVERIFY(app->readAllStandardOutput().contains("stopped."));
    }

    void firstRunRegistersTheLoginItem()
    {
        Sandbox sandbox;
        auto app = sandbox.start();
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "is running.", &seen), seen.constData());
        QVERIFY(QFile::exists(sandbox.configPath("autostart/app.pemzo.mac.desktop")));
        app->terminate();
        QVERIFY(app->waitForFinished(10000));
    }

    // Started from the build folder it runs the personal edition without a
    // link, which records nothing: the log says so once.
    void startLogsTheEditionAndThatNothingIsRecordedYet()
    {
        Sandbox sandbox;
        auto app = sandbox.start();
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "is running.", &seen), seen.constData());
        app->terminate();
        QVERIFY(app->waitForFinished(10000));
        const QByteArray log = app->readAllStandardError();
        QVERIFY2(log.contains("edition: personal"), log.constData());
        QCOMPARE(log.count("copies are not recorded until a link is set"), 1);
    }

    // --help and --version answer and end, also while a copy runs: neither
    // is taken for a second start.
    void helpAndVersionAnswerWhileTheAppRuns_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << "--help";
        QTest::newRow("--version") << "--version";
    }

    void helpAndVersionAnswerWhileTheAppRuns()
    {
        QFETCH(QString, option);
        Sandbox sandbox;
        auto app = sandbox.start();
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "is running.", &seen), seen.constData());

        auto asked = sandbox.start({option});
        QVERIFY(asked->waitForFinished(10000));
        QCOMPARE(asked->exitStatus(), QProcess::NormalExit);
        QCOMPARE(asked->exitCode(), 0);
        const QByteArray out = asked->readAllStandardOutput();
        QVERIFY2(!out.contains("already running"), out.constData());
        if (option == u"--version") {
            // The build folder's bundle: the personal edition at the newest release.
            const Changelog::Release newest = Changelog::releases().first();
            QCOMPARE(out, QStringLiteral("Pemzo Clipboard %1 (build %2)\n").arg(newest.version).arg(*newest.build).toUtf8());
        } else {
            QVERIFY2(out.startsWith("Usage: PemzoClipboard [--link-code-file FILE]\n"), out.constData());
            QVERIFY(out.contains("  --help ") && out.contains("  --version "));
        }
        QCOMPARE(app->state(), QProcess::Running);
        app->terminate();
        QVERIFY(app->waitForFinished(10000));
    }

    // cmake --install into a prefix of its own, as the README says: every file
    // it puts there is in install_manifest.txt, the desktop entry is valid
    // and names the windows' class, and the installed program, the public
    // edition, records a copy made with xclip beside it from the start.
    void theInstalledProgramRecordsAndItsEntryMatchesIt()
    {
        for (const char* tool : {"cmake", "desktop-file-validate", "xprop", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        if (!test::XclipPeer::available())
            QSKIP("xclip is not installed");
        QTemporaryDir prefix;
        const QString build = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../..");
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                      {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());

        QFile manifestFile(build + QStringLiteral("/install_manifest.txt"));
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        QStringList manifest = QString::fromUtf8(manifestFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QStringList installed;
        QDirIterator walk(prefix.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext())
            installed.append(walk.next());
        manifest.sort();
        installed.sort();
        QCOMPARE(manifest, installed);
        QVERIFY(installed.contains(prefix.filePath(QStringLiteral("bin/pemzo-clipboard"))));

        const QString entry = prefix.filePath(QStringLiteral("share/applications/app.pemzo.mac.desktop"));
        QProcess validation;
        validation.setProcessChannelMode(QProcess::MergedChannels);
        validation.start(QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")), {entry});
        QVERIFY(validation.waitForFinished(20000));
        const QByteArray complaints = validation.readAll();
        QVERIFY2(validation.exitCode() == 0 && complaints.trimmed().isEmpty(), complaints.constData());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\nName=Pemzo\n"));
        QVERIFY(text.contains("\nCategories=Utility;\n"));
        QVERIFY(text.contains("\nIcon=app.pemzo.mac\n"));
        QVERIFY(QFile::exists(prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/app.pemzo.mac.svg"))));
        const QString command = prefix.filePath(QStringLiteral("bin/pemzo-clipboard"));
        QVERIFY2(text.contains("\nExec=" + command.toUtf8() + "\n"), text.constData());
        const QByteArray wmClass = entryValue(text, "StartupWMClass");
        QVERIFY(!wmClass.isEmpty());

        test::XvfbSession x;
        if (!x.isRunning())
            QSKIP(qPrintable(x.failureReason()));
        test::KeyringSession keyring;
        if (!keyring.isRunning())
            QSKIP(qPrintable(keyring.failureReason()));
        Sandbox sandbox;
        sandbox.useDisplay(x.display());
        sandbox.useBus(keyring.busAddress());
        auto app = sandbox.start({}, command);
        QByteArray seen;
        QVERIFY2(waitForLine(*app, "Pemzo is running.", &seen), seen.constData());

        test::XclipPeer peer;
        QVERIFY(peer.copy("copied beside Pemzo"));
        const QString history = sandbox.dataPath(QStringLiteral("Pemzo/history.sqlite"));
        QTRY_COMPARE_WITH_TIMEOUT(test::clipCount(history), 1, 15000);

        // Started again, it opens its window: that window's class is the entry's.
        auto second = sandbox.start({}, command);
        QVERIFY(second->waitForFinished(10000));
        QStringList windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = visibleWindows(x.display(), app->processId())).isEmpty(), 30000);
        for (const QString& window : std::as_const(windows))
            QCOMPARE(windowClass(x.display(), window), wmClass);

        QFile login(sandbox.configPath("autostart/app.pemzo.desktop"));
        QVERIFY(login.open(QIODevice::ReadOnly));
        const QString program = QFileInfo(prefix.filePath(QStringLiteral("lib/pemzo/PemzoClipboard"))).canonicalFilePath();
        QVERIFY2(login.readAll().contains("\nExec=\"" + program.toUtf8() + "\"\n"), qPrintable(program));
        app->terminate();
        QVERIFY(app->waitForFinished(10000));
        const QByteArray log = app->readAllStandardError();
        QVERIFY2(log.contains("edition: public"), log.constData());
        QVERIFY(!log.contains("no bundle.json"));
    }
};

QTEST_GUILESS_MAIN(TestProgramEntry)
#include "TestProgramEntry.moc"
