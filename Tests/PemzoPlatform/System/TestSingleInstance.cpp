#include "PemzoPlatform/System/SingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <tuple>

#include <unistd.h>

using namespace pemzo;

// The child mode: take the lock named on the command line (a runtime folder,
// and a data folder when one is given), say so, then wait.
static int holdLock(const QString& folder, const QString& dataFolder)
{
    SingleInstance instance("app.pemzo.mac.tests", folder, dataFolder);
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

    // Another runtime folder over the same data folder: the data folder's
    // lock keeps the second copy out, and lets it in once the first is gone.
    void anotherRuntimeFolderOverTheSameDataIsRefused()
    {
        QTemporaryDir runtimeA;
        QTemporaryDir runtimeB;
        QTemporaryDir data;
        const QString dataFolder = data.filePath("pemzo");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--hold-lock", runtimeA.path(), dataFolder});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("acquired"));

        SingleInstance second("app.pemzo.mac.tests", runtimeB.path(), dataFolder);
        QVERIFY(!second.tryAcquire());
        {
            // It holds nothing of its own meanwhile: a copy over its runtime folder alone may start.
            SingleInstance third("app.pemzo.mac.tests", runtimeB.path());
            QVERIFY(third.tryAcquire());
        }
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(10000));
        QVERIFY(second.tryAcquire());
        QVERIFY(QFileInfo::exists(second.dataLockPath()));
    }

    // A data folder that can't hold a lock leaves the runtime lock to decide.
    void aDataFolderWithoutALockStillStarts()
    {
        QTemporaryDir runtime;
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        SingleInstance instance("app.pemzo.mac.tests", runtime.path(), notAFolder.fileName() + "/pemzo");
        QVERIFY(instance.tryAcquire());
        SingleInstance second("app.pemzo.mac.tests", runtime.path());
        QVERIFY(!second.tryAcquire());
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
    if (argc >= 3 && QByteArray(argv[1]) == "--hold-lock")
        return holdLock(QString::fromLocal8Bit(argv[2]), argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSingleInstance.moc"
