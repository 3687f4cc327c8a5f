/*
 * Pins down how a HistoryItem behaves as a value: its one-line preview, sort time, equality, kind
 * accessors, link detection and search. Test items are built by small helpers that all go through
 * makeItem, so items of the same kind start out equal and differ only in what a test then edits.
 * Table functions supply named rows, and the test of the same name fetches one row at a time and
 * compares a single result. The tests share only constant strings, so they can run in any order.
 */
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QList>
#include <QTest>

using pemzo::HistoryItem;

// Lets a HistoryItem be stored as a column of test data. The macro has to stand at global scope,
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(HistoryItem)

namespace {

// The fixed id, device, time and fingerprint make two items of the same kind compare equal. Use
// time, pin time and app stay unset, and equality() and kindAccessors() rely on that.
HistoryItem makeItem(const HistoryItem::Kind& kind)
{
    HistoryItem item;
    item.edit().id = QStringLiteral("3f2b8c1e-0d4a-4f7e-9a51-6c2d8e9b0a17");
    item.edit().kind = kind;
    item.edit().device = QStringLiteral("Laptop");
    item.edit().created = 1'750'000'000'000;
    item.edit().fingerprint = QStringLiteral("fp");
    return item;
}

HistoryItem textItem(const QString& text)
{
    return makeItem(HistoryItem::Kind::makeText(text));
}

// The size shows up again in the expected preview of the "image" row, so change both together.
HistoryItem imageItem()
{
    return makeItem(HistoryItem::Kind::makeImage(QStringLiteral("img.bin"), 1920, 1080));
}

// The paths need not exist on disk: the expected previews and matches follow from the strings
// alone.
HistoryItem filesItem(const QStringList& paths)
{
    return makeItem(HistoryItem::Kind::makeFiles(paths));
}

// Needed because QString(n, ch) repeats a single code unit, while accentedE has two. Zero times
// gives an empty text.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Several code points that draw as one character each.
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
// Two regional indicators, each a surrogate pair: four code units that count as one character.
const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
// A plain e followed by a combining acute accent: two code units, one character.
const QString accentedE = QStringLiteral("e\u0301");
const QString ellipsis = QStringLiteral("\u2026");

} // namespace

// Qt Test runs the private slots and pairs them by name: preview_data() fills the table for
// preview(), so renaming one without the other leaves the test without its rows.
class TestHistoryItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void preview_data();
    void preview();
    void sortTime_data();
    void sortTime();
    void equality();
    void kindAccessors();
    void link_data();
    void link();
    void linkOnlyForText();
    void isLink_data();
    void isLink();
    void matches_data();
    void matches();
};

