/*
 * Checks that a zlib stream cut into pieces is turned back into a file, either as it stands or by
 * adding a base file's bytes to it, and that bad input ends in the expected error text. The tests
 * make their input in memory, and nearly all go through the rebuild helper, which writes the base
 * to disk, calls the store and turns the digest or the exception into an Outcome to compare.
 * Unless told otherwise these rebuilds share one output path, so each has to replace what the one
 * before left there.
 */
#include "PemzoVoice/Models/DeltaRebuild.h"

#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Models/Inflater.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/TrainedVersion.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using pemzo::test::byteDelta;
using pemzo::test::cutAt;
using pemzo::test::fileBytes;
using pemzo::test::sha256Hex;
using pemzo::test::randomBytes;
using pemzo::test::zlibStream;

namespace {

// A wrong size is reported under this bare file name, not the full path, so the expected error
// texts are built from it.
const QString outName = QStringLiteral("joiner.int8.onnx");

// Looks like weights: every byte different, in small steps.
QByteArray weights(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 13 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 19 = 1811, which leaves 19 in the low eight bits.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 13) & 0xff);
    return bytes;
}

// What one rebuild left behind. After an exception the digest stays empty, while progress still
// holds the counts reported before it.
struct Outcome {
    QString digest;
    QString error; // as failureText gives it
    QList<qint64> progress;
};

} // namespace

