// The restore window's view, off screen: what each phase shows, the keys
// and buttons that call the model's two actions, and a render of each phase
// in both schemes.

#include "PemzoClipboardKit/Backup/RestoreView.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTest>

#include <ctime>

using namespace pemzo;

// Lets a whole phase, with its texts and fraction, be a column of the data tables.
Q_DECLARE_METATYPE(pemzo::RestoreModel::Phase)

namespace {

// Handles the events waiting now, such as showing and layout after a phase change. It doesn't wait
// for timers, so it suits changes without animation.
void settle() { QApplication::processEvents(); }

// A backup whose card texts are known in advance: the two parts add up to 41,300,000 bytes, shown
// as 41.3 MB. The shortcuts are not set, so the contents line leaves them out.
MacBackup::Manifest manifest()
{
    MacBackup::Manifest m;
    m.created = 1'797'411'720'000; // 2026-12-16 09:02 UTC
    m.device = QStringLiteral("studio-desk");
    m.parts = {{0, 33'555'088, {}}, {1, 7'744'912, {}}};
    m.stats.clips = 1204;
    m.stats.images = 37;
    m.stats.dictations = 88;
    m.stats.recordings = 12;
    m.stats.words = 15;
    m.stats.modes = 3;
    return m;
}

// The view on its model, shown off screen, counting the actions' calls.
struct Rig {
    // The actions only count and leave the phase as it is, so one rig can take several clicks or
    // keys in a row. Both capture this, so a rig has to stay where it was built.
    Rig()
    {
        model.restore = [this] { ++restores; };
        model.notNow = [this] { ++notNows; };
        view.show();
        settle();
    }
    // Declared before the view, which is built on it; members are destroyed in reverse, so the
    // model also outlives the view.
    RestoreModel model{manifest()};
    RestoreView view{model};
    int restores = 0;
    int notNows = 0;
};

// Compared exactly, with the narrow no-break space before AM. It holds under the US locale from
// initTestCase() and the UTC zone from main().
const QString offerTitle = QStringLiteral("Restore everything from your backup of December 16, 2026 at 9:02\u202FAM?");
// Handed to the Done phase and expected back unchanged as the view's line.
const QString done = QStringLiteral("Back: 1 clip, your settings, shortcuts and styles. Pemzo Clipboard restarts in a "
                                    "moment to use your settings.");

} // namespace