// Limits are counted in characters as drawn, not in code units. Up to 48 stay as they are; a
// longer text keeps 47 and gets an ellipsis, so the result is 48 characters again.
void TestHistoryItem::preview_data()
{
    QTest::addColumn<HistoryItem>("item");
    QTest::addColumn<QString>("expected");

    // These prefixes put the next character right at the limit: after 47 letters it is the 48th,
    // the last that fits uncut; after 46 it is the 47th, the last one kept by a cut.
    const QString a47 = QString(47, QLatin1Char('a'));
    const QString a46 = QString(46, QLatin1Char('a'));
    QTest::newRow("48 characters unchanged") << textItem(QString(48, QLatin1Char('a'))) << QString(48, QLatin1Char('a'));
    QTest::newRow("49 characters cut to 47 and an ellipsis")
        << textItem(QString(49, QLatin1Char('a'))) << a47 + ellipsis;
    // 47 letters and the 11 code units of the emoji make 58 units but only 48 characters, so
    // nothing is cut.
    QTest::newRow("family emoji as 48th character")
        << textItem(a47 + family) << a47 + family;
    QTest::newRow("family emoji as 48th of 49 is dropped whole")
        << textItem(a47 + family + QLatin1Char('b')) << a47 + ellipsis;
    // 46 letters, the flag, b and c are 49 characters. The cut keeps the first 47, which end with
    // the flag.
    QTest::newRow("flag as 47th of 49 is kept whole")
        << textItem(a46 + flag + QStringLiteral("bc")) << a46 + flag + ellipsis;
    QTest::newRow("combining mark on the 48th character")
        << textItem(a47 + accentedE) << a47 + accentedE;
    // A cut after 47 code units would keep the e and lose its accent.
    QTest::newRow("combining mark on the 47th stays with its letter")
        << textItem(a46 + accentedE + QStringLiteral("xy")) << a46 + accentedE + ellipsis;
    QTest::newRow("48 decomposed letters, 96 code units")
        << textItem(repeated(accentedE, 48)) << repeated(accentedE, 48);
    QTest::newRow("line feed becomes a space") << textItem(QStringLiteral("a\nb")) << QStringLiteral("a b");
    QTest::newRow("tab becomes a space") << textItem(QStringLiteral("a\tb")) << QStringLiteral("a b");
    // The pair \r\n gives one space, not two, although runs of plain spaces are kept as they are.
    QTest::newRow("carriage returns become spaces")
        << textItem(QStringLiteral("a\r\nb\rc")) << QStringLiteral("a b c");
    QTest::newRow("ends trimmed") << textItem(QStringLiteral("  \t hello world \n\n")) << QStringLiteral("hello world");
    // A no-break space, an em space and an ideographic space, so trimming must know more than
    // ASCII white space.
    QTest::newRow("other space separators trimmed")
        << textItem(QStringLiteral("\u00A0\u2003x\u3000")) << QStringLiteral("x");
    QTest::newRow("inner spaces kept") << textItem(QStringLiteral("a   b")) << QStringLiteral("a   b");
    // The raw text has 5 + 48 + 3 = 56 characters, but the 48 left after trimming fit, so no
    // ellipsis appears.
    QTest::newRow("cut after trimming")
        << textItem(QStringLiteral("     ") + QString(48, QLatin1Char('z')) + QStringLiteral("   "))
        << QString(48, QLatin1Char('z'));
    QTest::newRow("empty text") << textItem(QString()) << QString();
    QTest::newRow("image") << imageItem() << QStringLiteral("Image 1920\u00D71080");
    QTest::newRow("one file") << filesItem({QStringLiteral("/home/ana/Documents/report.pdf")}) << QStringLiteral("report.pdf");
    // The part after the last slash is empty here, so the name has to come from before it.
    QTest::newRow("one folder with trailing slash") << filesItem({QStringLiteral("/home/ana/Photos/")}) << QStringLiteral("Photos");
    QTest::newRow("three files")
        << filesItem({QStringLiteral("/a/1"), QStringLiteral("/a/2"), QStringLiteral("/a/3")}) << QStringLiteral("3 files");
    // An empty list takes the counted form, as there is no first file to name.
    QTest::newRow("no files") << filesItem({}) << QStringLiteral("0 files");
}

void TestHistoryItem::preview()
{
    QFETCH(HistoryItem, item);
    QFETCH(QString, expected);
    QCOMPARE(item.preview(), expected);
}

// The sort time is the later of creation and last use, or the creation time if the item was never
// used.
void TestHistoryItem::sortTime_data()
{
    QTest::addColumn<qint64>("created");
    QTest::addColumn<std::optional<qint64>>("usedAt");
    QTest::addColumn<qint64>("expected");

    // The casts matter: a value streamed into a row must have exactly its column's type, and a
    // bare 5000 would be an int.
    QTest::newRow("never used") << qint64(5000) << std::optional<qint64>() << qint64(5000);
    QTest::newRow("used later") << qint64(5000) << std::optional<qint64>(9000) << qint64(9000);
    QTest::newRow("used before it was created") << qint64(5000) << std::optional<qint64>(1000) << qint64(5000);
}

