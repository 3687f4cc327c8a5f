/*
 * Checks a binary property list writer and reader against each other, against a Python tool, and
 * against hand-built byte sequences. Values are compared after conversion to tagged JSON, which
 * serves both as the strict equality test and as the exchange format with the tool. One shared
 * sample map feeds the round trip and both Python directions, so a mistake mirrored in writer and
 * reader, which a round trip cannot see, still shows up there. Malformed and unusual inputs come
 * from a small assembler that does no validation, and for these only acceptance or refusal is
 * checked.
 */
#include "PemzoSyncCore/Backup/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <bit>
#include <limits>

using namespace pemzo;

namespace {

// A value with its type, in the tagged form of Tests/Support/plist-tool.py,
// so that an int and a double of the same number differ.
QJsonObject tagged(const QVariant& value)
{
    // Matches exact type ids: a QVariant holding a plain int is not LongLong and ends in the
    // default branch, so a reader returning a narrower integer fails the comparison.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return {{"bool", value.toBool()}};
    case QMetaType::LongLong:
        // Written as decimal text because JSON numbers are commonly read as doubles, which are
        // exact only up to 2^53; the sample's largest qint64 would be rounded.
        return {{"int", QString::number(value.toLongLong())}};
    case QMetaType::Double: {
        QByteArray bits(8, Qt::Uninitialized);
        // The bit pattern is compared, not a printed number, so no rounding can hide a difference:
        // -2.5 becomes "c004000000000000", and 0.0 differs from -0.0.
        qToBigEndian(std::bit_cast<quint64>(value.toDouble()), bits.data());
        return {{"real", QString::fromLatin1(bits.toHex())}};
    }
    case QMetaType::QString:
        return {{"string", value.toString()}};
    case QMetaType::QByteArray:
        return {{"data", QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        // Milliseconds since the epoch make the comparison independent of the time zone the
        // QDateTime carries.
        return {{"date", value.toDateTime().toMSecsSinceEpoch()}};
    case QMetaType::QVariantList: {
        QJsonArray list;
        for (const QVariant& element : value.toList())
            list.append(tagged(element));
        return {{"array", list}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject members;
        // A named copy is needed: begin and end must come from the same map, and toMap() returns a
        // new temporary at each call.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            members.insert(it.key(), tagged(it.value()));
        return {{"dict", members}};
    }
    default:
        // A type without a tag gives a visible mismatch naming the type, instead of stopping the
        // test.
        return {{"unexpected", QString::fromLatin1(value.typeName())}};
    }
}

QDateTime utc(qint64 millis)
{
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
}

// Every type at the sizes where the encoding changes: numbers of 1, 2, 4 and
// 8 bytes, counts past 14, non-ASCII texts, more than 255 objects (wider
// references) and offsets past 64 KiB.
QVariantMap everyType()
{
    QVariantList many;
    // The 300 numbers are all different, so even a writer that stores equal values once needs more
    // than 255 objects.
    for (int i = 0; i < 300; ++i)
        many.append(QVariant(qint64(i * 1000)));
    // The contents must stay the same from call to call, since the Python tests call this once for
    // the input and again for the expected value.
    return {
        {"false", false},
        {"true", true},
        {"ints", QVariantList{qint64(0), qint64(255), qint64(256), qint64(65'535), qint64(65'536),
                              qint64(4'294'967'296), std::numeric_limits<qint64>::max(), qint64(-1),
                              std::numeric_limits<qint64>::min()}},
        {"reals", QVariantList{0.0, 0.1, -2.5, 1e308, 5e-324}},
        {"ascii", QStringLiteral("Ctrl+Shift+V")},
        {"fifteen", QStringLiteral("fifteen letters")},
        {"unicode", QStringLiteral("Grüße, 東京 😀")},
        {"empty text", QString()},
        {"data", QByteArray::fromHex("00ff10")},
        {"empty data", QByteArray()},
        {"large data", QByteArray(70'000, 'x')},
        {"dates", QVariantList{utc(978'307'200'000), utc(1'750'000'000'123), utc(-86'400'001)}},
        {"empty list", QVariantList()},
        {"nested", QVariantMap{{"list", QVariantList{true, QStringLiteral("a"), QVariantMap{{"b", qint64(2)}}}},
                               {"empty", QVariantMap()}}},
        {"many", many},
    };
}

// A binary property list assembled from raw objects, for what no writer makes.
QByteArray assemble(const QList<QByteArray>& objects, quint64 top = 0, int refSize = 1)
{
    // Objects are laid out in list order after the 8-byte magic, so references inside them are
    // indexes into the list and object 0 starts at offset 8.
    QByteArray file("bplist00");
    QList<qint64> offsets;
    for (const QByteArray& object : objects) {
        offsets.append(file.size());
        file.append(object);
    }
    const qint64 table = file.size();
    for (const qint64 offset : offsets) {
        // Offsets take two bytes, high byte first, matching trailer[6] below; the assembled
        // objects must therefore all start below 65,536.
        file.append(char(offset >> 8));
        file.append(char(offset));
    }
    // The last 32 bytes: offset width at 6, reference width at 7, then object count, top object
    // and table position as big-endian 64-bit numbers.
    QByteArray trailer(32, '\0');
    trailer[6] = 2;
    trailer[7] = char(refSize);
    qToBigEndian(quint64(objects.size()), trailer.data() + 8);
    qToBigEndian(top, trailer.data() + 16);
    qToBigEndian(quint64(table), trailer.data() + 24);
    return file + trailer;
}

} // namespace

class TestPropertyList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrips_data()
    {
        QTest::addColumn<QVariant>("value");
        const QVariantMap all = everyType();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.value();
        // The explicit QVariant matches the column's type; streaming the QVariantMap itself would
        // be a type mismatch in QtTest.
        QTest::newRow("everything at once") << QVariant(all);
        QTest::newRow("a bare number") << QVariant(qint64(7));
    }

    void roundTrips()
    {
        QFETCH(QVariant, value);
        const QByteArray bytes = PropertyList::toBinary(value);
        QVERIFY(bytes.startsWith("bplist00"));
        const std::optional<QVariant> back = PropertyList::fromBinary(bytes);
        QVERIFY(back);
        QCOMPARE(tagged(*back), tagged(value));
    }

    // The settings' own types come back as the settings keep them.
    void keptTypesOfOtherWidths()
    {
        // 0.5 has the same value as float and double, so the widened result can be compared bit
        // for bit; 0.1f would not equal 0.1.
        const QVariantMap values{{"int", 5}, {"uint", 6u}, {"float", 0.5f}, {"texts", QStringList{"a", "b"}}};
        const std::optional<QVariant> back = PropertyList::fromBinary(PropertyList::toBinary(values));
        QVERIFY(back);
        QCOMPARE(tagged(*back), tagged(QVariantMap{{"int", qint64(5)}, {"uint", qint64(6)}, {"float", 0.5},
                                                   {"texts", QVariantList{"a", "b"}}}));
        // QSize has no property list form, and the largest quint64 does not fit a signed 64-bit
        // integer; both must throw instead of being stored altered.
        QVERIFY_THROWS_EXCEPTION(PropertyList::Unsupported, (void)PropertyList::toBinary(QVariant(QSize(1, 2))));
        QVERIFY_THROWS_EXCEPTION(PropertyList::Unsupported,
                                 (void)PropertyList::toBinary(QVariant(std::numeric_limits<quint64>::max())));
    }

    void pythonReadsOurs()
    {
        const QTemporaryDir dir;
        const QString file = dir.filePath("ours.plist");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(PropertyList::toBinary(everyType()));
        // Closing flushes the buffered bytes, so the other process sees the whole file.
        out.close();
        const QByteArray read = runTool({"read", file});
        QCOMPARE(QJsonDocument::fromJson(read).object(), tagged(everyType()));
    }

    void weReadPythons()
    {
        const QTemporaryDir dir;
        const QString json = dir.filePath("value.json");
        const QString file = dir.filePath("python.plist");
        QFile out(json);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(tagged(everyType())).toJson());
        out.close();
        (void)runTool({"write", file, json});
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const std::optional<QVariant> value = PropertyList::fromBinary(in.readAll());
        QVERIFY(value);
        QCOMPARE(tagged(*value), tagged(everyType()));
    }

    void readsWhatTheBytesHold_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        const QByteArray whole = PropertyList::toBinary(QVariantMap{{"a", true}});
        const QByteArray one = QByteArray::fromHex("a100"); // a list holding object 0
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("magic alone") << QByteArray("bplist00") << false;
        // replace() changes its object in place, so it works on a copy and leaves the constant
        // intact for the next row.
        QTest::newRow("another version") << QByteArray(whole).replace("bplist00", "bplist01") << false;
        QTest::newRow("the trailer cut short") << whole.chopped(1) << false;
        QTest::newRow("a list that holds itself") << assemble({one}) << false;
        QTest::newRow("a reference past the objects") << assemble({QByteArray::fromHex("a105")}) << false;
        QTest::newRow("a top object past the objects") << assemble({QByteArray::fromHex("09")}, 1) << false;
        // The only object starts at 8 and the table at 9. Changing the table entry from 0008 to
        // 0009 makes the object start where the table does.
        QTest::newRow("an offset into the table")
            << assemble({QByteArray::fromHex("09")}).replace(QByteArray::fromHex("0008"), QByteArray::fromHex("0009"))
            << false;
        // The count is the largest signed 64-bit number, so adding it to a position would
        // overflow; the length has to be compared with the bytes left.
        QTest::newRow("data longer than the file")
            << assemble({QByteArray::fromHex("4f13") + QByteArray::fromHex("7fffffffffffffff")}) << false;
        // The count is 4,294,967,295 units of two bytes each, so doubling it in 32 bits would
        // wrap.
        QTest::newRow("a text of UTF-16 longer than the file") << assemble({QByteArray::fromHex("6f12ffffffff")})
                                                               << false;
        // Object 0 is a dictionary of one pair, with key object 1, the integer 1, and value object
        // 2, true.
        QTest::newRow("a number key") << assemble({QByteArray::fromHex("d10102"), QByteArray::fromHex("1001"),
                                                   QByteArray::fromHex("09")})
                                      << false;
        QTest::newRow("null") << assemble({QByteArray::fromHex("00")}) << false;
        QTest::newRow("a keyed-archive id") << assemble({QByteArray::fromHex("8001")}) << false;
        QTest::newRow("a set") << assemble({QByteArray::fromHex("c0")}) << false;
        // The low half is 2^63, one more than the largest qint64; the accepted row after it holds
        // exactly that largest value.
        QTest::newRow("a number past 64 signed bits")
            << assemble({QByteArray::fromHex("14") + QByteArray(8, '\0') + QByteArray::fromHex("8000000000000000")})
            << false;
        QTest::newRow("a 16-byte number within 64 bits")
            << assemble({QByteArray::fromHex("14") + QByteArray(8, '\0') + QByteArray::fromHex("7fffffffffffffff")})
            << true;
        QTest::newRow("a 4-byte real") << assemble({QByteArray::fromHex("223f800000")}) << true;
        QTest::newRow("a Latin-1 text") << assemble({QByteArray::fromHex("52e9e9")}) << true;
        // Each list holds the next one twice: 2^60 elements unless each object is read once.
        QList<QByteArray> shared;
        // Object i refers twice to object i + 1, and object 60 is the plain value ending the
        // chain. Acceptance also means 60 levels of nesting must be allowed.
        for (int i = 0; i < 60; ++i)
            shared.append(QByteArray::fromHex("a2") + char(i + 1) + char(i + 1));
        shared.append(QByteArray::fromHex("09"));
        QTest::newRow("shared references read once") << assemble(shared) << true;
        QList<QByteArray> deep;
        // Indexes pass 255, so references take two bytes: for i = 255 they are 01 00, hence the
        // width 2 given to assemble(). There is no cycle and each reference is valid, which leaves
        // the depth as the reason to refuse.
        for (int i = 0; i < 2000; ++i)
            deep.append(QByteArray::fromHex("a1") + char((i + 1) >> 8) + char(i + 1));
        deep.append(QByteArray::fromHex("09"));
        QTest::newRow("lists nested 2000 deep") << assemble(deep, 0, 2) << false;
    }

    void readsWhatTheBytesHold()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QCOMPARE(PropertyList::fromBinary(bytes).has_value(), accepted);
    }

private:
    // Runs plist-tool.py; its standard output.
    static QByteArray runTool(const QStringList& arguments)
    {
        QProcess python;
        python.start(QStringLiteral(PEMZO_PYTHON3), QStringList{QStringLiteral(PEMZO_PLIST_TOOL)} + arguments);
        // A tool that cannot start, runs over 30 seconds, crashes or returns non-zero ends the
        // whole test program. QVERIFY is no option here, as it returns without a value.
        if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
            qFatal("plist-tool.py failed: %s", python.readAllStandardError().constData());
        return python.readAllStandardOutput();
    }
};

// Provides a main() with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPropertyList)
#include "TestPropertyList.moc"
