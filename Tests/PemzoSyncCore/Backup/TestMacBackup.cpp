// The sealed parts, the backup key and the labels, held against known answers
// of an implementation written apart (Tests/Support/backup-known-answers.py)
// and against a small backup sealed by an earlier build, which must keep
// opening in every later one.

#include "PemzoSyncCore/Backup/MacBackup.h"

#include "PemzoSyncCore/Backup/ArchiveFile.h"
#include "PemzoSyncCore/Backup/BackupManifest.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/WireJson.h"
#include "Support/MemoryArchive.h"
#include "Support/BackupFailures.h"
#include "Support/BackupSamples.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

using namespace pemzo;
using namespace pemzo::test;
using Failure = MacBackup::Failure;

namespace {

// 32 bytes. Parts are sealed under the key that MacBackup::key() derives from it, not under this
// one.
const QByteArray linkKey = QByteArray::fromHex("8f3a51c2d0e4b7a69182736455463728190a1b2c3d4e5f60718293a4b5c6d7e8");
const QString date = QStringLiteral("2026-12-17T08-05-09-042Z");
// Eight bytes that take the place of the random ones in a part's header, right after the eight of
// "PEMZOBP1". With them fixed, sealing gives repeatable bytes.
const QByteArray prefix = QByteArray::fromHex("a1a2a3a4a5a6a7a8");
constexpr qint64 mib = 1 << 20;

// Byte i is (7 i + 3) mod 256, as the known answers' plaintext.
QByteArray pattern(qint64 size)
{
    // Left uninitialized because the loop writes each byte. The pattern repeats every 256 bytes,
    // and 1 MiB is a multiple of that, so all full chunks of a part hold the same plaintext.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((7 * i + 3) % 256);
    return bytes;
}

// The sealed lengths of a part's chunks, as its length fields give them.
QList<qint64> chunkLengths(const QByteArray& sealed)
{
    // Walks the layout of a sealed part: a 16-byte header, then for each chunk a 4-byte big-endian
    // length and that many bytes of ciphertext and tag. For one plain byte the part has 37 bytes:
    // the field at 16 says 17, the next position is 16 + 4 + 17 = 37, and the walk ends. It checks
    // that a length field fits, not that its chunk does.
    QList<qint64> lengths;
    for (qint64 at = 16; at + 4 <= sealed.size();) {
        const qint64 length = qFromBigEndian<quint32>(sealed.constData() + at);
        lengths.append(length);
        at += 4 + length;
    }
    return lengths;
}

// Makes length fields for the damaged parts below, in the byte order chunkLengths() reads.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// An exclusive or with 1 changes the byte whatever it held, so the damage can't turn out to be
// none.
QByteArray flipped(QByteArray bytes, qint64 at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// Overwrites as many bytes as it is given, so the length and all later offsets stay as they were.
QByteArray replaced(QByteArray bytes, qint64 at, const QByteArray& with)
{
    return bytes.replace(at, with.size(), with);
}

// An unreadable file gives empty bytes; the callers notice that when the bytes don't parse or
// their size or checksum doesn't match.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const WireJson& at(const WireJson& json, const char* key)
{
    // Static, so that a reference to it can be returned when the key is absent. Otherwise the
    // reference points into `json`, which must outlive its use.
    static const WireJson missing;
    const WireJson* member = json.member(QLatin1String(key));
    return member ? *member : missing;
}

QString text(const WireJson& json, const char* key) { return at(json, key).toString().value_or(QString()); }
// -1 can't be mistaken for a size or part number of the answers, so a missing key makes the
// comparison fail.
qint64 number(const WireJson& json, const char* key) { return at(json, key).toInt64().value_or(-1); }

// Ends the whole program rather than one test, as nothing can be compared without the file.
WireJson readJson(const QString& path)
{
    const std::optional<WireJson> json = WireJson::parse(fileBytes(path));
    if (!json)
        qFatal("%s doesn't read as JSON", qPrintable(path));
    return *json;
}

// The folder comes in as a macro from the build, so the tests don't depend on the directory they
// are started in.
const QString answersFolder = QStringLiteral(PEMZO_BACKUP_KNOWN_ANSWERS);

} // namespace

class TestMacBackup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The last byte of a chunk's label says whether the chunk is the last: 0 for no, 1 for yes.
    // The first expected label needs its explicit length of 16, which is 13 for "pemzo.backup:", 2
    // for "D3" and 1 for the zero byte; without it the text would end before that zero.
    void labelsBindBackupPartAndEnd()
    {
        // Chunk labels carry no separator before the part number: a date name ends in "Z".
        QCOMPARE(MacBackup::aad(QStringLiteral("D"), 3, false), QByteArray("pemzo.backup:D3\x00", 16));
        QCOMPARE(MacBackup::aad(date, 12, true), QByteArray("pemzo.backup:2026-12-17T08-05-09-042Z12\x01"));
        QCOMPARE(MacBackup::manifestLabel(QStringLiteral("D")), QStringLiteral("pemzo.backup:D:manifest"));
    }

