/*
 * Checks the byte form of a stored clip, in both directions and against damaged input. A record is
 * a version byte followed by fields, each with a tag, a length and a value. exampleFields() and
 * exampleClip() describe the same clip, once as fields and once as an item, so a test can bend the
 * fields through without() or replaced(), have record() write them and compare the decoded item.
 * The clip's id is not in the bytes: the caller passes it to decodeWithSeq(), while the sequence
 * number travels in the record.
 */
#include "PemzoSyncCore/Store/ClipCodec.h"

#include <QTest>
#include <QtEndian>

using namespace pemzo;

namespace {

struct Field {
    quint8 tag;
    QByteArray value;
};

// Integers are stored as 8 bytes, lowest byte first: 5 becomes 05 followed by seven 00.
QByteArray int64(qint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 8);
}

// A record written field by field, so a test can leave out, add or bend one.
QByteArray record(const QList<Field>& fields, char version = 0x01)
{
    QByteArray out(1, version);
    // Tag in one byte, length in four with the lowest first, then the value: {2, "hi"} becomes 02,
    // 02 00 00 00, 68 69. Nothing is checked or sorted, so a repeated or unknown tag goes out as
    // given.
    for (const Field& field : fields) {
        out.append(char(field.tag));
        char length[4];
        qToLittleEndian(quint32(field.value.size()), length);
        out.append(length, 4);
        out.append(field.value);
    }
    return out;
}

// The fields of the text clip "hi" from device "Mac", created 1, fingerprint "f", seq 5.
QList<Field> exampleFields()
{
    return {{1, QByteArray(1, 0)}, {2, "hi"}, {6, "Mac"}, {7, int64(1)}, {8, "f"}, {16, int64(5)}};
}

HistoryItem exampleClip(const QString& id)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("hi"));
    item.edit().device = QStringLiteral("Mac");
    item.edit().created = 1;
    item.edit().fingerprint = QStringLiteral("f");
    return item;
}

// Takes a copy, so the caller's list stays whole; removes a tag wherever it occurs.
QList<Field> without(QList<Field> fields, quint8 tag)
{
    fields.removeIf([tag](const Field& f) { return f.tag == tag; });
    return fields;
}

QList<Field> replaced(QList<Field> fields, quint8 tag, const QByteArray& value)
{
    for (Field& f : fields)
        if (f.tag == tag)
            f.value = value;
    return fields;
}

// Kind 1 is the image: tag 3 holds the file, 4 the width and 5 the height. From tag 6 on the
// fields equal those of the text clip.
QList<Field> imageFields()
{
    return {{1, QByteArray(1, 1)}, {3, "x.bin"}, {4, int64(640)}, {5, int64(480)},
            {6, "Mac"},            {7, int64(1)},  {8, "f"},          {16, int64(5)}};
}

} // namespace

class TestClipCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exampleEncodesToListedBytes();
    void roundTrip_data();
    void roundTrip();
    void decodeTolerance_data();
    void decodeTolerance();
};

void TestClipCodec::exampleEncodesToListedBytes()
{
    // One line per piece: the version, then tags 1, 2, 6, 7, 8 and 16, 54 bytes in all. Tag 16 is
    // written 10 in hex.
    const QByteArray expected = QByteArray::fromHex("01"
                                                    "010100000000"
                                                    "02020000006869"
                                                    "06030000004d6163"
                                                    "07080000000100000000000000"
                                                    "080100000066"
                                                    "10080000000500000000000000");
    QCOMPARE(ClipCodec::encode(exampleClip(QStringLiteral("ignored")), 5).toHex(), expected.toHex());

    const auto decoded = ClipCodec::decodeWithSeq(expected, QStringLiteral("x"));
    QVERIFY(decoded);
    QCOMPARE(decoded->item, exampleClip(QStringLiteral("x")));
    QCOMPARE(decoded->seq, 5);
}

