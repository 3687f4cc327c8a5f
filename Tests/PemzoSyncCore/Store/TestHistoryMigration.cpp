/*
 * Checks how HistoryMigration moves the sealed JSON list history.bin into rows of history.sqlite.
 * The tests build a list from Record values, seal it, run the migration directly or through
 * HistoryStore::load, then open the rows and compare items and sequence numbers, highest first.
 * Expected items are built separately as HistoryItem values. A list that cannot be opened or is
 * malformed must stay on disk and leave neither rows nor mark; a migrated one is deleted and noted
 * under the meta key "migrated".
 */
#include "PemzoSyncCore/Store/ClipCodec.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoSyncCore/Store/HistoryMigration.h"
#include "PemzoSyncCore/Store/HistoryStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using Record = HistoryMigration::Record;

namespace {

// Two different keys of 32 bytes. The migration is always given keyA, so a list sealed with keyB
// is one it cannot open.
const QByteArray keyA(32, 'a');
const QByteArray keyB(32, 'b');

// A decoded row with the sequence number sealed into its payload. A higher number means a newer
// entry.
struct Migrated {
    HistoryItem item;
    qint64 seq;
};
using MigratedList = QList<Migrated>;

// Sets the keys a text record needs and leaves out optional ones such as app, rich, usedAt and
// pinnedAt. Cases that need other records change or reset fields from here.
Record textRecord(const QString& id, const QString& text)
{
    Record r;
    r.id = id;
    r.type = QStringLiteral("text");
    r.text = text;
    r.device = QStringLiteral("Mac");
    r.created = 1000;
    r.fp = QStringLiteral("fp-") + id;
    return r;
}

// What textRecord with the same arguments must become. Device, time and fingerprint are written
// out in both, so a change to one has to be made in the other.
HistoryItem textItem(const QString& id, const QString& text)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeText(text);
    item.edit().device = QStringLiteral("Mac");
    item.edit().created = 1000;
    item.edit().fingerprint = QStringLiteral("fp-") + id;
    return item;
}

