/*
 * Exercises ClipDatabase on real SQLite files in a temporary folder: file modes, batches of
 * upserts and deletes, rollback, metadata, closing, checkpointing and read-only opening. Some
 * tests open the same file a second time through the plain SQLite API, to hold a lock or to
 * install triggers. The executable has two roles. Run normally it is the Qt Test runner; started
 * with --read-only and a path it is the child process that readOnlyChangesNoByte launches and
 * whose printed output it compares.
 */
#include "PemzoSyncCore/Store/ClipDatabase.h"

#include "Support/FolderSnapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cstdio>
#include <sys/stat.h>

using namespace pemzo;
using pemzo::test::FolderSnapshot;

namespace {

using Rows = QList<ClipDatabase::Row>;

// Keeps only the permission bits. A failed stat gives 0, which never equals the expected 0600, so
// a file that cannot be examined fails the comparison.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Puts rows in id order, so that the comparisons do not depend on the order in which the database
// returns them. The list is taken by value and the caller's stays as it was.
Rows sorted(Rows rows)
{
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return rows;
}

// A second connection to the same file, for what the class itself does not offer.
void execOn(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    // A failing check returns from this helper only: the failure is recorded, but the calling test
    // runs on.
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // Copied before the buffer is freed. After a success the pointer is still null, which fromUtf8
    // turns into an empty string.
    const QString message = QString::fromUtf8(error);
    sqlite3_free(error);
    // Closed before the result is checked, because a failing QVERIFY2 returns at once and would
    // leave the connection open.
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

} // namespace

class TestClipDatabase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void createsOwnerOnlyFilesWhateverTheUmask();
    void reopeningKeepsRows();
    void folderThatDoesNotExistGivesNoInstance();
    void apply_data();
    void apply();
    void emptyBatchOpensNoTransaction();
    void failedBatchChangesNothing_data();
    void failedBatchChangesNothing();
    void meta();
    void closedInstanceReadsAsUnreadable();
    void checkpointEmptiesTheLog();
    void filesOf();
    void readOnlyChangesNoByte_data();
    void readOnlyChangesNoByte();
    void readOnlyNeedsAFile();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }
    // Assigning a new folder in init deletes the previous one with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test runs this before each test function and again before each data row, so rows never see
// one another's database.
void TestClipDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestClipDatabase::createsOwnerOnlyFilesWhateverTheUmask()
{
    // With a umask of 077 a file requested as 0644 would end up as 0600 anyway and the check would
    // prove nothing. With 0 the requested mode shows unchanged.
    const mode_t old = ::umask(0);
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    // The loop below demands the log and its index as well as the database, so something has to be
    // written and the connection kept open until then.
    QVERIFY(db->apply({{QStringLiteral("a"), "payload"}}, {}));
    ::umask(old);

    for (const QString& file : ClipDatabase::files(path())) {
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(modeOf(file), mode_t(0600));
    }
    QCOMPARE(db->rows().value_or(Rows{}).size(), 1);
    QCOMPARE(db->meta(QStringLiteral("migrated")), std::nullopt);
}