void TestClipCodec::roundTrip_data()
{
    QTest::addColumn<HistoryItem>("item");
    QTest::addColumn<qint64>("seq");

    // Uses values that a careless encoding would lose: a negative usedAt, a size of 2^40 that
    // needs more than 32 bits and the largest sequence number. The format is set but empty, and
    // must not come back as absent.
    HistoryItem full = exampleClip(QStringLiteral("full"));
    full.edit().pinnedAt = 10;
    full.edit().usedAt = -3;
    full.edit().app = QStringLiteral("org.example.editor");
    full.edit().format = QString();
    full.edit().rich = QStringLiteral("full.bin");
    full.edit().bytes = qint64(1) << 40;
    QTest::newRow("every optional field") << full << std::numeric_limits<qint64>::max();

    // A required text may be empty as long as its field is there; the rows that drop the field
    // don't decode.
    HistoryItem empty = exampleClip(QStringLiteral("e"));
    empty.edit().kind = HistoryItem::Kind::makeText(QString());
    empty.edit().device.clear();
    empty.edit().fingerprint.clear();
    QTest::newRow("empty text and required texts") << empty << qint64(0);

    HistoryItem unicode = exampleClip(QStringLiteral("u"));
    unicode.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("Café 🙂\nzweite Zeile\t"));
    QTest::newRow("non-ASCII text") << unicode << qint64(2);

    HistoryItem image = exampleClip(QStringLiteral("img"));
    image.edit().kind = HistoryItem::Kind::makeImage(QStringLiteral("img.bin"), 1920, 1080);
    image.edit().format = QStringLiteral("png");
    image.edit().bytes = 12345;
    QTest::newRow("image") << image << qint64(7);

    HistoryItem files = exampleClip(QStringLiteral("f"));
    files.edit().kind = HistoryItem::Kind::makeFiles({QStringLiteral("/a"), QStringLiteral("/b")});
    QTest::newRow("two paths") << files << qint64(1);

    // The empty path in the middle must survive, so the list keeps three entries.
    HistoryItem gap = exampleClip(QStringLiteral("g"));
    gap.edit().kind = HistoryItem::Kind::makeFiles({QStringLiteral("/a"), QString(), QStringLiteral("/b")});
    QTest::newRow("an empty path between two") << gap << qint64(1);

    // Encoded but unreadable before: the empty list now reads back.
    HistoryItem none = exampleClip(QStringLiteral("n"));
    none.edit().kind = HistoryItem::Kind::makeFiles({});
    QTest::newRow("no paths") << none << qint64(1);
}

void TestClipCodec::roundTrip()
{
    QFETCH(HistoryItem, item);
    QFETCH(qint64, seq);
    const auto decoded = ClipCodec::decodeWithSeq(ClipCodec::encode(item, seq), item->id);
    QVERIFY(decoded);
    QCOMPARE(decoded->item, item);
    QCOMPARE(decoded->seq, seq);
}