// Keeps the given order, which matters: the first record counts as the newest and receives the
// highest number.
QByteArray json(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& r : records)
        array.append(r.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A JSON list whose one record has the key set to a raw JSON value.
QByteArray jsonWith(const Record& base, const QString& key, const QJsonValue& value)
{
    // An undefined value removes the key, whereas a null value is written to the JSON as null; the
    // cases rely on that difference.
    QJsonObject object = base.toJson();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    // The intact second record shows what a malformed neighbour does to it: then not even "fine"
    // may be migrated.
    return QJsonDocument(QJsonArray{object, textRecord(QStringLiteral("fine"), QStringLiteral("t")).toJson()})
        .toJson(QJsonDocument::Compact);
}

// Writes the list as one sealed blob under the list file's label. A key other than the migration's
// gives a file that exists but cannot be opened.
void writeListFile(const QString& dir, const QByteArray& plain, const QByteArray& key)
{
    QFile file(dir + QStringLiteral("/history.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The buffered data reaches the disk when the QFile goes out of scope, so the file is complete
    // once this returns.
    file.write(ClipCrypto(key).sealBlob(plain, QString(HistoryStore::listFileLabel)));
}

// An empty file will do, because the cases differ only in whether the side file exists.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Opens rows with keyA under a label that includes the row's id. Rows that fail to open or decode
// are left out without an error, so a caller that must notice them has to compare with count()
// too.
MigratedList decodedRows(ClipDatabase& db)
{
    MigratedList result;
    const ClipCrypto crypto(keyA);
    for (const auto& row : db.all()) {
        try {
            if (auto d = ClipCodec::decodeWithSeq(crypto.openBlob(row.payload, HistoryStore::rowLabel + row.id), row.id))
                result.append({d->item, d->seq});
        } catch (...) {
        }
    }
    // Highest number first, which is the order of the list file, so results and expectations can
    // be compared index by index.
    std::sort(result.begin(), result.end(), [](const Migrated& a, const Migrated& b) { return a.seq > b.seq; });
    return result;
}

} // namespace

// Makes the list usable as a test data column. The macro has to stand at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(MigratedList)

class TestHistoryMigration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void migrate_data();
    void migrate();
    void rowsAlreadyThereAreKept();
    void loadContinuesAfterTheMigratedNumbers();

private:
    QString dir() const { return m_dir->path(); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryMigration::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // touch creates files but no folders, so both folders for side files have to exist beforehand.
    QVERIFY(QDir(dir()).mkpath(QStringLiteral("images")));
    QVERIFY(QDir(dir()).mkpath(QStringLiteral("rich")));
}

void TestHistoryMigration::migrate_data()
{
    QTest::addColumn<std::optional<QByteArray>>("file"); // the opened file's JSON; absent: no file
    QTest::addColumn<QByteArray>("sealedWith");
    QTest::addColumn<QStringList>("sideFiles"); // made before migrating, e.g. "images/b.bin"
    QTest::addColumn<MigratedList>("expected");
    QTest::addColumn<std::optional<QString>>("mark"); // absent: the file must stay

    // Left empty on purpose: no mark is expected, and a list file that was there must still be
    // there afterwards.
    const std::optional<QString> stays;

    QTest::newRow("no file") << std::optional<QByteArray>() << keyA << QStringList{} << MigratedList{} << stays;

    Record image;
    image.id = QStringLiteral("b");
    image.type = QStringLiteral("image");
    image.file = QStringLiteral("b.bin");
    image.w = 640;
    image.h = 480;
    image.device = QStringLiteral("Phone");
    image.created = 900;
    image.fp = QStringLiteral("fp-b");
    image.format = QStringLiteral("png");
    image.bytes = 4096;
    image.pinnedAt = 950;
    Record files = textRecord(QStringLiteral("c"), QString());
    files.type = QStringLiteral("files");
    // The record began as a text record; without this reset it would carry a text beside its
    // paths.
    files.text.reset();
    files.paths = QStringList{QStringLiteral("/a"), QStringLiteral("/b c")};
    Record text = textRecord(QStringLiteral("a"), QStringLiteral("hello"));
    text.usedAt = 2000;
    text.app = QStringLiteral("org.example.editor");
    text.rich = QStringLiteral("a.bin");

    // Supplies the id and the fingerprint "fp-b"; the image's kind and the values that differ are
    // set over the rest.
    HistoryItem imageItem = textItem(QStringLiteral("b"), QString());
    imageItem.edit().kind = HistoryItem::Kind::makeImage(QStringLiteral("b.bin"), 640, 480);
    imageItem.edit().device = QStringLiteral("Phone");
    imageItem.edit().created = 900;
    imageItem.edit().format = QStringLiteral("png");
    imageItem.edit().bytes = 4096;
    imageItem.edit().pinnedAt = 950;
    HistoryItem filesItem = textItem(QStringLiteral("c"), QString());
    filesItem.edit().kind = HistoryItem::Kind::makeFiles({QStringLiteral("/a"), QStringLiteral("/b c")});
    HistoryItem textItemA = textItem(QStringLiteral("a"), QStringLiteral("hello"));
    textItemA.edit().usedAt = 2000;
    textItemA.edit().app = QStringLiteral("org.example.editor");
    textItemA.edit().rich = QStringLiteral("a.bin");

    // Three records are numbered 3, 2, 1 from the top. The numbers follow the file and not the
    // times: the image created at 900 gets 2, the files entry created at 1000 gets 1. The mark
    // ends in the number of records taken over.
    QTest::newRow("three records, numbered in file order")
        << std::optional(json({text, image, files})) << keyA
        << QStringList{QStringLiteral("images/b.bin"), QStringLiteral("rich/a.bin")}
        << MigratedList{{textItemA, 3}, {imageItem, 2}, {filesItem, 1}} << std::optional(QStringLiteral("history.bin:3"));

    // An empty list is a valid one: it is marked with 0 and removed, unlike the case without a
    // file, which leaves no mark.
    QTest::newRow("empty array") << std::optional(QByteArray("[]")) << keyA << QStringList{} << MigratedList{}
                                 << std::optional(QStringLiteral("history.bin:0"));

    Record noText = textRecord(QStringLiteral("t"), QString());
    noText.text.reset();
    Record noPaths = files;
    noPaths.id = QStringLiteral("p");
    noPaths.paths = QStringList{};
    Record video = textRecord(QStringLiteral("v"), QStringLiteral("x"));
    video.type = QStringLiteral("video");
    // Type names are matched exactly, so "Text" is as unknown as "video".
    Record upper = textRecord(QStringLiteral("u"), QStringLiteral("x"));
    upper.type = QStringLiteral("Text");
    // The text itself is usable; the record must be refused because its id contains a path that
    // leads upwards.
    Record unsafe = textRecord(QStringLiteral("../up"), QStringLiteral("x"));
    Record unsafeFile = image;
    unsafeFile.id = QStringLiteral("i2");
    unsafeFile.file = QStringLiteral("../b.bin");
    // Eight well-formed records, of which seven cannot be used; the image is among them because no
    // images/b.bin is made here. They are dropped one by one without stopping the rest. Only
    // survivors are numbered and counted, so "ok" gets 1, not 8, and the mark ends in 1.
    QTest::newRow("rejected records are dropped")
        << std::optional(json({image, noText, noPaths, video, upper, unsafe, unsafeFile,
                               textRecord(QStringLiteral("ok"), QStringLiteral("fine"))}))
        << keyA << QStringList{} << MigratedList{{textItem(QStringLiteral("ok"), QStringLiteral("fine")), 1}}
        << std::optional(QStringLiteral("history.bin:1"));

    // A text is still usable without its rich file, so only the reference is cleared. An image
    // without its file is dropped altogether.
    HistoryItem withoutRich = textItemA;
    withoutRich.edit().rich.reset();
    QTest::newRow("missing rich file") << std::optional(json({text})) << keyA << QStringList{}
                                       << MigratedList{{withoutRich, 1}} << std::optional(QStringLiteral("history.bin:1"));

    // The list runs from newest to oldest, so the first entry with an id wins. The second is not
    // counted: the mark ends in 1, not 2.
    Record again = textRecord(QStringLiteral("a"), QStringLiteral("older copy"));
    QTest::newRow("a repeated id keeps its newest entry")
        << std::optional(json({textRecord(QStringLiteral("a"), QStringLiteral("newest")), again})) << keyA
        << QStringList{} << MigratedList{{textItem(QStringLiteral("a"), QStringLiteral("newest")), 1}}
        << std::optional(QStringLiteral("history.bin:1"));

    // This list and the next two cannot be read at all. No row or mark may appear, and history.bin
    // has to stay, as it still holds the only copy of the entries.
    QTest::newRow("sealed under another key") << std::optional(json({text})) << keyB << QStringList{}
                                              << MigratedList{} << stays;
    QTest::newRow("not JSON") << std::optional(QByteArray("[{")) << keyA << QStringList{} << MigratedList{} << stays;
    QTest::newRow("not an array") << std::optional(QByteArray("{}")) << keyA << QStringList{} << MigratedList{}
                                  << stays;

    const Record base = textRecord(QStringLiteral("x"), QStringLiteral("t"));
    // A required key that is absent, or a value of the wrong type, condemns the whole list, unlike
    // the unusable records above. This holds even for keys the record's type does not need: a
    // string in "w" breaks a text record. The time 1.5 fails because it is not a whole number.
    const QList<std::pair<const char*, QJsonValue>> broken{
        {"fp", QJsonValue::Undefined},   {"id", QJsonValue::Undefined},   {"device", QJsonValue::Undefined},
        {"created", QJsonValue::Undefined}, {"type", QJsonValue::Undefined}, {"created", 1.5},
        {"created", QStringLiteral("1")}, {"w", QStringLiteral("640")},  {"text", 5},
        {"paths", QJsonArray{1}},        {"pinnedAt", true},
    };
    for (const auto& [key, value] : broken) {
        // newRow copies the name, so the temporary string may go away after the call.
        const QString name = value.isUndefined() ? QStringLiteral("a record lacking %1").arg(QLatin1String(key))
                                                 : QStringLiteral("%1 of the wrong type").arg(QLatin1String(key));
        QTest::newRow(qPrintable(name)) << std::optional(jsonWith(base, QLatin1String(key), value)) << keyA
                                        << QStringList{} << MigratedList{} << stays;
    }
    // For an optional key null means the same as absent. Both records are taken over, so x gets 2
    // and "fine" gets 1.
    QTest::newRow("null for an optional key")
        << std::optional(jsonWith(base, QStringLiteral("app"), QJsonValue::Null)) << keyA << QStringList{}
        << MigratedList{{textItem(QStringLiteral("x"), QStringLiteral("t")), 2},
                        {textItem(QStringLiteral("fine"), QStringLiteral("t")), 1}}
        << std::optional(QStringLiteral("history.bin:2"));
}

void TestHistoryMigration::migrate()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(QByteArray, sealedWith);
    QFETCH(QStringList, sideFiles);
    QFETCH(MigratedList, expected);
    QFETCH(std::optional<QString>, mark);

    if (file)
        writeListFile(dir(), *file, sealedWith);
    for (const QString& side : sideFiles)
        touch(dir() + QLatin1Char('/') + side);

    auto db = ClipDatabase::open(dir() + QStringLiteral("/history.sqlite"));
    QVERIFY(db);
    HistoryMigration::migrateListFile(*db, dir(), ClipCrypto(keyA));

    const MigratedList rows = decodedRows(*db);
    QCOMPARE(rows.size(), expected.size());
    // Counts the stored rows themselves, since decodedRows would hide one that does not open.
    QCOMPARE(db->count(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].item, expected[i].item);
        QCOMPARE(rows[i].seq, expected[i].seq);
    }
    QCOMPARE(db->meta(QStringLiteral("migrated")), mark);
    // The list file may remain only if there was one and no mark is expected: true for "not JSON",
    // false for "no file" and "empty array".
    QCOMPARE(QFile::exists(dir() + QStringLiteral("/history.bin")), file.has_value() && !mark);
}

