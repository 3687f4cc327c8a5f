#include "PemzoPlatform/Settings/DataPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

namespace {

// Sets an environment variable for one scope and puts the old state back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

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
        const QString deepest = root.filePath(QStringLiteral("a/b/c"));
        QVERIFY(DataPaths::ensurePrivateFolder(deepest));
        for (const QString& level : {QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")}) {
            const QString path = root.filePath(level);
            QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
            QCOMPARE(QFile::permissions(path) & openToOthers, QFileDevice::Permissions());
        }
        // An existing folder is fine as it is.
        QVERIFY(DataPaths::ensurePrivateFolder(deepest));
    }

    void fileInTheWayFails()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QFile blocker(root.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!DataPaths::ensurePrivateFolder(blocker.fileName()));
        QVERIFY(!DataPaths::ensurePrivateFolder(blocker.fileName() + QStringLiteral("/below")));
        QVERIFY(!DataPaths::ensurePrivateFolder(QString()));
    }
};

QTEST_GUILESS_MAIN(TestDataPaths)
#include "TestDataPaths.moc"