class TestDeltaRebuild : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the base files, so that no rebuild opens one written for an earlier case.
    int m_files = 0;

    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("base-%1").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("can't write a fixture file");
        // The QFile closes as it goes out of scope, which flushes its buffer before the caller
        // passes the path on.
        return path;
    }

    QString out() const { return m_dir.filePath(outName); }

    // No base and an empty base are different cases: only the first passes no path at all. An
    // empty `to` means the shared output path.
    Outcome rebuild(const QList<QByteArray>& pieces, const std::optional<QByteArray>& base, qint64 size,
                    const QString& to = {})
    {
        Outcome outcome;
        const std::optional<QString> basePath = base ? std::optional(write(*base)) : std::nullopt;
        try {
            outcome.digest = VoiceModelStore::rebuild(pieces, basePath, size, to.isEmpty() ? out() : to,
                                                      [&](qint64 written) { outcome.progress.append(written); });
        } catch (...) {
            // Catching everything lets a test compare a failure as text, whatever its type.
            outcome.error = pemzo::test::failureText(std::current_exception());
        }
        return outcome;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The decoder must keep its state and its place in the base from one piece to the next, so the
    // same file is rebuilt for each place the stream can be cut. Offsets begin at 2 because the
    // first piece has to hold the whole header; at the last one, stream.size(), nothing is left
    // for a second piece.
    void cutAtEveryByte()
    {
        const QByteArray base = weights(700);
        // The 18 bytes added at the end reach past the base, so some cuts fall where there is
        // nothing more to add.
        const QByteArray file = pemzo::test::changedCopy(base, 3) + QByteArray("tail past the base");
        const QByteArray stream = zlibStream(byteDelta(file, base));
        for (qsizetype offset = 2; offset <= stream.size(); ++offset) {
            const Outcome outcome = rebuild(cutAt(stream, {offset}), base, file.size());
            QVERIFY2(outcome.error.isEmpty(), qPrintable(QStringLiteral("cut at %1: %2").arg(offset).arg(outcome.error)));
            QCOMPARE(outcome.digest, sha256Hex(file));
            QCOMPARE(fileBytes(out()), file);
        }
        // And one byte a piece after the header.
        QList<qsizetype> everyByte;
        for (qsizetype offset = 2; offset < stream.size(); ++offset)
            everyByte.append(offset);
        QCOMPARE(rebuild(cutAt(stream, everyByte), base, file.size()).digest, sha256Hex(file));
    }

    void header_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("accepted");

        // 0x789C = 30,876 = 31 × 996.
        QTest::newRow("78 9C") << QByteArray("\x78\x9c", 2) << true;
        // These two pass the same check: 0x7801 = 30,721 = 31 × 991 and 0x78DA = 30,938 = 31 ×
        // 998.
        QTest::newRow("78 01") << QByteArray("\x78\x01", 2) << true;
        QTest::newRow("78 DA") << QByteArray("\x78\xda", 2) << true;
        // 0x789D is 30,877, one more than 31 × 996.
        QTest::newRow("78 9D, not a multiple of 31") << QByteArray("\x78\x9d", 2) << false;
        // 0x78BB = 31 × 997, with the preset dictionary bit.
        QTest::newRow("78 BB, preset dictionary") << QByteArray("\x78\xbb", 2) << false;
        // 0x7918 = 31 × 1000, method 9.
        QTest::newRow("79 18, not deflate") << QByteArray("\x79\x18", 2) << false;
    }

    void header()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, accepted);

        const QByteArray file = weights(5000);
        // Only the two header bytes differ between rows. The DEFLATE data behind them stays valid,
        // so a refusal comes from the header check.
        const QByteArray stream = header + zlibStream(file).mid(2);
        const Outcome outcome = rebuild({stream}, std::nullopt, file.size());
        QCOMPARE(outcome.error, accepted ? QString() : QStringLiteral("badStream: zlib header"));
        if (accepted)
            QCOMPARE(outcome.digest, sha256Hex(file));
    }

    void firstPieceLength_data()
    {
        QTest::addColumn<qsizetype>("firstPiece");
        QTest::addColumn<QString>("error");

        // The header isn't gathered across pieces: one byte is refused even though the next piece
        // begins with the other.
        QTest::newRow("1 byte") << qsizetype(1) << QStringLiteral("badStream: zlib header");
        // The first piece then carries no compressed data, which is no error.
        QTest::newRow("2 bytes, the header alone") << qsizetype(2) << QString();
    }

    void firstPieceLength()
    {
        QFETCH(qsizetype, firstPiece);
        QFETCH(QString, error);

        const QByteArray file = weights(3000);
        const Outcome outcome = rebuild(cutAt(zlibStream(file), {firstPiece}), std::nullopt, file.size());
        QCOMPARE(outcome.error, error);
    }

    void streams_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        // Needed beside the next column, because an empty QByteArray can't say whether a base was
        // given.
        QTest::addColumn<bool>("hasBase");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("written"); // what the file holds afterwards

        const QByteArray file = weights(4000);
        QTest::newRow("no base: the stream is the file")
            << QList<QByteArray>{zlibStream(file)} << false << QByteArray() << qint64(file.size()) << QString() << file;

        // The delta holds differences for the first 1500 bytes and the file's own bytes for the
        // other 2500.
        const QByteArray shortBase = randomBytes(1500, 1);
        QTest::newRow("base shorter than the file")
            << QList<QByteArray>{zlibStream(byteDelta(file, shortBase))} << true << shortBase << qint64(file.size())
            << QString() << file;
        // Past its end the base adds nothing: the file's tail is the delta's tail.
        QVERIFY(file.mid(1500) == byteDelta(file, shortBase).mid(1500));

        // Only the first 4000 of the base's 9000 bytes matter here.
        const QByteArray longBase = randomBytes(9000, 2);
        QTest::newRow("base longer than the file")
            << QList<QByteArray>{zlibStream(byteDelta(file, longBase))} << true << longBase << qint64(file.size())
            << QString() << file;

        // 0x20 + 0xF0 is 0x110, of which a byte keeps 0x10: sums are taken modulo 256, not
        // clamped.
        QTest::newRow("every addition wraps")
            << QList<QByteArray>{zlibStream(QByteArray(300, '\x20'))} << true << QByteArray(300, '\xf0') << qint64(300)
            << QString() << QByteArray(300, '\x10');

        const QByteArray text("a file of a few words");
        const QByteArray stream = zlibStream(text);
        // The digest and the written file cover the 21 bytes of text alone.
        QTest::newRow("garbage after the end, in the piece and after it")
            << QList<QByteArray>{stream + QByteArray("\x07garbage"), QByteArray("\xff\xff more garbage")} << false
            << QByteArray() << qint64(text.size()) << QString() << text;

        // A size of 0 doesn't excuse a missing stream: without pieces the decoder never reaches an
        // end, and that is the error. The empty last column also shows that the text of the row
        // before is gone from the output path.
        QTest::newRow("no pieces") << QList<QByteArray>{} << false << QByteArray() << qint64(0)
                                   << QStringLiteral("badStream: inflate") << QByteArray();
        // Three bytes are the header and a single byte of data, too little for any output, so the
        // error comes from the stream never ending.
        QTest::newRow("truncated stream") << QList<QByteArray>{zlibStream(file).left(3)} << false << QByteArray()
                                          << qint64(file.size()) << QStringLiteral("badStream: inflate") << QByteArray();
        // In 0x07 the lowest bit marks a last block and the next two give block type 3, which is
        // reserved.
        QTest::newRow("damaged stream") << QList<QByteArray>{QByteArray("\x78\x9c\x07\x00", 4)} << false << QByteArray()
                                        << qint64(10) << QStringLiteral("badStream: inflate") << QByteArray();
        // The stream ends properly, after the finish step, but short.
        QTest::newRow("stream shorter than the size")
            << QList<QByteArray>{stream} << false << QByteArray() << qint64(text.size() + 1)
            << QStringLiteral("badStream: ") + outName << text;

        // Three blocks of output; the second would pass the size, so only
        // the first is written.
        const QByteArray big = randomBytes(Inflater::outBytes * 2 + 10, 3);
        QTest::newRow("stream longer than the size")
            << QList<QByteArray>{zlibStream(big, 1)} << false << QByteArray() << qint64(Inflater::outBytes + 5)
            << QStringLiteral("badStream: ") + outName << big.left(Inflater::outBytes);
    }

    void streams()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, hasBase);
        QFETCH(QByteArray, base);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        QFETCH(QByteArray, written);

        const Outcome outcome = rebuild(pieces, hasBase ? std::optional(base) : std::nullopt, size);
        QCOMPARE(outcome.error, error);
        // Compared after failures too: blocks written before the error stay in the output file,
        // which isn't removed.
        QCOMPARE(fileBytes(out()), written);
        if (error.isEmpty()) {
            QCOMPARE(outcome.digest, sha256Hex(written));
            // The counts are running totals, so the last one is the full size.
            QCOMPARE(outcome.progress.last(), size);
        }
    }

    // Three failures told apart by their text: an output that can't be created, a base that can't
    // be opened, and an output that opens but takes no data.
    void fileErrors()
    {
        const QByteArray file("some bytes");
        const QString nowhere = m_dir.filePath(QStringLiteral("missing/") + outName);
        // The folder doesn't exist, so the output can't be created. That is reported as a mismatch
        // under the bare name, not as a file error.
        QCOMPARE(rebuild({zlibStream(file)}, std::nullopt, file.size(), nowhere).error,
                 QStringLiteral("mismatch: ") + outName);

        const QString missingBase = m_dir.filePath(QStringLiteral("no-such-base"));
        std::exception_ptr failure;
        try {
            // Built directly, since the rebuild helper creates each base it is given. The
            // constructor itself must throw, before any piece is added.
            DeltaRebuild rebuilding(missingBase, file.size(), out());
        } catch (...) {
            failure = std::current_exception();
        }
        QCOMPARE(pemzo::test::failureText(failure), QStringLiteral("file: ") + missingBase);

        // A disk that takes no byte: the write's own error, naming the file.
        const QString full = QStringLiteral("/dev/full");
        // Systems other than Linux may lack this device. The two checks above have run by now, so
        // skipping leaves out only the last one.
        if (!QFileInfo(full).isWritable())
            QSKIP("no writable /dev/full here");
        QCOMPARE(rebuild({zlibStream(file)}, std::nullopt, file.size(), full).error, QStringLiteral("file: ") + full);
    }
};

QTEST_GUILESS_MAIN(TestDeltaRebuild)
#include "TestDeltaRebuild.moc"