void TestHistoryMigration::rowsAlreadyThereAreKept()
{
    auto db = ClipDatabase::open(dir() + QStringLiteral("/history.sqlite"));
    QVERIFY(db);
    const ClipCrypto crypto(keyA);
    const HistoryItem kept = textItem(QStringLiteral("a"), QStringLiteral("in the database"));
    // Stored with number 7, so the migration meets a database that already has an entry and a
    // highest number.
    QVERIFY(db->apply({{kept->id, crypto.sealBlob(ClipCodec::encode(kept, 7), HistoryStore::rowLabel + kept->id)}}, {}));

    writeListFile(dir(),
                  json({textRecord(QStringLiteral("n"), QStringLiteral("newer")),
                        textRecord(QStringLiteral("a"), QStringLiteral("from the file")),
                        textRecord(QStringLiteral("b"), QStringLiteral("older"))}),
                  keyA);
    // Numbering goes on above 7, so n, a and b are due 10, 9 and 8. The row a already exists and
    // wins over the file: it keeps its text and its 7, and 9 goes unused. The mark still ends in
    // 3, although only n and b were added.
    HistoryMigration::migrateListFile(*db, dir(), crypto);

    const MigratedList rows = decodedRows(*db);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].item, textItem(QStringLiteral("n"), QStringLiteral("newer")));
    QCOMPARE(rows[0].seq, 10);
    QCOMPARE(rows[1].item, textItem(QStringLiteral("b"), QStringLiteral("older")));
    QCOMPARE(rows[1].seq, 8);
    QCOMPARE(rows[2].item, kept);
    QCOMPARE(rows[2].seq, 7);
    QCOMPARE(db->meta(QStringLiteral("migrated")), QStringLiteral("history.bin:3"));
    QVERIFY(!QFile::exists(dir() + QStringLiteral("/history.bin")));
}