void TestHistoryItem::sortTime()
{
    QFETCH(qint64, created);
    QFETCH(std::optional<qint64>, usedAt);
    QFETCH(qint64, expected);
    HistoryItem item = textItem(QStringLiteral("x"));
    item.edit().created = created;
    item.edit().usedAt = usedAt;
    QCOMPARE(item.sortTime(), expected);
}

// Each case copies an item and edits the copy, so these checks also need edit() to leave the
// source of the copy unchanged.
void TestHistoryItem::equality()
{
    const HistoryItem original = textItem(QStringLiteral("hello"));
    HistoryItem same = original;
    QVERIFY(same == original);

    const QList<HistoryItem> first {imageItem(), original};
    const QList<HistoryItem> second {original, filesItem({})};
    QVERIFY(first[1] == second[0]);

    HistoryItem used = original;
    // Using the item at its creation time leaves sortTime() the same, yet the items must differ: a
    // set use time is not the same as none.
    used.edit().usedAt = original->created;
    QVERIFY(!(used == original));

    HistoryItem usedLater = used;
    usedLater.edit().usedAt = *used->usedAt + 1;
    QVERIFY(!(usedLater == used));

    HistoryItem emptyApp = original;
    emptyApp.edit().app = QString();
    QVERIFY2(!(emptyApp == original), "a present empty text is not an absent one");

    HistoryItem otherKind = original;
    // The same string as a file path instead of a text: the kind alone makes the items unequal.
    otherKind.edit().kind = HistoryItem::Kind::makeFiles({QStringLiteral("hello")});
    QVERIFY(!(otherKind == original));

    // Only the payload of the kind's own case is compared.
    HistoryItem::Kind stray = HistoryItem::Kind::makeText(QStringLiteral("hello"));
    stray.file = QStringLiteral("left over");
    QVERIFY(stray == original->kind);
    // Swapped width and height, and below it swapped paths, hold the same values in another order
    // and must not be equal.
    QVERIFY(!(HistoryItem::Kind::makeImage(QStringLiteral("a"), 1, 2) == HistoryItem::Kind::makeImage(QStringLiteral("a"), 2, 1)));
    QVERIFY(!(HistoryItem::Kind::makeFiles({QStringLiteral("/a"), QStringLiteral("/b")})
        == HistoryItem::Kind::makeFiles({QStringLiteral("/b"), QStringLiteral("/a")})));
}

void TestHistoryItem::kindAccessors()
{
    const HistoryItem text = textItem(QStringLiteral("hi"));
    QCOMPARE(text.text(), std::optional<QString>(QStringLiteral("hi")));
    QVERIFY(text.filePaths().isEmpty());
    QVERIFY(text.isSyncable() && !text.isImage() && !text.isFiles());

    const HistoryItem image = imageItem();
    QVERIFY(!image.text());
    QVERIFY(image.isImage() && image.isSyncable());

    // Deliberately not in alphabetical order, so that sorting the paths would fail the comparison
    // below.
    const QStringList paths {QStringLiteral("/b"), QStringLiteral("/a")};
    const HistoryItem files = filesItem(paths);
    QCOMPARE(files.filePaths(), paths);
    QVERIFY(!files.text());
    // Texts and images can be synced, files cannot.
    QVERIFY(files.isFiles() && !files.isSyncable());

    HistoryItem pinned = text;
    QVERIFY(!pinned.isPinned());
    // Zero is a valid pin time: what counts is that a value is present, not that it is nonzero.
    pinned.edit().pinnedAt = 0;
    QVERIFY(pinned.isPinned());
}