// Each test builds a fresh Rig, puts its model into a phase, lets the events run with settle() and
// reads the result from the view's own parts. Input goes the other way, from a key or click
// through the view to the model's actions, where the rig counts it. The locale and reduced motion
// set in initTestCase() hold for all of them.
class TestRestoreView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // With motion reduced, a single settle() after a phase change is enough to see the final
        // state.
        DivuMotion::setReduceMotion(true);
    }

    // The middle column says what stands between the texts and the buttons: "card", "bar",
    // "indeterminate", or empty for nothing. The buttons are listed with the secondary one first.
    void phases_data()
    {
        QTest::addColumn<RestoreModel::Phase>("phase");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("middle");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("offer") << RestoreModel::Phase(RestoreModel::Offer{}) << "arrow.counterclockwise.icloud"
                               << offerTitle
                               << "Clipboard history, dictation history, settings, shortcuts and styles. What's "
                                  "already on this computer stays."
                               << "card" << QStringList{"Not Now", "Restore"};
        QTest::newRow("running, a fraction")
            << RestoreModel::Phase(RestoreModel::Running{QStringLiteral("Downloading part 2 of 3\u2026"), 0.3})
            << "icloud.and.arrow.down" << "Restoring your backup" << "Keep Pemzo Clipboard open until it's done."
            << "bar" << QStringList{};
        // An empty fraction means the progress is unknown, which is not the same as 0.
        QTest::newRow("running, no fraction")
            << RestoreModel::Phase(RestoreModel::Running{QStringLiteral("Putting everything back\u2026"), {}})
            << "icloud.and.arrow.down" << "Restoring your backup" << "Keep Pemzo Clipboard open until it's done."
            << "indeterminate" << QStringList{};
        // No buttons here: the text announces a restart, so there is nothing left to choose.
        QTest::newRow("done") << RestoreModel::Phase(RestoreModel::Done{done}) << "checkmark.circle" << "Welcome back"
                              << done << "" << QStringList{};
        QTest::newRow("failed") << RestoreModel::Phase(RestoreModel::Failed{QStringLiteral("The backup is damaged (part 1).")})
                                << "exclamationmark.icloud" << "The restore didn't finish"
                                << "The backup is damaged (part 1)." << "" << QStringList{"Close", "Try Again"};
    }

    void phases()
    {
        QFETCH(RestoreModel::Phase, phase);
        QFETCH(QString, symbol);
        QFETCH(QString, title);
        QFETCH(QString, line);
        QFETCH(QString, middle);
        QFETCH(QStringList, buttons);
        Rig rig;
        rig.model.setPhase(phase);
        settle();
        RestoreView& view = rig.view;
        QCOMPARE(view.symbol()->name(), symbol);
        QCOMPARE(view.title()->text(), title);
        QCOMPARE(view.line()->text(), line);
        QStringList shown;
        // Takes the buttons in the order of the expected list and skips hidden ones, so a phase
        // without buttons yields an empty list.
        for (DivuButton* button : {view.secondaryButton(), view.primaryButton()}) {
            if (button->isVisible())
                shown << button->text();
        }
        QCOMPARE(shown, buttons);
        // middle() is compared by pointer, so the card or the progress part must be the very
        // widget in use, and null means neither.
        if (middle == u"card") {
            QCOMPARE(view.middle(), view.card());
            QCOMPARE(view.contentsText()->text(), QStringLiteral("1,204 clips and 37 images \u00B7 88 dictations (12 "
                                                                 "with recordings) \u00B7 15 words \u00B7 3 styles "
                                                                 "\u00B7 your settings"));
            QCOMPARE(view.detailText()->text(), QStringLiteral("studio-desk \u00B7 41.3 MB"));
        } else if (middle.isEmpty()) {
            QCOMPARE(view.middle(), nullptr);
        } else {
            QCOMPARE(view.middle(), view.progress());
            // Checked as a pair, so that exactly one of the two bars shows.
            QCOMPARE(view.bar()->isVisible(), middle == u"bar");
            QCOMPARE(view.indeterminateBar()->isVisible(), middle == u"indeterminate");
            // Both rows that get here hold a Running phase; std::get would throw on any other.
            QCOMPARE(view.statusText()->text(), std::get<RestoreModel::Running>(phase).status);
            // Without a fraction there is no value to compare.
            if (middle == u"bar")
                QCOMPARE(view.bar()->value(), 0.3);
        }
    }

    // Return takes the filled button, Escape the other; without buttons neither does anything.
    void keys_data()
    {
        // The counts are totals after both keys, with Return pressed first and Escape second.
        QTest::addColumn<RestoreModel::Phase>("phase");
        QTest::addColumn<int>("restores");
        QTest::addColumn<int>("notNows");
        QTest::newRow("offer") << RestoreModel::Phase(RestoreModel::Offer{}) << 1 << 1;
        QTest::newRow("failed") << RestoreModel::Phase(RestoreModel::Failed{QStringLiteral("No.")}) << 1 << 1;
        QTest::newRow("running") << RestoreModel::Phase(RestoreModel::Running{QStringLiteral("Downloading\u2026"), 0.0})
                                 << 0 << 0;
        QTest::newRow("done") << RestoreModel::Phase(RestoreModel::Done{done}) << 0 << 0;
    }

    void keys()
    {
        QFETCH(RestoreModel::Phase, phase);
        QFETCH(int, restores);
        QFETCH(int, notNows);
        Rig rig;
        rig.model.setPhase(phase);
        settle();
        // Sent to the window and not to a widget, so the key finds its button the way a real key
        // press does. The window handle exists because the rig has already shown the view.
        QTest::keyClick(rig.view.windowHandle(), Qt::Key_Return);
        settle();
        QCOMPARE(rig.restores, restores);
        // Checked between the two keys, so that a Return which also called the other action would
        // be noticed.
        QCOMPARE(rig.notNows, 0);
        QTest::keyClick(rig.view.windowHandle(), Qt::Key_Escape);
        settle();
        QCOMPARE(rig.notNows, notNows);
        // Escape must leave the count from Return as it was.
        QCOMPARE(rig.restores, restores);
    }

    void buttonsCallTheActions()
    {
        // A new model starts in the offer, where both buttons show, so no phase is set here.
        Rig rig;
        rig.view.primaryButton()->click();
        rig.view.secondaryButton()->click();
        QCOMPARE(rig.restores, 1);
        QCOMPARE(rig.notNows, 1);
    }

    // The bar takes the place of the indeterminate one once a fraction comes.
    void aFractionArrives()
    {
        Rig rig;
        // The empty braces leave the fraction out.
        rig.model.setPhase(RestoreModel::Running{QStringLiteral("Downloading\u2026"), {}});
        settle();
        QVERIFY(rig.view.indeterminateBar()->isVisible());
        // Changes from one Running to another, so the view has to swap the bars within the same
        // phase and not just on entering it.
        rig.model.setPhase(RestoreModel::Running{QStringLiteral("Downloading part 1 of 2\u2026"), 0.45});
        settle();
        QVERIFY(!rig.view.indeterminateBar()->isVisible());
        QVERIFY(rig.view.bar()->isVisible());
        QCOMPARE(rig.view.bar()->value(), 0.45);
    }

    // Four phases in two schemes make eight rows, named from "offer-light" to "failed-dark".
    void renders_data()
    {
        QTest::addColumn<RestoreModel::Phase>("phase");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        const QList<std::pair<QString, RestoreModel::Phase>> phases{
            {QStringLiteral("offer"), RestoreModel::Offer{}},
            {QStringLiteral("running"), RestoreModel::Running{QStringLiteral("Downloading part 2 of 3\u2026"), 0.6}},
            {QStringLiteral("done"), RestoreModel::Done{done}},
            {QStringLiteral("failed"), RestoreModel::Failed{QStringLiteral("The sync server answered 503.")}},
        };
        for (const auto& [name, phase] : phases) {
            for (const bool dark : {false, true})
                QTest::newRow(qPrintable(name + (dark ? "-dark" : "-light"))) << phase << name << dark;
        }
    }

    void renders()
    {
        QFETCH(RestoreModel::Phase, phase);
        QFETCH(QString, name);
        QFETCH(bool, dark);
        Rig rig;
        rig.model.setPhase(phase);
        settle();
        const QImage picture = Snapshot::image(&rig.view, RestoreView::size, dark);
        // The picture is measured in device pixels: at a ratio of 2 it is twice as wide and high
        // as the view, so it is divided back first.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), RestoreView::size);
        // The title reads against the ground in both schemes.
        const QColor ground = picture.pixelColor(6, 6);
        // The title's place is mapped to the view's coordinates, because its own position is
        // relative to its parent.
        const QRect titleArea(rig.view.title()->mapTo(&rig.view, QPoint()), rig.view.title()->size());
        // The title's strongest contrast against the pixel near the corner must reach 4.5. Text in
        // nearly the colour of its ground, as from a scheme applied to one of them alone, falls
        // below that.
        QVERIFY(pemzo::testing::strongestContrast(picture, titleArea, ground) >= 4.5);
        // The result can be empty-handed, so it is tested before it is dereferenced for writing.
        const auto png = Snapshot::png(&rig.view, RestoreView::size, dark);
        QVERIFY(png && !png->isEmpty());
        // The pictures are kept beside the test program to be looked at, one per row, such as
        // "offer-dark.png". A later run overwrites them.
        const QString folder = QApplication::applicationDirPath() + QStringLiteral("/restore-renders");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + u'/' + name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
    }
};

int main(int argc, char** argv)
{
    // The offered backup's date reads in UTC.
    qputenv("TZ", "UTC");
    // Has to come before the first date is formatted, or the title's 9:02 would follow the
    // computer's own zone.
    tzset();
    QApplication app(argc, argv);
    TestRestoreView test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRestoreView.moc"
