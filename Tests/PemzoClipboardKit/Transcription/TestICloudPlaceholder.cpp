/*
 * Checks how the path of an iCloud placeholder, a hidden file named after the real one with
 * .icloud added, is turned back into the real path, and that other paths come back unchanged.
 */
#include "PemzoClipboardKit/Transcription/ICloudPlaceholder.h"

#include <QTest>

using namespace pemzo;

class TestICloudPlaceholder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void realURL_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("real");
        QTest::newRow("a placeholder") << "/home/a/Talks/.interview.m4a.icloud" << "/home/a/Talks/interview.m4a";
        QTest::newRow("a name with spaces") << "/home/a/.Board meeting 2.mov.icloud" << "/home/a/Board meeting 2.mov";
        // One character between the leading dot and the ending is the least that counts.
        QTest::newRow("shortest placeholder") << "/t/.a.icloud" << "/t/a";
        // The single dot can't serve as both the leading dot and the start of the ending.
        QTest::newRow("only the ending") << "/t/.icloud" << "/t/.icloud";
        QTest::newRow("nothing between") << "/t/..icloud" << "/t/..icloud";
        QTest::newRow("no leading dot") << "/t/interview.m4a.icloud" << "/t/interview.m4a.icloud";
        QTest::newRow("a hidden file") << "/t/.interview.m4a" << "/t/.interview.m4a";
        QTest::newRow("an ordinary file") << "/t/interview.m4a" << "/t/interview.m4a";
    }

    void realURL()
    {
        QFETCH(QString, path);
        QFETCH(QString, real);
        // Compared as URLs, so spaces are encoded alike on both sides.
        QCOMPARE(ICloudPlaceholder::realURL(QUrl::fromLocalFile(path)), QUrl::fromLocalFile(real));
    }
};

QTEST_GUILESS_MAIN(TestICloudPlaceholder)
#include "TestICloudPlaceholder.moc"
