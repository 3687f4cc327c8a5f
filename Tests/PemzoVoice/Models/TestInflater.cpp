#include "PemzoVoice/Models/Inflater.h"

#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/TrainedVersion.h"

#include <QTest>

#include <zlib.h>

using namespace pemzo;
using ModelError = VoiceModelStore::ModelError;
using pemzo::test::randomBytes;
using pemzo::test::zlibStream;

namespace {

// The raw DEFLATE data of a zlib stream: without its 2-byte header.
QByteArray deflateOf(const QByteArray& data, int level = Z_DEFAULT_COMPRESSION)
{
    return zlibStream(data, level).mid(2);
}

struct Run {
    QList<QByteArray> blocks;
    QString error; // the badStream text, or empty

    QByteArray joined() const { return blocks.join(); }
};

Run run(Inflater& inflater, const QByteArray& data, bool final)
{
    Run result;
    try {
        inflater.run(data, final, [&](QByteArray block) { result.blocks.append(std::move(block)); });
    } catch (const ModelError& error) {
        result.error = error.kind == ModelError::badStream ? error.text : QStringLiteral("another error");
    }
    return result;
}

} // namespace

class TestInflater : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("final");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("output");

        const QByteArray text = QByteArray("the cat sat on the mat; ").repeated(200);
        const QByteArray whole = deflateOf(text);
        QTest::newRow("whole stream") << whole << false << true << QString() << text;
        QTest::newRow("whole stream, final") << whole << true << true << QString() << text;
        QTest::newRow("garbage after the end") << whole + QByteArray("\xff\xfe garbage", 10) << false << true
                                               << QString() << text;
        // Cut before its last block ends: the decoder waits for more.
        const QByteArray cut = whole.left(whole.size() / 2);
        QTest::newRow("cut short") << cut << false << false << QString() << QByteArray();
        QTest::newRow("cut short, final") << cut << true << false << QStringLiteral("inflate") << QByteArray();
        QTest::newRow("nothing, final") << QByteArray() << true << false << QStringLiteral("inflate") << QByteArray();
        // Block type 3 is reserved (RFC 1951, 3.2.3).
        QTest::newRow("reserved block type") << QByteArray("\x07\x00", 2) << false << false
                                             << QStringLiteral("inflate") << QByteArray();
    }

    void outcomes()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, final);
        QFETCH(bool, ended);
        QFETCH(QString, error);
        QFETCH(QByteArray, output);

        Inflater inflater;
        const Run result = run(inflater, data, final);
        QCOMPARE(result.error, error);
        QCOMPARE(inflater.ended(), ended);
        if (!output.isEmpty())
            QCOMPARE(result.joined(), output);
    }

    void blocksOfOneMiB()
    {
        const QByteArray data = randomBytes(Inflater::outBytes * 2 + 1000, 7);
        Inflater inflater;
        const Run result = run(inflater, deflateOf(data, 1), false);
        QVERIFY(inflater.ended());
        QCOMPARE(result.blocks.size(), 3);
        QCOMPARE(result.blocks[0].size(), Inflater::outBytes);
        QCOMPARE(result.blocks[1].size(), Inflater::outBytes);
        QCOMPARE(result.joined(), data);
    }

    void afterTheEndDataIsIgnored()
    {
        const QByteArray text("short");
        Inflater inflater;
        QVERIFY(run(inflater, deflateOf(text), false).error.isEmpty());
        QVERIFY(inflater.ended());
        const Run after = run(inflater, QByteArray("\x07 not deflate at all"), true);
        QVERIFY(after.error.isEmpty());
        QVERIFY(after.blocks.isEmpty());
    }

    // A call that fills the whole 1 MiB and takes the last input byte may
    // leave output inside the decoder: the run must ask again rather than
    // wait for more input.
    void fullBlockWithNoInputLeft()
    {
        // Random bytes up to just short of 1 MiB, then a long run of zeros:
        // the block boundary falls inside one long match.
        QByteArray data = randomBytes(Inflater::outBytes - 100, 11);
        data.append(QByteArray(10000, '\0'));
        const QByteArray deflate = deflateOf(data, 9);

        // The input length at which zlib itself, given 1 MiB of room, takes
        // every byte, fills the room and still holds output.
        qsizetype cut = -1;
        QByteArray room(Inflater::outBytes, Qt::Uninitialized);
        for (qsizetype length = deflate.size(); length > deflate.size() - 400 && cut < 0; --length) {
            z_stream stream{};
            QCOMPARE(inflateInit2(&stream, -MAX_WBITS), Z_OK);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflate.constData()));
            stream.avail_in = uInt(length);
            stream.next_out = reinterpret_cast<Bytef*>(room.data());
            stream.avail_out = uInt(room.size());
            if (inflate(&stream, Z_NO_FLUSH) == Z_OK && stream.avail_in == 0 && stream.avail_out == 0)
                cut = length;
            inflateEnd(&stream);
        }
        QVERIFY2(cut > 0, "no input length leaves output in the decoder");

        Inflater inflater;
        const Run first = run(inflater, deflate.left(cut), false);
        QVERIFY(first.error.isEmpty());
        QCOMPARE(first.blocks.first().size(), Inflater::outBytes);
        QVERIFY2(first.joined().size() > Inflater::outBytes, "the decoder wasn't asked again after a full block");
        const Run rest = run(inflater, deflate.mid(cut), false);
        QVERIFY(inflater.ended());
        QCOMPARE(first.joined() + rest.joined(), data);
    }
};

QTEST_GUILESS_MAIN(TestInflater)
#include "TestInflater.moc"