    // A sealed part is 16 bytes of header, the plaintext, and 20 bytes for each chunk: 4 for the
    // length field and 16 for the tag.
    void sealedSizes_data()
    {
        QTest::addColumn<qint64>("plainBytes");
        QTest::addColumn<qint64>("sealedBytes");
        QTest::addColumn<QList<qint64>>("chunks");

        // An empty part still has one chunk, which holds nothing but its tag: 16 + 4 + 16 = 36.
        QTest::newRow("empty") << qint64(0) << qint64(36) << QList<qint64>{16};
        QTest::newRow("one byte") << qint64(1) << qint64(37) << QList<qint64>{17};
        QTest::newRow("1 MiB") << mib << mib + 36 << QList<qint64>{mib + 16};
        // One byte past a full chunk starts a second one, hence two times 20 on top of the header.
        QTest::newRow("1 MiB + 1") << mib + 1 << mib + 1 + 16 + 40 << QList<qint64>{mib + 16, 17};
        // 33'554'432 + 16 + 32 × 20 = 33'555'088.
        QTest::newRow("32 MiB") << 32 * mib << qint64(33'555'088) << QList<qint64>(32, mib + 16);
    }

    void sealedSizes()
    {
        QFETCH(qint64, plainBytes);
        QFETCH(qint64, sealedBytes);
        QFETCH(QList<qint64>, chunks);
        const QByteArray key = MacBackup::key(linkKey);
        const QByteArray plain = pattern(plainBytes);
        const QByteArray sealed = MacBackup::sealPart(plain, key, date, 0);
        QCOMPARE(qint64(sealed.size()), sealedBytes);
        QVERIFY(sealed.startsWith("PEMZOBP1"));
        QCOMPARE(chunkLengths(sealed), chunks);
        QCOMPARE(MacBackup::openPart(sealed, key, date, 0), plain);

        // Read chunk by chunk into its sealed copy and hashed beside: the same
        // bytes, and their checksum; opened in place against it, the same plaintext.
        const auto read = [&plain](char* into, qint64 offset, qint64 count) {
            // Guards the copy below against a request past the end of the plaintext. A failure
            // returns from the lambda only, and is still recorded.
            QVERIFY(offset + count <= plain.size());
            std::memcpy(into, plain.constData() + offset, size_t(count));
        };
        // Not const, because opening in place works within these very bytes. The prefix is fixed
        // so that they can be compared with the other way of sealing.
        MacBackup::SealedPart streamed = MacBackup::sealPart(plainBytes, read, key, date, 0, prefix);
        QCOMPARE(streamed.bytes, MacBackup::sealPart(plain, key, date, 0, prefix));
        QCOMPARE(streamed.sha256, MacBackup::sha256(streamed.bytes));
        QByteArray opened;
        // The plaintext arrives in pieces through the callback, which has to append them in the
        // order they come.
        QVERIFY(MacBackup::openCheckedPartInPlace(streamed.bytes, streamed.sha256, key, date, 0,
                                                  [&opened](const char* text, qsizetype size) { opened.append(text, size); }));
        QCOMPARE(opened, plain);
    }

