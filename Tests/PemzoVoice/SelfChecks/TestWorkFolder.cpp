/*
 * Checks that a work folder is made fresh and private under the folder TMPDIR names, and that it
 * disappears with its contents when the object goes. Both tests create a temporary directory first
 * and then redirect TMPDIR with a scope guard, to the directory itself or to a plain file in it.
 * The guard is declared last, so TMPDIR is restored before the directory is removed.
 */
#include "PemzoVoice/SelfChecks/WorkFolder.h"

#include "PemzoSyncCore/FileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

using namespace pemzo;

namespace {

// TMPDIR points elsewhere while the object lives.
class TemporaryFolderAt {
public:
    explicit TemporaryFolderAt(const QString& path)
        : m_saved(qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt)
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryFolderAt()
    {
        if (m_saved)
            qputenv("TMPDIR", *m_saved);
        else
            qunsetenv("TMPDIR");
    }

private:
    // Empty when TMPDIR was not set at all. The destructor then unsets it again, which is not the
    // same as leaving it set to an empty value.
    std::optional<QByteArray> m_saved;
};

} // namespace

class TestWorkFolder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshPrivateFolderGoneAfterwards()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const TemporaryFolderAt at(temporary.path());
        QString first;
        {
            const WorkFolder one(QStringLiteral("pemzo-test-"));
            const WorkFolder two(QStringLiteral("pemzo-test-"));
            first = one.path();
            QVERIFY(first != two.path());
            QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(temporary.path()).absoluteFilePath());
            QVERIFY(QFileInfo(first).fileName().startsWith(QLatin1String("pemzo-test-")));
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(first).constData(), &info), 0);
            // The mask drops the file type bits that st_mode also carries; 0700 leaves access to
            // the owner alone.
            QCOMPARE(info.st_mode & 0777, mode_t(0700));

            // What a check leaves inside goes with it.
            QVERIFY(QDir().mkpath(one.filePath(QStringLiteral("worker-1/deep"))));
            QFile file(one.filePath(QStringLiteral("worker-1/deep/ort.cfg")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(QDir(temporary.path()).isEmpty());
    }

    void unusableTemporaryFolderThrows()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const QString file = temporary.filePath(QStringLiteral("not-a-folder"));
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // TMPDIR names a regular file here, so no folder can be created beneath it, whatever
        // rights the user has.
        const TemporaryFolderAt at(file);
        QVERIFY_THROWS_EXCEPTION(FileError, WorkFolder(QStringLiteral("pemzo-test-")));
    }
};

QTEST_APPLESS_MAIN(TestWorkFolder)
#include "TestWorkFolder.moc"
