// The restore window's texts: what the offered backup holds, when it was
// made, how large it is, and what a finished restore says came back.

#include "PemzoClipboardKit/Backup/RestoreModel.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace pemzo;

// Lets these two types serve as columns of the data tables.
Q_DECLARE_METATYPE(pemzo::MacBackup::Stats)
Q_DECLARE_METATYPE(pemzo::BackupContents::Restored)

namespace {

// Seven numbers of one type, so a swapped pair still compiles. In the long example 88 is the
// dictations and 12 the recordings among them.
MacBackup::Stats stats(qint64 clips, qint64 images, qint64 dictations, qint64 recordings, qint64 words,
                       qint64 shortcuts, qint64 modes)
{
    MacBackup::Stats s;
    s.clips = clips;
    s.images = images;
    s.dictations = dictations;
    s.recordings = recordings;
    s.words = words;
    s.shortcuts = shortcuts;
    s.modes = modes;
    return s;
}

} // namespace

// Checks the texts on the model alone, without a window. Most tests are tables of input and
// expected wording; the last one follows the phase and its signal. They rely on the US English
// locale set in initTestCase() and the UTC zone set in main().
class TestRestoreModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // contents() takes no locale and doneText() is given the default one, so the commas in "1,204"
    // and "2,500" depend on this.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Counts of 0 are left out, 1 takes the singular, and the settings close the line even when
    // there is nothing else. The modes count is worded as styles.
    void contents_data()
    {
        QTest::addColumn<MacBackup::Stats>("stats");
        QTest::addColumn<QString>("contents");
        QTest::newRow("nothing but the settings") << stats(0, 0, 0, 0, 0, 0, 0) << "your settings";
        QTest::newRow("1 clip and 1 image") << stats(1, 1, 0, 0, 0, 0, 0) << "1 clip and 1 image \u00B7 your settings";
        // Images are mentioned only as part of the clips, so 5 images with 0 clips add nothing.
        QTest::newRow("images without clips") << stats(0, 5, 0, 0, 0, 0, 0) << "your settings";
        QTest::newRow("dictations without recordings")
            << stats(0, 0, 3, 0, 0, 0, 0) << "3 dictations \u00B7 your settings";
        // The recordings are a remark on the dictations and keep their plural: "1 dictation (1
        // with recordings)".
        QTest::newRow("one of each") << stats(1, 0, 1, 1, 1, 1, 1)
                                     << "1 clip \u00B7 1 dictation (1 with recordings) \u00B7 1 word \u00B7 1 shortcut "
                                        "\u00B7 1 style \u00B7 your settings";
        QTest::newRow("the long example") << stats(1204, 37, 88, 12, 15, 0, 3)
                                          << "1,204 clips and 37 images \u00B7 88 dictations (12 with recordings) "
                                             "\u00B7 15 words \u00B7 3 styles \u00B7 your settings";
    }

    void contents()
    {
        QFETCH(MacBackup::Stats, stats);
        QFETCH(QString, contents);
        MacBackup::Manifest manifest;
        manifest.stats = stats;
        QCOMPARE(RestoreModel(manifest).contents(), contents);
    }

    void deviceAndSize()
    {
        MacBackup::Manifest manifest;
        manifest.parts = {{0, 33'555'088, {}}, {1, 7'744'912, {}}};
        RestoreModel model(manifest);
        // 33,555,088 + 7,744,912 = 41,300,000 bytes, counted in millions. In units of 1,048,576 it
        // would read 39.4.
        QCOMPARE(model.size(), QStringLiteral("41.3 MB"));
        // The manifest names no device yet, so a general wording stands in for it.
        QCOMPARE(model.device(), QStringLiteral("a computer"));
        manifest.device = QStringLiteral("studio-desk");
        model.setManifest(manifest);
        QCOMPARE(model.device(), QStringLiteral("studio-desk"));
    }

    // The relative day in lower case, inside the sentence; other days in full.
    void when_data()
    {
        QTest::addColumn<qint64>("millis");
        QTest::addColumn<QString>("pattern");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Locale data differs on the space before AM and PM, so the pattern takes a plain one or
        // the narrow no-break U+202F. The doubled backslash leaves the escape to the regular
        // expression.
        QTest::newRow("today") << now << "today at \\d{1,2}:\\d\\d[ \\x{202F}](AM|PM)";
        // 86,400,000 ms are 24 hours, which in UTC, without clock changes, is the same time a day
        // earlier.
        QTest::newRow("yesterday") << now - 86'400'000 << "yesterday at \\d{1,2}:\\d\\d[ \\x{202F}](AM|PM)";
        // 2026-12-16 09:02 UTC.
        QTest::newRow("last week") << qint64(1'797'411'720'000) << "December 16, 2026 at 9:02[ \\x{202F}]AM";
    }

    void when()
    {
        QFETCH(qint64, millis);
        QFETCH(QString, pattern);
        const QString text = RestoreModel::whenOf(millis, QLocale(QLocale::English, QLocale::UnitedStates));
        // Anchored, so extra words before or after the expected text fail as well.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch(),
                 qPrintable(text));
    }

    void doneText_data()
    {
        QTest::addColumn<BackupContents::Restored>("restored");
        QTest::addColumn<QString>("text");
        const QString tail = QStringLiteral(". Pemzo Clipboard restarts in a moment to use your settings.");
        // The 4 recordings and 9 settings are given to show that neither number reaches the text.
        QTest::newRow("a clip and words") << BackupContents::Restored{.clips = 1, .recordings = 4, .words = 3, .settings = 9}
                                          << "Back: 1 clip, 3 words, your settings, shortcuts and styles" + tail;
        // The settings, shortcuts and styles are named without a count, so they remain when all
        // counts are 0.
        QTest::newRow("every count 0") << BackupContents::Restored{}
                                       << "Back: your settings, shortcuts and styles" + tail;
        QTest::newRow("grouped, one dictation")
            << BackupContents::Restored{.clips = 2500, .dictations = 1, .words = 1}
            << "Back: 2,500 clips, 1 dictation, 1 word, your settings, shortcuts and styles" + tail;
    }

    void doneText()
    {
        QFETCH(BackupContents::Restored, restored);
        QFETCH(QString, text);
        QCOMPARE(RestoreModel::doneText(restored, QLocale()), text);
    }

    void phasesAnnounceThemselves()
    {
        RestoreModel model{MacBackup::Manifest{}};
        QCOMPARE(model.phase(), RestoreModel::Phase(RestoreModel::Offer{}));
        // Attached after construction, so the one signal counted below comes from setPhase().
        QSignalSpy changed(&model, &RestoreModel::phaseChanged);
        model.setPhase(RestoreModel::Running{QStringLiteral("Downloading\u2026"), 0.0});
        QCOMPARE(changed.size(), 1);
        // A fraction of 0.0 is a known position at the start and must not equal having no
        // fraction, even with the same status.
        QVERIFY(model.phase() != RestoreModel::Phase(RestoreModel::Running{QStringLiteral("Downloading\u2026"), {}}));
    }
};

int main(int argc, char** argv)
{
    // Dates read in UTC.
    qputenv("TZ", "UTC");
    // Makes the C library take up the new TZ before any date is formatted.
    tzset();
    QCoreApplication app(argc, argv);
    TestRestoreModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRestoreModel.moc"