    void theSamePrefixGivesTheSameBytes()
    {
        const QByteArray key = MacBackup::key(linkKey);
        const QByteArray plain = pattern(mib + 10);
        const QByteArray sealed = MacBackup::sealPart(plain, key, date, 1, prefix);
        QCOMPARE(sealed.mid(8, 8), prefix);
        QCOMPARE(MacBackup::sealPart(plain, key, date, 1, prefix), sealed);
        // Without a given prefix two sealings of the same plaintext differ, yet both open: the
        // opener takes the prefix from the part itself.
        const QByteArray first = MacBackup::sealPart(plain, key, date, 1);
        const QByteArray second = MacBackup::sealPart(plain, key, date, 1);
        QVERIFY(first != second);
        QCOMPARE(MacBackup::openPart(first, key, date, 1), plain);
        QCOMPARE(MacBackup::openPart(second, key, date, 1), plain);
    }

    // The rows follow one rule. If the first chunk doesn't open, the answer is wrongKey, as a
    // wrong key and a damaged first chunk look the same. Once the first chunk has opened, the key
    // is known to be right, so a later chunk that fails means damaged. A header or length field
    // that makes no sense is damaged too.
    void openingFails_data()
    {
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("date");
        QTest::addColumn<qint64>("part");
        QTest::addColumn<std::optional<Failure>>("failure");

        // Part 3 of three chunks: two full ones and one of 5 bytes.
        const QByteArray key = MacBackup::key(linkKey);
        const QByteArray sealed = MacBackup::sealPart(pattern(2 * mib + 5), key, date, 3, prefix);
        // The first chunk ends at 1'048'612 and the second at 2'097'208; the last takes 4 + 5 + 16
        // more bytes, which makes 2'097'233 in all.
        const qint64 firstEnd = 16 + 4 + mib + 16;
        const qint64 secondEnd = firstEnd + 4 + mib + 16;
        const std::optional<Failure> wrongKey = Failure::wrongKey();
        const std::optional<Failure> damaged = Failure::damaged(QStringLiteral("part 3"));

        QTest::newRow("another link's key")
            << sealed << MacBackup::key(QByteArray(32, 'o')) << date << qint64(3) << wrongKey;
        // A key of the wrong length is reported like any other wrong key.
        QTest::newRow("a key that isn't 32 bytes") << sealed << QByteArray(16, 'k') << date << qint64(3) << wrongKey;
        // One millisecond later. The date is part of each chunk's label, so the very first chunk
        // fails.
        QTest::newRow("another date") << sealed << key << QStringLiteral("2026-12-17T08-05-09-043Z") << qint64(3)
                                      << wrongKey;
        QTest::newRow("another part number") << sealed << key << date << qint64(2) << wrongKey;
        // The first chunk is now the last, but it was sealed as not last.
        QTest::newRow("cut at the first chunk boundary") << sealed.left(firstEnd) << key << date << qint64(3) << wrongKey;
        // The second chunk now stands last but was sealed as not last. The first one opened, so
        // this is damage.
        QTest::newRow("cut after the second chunk") << sealed.left(secondEnd) << key << date << qint64(3) << damaged;
        // The former last chunk was sealed as last and now has another behind it.
        QTest::newRow("a chunk added after the last")
            << sealed + bigEndian32(16) + QByteArray(16, 't') << key << date << qint64(3) << damaged;
        // Both chunks have the same plaintext and length, so only the way they were sealed tells
        // them apart. The failure comes at the first position, hence wrongKey.
        QTest::newRow("the first two chunks swapped")
            << sealed.left(16) + sealed.mid(firstEnd, secondEnd - firstEnd) + sealed.mid(16, firstEnd - 16)
                   + sealed.mid(secondEnd)
            << key << date << qint64(3) << wrongKey;
        // A whole header with no chunk behind it has a message of its own; one byte less isn't
        // even a header.
        QTest::newRow("16 bytes") << sealed.left(16) << key << date << qint64(3)
                                  << std::optional(Failure::damaged(QStringLiteral("part 3 cut short")));
        QTest::newRow("15 bytes") << sealed.left(15) << key << date << qint64(3) << damaged;
        // Byte 7 is the last of the magic and turns from "1" into "0".
        QTest::newRow("another magic") << flipped(sealed, 7) << key << date << qint64(3) << damaged;
        QTest::newRow("a length field cut short") << sealed.left(firstEnd + 3) << key << date << qint64(3) << damaged;
        // A chunk can't be shorter than its 16-byte tag.
        QTest::newRow("S = 15") << replaced(sealed, 16, bigEndian32(15)) << key << date << qint64(3) << damaged;
        // The true length is 21, for 5 bytes and the tag, so 22 reaches one byte beyond the part.
        QTest::newRow("a length one past the end")
            << replaced(sealed, secondEnd, bigEndian32(22)) << key << date << qint64(3) << damaged;
        // Byte 8 is the first of the prefix. The header still looks right, so it is the first
        // chunk that doesn't open.
        QTest::newRow("a flipped prefix byte") << flipped(sealed, 8) << key << date << qint64(3) << wrongKey;
        // Byte 20 is the first one after the header and the first length field.
        QTest::newRow("a flipped ciphertext byte in chunk 0") << flipped(sealed, 20) << key << date << qint64(3)
                                                               << wrongKey;
        QTest::newRow("a flipped tag byte in chunk 0") << flipped(sealed, firstEnd - 1) << key << date << qint64(3)
                                                        << wrongKey;
        QTest::newRow("a flipped ciphertext byte in chunk 1")
            << flipped(sealed, firstEnd + 4) << key << date << qint64(3) << damaged;
        QTest::newRow("a flipped tag byte in the last chunk")
            << flipped(sealed, sealed.size() - 1) << key << date << qint64(3) << damaged;
    }