// The first address in the text decides. If it is an e-mail address or has another scheme, there
// is no link, even when a web address follows.
void TestHistoryItem::link_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: no link

    QTest::newRow("https in a sentence")
        << QStringLiteral("see https://example.com/a?b=1 now") << QStringLiteral("https://example.com/a?b=1");
    QTest::newRow("http") << QStringLiteral("http://example.org") << QStringLiteral("http://example.org");
    QTest::newRow("sentence period left out")
        << QStringLiteral("Go to https://example.com/path.") << QStringLiteral("https://example.com/path");
    QTest::newRow("enclosing brackets left out")
        << QStringLiteral("(https://example.com/x)") << QStringLiteral("https://example.com/x");
    // The closing bracket stays because its opening partner lies inside the address; in the row
    // above, the opening one lies outside.
    QTest::newRow("balanced brackets kept")
        << QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)") << QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)");
    QTest::newRow("www host gets http")
        << QStringLiteral("visit www.example.com today") << QStringLiteral("http://www.example.com");
    QTest::newRow("bare domain gets http") << QStringLiteral("example.com") << QStringLiteral("http://example.com");
    // Scheme and host come back in lower case, as QUrl normalizes them.
    QTest::newRow("uppercase scheme") << QStringLiteral("HTTPS://EXAMPLE.COM") << QStringLiteral("https://example.com");
    QTest::newRow("e-mail address first")
        << QStringLiteral("write to ana@example.com or see https://example.com") << QString();
    QTest::newRow("mailto first")
        << QStringLiteral("mailto:ana@example.com https://example.com") << QString();
    QTest::newRow("ftp first") << QStringLiteral("ftp://files.example.com/a then https://example.com") << QString();
    QTest::newRow("other scheme only") << QStringLiteral("open ssh://host.example.com") << QString();
    QTest::newRow("file name is no domain") << QStringLiteral("open readme.txt please") << QString();
    QTest::newRow("version number") << QStringLiteral("v1.2.3 and 3.14") << QString();
    QTest::newRow("no link") << QStringLiteral("just some words") << QString();
    // With 4000 letters and a space in front, the address starts at character 4002, past the
    // stretch that is searched.
    QTest::newRow("link begins after the 4000th character")
        << QString(4000, QLatin1Char('x')) + QStringLiteral(" https://example.com") << QString();
    QTest::newRow("link after 4000 decomposed letters")
        << repeated(accentedE, 4000) + QStringLiteral(" https://example.com") << QString();
    // 2500 characters of two code units each: a window counted in code units
    // would end before the link.
    QTest::newRow("link within 4000 characters but past 4000 code units")
        << repeated(accentedE, 2500) + QStringLiteral(" https://example.com") << QStringLiteral("https://example.com");
}

void TestHistoryItem::link()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<QUrl> link = textItem(text).link();
    if (expected.isEmpty()) {
        // The conditional keeps the message from dereferencing an empty optional when there is no
        // link, which is the passing case.
        QVERIFY2(!link, qPrintable(link ? link->toString() : QString()));
    } else {
        // QVERIFY returns from the test on failure, so the dereference below is reached only with
        // a link.
        QVERIFY(link);
        QCOMPARE(link->toString(), expected);
    }
}

void TestHistoryItem::linkOnlyForText()
{
    QVERIFY(!imageItem().link());
    QVERIFY(!filesItem({QStringLiteral("https://example.com")}).link());
    QVERIFY(!imageItem().isLink());
    QVERIFY(!filesItem({QStringLiteral("https://example.com")}).isLink());
}

// True only if the link is the whole text once the white space around it is removed.
void TestHistoryItem::isLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("lone link") << QStringLiteral("https://example.com/a?b=1") << true;
    QTest::newRow("surrounded by spaces and newlines") << QStringLiteral("  \n https://example.com/x \n\t") << true;
    QTest::newRow("followed by a word") << QStringLiteral("https://example.com now") << false;
    QTest::newRow("two links") << QStringLiteral("https://a.example.com https://b.example.com") << false;
    QTest::newRow("two lines") << QStringLiteral("https://example.com\nhttps://example.org") << false;
    QTest::newRow("bare domain") << QStringLiteral("example.com") << true;
    QTest::newRow("www host") << QStringLiteral("www.example.com/path") << true;
    // The URL's host is lower case while the text's is not, and the text still counts as a link.
    QTest::newRow("mixed-case host") << QStringLiteral("https://Example.com/Path") << true;
    // The period is not part of the link that is found, so the text holds more than the link.
    QTest::newRow("trailing period") << QStringLiteral("https://example.com.") << false;
    QTest::newRow("e-mail address") << QStringLiteral("ana@example.com") << false;
    QTest::newRow("other scheme") << QStringLiteral("ftp://example.com/file") << false;
    QTest::newRow("word") << QStringLiteral("hello") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestHistoryItem::isLink()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(textItem(text).isLink(), expected);
}