void TestClipDatabase::reopeningKeepsRows()
{
    {
        // The inner scope closes this connection before the mode is changed and the file is opened
        // again.
        auto db = ClipDatabase::open(path());
        QVERIFY(db);
        const auto empty = db->rows();
        QVERIFY(empty.has_value()); // an empty table is a list, not an unreadable one
        QVERIFY(empty->isEmpty());
        QVERIFY(db->apply({{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"}}, {}));
    }
    // A file left readable by others is made owner-only again.
    QVERIFY(::chmod(QFile::encodeName(path()).constData(), 0644) == 0);
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    QCOMPARE(modeOf(path()), mode_t(0600));
    QCOMPARE(sorted(db->all()), (Rows{{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"}}));
    QCOMPARE(db->count(), 2);
}

void TestClipDatabase::folderThatDoesNotExistGivesNoInstance()
{
    // SQLite creates a missing file but not a missing folder, so this open fails and has to give
    // an empty result.
    QVERIFY(!ClipDatabase::open(m_dir->filePath(QStringLiteral("missing/history.sqlite"))));
}

// The expected column holds the whole table after the batch, so rows that the batch should not
// touch are checked too.
void TestClipDatabase::apply_data()
{
    QTest::addColumn<Rows>("upserts");
    QTest::addColumn<QStringList>("deletes");
    QTest::addColumn<Rows>("expected");

    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    // Every case starts from the rows a = "old a" and b = "old b".
    QTest::newRow("new row") << Rows{{QStringLiteral("c"), "c"}} << QStringList{}
                             << Rows{{a, "old a"}, {b, "old b"}, {QStringLiteral("c"), "c"}};
    QTest::newRow("existing id replaces its payload") << Rows{{a, "new a"}} << QStringList{}
                                                      << Rows{{a, "new a"}, {b, "old b"}};
    // Only b is left, so within one batch the delete has to win over the upsert of the same id.
    QTest::newRow("id in both lists ends deleted") << Rows{{a, "new a"}} << QStringList{a} << Rows{{b, "old b"}};
    QTest::newRow("deleting a missing id") << Rows{} << QStringList{QStringLiteral("zz")}
                                           << Rows{{a, "old a"}, {b, "old b"}};
    // A null QByteArray must be stored as an empty payload, not refused. It compares equal to an
    // empty one, so either may come back.
    QTest::newRow("zero-length payload") << Rows{{a, QByteArray()}} << QStringList{b} << Rows{{a, QByteArray()}};
    // This id has 3 characters but 5 bytes in UTF-8, so a mix-up of length or encoding would show.
    QTest::newRow("non-ASCII id") << Rows{{QStringLiteral("ü-ß"), "x"}} << QStringList{a, b}
                                  << Rows{{QStringLiteral("ü-ß"), "x"}};
}

void TestClipDatabase::apply()
{
    QFETCH(Rows, upserts);
    QFETCH(QStringList, deletes);
    QFETCH(Rows, expected);
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    QVERIFY(db->apply({{QStringLiteral("a"), "old a"}, {QStringLiteral("b"), "old b"}}, {}));
    QVERIFY(db->apply(upserts, deletes));
    const auto rows = db->rows();
    QVERIFY(rows);
    QCOMPARE(sorted(*rows), sorted(expected));
}

void TestClipDatabase::emptyBatchOpensNoTransaction()
{
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    // Another connection holds the write lock: an empty batch must not wait for it.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path()).constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, not at the first write, so it is already held
    // when apply runs.
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(db->apply({}, {}));
    // A batch that asked for the lock would be held up for about busyTimeoutMs. Half of that tells
    // the two apart and still leaves room for a slow machine.
    QVERIFY(timer.elapsed() < ClipDatabase::busyTimeoutMs / 2);
    // Opening the database must not count as a transaction here either.
    QCOMPARE(db->transactionCount(), 0);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

void TestClipDatabase::failedBatchChangesNothing_data()
{
    QTest::addColumn<Rows>("upserts");
    QTest::addColumn<QStringList>("deletes");

    // The table holds a, b and guarded beforehand. The insert of "new" succeeds before "bad" is
    // refused, so it has to be undone, and a must not be deleted.
    QTest::newRow("second upsert fails") << Rows{{QStringLiteral("new"), "n"}, {QStringLiteral("bad"), "x"},
                                                 {QStringLiteral("later"), "l"}}
                                         << QStringList{QStringLiteral("a")};
    // Here the change to a has gone through when the delete of guarded is refused, so a must read
    // "1" again and b must still be there.
    QTest::newRow("a delete fails after the upserts")
        << Rows{{QStringLiteral("a"), "changed"}} << QStringList{QStringLiteral("b"), QStringLiteral("guarded")};
}

void TestClipDatabase::failedBatchChangesNothing()
{
    QFETCH(Rows, upserts);
    QFETCH(QStringList, deletes);
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    // Listed in id order, so it can be compared with sorted() output as it stands.
    const Rows before{{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"}, {QStringLiteral("guarded"), "3"}};
    QVERIFY(db->apply(before, {}));
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
    // open with its earlier changes. Getting the old rows back therefore takes a rollback of the
    // whole batch.
    execOn(path(), "CREATE TRIGGER refuse_bad BEFORE INSERT ON clips WHEN NEW.id = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                   "CREATE TRIGGER refuse_guarded BEFORE DELETE ON clips WHEN OLD.id = 'guarded' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    QVERIFY(!db->apply(upserts, deletes));
    QCOMPARE(sorted(db->all()), before);
    // The connection is usable again afterwards.
    QVERIFY(db->apply({{QStringLiteral("c"), "4"}}, {}));
    QCOMPARE(db->count(), 4);
}

void TestClipDatabase::meta()
{
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    QCOMPARE(db->meta(QStringLiteral("k")), std::nullopt);
    db->setMeta(QStringLiteral("k"), QStringLiteral("first"));
    // Writing a key twice must replace the value, not fail on the duplicate.
    db->setMeta(QStringLiteral("k"), QStringLiteral("second"));
    QCOMPARE(db->meta(QStringLiteral("k")), QStringLiteral("second"));
    // Closes the first instance, so the value read next has to come from the file.
    db.reset();
    QCOMPARE(ClipDatabase::open(path())->meta(QStringLiteral("k")), QStringLiteral("second"));
}

void TestClipDatabase::closedInstanceReadsAsUnreadable()
{
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    QVERIFY(db->apply({{QStringLiteral("a"), "1"}}, {}));
    db->setMeta(QStringLiteral("k"), QStringLiteral("v"));
    db->close();
    // A second close must do no harm.
    db->close();
    // Only rows() tells an unreadable table from an empty one; all() and count() give an empty
    // list and 0 for both.
    QCOMPARE(db->rows(), std::nullopt);
    QVERIFY(db->all().isEmpty());
    QCOMPARE(db->count(), 0);
    QVERIFY(!db->apply({{QStringLiteral("b"), "2"}}, {}));
    // An empty batch succeeds even here because it has nothing to write, while the batch with a
    // row above must report failure.
    QVERIFY(db->apply({}, {}));
    QCOMPARE(db->meta(QStringLiteral("k")), std::nullopt);
    // These three calls return no result to check. They must simply survive a closed instance, and
    // "w" must be dropped: the reopened file still says "v".
    db->setMeta(QStringLiteral("k"), QStringLiteral("w"));
    db->makeDurable();
    db->checkpoint();
    QCOMPARE(ClipDatabase::open(path())->meta(QStringLiteral("k")), QStringLiteral("v"));
}

void TestClipDatabase::checkpointEmptiesTheLog()
{
    auto db = ClipDatabase::open(path());
    QVERIFY(db);
    QVERIFY(db->apply({{QStringLiteral("a"), QByteArray(10000, 'x')}}, {}));
    // Index 1 relies on the order database, log, index, which filesOf pins down.
    const QString wal = ClipDatabase::files(path())[1];
    QVERIFY(QFileInfo(wal).size() > 0);
    db->checkpoint();
    // An ordinary checkpoint copies the pages but leaves the log at its length; a size of 0 needs
    // one that truncates it.
    QCOMPARE(QFileInfo(wal).size(), 0);
    QCOMPARE(db->count(), 1);
}

void TestClipDatabase::filesOf()
{
    // The folder is made up, so the names must be derived from the path alone, without looking at
    // the disk.
    QCOMPARE(ClipDatabase::files(QStringLiteral("/some/folder/history.sqlite")),
             (QStringList{QStringLiteral("/some/folder/history.sqlite"), QStringLiteral("/some/folder/history.sqlite-wal"),
                          QStringLiteral("/some/folder/history.sqlite-shm")}));
}

void TestClipDatabase::readOnlyChangesNoByte_data()
{
    QTest::addColumn<QString>("folder"); // inside the test's folder
    QTest::addColumn<QString>("state");  // "writing", "left" (as a killed writer leaves it) or "closed"

    QTest::newRow("beside a writer") << "data" << "writing";
    QTest::newRow("log left behind") << "data" << "left";
    QTest::newRow("closed cleanly") << "data" << "closed";
    // In a URI, ? starts the parameters, # starts a fragment and %20 means a space. A path put
    // into one unescaped would name a different file.
    QTest::newRow("characters a URI reserves") << "a?b#c%20d é" << "writing";
}

void TestClipDatabase::readOnlyChangesNoByte()
{
    QFETCH(QString, folder);
    QFETCH(QString, state);
    const QString live = m_dir->filePath(folder);
    QVERIFY(QDir().mkpath(live));
    const QString name = QStringLiteral("history.sqlite");
    const Rows rows{{QStringLiteral("a"), "1"}, {QStringLiteral("b"), QByteArray(5000, 'b')}};

    auto writer = ClipDatabase::open(live + u'/' + name);
    QVERIFY(writer);
    QVERIFY(writer->apply({rows[0]}, {}));
    // Moves row a into the main file. With b written afterwards, the reader has to combine the
    // database and the log to see both.
    writer->checkpoint();
    QVERIFY(writer->apply({rows[1]}, {})); // only in the log
    QString read = live;
    if (state == QLatin1String("left")) {
        // Copied while the writer has them open: what a killed writer leaves.
        read = m_dir->filePath(QStringLiteral("left"));
        QVERIFY(QDir().mkpath(read));
        for (const QString& file : ClipDatabase::files(live + u'/' + name))
            QVERIFY(QFile::copy(file, read + u'/' + QFileInfo(file).fileName()));
    } else if (state == QLatin1String("closed")) {
        // When the last connection closes, SQLite by default checkpoints and removes the log and
        // its index. The reader must then manage without leaving new ones behind.
        writer.reset();
    }
    // Taken once the state is set up; the writer does nothing from here on, so a difference can
    // only come from the reader.
    const FolderSnapshot before(read);

    // Another process, as the writer would be: SQLite shares one connection's
    // index with every other connection of its process.
    QProcess reader;
    // Starts this same executable again; main sends these arguments to readInChild.
    reader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read-only"), read + u'/' + name});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    // The size 5000 shows that the log was read, and the last line that the write was refused.
    QCOMPARE(reader.readAllStandardOutput(), QByteArray("a 1\nb 5000\nnot written\n"));
    QCOMPARE(before.changesIn(FolderSnapshot(read)), QStringList());
}

void TestClipDatabase::readOnlyNeedsAFile()
{
    // The folder is still empty: a read-only open must fail without creating the database.
    const FolderSnapshot before(m_dir->path());
    QVERIFY(!ClipDatabase::openReadOnly(path()));
    QCOMPARE(before.changesIn(FolderSnapshot(m_dir->path())), QStringList());
}

// The reader of readOnlyChangesNoByte: each row's id and size, then whether a write was refused.
int readInChild(const QString& path)
{
    auto db = ClipDatabase::openReadOnly(path);
    // The parent expects exit code 0, so a failed open shows up there as well as in the missing
    // output.
    if (!db)
        return 1;
    for (const ClipDatabase::Row& row : sorted(db->all()))
        std::printf("%s %lld\n", qPrintable(row.id), qlonglong(row.payload.size()));
    std::printf("%s\n", db->apply({{QStringLiteral("c"), "3"}}, {}) ? "written" : "not written");
    return 0;
}

int main(int argc, char** argv)
{
    // Handled before Qt Test sees the arguments, since it would reject --read-only as an unknown
    // option. The count of 3 is program, switch and path.
    if (argc == 3 && qstrcmp(argv[1], "--read-only") == 0)
        return readInChild(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestClipDatabase test;
    return QTest::qExec(&test, argc, argv);
}
#include "TestClipDatabase.moc"