    void openingFails()
    {
        QFETCH(QByteArray, sealed);
        QFETCH(QByteArray, key);
        QFETCH(QString, date);
        QFETCH(qint64, part);
        QFETCH(std::optional<Failure>, failure);
        QCOMPARE(backupFailureOf([&] { (void)MacBackup::openPart(sealed, key, date, part); }), failure);

        // Checked against its own checksum it fails the same way; against the
        // checksum of other bytes it only says these aren't the part.
        const auto ignore = [](const char*, qsizetype) {};
        // Opening in place may change the buffer, so each attempt gets a new copy of the sealed
        // part.
        QByteArray copy = sealed;
        bool matched = false;
        QCOMPARE(backupFailureOf([&] {
                     matched = MacBackup::openCheckedPartInPlace(copy, MacBackup::sha256(sealed), key, date, part, ignore);
                 }),
                 failure);
        QVERIFY(failure || matched);
        copy = sealed;
        // A checksum that doesn't match is no failure: the call returns false and throws nothing,
        // so a caller can tell a bad transfer from a bad backup and fetch the part again.
        QCOMPARE(backupFailureOf([&] {
                     matched = MacBackup::openCheckedPartInPlace(copy, QString(64, u'0'), key, date, part, ignore);
                 }),
                 std::nullopt);
        QVERIFY(!matched);
    }

    // Tests/Support/backup-known-answers.py, with python3-cryptography.
    void knownAnswers()
    {
        const WireJson answers = readJson(answersFolder + QStringLiteral("/python-answers.json"));
        const QByteArray sampleKey = QByteArray::fromHex(text(answers, "linkKey").toLatin1());
        // The answers and the samples must speak of the same link key, or the later comparisons
        // would mean nothing.
        QCOMPARE(sampleKey, BackupSamples::linkKey);
        const QByteArray key = MacBackup::key(sampleKey);
        QCOMPARE(QString::fromLatin1(key.toHex()), text(answers, "backupKey"));

        const WireJson& twoChunks = at(answers, "twoChunkPart");
        // With the prefix taken from the answers the sealed bytes are fixed, so size and checksum
        // are enough to compare them and the part itself needn't be stored.
        const QByteArray sealed = MacBackup::sealPart(
            pattern(number(twoChunks, "plainBytes")), key, text(twoChunks, "date"), number(twoChunks, "part"),
            QByteArray::fromHex(text(twoChunks, "prefix").toLatin1()));
        QCOMPARE(chunkLengths(sealed).size(), 2);
        QCOMPARE(qint64(sealed.size()), number(twoChunks, "size"));
        QCOMPARE(MacBackup::sha256(sealed), text(twoChunks, "sha256"));
    }

