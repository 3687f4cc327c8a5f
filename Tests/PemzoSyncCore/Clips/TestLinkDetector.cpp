/*
 * Checks how the first link is picked out of free text: what counts as a link, where it ends, and
 * which scheme is added when the text has none. The table rows go through firstLink, which sees
 * just the resulting URL; matchRange looks at the underlying match and its place in the source
 * text.
 */
#include "PemzoSyncCore/Clips/LinkDetector.h"

#include <QTest>

namespace LinkDetector = pemzo::LinkDetector;

class TestLinkDetector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstLink_data();
    void firstLink();
    void matchRange();
};

void TestLinkDetector::firstLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: nothing found

    QTest::newRow("https") << QStringLiteral("https://example.com/a/b?c=d#e") << QStringLiteral("https://example.com/a/b?c=d#e");
    QTest::newRow("ftp") << QStringLiteral("get ftp://files.example.org/x.zip") << QStringLiteral("ftp://files.example.org/x.zip");
    QTest::newRow("other scheme") << QStringLiteral("ssh://git@example.com:22/repo") << QStringLiteral("ssh://git@example.com:22/repo");
    QTest::newRow("mailto") << QStringLiteral("mailto:ana@example.com?subject=Hi") << QStringLiteral("mailto:ana@example.com?subject=Hi");
    // Dots and a plus sign belong to the address, but the comma after it does not, and mailto: is
    // put in front.
    QTest::newRow("e-mail address as mailto") << QStringLiteral("write ana.b+news@mail.example.co.uk, thanks")
                                              << QStringLiteral("mailto:ana.b+news@mail.example.co.uk");
    // Without a scheme the link gets http, not https. The brackets and the full stop around it are
    // left out.
    QTest::newRow("www host") << QStringLiteral("(www.example.com).") << QStringLiteral("http://www.example.com");
    QTest::newRow("bare domain with port and path") << QStringLiteral("example.com:8080/path?q=1#f")
                                                    << QStringLiteral("http://example.com:8080/path?q=1#f");
    QTest::newRow("country domain") << QStringLiteral("see shop.example.de!") << QStringLiteral("http://shop.example.de");
    QTest::newRow("question mark left out") << QStringLiteral("Did you see https://example.com?") << QStringLiteral("https://example.com");
    QTest::newRow("quotes left out") << QStringLiteral("\"https://example.com/a\"") << QStringLiteral("https://example.com/a");
    QTest::newRow("guillemets left out") << QStringLiteral("«https://example.com»") << QStringLiteral("https://example.com");
    QTest::newRow("semicolon left out") << QStringLiteral("https://example.com/a;") << QStringLiteral("https://example.com/a");
    QTest::newRow("after a colon") << QStringLiteral("Link:https://example.com") << QStringLiteral("https://example.com");
    // The earlier position wins, even over a later link that spells out its scheme.
    QTest::newRow("first of two") << QStringLiteral("example.org and https://example.com") << QStringLiteral("http://example.org");
    QTest::newRow("file name skipped for a later domain") << QStringLiteral("notes.txt, example.com")
                                                          << QStringLiteral("http://example.com");
    QTest::newRow("scheme without anything after it") << QStringLiteral("https:// and nothing") << QString();
    QTest::newRow("mailto without address") << QStringLiteral("mailto:") << QString();
    QTest::newRow("address without domain") << QStringLiteral("ana@localhost") << QString();
    QTest::newRow("abbreviations and numbers") << QStringLiteral("e.g. i.e. 3.14 v1.2.3") << QString();
    QTest::newRow("file names") << QStringLiteral("main.cpp index.html photo.jpeg") << QString();
    // The underscore ties the domain to the word before it, and a link may not begin in the middle
    // of a word.
    QTest::newRow("domain inside a word") << QStringLiteral("foo_example.com") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestLinkDetector::firstLink()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<QUrl> url = LinkDetector::firstLink(text);
    if (expected.isEmpty()) {
        // The conditional keeps the failure message from reading an empty optional.
        QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
    } else {
        // QVERIFY returns from the slot on failure, so the next line is reached only with a value.
        QVERIFY(url);
        QCOMPARE(url->toString(), expected);
    }
}

void TestLinkDetector::matchRange()
{
    // The two accented letters take two bytes each in UTF-8 but one QChar each, so a position
    // counted in bytes would be 23 instead of 21.
    const QString text = QStringLiteral("Ünïcode first, then (Example.COM/Path).");
    const std::optional<LinkDetector::Match> match = LinkDetector::firstMatch(text);
    QVERIFY(match);
    QCOMPARE(match->text, QStringLiteral("http://Example.COM/Path"));
    QCOMPARE(match->url.host(), QStringLiteral("example.com"));
    QCOMPARE(text.mid(match->position, match->length), QStringLiteral("Example.COM/Path"));
}

QTEST_GUILESS_MAIN(TestLinkDetector)
#include "TestLinkDetector.moc"