// The rows fall into two groups. Unknown tags, short leftovers and optional fields of the wrong
// size are passed over and the rest still decodes; a missing or misshapen required field, a
// foreign version or kind, or a field running past the end refuses the record.
void TestClipCodec::decodeTolerance_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Absent when the record must not decode.
    QTest::addColumn<std::optional<HistoryItem>>("item");
    QTest::addColumn<qint64>("seq");

    const HistoryItem example = exampleClip(QStringLiteral("x"));
    const QList<Field> fields = exampleFields();

    QList<Field> extra = fields;
    // The later position goes in first, so that it still counts from the unchanged list; the tags
    // then run 1, 0, 2, 6, 2A, 7, 8, 16.
    extra.insert(3, {0x2A, "whatever"});
    extra.insert(1, {0, "zero"});
    QTest::newRow("unknown tags between the others") << record(extra) << std::optional(example) << qint64(5);

    QByteArray overrun = record(fields);
    // Field 16 takes 13 bytes, one for the tag, four for the length and eight for the value, so
    // its length starts 12 bytes before the end.
    qToLittleEndian(quint32(9), overrun.data() + overrun.size() - 12); // tag 16 now claims 9 bytes
    QTest::newRow("last field runs one byte past the end") << overrun << std::optional<HistoryItem>() << qint64(0);

    // A tag and its length need five bytes, so these four cannot start a field and are ignored.
    QTest::newRow("four stray bytes") << record(fields) + QByteArray("\x10\x08\x00\x00", 4)
                                      << std::optional(example) << qint64(5);
    // Without a usable field 16 the sequence number is 0 and the clip still decodes.
    QTest::newRow("no sequence number") << record(without(fields, 16)) << std::optional(example) << qint64(0);
    QTest::newRow("sequence number of 4 bytes") << record(replaced(fields, 16, QByteArray(4, 1)))
                                                << std::optional(example) << qint64(0);

    QList<Field> pinned = fields;
    pinned.append({10, QByteArray(7, 1)});
    QTest::newRow("pinnedAt of 7 bytes") << record(pinned) << std::optional(example) << qint64(5);

    QList<Field> twice = fields;
    twice.append({2, "later"});
    HistoryItem later = example;
    later.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("later"));
    QTest::newRow("a repeated tag keeps the later value") << record(twice) << std::optional(later) << qint64(5);

    HistoryItem replacement = example;
    replacement.edit().kind = HistoryItem::Kind::makeText(QString(QChar(0xFFFD)));
    // The byte ff is never valid in UTF-8; it turns into U+FFFD and does not refuse the clip.
    QTest::newRow("invalid UTF-8") << record(replaced(fields, 2, "\xff")) << std::optional(replacement)
                                   << qint64(5);

    HistoryItem image = example;
    image.edit().kind = HistoryItem::Kind::makeImage(QStringLiteral("x.bin"), 0, 0);
    QTest::newRow("image without width and height")
        << record(without(without(imageFields(), 4), 5)) << std::optional(image) << qint64(5);
    QList<Field> textInImage = imageFields();
    textInImage.append({2, "ignored"});
    image.edit().kind.width = 640;
    image.edit().kind.height = 480;
    QTest::newRow("a field of another kind is ignored") << record(textInImage) << std::optional(image) << qint64(5);

    const std::optional<HistoryItem> none;
    QTest::newRow("empty input") << QByteArray() << none << qint64(0);
    QTest::newRow("version 2") << record(fields, 0x02) << none << qint64(0);
    QTest::newRow("kind 3") << record(replaced(fields, 1, QByteArray(1, 3))) << none << qint64(0);
    QTest::newRow("empty kind value") << record(replaced(fields, 1, QByteArray())) << none << qint64(0);
    QTest::newRow("no kind") << record(without(fields, 1)) << none << qint64(0);
    QTest::newRow("text clip without text") << record(without(fields, 2)) << none << qint64(0);
    QTest::newRow("image without file") << record(without(imageFields(), 3)) << none << qint64(0);
    // Differs from the "no paths" row of roundTrip_data(), where an empty list was encoded: here
    // the field itself is missing.
    QTest::newRow("files clip without paths")
        << record(without(replaced(fields, 1, QByteArray(1, 2)), 2)) << none << qint64(0);
    QTest::newRow("no device") << record(without(fields, 6)) << none << qint64(0);
    QTest::newRow("no fingerprint") << record(without(fields, 8)) << none << qint64(0);
    QTest::newRow("no created") << record(without(fields, 7)) << none << qint64(0);
    // Eight bytes are required here. The same fault in the sequence number costs just that number.
    QTest::newRow("created of 4 bytes") << record(replaced(fields, 7, QByteArray(4, 0))) << none << qint64(0);
}

void TestClipCodec::decodeTolerance()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<HistoryItem>, item);
    QFETCH(qint64, seq);
    const auto decoded = ClipCodec::decodeWithSeq(bytes, QStringLiteral("x"));
    QCOMPARE(decoded.has_value(), item.has_value());
    if (!item)
        return;
    QCOMPARE(decoded->item, *item);
    QCOMPARE(decoded->seq, seq);
}

QTEST_GUILESS_MAIN(TestClipCodec)
#include "TestClipCodec.moc"
