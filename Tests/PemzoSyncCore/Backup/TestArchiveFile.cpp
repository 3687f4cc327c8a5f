/*
 * Checks the backup archive's byte format from both sides. The writer's output is compared with
 * bytes put together by entry(), and hand-made files, some cut short or with false lengths, go to
 * the reader. Opening a reader indexes names and lengths, so damage to that structure fails there;
 * missing data shows only when its entry is read, and the other entries stay readable. Each table
 * row therefore holds one expected result for opening and a list of expected reads.
 */
#include "PemzoSyncCore/Backup/ArchiveFile.h"

#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/FileError.h"
#include "Support/MemoryArchive.h"
#include "Support/BackupFailures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

using namespace pemzo;
using namespace pemzo::test;
using Failure = MacBackup::Failure;

namespace {

// What one read of an entry must give: its bytes, nothing, or a failure.
struct Read {
    QString name;
    // Unset without a failure means that the archive has no such entry, which is not the same as
    // an entry with zero bytes.
    std::optional<QByteArray> data;
    std::optional<Failure> failure;
    qint64 most = anyEntrySize; // the reader's bound
};

Read gives(const QString& name, const QByteArray& data, qint64 most = anyEntrySize)
{
    return {name, data, std::nullopt, most};
}
Read givesNothing(const QString& name) { return {name, std::nullopt, std::nullopt}; }
Read fails(const QString& name, const Failure& failure, qint64 most = anyEntrySize)
{
    return {name, std::nullopt, failure, most};
}

QByteArray bigEndian16(quint16 value)
{
    // The conversion fills both bytes, so they need no initial value.
    QByteArray bytes(2, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian64(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// One entry as the file holds it; `length` claims another size than the data's.
QByteArray entry(const QByteArray& name, const QByteArray& data, std::optional<quint64> length = std::nullopt)
{
    // The name "a" with the data "alpha" gives 2 + 1 + 8 + 5 = 16 bytes. A false length changes
    // only the length field, never the data that follows.
    return bigEndian16(quint16(name.size())) + name + bigEndian64(length.value_or(quint64(data.size()))) + data;
}

const QByteArray magic("PEMZOMA1");

mode_t modeOf(const QString& path)
{
    struct stat status{};
    // The mask drops the file type and keeps the permission and special bits. A failed stat gives
    // 0, which can't match the expected 0600.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

} // namespace

// Needed for the reads column, and placed at global scope because the macro doesn't work inside a
// namespace.
Q_DECLARE_METATYPE(QList<Read>)

class TestArchiveFile : public QObject {
    Q_OBJECT

    QString write(const QByteArray& bytes)
    {
        // The table's rows share this path, so the file is truncated on each write and nothing of
        // a longer earlier one remains.
        const QString path = m_dir.filePath(QStringLiteral("test.archive"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("can't write the test archive");
        // The file closes as it goes out of scope, which flushes the bytes before a reader opens
        // the path.
        return path;
    }

    // Removes the folder and its archives when the test object is destroyed.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void writesTheLayoutAndReadsItBack()
    {
        const QString path = m_dir.filePath(QStringLiteral("written.archive"));
        // A file already there is replaced, and owner-only whatever it was.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

        ArchiveFileWriter writer(path);
        // The count includes the eight magic bytes before anything is added.
        QCOMPARE(writer.bytes(), qint64(8));
        // Checked before the first add, so the mode is already narrowed when entry data arrives.
        QCOMPARE(modeOf(path), mode_t(0600));
        const QByteArray big(300'000, 'x');
        // Covers a repeated name, empty data, a name with a two-byte character and data holding a
        // zero byte. That last one needs its explicit size, since a C string would end at the
        // zero.
        const QList<QPair<QString, QByteArray>> entries{
            {QStringLiteral("clips/b"), QByteArray("second")}, {QStringLiteral("clips/a"), QByteArray()},
            {QStringLiteral("images/ü.bin"), big},           {QStringLiteral("clips/b"), QByteArray("later")},
            {QStringLiteral("settings"), QByteArray("\0\1", 2)},
        };
        QByteArray expected = magic;
        for (const auto& [name, data] : entries) {
            writer.add(name, data);
            expected += entry(name.toUtf8(), data);
            // The first entry takes 2 + 7 + 8 + 6 = 23 bytes, which moves the count from 8 to 31.
            QCOMPARE(writer.bytes(), qint64(expected.size()));
        }
        writer.close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);

        const ArchiveFileReader reader(path);
        // Names come in file order with the repeat listed twice, while data() below returns the
        // bytes of the last entry with that name.
        QCOMPARE(reader.names(), (QStringList{"clips/b", "clips/a", "images/ü.bin", "clips/b", "settings"}));
        QCOMPARE(reader.names(QStringLiteral("clips/")), (QStringList{"clips/b", "clips/a", "clips/b"}));
        QCOMPARE(reader.names(QStringLiteral("rich/")), QStringList());
        QCOMPARE(reader.data(QStringLiteral("clips/b"), test::anyEntrySize), std::optional<QByteArray>("later"));
        QCOMPARE(reader.data(QStringLiteral("images/ü.bin"), test::anyEntrySize), std::optional<QByteArray>(big));
        QCOMPARE(reader.data(QStringLiteral("settings"), test::anyEntrySize), std::optional<QByteArray>(QByteArray("\0\1", 2)));
    }

    void namesUpTo65535Bytes()
    {
        const QString path = m_dir.filePath(QStringLiteral("names.archive"));
        ArchiveFileWriter writer(path);
        // The largest length that the 16-bit name field can hold.
        const QString longest(65'535, QLatin1Char('n'));
        writer.add(longest, "kept");
        // 32,768 two-byte characters: the limit is on the UTF-8 bytes.
        QVERIFY_THROWS_EXCEPTION(FileError, writer.add(QString(32'768, QChar(0x00e9)), "refused"));
        // The file must still read back with its one entry, so a refused add may leave no partial
        // bytes behind.
        writer.close();
        const ArchiveFileReader reader(path);
        QCOMPARE(reader.names(), QStringList{longest});
        QCOMPARE(reader.data(longest, test::anyEntrySize), std::optional<QByteArray>("kept"));
    }

    void missingFilesFailWithTheSystemsError()
    {
        const QString path = m_dir.filePath(QStringLiteral("no/such/folder/x.archive"));
        // The folder doesn't exist, so neither side can open the file. That is a FileError, apart
        // from the backup failures that describe a file's content.
        QVERIFY_THROWS_EXCEPTION(FileError, ArchiveFileWriter writer(path));
        QVERIFY_THROWS_EXCEPTION(FileError, ArchiveFileReader reader(path));
    }

    // Where indexFailure is set, names and reads stay empty, as there is no reader to ask. The
    // bound in a read is inclusive: the nine bytes of ["hello"] pass with 9 and fail with 8.
    void readsWhatTheFileHolds_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<std::optional<Failure>>("indexFailure");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<Read>>("reads");

        const std::optional<Failure> none;
        const Failure notABackup = Failure::notABackup();
        const Failure damagedArchive = Failure::damaged(QStringLiteral("archive"));
        const QByteArray a = entry("a", "alpha");
        const QByteArray b = entry("b", "bravo");

        // The magic alone is a valid archive, and asking it for a name gives nothing rather than a
        // failure.
        QTest::newRow("no entries") << magic << none << QStringList() << QList<Read>{givesNothing("a")};
        QTest::newRow("empty file") << QByteArray() << std::optional(notABackup) << QStringList() << QList<Read>();
        // Anything short of the full magic counts as no backup, not as a damaged one.
        QTest::newRow("7 bytes") << magic.left(7) << std::optional(notABackup) << QStringList() << QList<Read>();
        QTest::newRow("last magic byte changed")
            << QByteArray("PEMZOMA2") + a << std::optional(notABackup) << QStringList() << QList<Read>();
        QTest::newRow("a stray end byte")
            << magic + a + b + "\x00" << none << QStringList{"a", "b"} << QList<Read>{gives("b", "bravo")};
        // left(4) keeps the two length bytes and "br" of the five-byte name. The index can't be
        // finished, so opening fails although the entry before it is whole.
        QTest::newRow("cut inside a name")
            << magic + a + entry("bravo", "x").left(4) << std::optional(damagedArchive) << QStringList() << QList<Read>();
        // Two bytes of name length, the name and only three of the eight data length bytes remain.
        QTest::newRow("cut inside a data length")
            << magic + a + entry("b", "x").left(6) << std::optional(damagedArchive) << QStringList() << QList<Read>();
        // Five bytes are claimed and three are there. Name and length are whole, so opening
        // succeeds and only reading "b" fails; "a" is read afterwards to show that the reader
        // still works.
        QTest::newRow("cut in the last entry's data")
            << magic + a + entry("b", "bravo").chopped(2) << none << QStringList{"a", "b"}
            << QList<Read>{fails("b", Failure::damaged("b")), gives("a", "alpha")};
        QTest::newRow("empty data reads as empty bytes")
            << magic + entry("empty", "") + a << none << QStringList{"empty", "a"}
            << QList<Read>{gives("empty", ""), gives("a", "alpha")};
        // Both copies stay in the names, but a read finds the later one.
        QTest::newRow("a later duplicate shadows")
            << magic + a + b + entry("a", "again") << none << QStringList{"a", "b", "a"}
            << QList<Read>{gives("a", "again"), gives("b", "bravo")};
        // The literal is split because "b" is a hex digit and would otherwise become part of the
        // escape. The repaired name is also the one to read the entry by.
        QTest::newRow("an invalid UTF-8 name is repaired")
            << magic + entry("a\xff" "b", "x") << none << QStringList{QStringLiteral("a\uFFFDb")}
            << QList<Read>{gives(QStringLiteral("a\uFFFDb"), "x")};
        // Nothing is allocated for bytes the file doesn't hold.
        QTest::newRow("a header claiming 2^62 bytes")
            << magic + a + entry("huge", "tiny", quint64(1) << 62) << none << QStringList{"a", "huge"}
            << QList<Read>{fails("huge", Failure::damaged("huge")), gives("a", "alpha")};
        // Refused by its length alone: the bound is met before any of it is read.
        QTest::newRow("an entry one past the reader's bound")
            << magic + entry("words.json", "[\"hello\"]") + a << none << QStringList{"words.json", "a"}
            << QList<Read>{fails("words.json", Failure::damaged("words.json"), 8), gives("words.json", "[\"hello\"]", 9),
                           gives("a", "alpha", 5)};
        // One more than the largest signed 64-bit value, so opening already fails. The 2^62 above
        // still fits and fails only when its entry is read.
        QTest::newRow("a length of 2^63")
            << magic + entry("huge", "tiny", quint64(1) << 63) << std::optional(damagedArchive) << QStringList()
            << QList<Read>();
        // This length fits by itself, but the data starts at 8 + 2 + 4 + 8 = 22, and 22 + 2^63 -
        // 10 is past the limit. The end has to be checked without letting the sum overflow.
        QTest::newRow("an end past the signed 64-bit range")
            << magic + entry("huge", "tiny", (quint64(1) << 63) - 10) << std::optional(damagedArchive)
            << QStringList() << QList<Read>();
    }

    void readsWhatTheFileHolds()
    {
        QFETCH(QByteArray, file);
        QFETCH(std::optional<Failure>, indexFailure);
        QFETCH(QStringList, names);
        QFETCH(QList<Read>, reads);

        const QString path = write(file);
        std::unique_ptr<ArchiveFileReader> reader;
        // Held by a pointer outside the lambda, so the reader outlives the call that catches its
        // failure.
        QCOMPARE(backupFailureOf([&] { reader = std::make_unique<ArchiveFileReader>(path); }), indexFailure);
        // The constructor threw, so reader is still null and must not be used below.
        if (indexFailure)
            return;
        QCOMPARE(reader->names(), names);
        for (const Read& read : reads) {
            // Declared anew for each read: one that throws leaves it unset, which is what fails()
            // expects, and no earlier bytes can pass for its result.
            std::optional<QByteArray> data;
            QCOMPARE(backupFailureOf([&] { data = reader->data(read.name, read.most); }), read.failure);
            QCOMPARE(data, read.data);
        }
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestArchiveFile)
#include "TestArchiveFile.moc"
