/*
 * Reads paths of many kinds through BoundedFile::read() with a small limit and checks the problem,
 * its wording and the bytes kept. make() turns the name of a kind into a path, creating the file,
 * folder or pipe where needed, and the data rows pair each kind with the expected outcome. A last
 * test covers the size texts used in such messages.
 */
#include "PemzoPlatform/Files/BoundedFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace pemzo;

// Lets the enum be a column of test data and be fetched by QFETCH.
Q_DECLARE_METATYPE(BoundedFile::Problem)

namespace {

// The expected reasons say "4 KB", so a new value here needs new texts there.
constexpr qint64 bound = 4096;

// The kinds of path a reader is handed, made in the folder; empty when the
// kind is a fixed path of the system.
QString make(const QTemporaryDir& dir, const QString& kind)
{
    // The kind doubles as the file name. A failed truncate or mkfifo gives an empty result, which
    // the test reports; a system path is returned as it was given.
    const QString path = dir.filePath(kind);
    // Opening for writing creates the file, so even write({}) leaves an empty file behind.
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    };
    if (kind == "small")
        write("link code text\n");
    else if (kind == "empty")
        write({});
    else if (kind == "at the bound")
        write(QByteArray(bound, 'x'));
    else if (kind == "one past the bound")
        write(QByteArray(bound + 1, 'x'));
    else if (kind == "sparse 3 GB") {
        // Nothing of it is on the disk: a read would take 3 GB of memory.
        write({});
        // The cast comes before the shift because 3 << 30, which is 3221225472, doesn't fit in a
        // 32-bit int.
        if (::truncate(QFile::encodeName(path).constData(), qint64(3) << 30) != 0)
            return {};
    } else if (kind == "folder")
        QDir(dir.path()).mkdir(kind);
    else if (kind == "fifo") {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return {};
    } else if (kind == "unreadable") {
        write("secret");
        QFile::setPermissions(path, QFileDevice::Permissions());
    } else if (kind != "missing")
        return kind; // a path of the system
    // "missing" also ends here: its path is returned with nothing made at it.
    return path;
}

} // namespace

class TestBoundedFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void readsOnlyARegularFileWithinItsBound_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<BoundedFile::Problem>("problem");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("bytes");
        using P = BoundedFile::Problem;
        // "link code text" is 14 characters, and the line break makes 15.
        QTest::newRow("small") << "small" << P::none << "" << qint64(15);
        QTest::newRow("empty") << "empty" << P::none << "" << qint64(0);
        // The bound itself is allowed: 4096 bytes are read whole, while 4097 are refused with none
        // kept.
        QTest::newRow("at the bound") << "at the bound" << P::none << "" << bound;
        QTest::newRow("one past the bound") << "one past the bound" << P::tooLarge << "is too large (more than 4 KB)"
                                            << qint64(0);
        QTest::newRow("sparse 3 GB") << "sparse 3 GB" << P::tooLarge << "is too large (more than 4 KB)" << qint64(0);
        // Its size says 0; what it holds is past the bound.
        QTest::newRow("a /proc file") << "/proc/self/maps" << P::tooLarge << "is too large (more than 4 KB)"
                                      << qint64(0);
        QTest::newRow("folder") << "folder" << P::folder << "is a folder" << qint64(0);
        // A plain open for reading waits until somebody opens the pipe for writing, so a reader
        // that did that would hang here instead of failing.
        QTest::newRow("fifo nobody writes to") << "fifo" << P::notRegular << "isn't a regular file" << qint64(0);
        // This device never reaches an end, so it must be refused by its kind, not by reading up
        // to its size.
        QTest::newRow("/dev/zero") << "/dev/zero" << P::notRegular << "isn't a regular file" << qint64(0);
        QTest::newRow("missing") << "missing" << P::missing << "doesn't exist" << qint64(0);
    }

    void readsOnlyARegularFileWithinItsBound()
    {
        QFETCH(QString, kind);
        QFETCH(BoundedFile::Problem, problem);
        QFETCH(QString, reason);
        QFETCH(qint64, bytes);
        const QString path = make(m_dir, kind);
        QVERIFY2(!path.isEmpty(), "the fixture couldn't be made");

        const BoundedFile file = BoundedFile::read(path, bound);
        QCOMPARE(file.problem(), problem);
        QCOMPARE(file.reason(), reason);
        // A refused file gives no bytes at all, not the part that fitted.
        QCOMPARE(file.bytes().size(), bytes);
        QCOMPARE(file.ok(), problem == BoundedFile::Problem::none);
    }

    void aFileItCantOpenSaysWhy()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const QString path = make(m_dir, "unreadable");
        const BoundedFile file = BoundedFile::read(path, bound);
        QCOMPARE(file.problem(), BoundedFile::Problem::unreadable);
        // The words in brackets are the system's own text for the error EACCES.
        QCOMPARE(file.reason(), QStringLiteral("can't be read (Permission denied)"));
    }

    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(100) << "100 bytes";
        QTest::newRow("kilobytes") << qint64(4096) << "4 KB";
        QTest::newRow("megabytes") << qint64(16) * 1024 * 1024 << "16 MB";
        // Larger units are used only for whole multiples: 4096 is 4 times 1024 and becomes "4 KB",
        // but 1500 is no multiple of 1024 and stays in bytes.
        QTest::newRow("not whole") << qint64(1500) << "1500 bytes";
    }

    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(BoundedFile::sizeText(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestBoundedFile)
#include "TestBoundedFile.moc"
