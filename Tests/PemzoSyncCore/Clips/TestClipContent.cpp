/*
 * Checks what a clip of text, an image or files reports about itself: its fingerprint, its
 * one-line preview and whether it may be synced. Clips are built with the static make functions
 * and then only read, so the tests share no state and need no order. Expected fingerprints are
 * hashed here from spelled-out input, which pins the exact bytes that go into the hash.
 */
#include "PemzoSyncCore/Clips/ClipContent.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace pemzo;

// QTest::addColumn takes only types declared to the metatype system, and the macro has to stand
// outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(pemzo::ClipContent)

class TestClipContent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fingerprint()
    {
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash("t:hello", QCryptographicHash::Sha256).toHex());
        // The hashed bytes are a kind prefix and the text in UTF-8, written as lower-case hex: 32
        // bytes give 64 digits.
        QCOMPARE(ClipContent::makeText("hello").fingerprint(), expected);
        QCOMPARE(expected.size(), 64);

        // Same characters, different kinds: the prefix keeps them apart.
        const ClipContent text = ClipContent::makeText("/tmp/a");
        const ClipContent files = ClipContent::makeFiles({QUrl::fromLocalFile("/tmp/a")});
        QVERIFY(text.fingerprint() != files.fingerprint());
        QCOMPARE(files.fingerprint(), QString::fromLatin1(
            QCryptographicHash::hash("f:/tmp/a", QCryptographicHash::Sha256).toHex()));
        // Paths are joined by a line feed with none at the end, and a space goes in as it is, not
        // as %20.
        QCOMPARE(ClipContent::makeFiles({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b b")}).fingerprint(),
                 QString::fromLatin1(QCryptographicHash::hash("f:/a\n/b b", QCryptographicHash::Sha256).toHex()));

        // An image's reported size takes no part.
        QCOMPARE(ClipContent::makeImage("bytes", 1, 2).fingerprint(), ClipContent::makeImage("bytes", 3, 4).fingerprint());
        // Equality does look at the size, so two unequal clips can share a fingerprint.
        QVERIFY(ClipContent::makeImage("bytes", 1, 2) != ClipContent::makeImage("bytes", 3, 4));
    }

    void preview_data()
    {
        QTest::addColumn<ClipContent>("content");
        QTest::addColumn<QString>("preview");
        QTest::newRow("tabs and line feeds become spaces")
            << ClipContent::makeText("  one\ttwo\nthree \n") << "one two three";
        QTest::newRow("48 characters stay") << ClipContent::makeText(QString(48, 'a')) << QString(48, 'a');
        // The ellipsis counts towards the limit: 47 + 1 = 48.
        QTest::newRow("49 characters are cut to 47 and an ellipsis")
            << ClipContent::makeText(QString(49, 'a')) << QString(47, 'a') + QChar(0x2026);
        // Accented letters written as two code points count as one character each.
        QTest::newRow("characters are grapheme clusters")
            << ClipContent::makeText(QString("e\u0301").repeated(48)) << QString("e\u0301").repeated(48);
        QTest::newRow("image") << ClipContent::makeImage("x", 1920, 1080) << QString("Image 1920\u00D71080");
        QTest::newRow("one file") << ClipContent::makeFiles({QUrl::fromLocalFile("/home/u/report.pdf")})
                                  << "report.pdf";
        QTest::newRow("two files") << ClipContent::makeFiles({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")})
                                   << "2 files";
        QTest::newRow("no files") << ClipContent::makeFiles({}) << "0 files";
    }
    void preview()
    {
        QFETCH(ClipContent, content);
        QFETCH(QString, preview);
        QCOMPARE(content.preview(), preview);
    }

    void syncable()
    {
        QVERIFY(ClipContent::makeText("a").isSyncable());
        QVERIFY(ClipContent::makeImage("a", 1, 1).isSyncable());
        // An empty file list still makes a clip with a preview, "0 files", but one that must not
        // be synced.
        QVERIFY(!ClipContent::makeFiles({}).isSyncable());
    }
};

QTEST_GUILESS_MAIN(TestClipContent)
#include "TestClipContent.moc"