    void theCommittedBackupOpens()
    {
        const QString folder = answersFolder + QStringLiteral("/small-backup");
        const WireJson facts = readJson(folder + QStringLiteral("/backup.json"));
        const QString name = text(facts, "date");
        // The stored name is also what dateName() makes of the samples' creation time, so a change
        // in naming shows here.
        QCOMPARE(name, MacBackup::dateName(BackupSamples::created));
        const QByteArray key = MacBackup::key(QByteArray::fromHex(text(facts, "linkKey").toLatin1()));
        // Copied, not kept as a reference: the document that at() points into is gone at the end
        // of this statement.
        const WireJson answers = at(readJson(answersFolder + QStringLiteral("/python-answers.json")), "smallBackup");

        // The manifest we sealed, as the other implementation opened it.
        const QByteArray opened =
            ClipCrypto(key).openBlob(fileBytes(folder + QStringLiteral("/manifest.sealed")), MacBackup::manifestLabel(name));
        const std::optional<MacBackup::Manifest> manifest = MacBackup::Manifest::fromJson(opened);
        QVERIFY(manifest);
        QCOMPARE(MacBackup::Manifest::fromWire(at(answers, "manifest")), manifest);
        QCOMPARE(manifest->date, name);
        QCOMPARE(manifest->platform, std::optional<QString>("mac"));
        QCOMPARE(manifest->parts.size(), 1);

        QByteArray archive;
        // Each part is checked against the manifest before it is opened. The plaintexts are joined
        // in the manifest's order, which makes up the archive.
        for (const MacBackup::Part& part : manifest->parts) {
            const QByteArray sealed = fileBytes(folder + QStringLiteral("/part-%1.sealed").arg(part.n));
            QCOMPARE(qint64(sealed.size()), part.size);
            QCOMPARE(MacBackup::sha256(sealed), part.sha256);
            archive += MacBackup::openPart(sealed, key, name, part.n);
        }
        QCOMPARE(qint64(archive.size()), manifest->plainBytes);
        QCOMPARE(MacBackup::sha256(archive), text(answers, "archiveSha256"));

        // Declared before the reader and the stores, so the folder is removed after they are gone.
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QStringLiteral("backup.archive"));
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(archive) == archive.size());
        // Closed before the reader opens it, so that nothing is left in the write buffer.
        file.close();
        const ArchiveFileReader reader(archivePath);
        QStringList names;
        for (const WireJson& entry : at(answers, "entries").items()) {
            names.append(text(entry, "name"));
            const std::optional<QByteArray> data = reader.data(names.last(), test::anyEntrySize);
            QVERIFY(data);
            QCOMPARE(MacBackup::sha256(*data), text(entry, "sha256"));
        }
        // Compares the lists in order, so an entry too many, missing or moved fails even when the
        // contents found above were right.
        QCOMPARE(reader.names(), names);

        // The clips come back into a store under another history key.
        const HistoryStore expectedStore(dir.filePath(QStringLiteral("expected")), ClipCrypto(ClipCrypto::randomKey()));
        // The same samples are written afresh, to have the items that the old backup must give
        // back.
        const QList<HistoryItem> expected = BackupSamples::writeClips(expectedStore);
        const HistoryStore store(dir.filePath(QStringLiteral("store")), ClipCrypto(ClipCrypto::randomKey()));
        const QList<HistoryItem> clips = store.importClips(reader);
        QCOMPARE(clips, expected);
        // Taking clips by index relies on the comparison above, which returns from the test if the
        // list is shorter or different.
        QCOMPARE(store.imageData(clips[1]->kind.file), std::optional<QByteArray>(BackupSamples::image()));
        QCOMPARE(store.rich(*clips[0]->rich), std::optional<RichText>(BackupSamples::richText()));
    }
};

QTEST_GUILESS_MAIN(TestMacBackup)
#include "TestMacBackup.moc"
