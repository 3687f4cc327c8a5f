#include "PemzoPlatform/System/SingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

#include <unistd.h>

using namespace pemzo;

// The child mode: take the lock named on the command line, say so, then wait.
static int holdLock(const QString& folder)
{
    SingleInstance instance("app.pemzo.mac.tests", folder);
    std::printf("%s\n", instance.tryAcquire() ? "acquired" : "busy");
    std::fflush(stdout);
    std::getchar();
    return 0;
}

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondCopyInAnotherProcessIsRefused()
    {
        QTemporaryDir folder;
        SingleInstance first("app.pemzo.mac.tests", folder.path());
        QVERIFY(first.tryAcquire());

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--hold-lock", folder.path()});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("busy"));
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(10000));
    }

    void lockOfADeadCopyIsTakenOver()
    {
        QTemporaryDir folder;
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--hold-lock", folder.path()});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("acquired"));
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        SingleInstance next("app.pemzo.mac.tests", folder.path());
        QVERIFY(next.tryAcquire());
    }

    // A copy started again as the old one quits waits for the lock to go.
    void aWaitOutlastsTheCopyQuitting()
    {
        QTemporaryDir folder;
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--hold-lock", folder.path()});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("acquired"));

        SingleInstance next("app.pemzo.mac.tests", folder.path());
        QVERIFY(!next.tryAcquire());
        child.closeWriteChannel(); // it ends
        QVERIFY(next.tryAcquire(10000));
        QVERIFY(child.waitForFinished(10000));
    }

    // Without XDG_RUNTIME_DIR: a lock someone else left in the shared
    // temporary folder, where the lock once lived, keeps no one out.
    void lockInTheSharedTempFolderKeepsNoOneOut()
    {
        QTemporaryDir temp;
        // The environment of this test only, put back however it ends.
        struct Environment {
            Environment(const QString& temp)
            {
                qputenv("TMPDIR", QFile::encodeName(temp));
                qunsetenv("XDG_RUNTIME_DIR");
            }
            ~Environment()
            {
                for (const auto& [name, set, value] : saved)
                    set ? qputenv(name, value) : qunsetenv(name);
            }
            std::tuple<const char*, bool, QByteArray> saved[2] = {
                {"TMPDIR", qEnvironmentVariableIsSet("TMPDIR"), qgetenv("TMPDIR")},
                {"XDG_RUNTIME_DIR", qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"), qgetenv("XDG_RUNTIME_DIR")},
            };
        };
        const Environment environment(temp.path());
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(), {"--hold-lock", temp.path()});
        QVERIFY(other.waitForReadyRead(10000));
        QCOMPARE(other.readLine().trimmed(), QByteArray("acquired"));

        SingleInstance instance("app.pemzo.mac.tests");
        const bool acquired = instance.tryAcquire();
        const QString path = instance.lockPath();
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(10000));
        QVERIFY(acquired);
        QCOMPARE(QFileInfo(path).absolutePath(), temp.path() + "/pemzo-" + QString::number(::geteuid()));
    }

    void editionsDoNotShareALock()
    {
        QTemporaryDir folder;
        SingleInstance personal("app.pemzo.mac", folder.path());
        SingleInstance publicCopy("app.pemzo.desktop", folder.path());
        QVERIFY(personal.tryAcquire());
        QVERIFY(publicCopy.tryAcquire());
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--hold-lock")
        return holdLock(QString::fromLocal8Bit(argv[2]));
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSingleInstance.moc"