// Every word of the query must match, in any order, and a query without words matches all kinds.
// Texts and files match on parts of words, images only on whole words from a set of their own.
void TestHistoryItem::matches_data()
{
    QTest::addColumn<HistoryItem>("item");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("expected");

    const HistoryItem cafe = textItem(QStringLiteral("Meet at the Café tomorrow"));
    const HistoryItem files = filesItem({QStringLiteral("/home/ana/Résumé.pdf"), QStringLiteral("/tmp/notes.txt")});

    QTest::newRow("empty query, text") << cafe << QString() << true;
    QTest::newRow("blank query, text") << cafe << QStringLiteral(" \t\n ") << true;
    QTest::newRow("blank query, image") << imageItem() << QStringLiteral("  ") << true;
    QTest::newRow("blank query, files") << files << QString() << true;
    QTest::newRow("accent ignored") << cafe << QStringLiteral("cafe") << true;
    QTest::newRow("case and accent ignored") << cafe << QStringLiteral("CAFE") << true;
    QTest::newRow("accented query") << textItem(QStringLiteral("cafe")) << QStringLiteral("CAFÉ") << true;
    QTest::newRow("decomposed text") << textItem(QStringLiteral("Cafe\u0301")) << QStringLiteral("café") << true;
    QTest::newRow("umlaut") << textItem(QStringLiteral("Über alles")) << QStringLiteral("uber") << true;
    // Both sides are full-width here; the row shows case folding, not a match between full-width
    // and ASCII letters.
    QTest::newRow("full-width letters fold case")
        << textItem(QStringLiteral("\uFF23\uFF21\uFF26\uFF25")) << QStringLiteral("\uFF43\uFF41\uFF46\uFF45") << true;
    QTest::newRow("every word in any order") << cafe << QStringLiteral("tomorrow meet") << true;
    QTest::newRow("one word missing") << cafe << QStringLiteral("meet cat") << false;
    QTest::newRow("part of a word") << cafe << QStringLiteral("orro") << true;
    QTest::newRow("image word in a text") << textItem(QStringLiteral("notes")) << QStringLiteral("image") << false;
    // The two words are found in different files, so the paths are searched together and not one
    // by one.
    QTest::newRow("files by folded name") << files << QStringLiteral("resume notes.txt") << true;
    // "/tmp" is a folder, so whole paths are searched and not only file names.
    QTest::newRow("files across the joining space") << files << QStringLiteral("pdf /tmp") << true;
    QTest::newRow("files missing word") << files << QStringLiteral("resume cat") << false;
    QTest::newRow("image Screenshot") << imageItem() << QStringLiteral("Screenshot") << true;
    QTest::newRow("image screenshot cat") << imageItem() << QStringLiteral("screenshot cat") << false;
    QTest::newRow("image words") << imageItem() << QStringLiteral("IMG photo picture images image") << true;
    // "pic" begins "picture" but does not match, unlike "orro" within "tomorrow" in the text row.
    QTest::newRow("image part of a word") << imageItem() << QStringLiteral("pic") << false;
}

void TestHistoryItem::matches()
{
    QFETCH(HistoryItem, item);
    QFETCH(QString, query);
    QFETCH(bool, expected);
    QCOMPARE(item.matches(query), expected);
}

// Runs the tests without a GUI application. The include after it brings in the meta-object code
// that Q_OBJECT needs for a class defined in a source file.
QTEST_GUILESS_MAIN(TestHistoryItem)
#include "TestHistoryItem.moc"