void TestHistoryMigration::loadContinuesAfterTheMigratedNumbers()
{
    writeListFile(dir(),
                  json({textRecord(QStringLiteral("first"), QStringLiteral("1")),
                        textRecord(QStringLiteral("second"), QStringLiteral("2")),
                        textRecord(QStringLiteral("third"), QStringLiteral("3"))}),
                  keyA);
    HistoryStore store(dir(), ClipCrypto(keyA));
    // The folder holds only history.bin at this point, so load has to run the migration itself to
    // return these entries.
    const QList<HistoryItem> loaded = store.load();
    // Equal sort times keep the older file's order.
    QCOMPARE(loaded, (QList<HistoryItem>{textItem(QStringLiteral("first"), QStringLiteral("1")),
                                         textItem(QStringLiteral("second"), QStringLiteral("2")),
                                         textItem(QStringLiteral("third"), QStringLiteral("3"))}));
    // The migrated entries hold 3, 2 and 1, so the new one in front must get 4. Counting from 1
    // again would make it look older than they are.
    store.save(QList<HistoryItem>{textItem(QStringLiteral("new"), QStringLiteral("n"))} + loaded);
    auto db = ClipDatabase::open(dir() + QStringLiteral("/history.sqlite"));
    QCOMPARE(decodedRows(*db).first().seq, 4);
    QVERIFY(!QFile::exists(dir() + QStringLiteral("/history.bin")));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHistoryMigration)
#include "TestHistoryMigration.moc"
