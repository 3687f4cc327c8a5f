/*
 * Checks where the application's folders land and that they are closed to other users. The tests
 * point the XDG variables and TMPDIR into a temporary folder through ScopedEnvironment, ask
 * DataPaths for a folder and then inspect it on disk. For the runtime folder they first put
 * something in its place, to see whether it is used, repaired or avoided. The variables belong to
 * the whole process, so each test has to put them back.
 */
#include "PemzoPlatform/Settings/DataPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <unistd.h>

using namespace pemzo;

namespace {

// Sets an environment variable for one scope and puts the old state back.
class ScopedEnvironment {
public:
    // Unset for the scope when the value is absent.
    ScopedEnvironment(const char* name, const std::optional<QString>& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        // The old value has already been saved by the initialisers above, which run before this
        // body.
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // An unset variable and an empty one are different states, and the saved bytes alone can't
        // tell them apart. As a destructor, this also runs when a failed check or a skip leaves
        // the test early.
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object, as a string literal does.
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// All six permission bits for group and others. Masking a folder's permissions with it leaves
// nothing when only the owner has access.
constexpr QFileDevice::Permissions openToOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

class TestDataPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void foldersFollowTheXdgVariables()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const ScopedEnvironment data("XDG_DATA_HOME", root.filePath(QStringLiteral("data")));
        const ScopedEnvironment config("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")));
        QCOMPARE(DataPaths::applicationSupport(), root.filePath(QStringLiteral("data")));
        QCOMPARE(DataPaths::config(), root.filePath(QStringLiteral("config")));
    }

    void everyNewLevelIsOwnerOnly()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // None of the three levels exists yet, so a single call has to create them all.
        const QString deepest = root.filePath(QStringLiteral("a/b/c"));
        QVERIFY(DataPaths::ensurePrivateFolder(deepest));
        for (const QString& level : {QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")}) {
            const QString path = root.filePath(level);
            QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
            // Each level is checked, because a parent left open would pass a test that looks at
            // the deepest folder alone.
            QCOMPARE(QFile::permissions(path) & openToOthers, QFileDevice::Permissions());
        }
        // An existing folder is fine as it is.
        QVERIFY(DataPaths::ensurePrivateFolder(deepest));
    }

    void runtimeFolderIsTheUsersOwn_data()
    {
        QTest::addColumn<QString>("inTheWay"); // what waits at the temporary folder's place
        QTest::addColumn<bool>("ownTemp");     // whether that place is taken
        QTest::newRow("nothing") << QString() << true;
        // A folder that is ours but too open is kept, and its permissions have to be tightened.
        QTest::newRow("our folder, opened to others") << QStringLiteral("loose") << true;
        // Here and in the rows below the place can't be used, so the runtime folder has to be
        // somewhere else.
        QTest::newRow("a link to another folder") << QStringLiteral("link") << false;
        QTest::newRow("another user's folder") << QStringLiteral("foreign") << false;
        QTest::newRow("a file") << QStringLiteral("file") << false;
    }

    // Without XDG_RUNTIME_DIR the lock and the socket must not land in the
    // shared temporary folder, nor in a folder someone else prepared there.
    void runtimeFolderIsTheUsersOwn()
    {
        QFETCH(QString, inTheWay);
        QFETCH(bool, ownTemp);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString temp = root.filePath(QStringLiteral("tmp"));
        const QString other = root.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(temp) && QDir().mkpath(other));
        // These variables are destroyed in reverse order when the test ends, before the temporary
        // folder is deleted.
        const ScopedEnvironment tmpdir("TMPDIR", temp);
        const ScopedEnvironment cache("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")));
        const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", std::nullopt);
        // The expected place carries the effective user id: user 1000 gets pemzo-1000 in the
        // temporary folder.
        const QString place = temp + QStringLiteral("/pemzo-") + QString::number(::geteuid());
        if (inTheWay == QLatin1String("loose")) {
            QVERIFY(QDir().mkdir(place));
            // Set explicitly because the umask may have kept mkdir from granting these bits.
            QVERIFY(QFile::setPermissions(place, QFile::permissions(place) | openToOthers));
        } else if (inTheWay == QLatin1String("link")) {
            // The link leads to a folder that we own, so a check that follows links would find
            // nothing wrong with it.
            QVERIFY(QFile::link(other, place));
        } else if (inTheWay == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("only root can make a folder that belongs to another user");
            QVERIFY(QDir().mkdir(place));
            // Gives the folder to user and group 65534, so its owner no longer matches the
            // effective user that is root here.
            QCOMPARE(::chown(QFile::encodeName(place).constData(), 65534, 65534), 0);
        } else if (inTheWay == QLatin1String("file")) {
            QFile file(place);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        const QString runtime = DataPaths::runtime();
        QVERIFY(!runtime.isEmpty());
        // The usual place must be used exactly when the row says so: a needless fallback fails
        // just like a wrong acceptance.
        QCOMPARE(runtime == place, ownTemp);
        QVERIFY(!runtime.startsWith(other));
        const QFileInfo info(runtime);
        // isDir() follows links and would accept a link to a folder, so isSymLink() has to rule
        // that out.
        QVERIFY(info.isDir() && !info.isSymLink());
        QCOMPARE(info.ownerId(), ::geteuid());
        QCOMPARE(QFile::permissions(runtime) & openToOthers, QFileDevice::Permissions());
    }

    void fileInTheWayFails()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QFile blocker(root.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Three ways to fail: a file where the folder should be, a file where a parent should be,
        // and no path at all. Each must return false.
        QVERIFY(!DataPaths::ensurePrivateFolder(blocker.fileName()));
        QVERIFY(!DataPaths::ensurePrivateFolder(blocker.fileName() + QStringLiteral("/below")));
        QVERIFY(!DataPaths::ensurePrivateFolder(QString()));
    }
};

QTEST_GUILESS_MAIN(TestDataPaths)
#include "TestDataPaths.moc"
