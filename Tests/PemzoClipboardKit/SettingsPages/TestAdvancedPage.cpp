// The Advanced page as the settings window shows it: the diagnostics lead
// while a check fails and close the page otherwise, Ctrl+R runs the checks
// only while the page is shown, and renders of both cases in both schemes.

#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/SettingsPages/BackupSection.h"
#include "PemzoClipboardKit/SettingsPages/DiagnosticsSections.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSections.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoClipboardKit/SettingsPages/StorageSection.h"
#include "PemzoClipboardKit/SettingsPages/VoiceModelSection.h"
#include "PemzoSyncCore/Edition.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Setup = std::function<void(AppState&)>;

// Lets queued updates reach the view after a field has changed and before the view is read.
void settle() { QCoreApplication::processEvents(); }

// A computer where everything works.
void working(AppState& s)
{
    // Read on every call, so the edition must be set before this runs; initTestCase() does that.
    const QString phone = Edition::phone();
    // The order matters: troubled() replaces entries 1, 4 and 6 by position, which are
    // accessibility, sync and memory.
    s.setChecks({
        {"mic", "Microphone", "Allowed · Built-in Audio Analog Stereo · background noise reduced.", true, "Test"},
        {"accessibility", "Accessibility", "Allowed: Pemzo Clipboard can paste for you and see keys on their own.",
         true, std::nullopt},
        {"model", "Voice model", "Parakeet TDT 0.6B v2 · 681 MB · loads when you dictate.", true, std::nullopt},
        {"keys", "Shortcuts", "Working.", true, std::nullopt},
        {"sync", "Sync with your " + phone, "Connected", true, std::nullopt},
        {"polish", "Polishing", "Off: every style types what was heard.", true, std::nullopt},
        {"memory", "Memory", "Pemzo Clipboard 212 MiB.", true, std::nullopt},
    });
    // The number of problems is a field of its own, not counted from the checks above.
    // diagnosticsMoveWithTheProblems() uses this to change one without the other.
    s.setProblems(0);
    s.setMemoryText(QStringLiteral("212 MiB"));
    s.setVoiceModel(QStringLiteral("Parakeet TDT 0.6B v2"));
    s.setVoiceDetail(QStringLiteral("681 MB · checked byte for byte"));
    s.setVoiceReady(true);
    s.setClipCount(1204);
    s.setPinnedCount(3);
    s.setImageCount(41);
    s.setHistoryDiskSize(QStringLiteral("48.2 MB"));
    s.setDictationCount(12);
    s.setRecordingsSize(QStringLiteral("3.4 MB"));
    s.setVoiceModelsSize(QStringLiteral("681 MB"));
    s.setInsightsCount(1204);
}

// Two checks failing, a microphone test that clipped and problems recorded.
void troubled(AppState& s)
{
    // Starts from the working computer, so only the differences are listed below; the clip counts
    // and storage sizes stay as they were.
    working(s);
    // A copy: the replaced entries reach the state only through setChecks() below.
    QList<DiagnosticCheck> checks = s.checks();
    checks[1] = {"accessibility", "Accessibility",
                 "Not allowed: text is copied for you to paste with Ctrl+V, and keys on their own (Right Alt) can't "
                 "be seen.",
                 false, "Allow…"};
    checks[4] = {"sync", "Sync with your " + Edition::phone(), "Not linked.", false, "Link…"};
    // Still passes, though it now offers a button. So two checks fail, accessibility and sync,
    // which agrees with setProblems(2).
    checks[6] = {"memory", "Memory", "Pemzo Clipboard 1.2 GiB, this computer's model 3.1 GiB (the voice model is loaded).",
                 true, "Free Memory"};
    s.setChecks(checks);
    s.setProblems(2);
    // The sum of the two figures in the memory check above: 1.2 + 3.1 = 4.3 GiB.
    s.setMemoryText(QStringLiteral("4.3 GiB"));
    InputLevels levels;
    // Adds 40 blocks of 512 samples. Those where i is 0, 4, 8 and so on up to 36 are at full
    // scale, so 10 blocks clip and the other 30 are quiet.
    for (int i = 0; i < 40; ++i)
        levels.add(QList<float>(512, i % 4 ? 0.08f : 1.0f));
    s.setMicLevels(levels);
    s.setLastErrors({QStringLiteral("09:15:02  sync: The sync server rejected the link code's token."),
                     QStringLiteral("09:14:40  voice: The microphone stopped sending sound and was started again, "
                                    "twice in a row, which is more than a line can hold at this width.")});
    s.setVoiceHasVersion(true);
    s.setVoiceProblem(QStringLiteral("The voice model couldn't be checked: you're offline."));
    s.setKeepModelReady(true);
    s.setLocalModelReady(true);
    s.setLocalModelSize(QStringLiteral("5.15 GB"));
}

// Lists the sections in the order the page holds them, by matching each widget with the one the
// view made for a section. Gives an empty list when the content isn't a DivuSettingsPage. Only the
// four sections named here can be reported; backup is among them so that one shown unexpectedly
// would break the comparisons.
QList<SettingsSection> shownSections(const SettingsView& view)
{
    QList<SettingsSection> list;
    auto* page = qobject_cast<DivuSettingsPage*>(view.pageContent());
    if (!page)
        return list;
    for (QWidget* widget : page->sections()) {
        for (SettingsSection s : {SettingsSection::diagnostics, SettingsSection::voiceModel, SettingsSection::storage,
                                  SettingsSection::backup}) {
            if (view.section(s) == widget)
                list << s;
        }
    }
    return list;
}

} // namespace

class TestAdvancedPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The locale and the edition are fixed once for the whole class, so texts and renders
        // don't vary with the computer's language or the edition built.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Edition::setCurrentForTesting(Edition::personal());
    }
    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void sectionsMade()
    {
        AppState state;
        // make() returns a plain QWidget, so the casts below check which class was really made; a
        // null result fails them too. No parent is passed, so the scoped pointers delete the
        // widgets, and they do so before the state declared above them goes.
        QScopedPointer<QWidget> diagnostics(SettingsSections::make(SettingsSection::diagnostics, state));
        QScopedPointer<QWidget> voice(SettingsSections::make(SettingsSection::voiceModel, state));
        QScopedPointer<QWidget> storage(SettingsSections::make(SettingsSection::storage, state));
        QVERIFY(qobject_cast<DiagnosticsSections*>(diagnostics.data()));
        QVERIFY(qobject_cast<VoiceModelSection*>(voice.data()));
        QVERIFY(qobject_cast<StorageSection*>(storage.data()));
        QScopedPointer<QWidget> backup(SettingsSections::make(SettingsSection::backup, state));
        QVERIFY(qobject_cast<BackupSection*>(backup.data()));
    }

    void diagnosticsMoveWithTheProblems()
    {
        AppState state;
        RecordingActions recorder(state);
        working(state);
        // Chosen before the view is built, so the view opens on Advanced and its sections exist
        // for the first comparison.
        state.setSettingsPage(SettingsPage::advanced);
        SettingsView view(state);
        using S = SettingsSection;
        QCOMPARE(shownSections(view), (QList<S>{S::voiceModel, S::storage, S::diagnostics}));
        // Kept to compare after the move: equal pointers show that the widgets were reordered and
        // not rebuilt.
        QWidget* diagnostics = view.section(S::diagnostics);
        QWidget* storage = view.section(S::storage);

        // Only the count changes; every check still passes. The diagnostics must therefore take
        // their place from the count alone.
        state.setProblems(1);
        settle();
        QCOMPARE(shownSections(view), (QList<S>{S::diagnostics, S::voiceModel, S::storage}));
        // Moved, not made again: their own state stays.
        QCOMPARE(view.section(S::diagnostics), diagnostics);
        QCOMPARE(view.section(S::storage), storage);
        // Moving the sections must not start anything by itself, such as a new run of the checks.
        QVERIFY(recorder.calls().isEmpty());
    }

    void checkAgainKeyOnlyOnAdvanced()
    {
        AppState state;
        RecordingActions recorder(state);
        working(state);
        state.setSettingsPage(SettingsPage::advanced);
        SettingsView view(state);
        view.show();
        view.activateWindow();
        // Shortcuts go to the active window, so a key sent before the window is active could be
        // lost and the test would fail for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(&view, Qt::Key_R, Qt::ControlModifier);
        // take() also empties the recorder, so the next comparison sees only the second key press.
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"runChecks", {}}}));
        // From the search field too: anywhere in the window while the page is shown.
        view.searchField()->setFocus();
        QTest::keyClick(view.searchField(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(recorder.names(), QStringList{"runChecks"});
        // The loop below checks that no call is added, so it has to start from an empty recorder.
        recorder.clear();

        // One view goes through all three pages, so this also covers a shortcut that stays behind
        // after leaving Advanced.
        for (SettingsPage other : {SettingsPage::general, SettingsPage::clipboard, SettingsPage::about}) {
            state.setSettingsPage(other);
            settle();
            QTest::keyClick(&view, Qt::Key_R, Qt::ControlModifier);
            QVERIFY2(recorder.calls().isEmpty(), qPrintable(SettingsPages::title(other)));
        }
        // Coming back must make the key work again, and run the checks once, not once for every
        // visit to the page.
        state.setSettingsPage(SettingsPage::advanced);
        settle();
        QTest::keyClick(&view, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(recorder.names(), QStringList{"runChecks"});
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Setup>("setup");
        // Makes four rows, two setups in two schemes. The tags become file names in renders(), so
        // they must be unique and usable as such.
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            QTest::addRow("advanced-working-%s", scheme) << dark << Setup(working);
            QTest::addRow("advanced-problems-%s", scheme) << dark << Setup(troubled);
        }
    }

    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(Setup, setup);
        AppState state;
        setup(state);
        state.setSettingsPage(SettingsPage::advanced);
        // The window with the page's top, and the whole page drawn alone.
        SettingsView view(state);
        // A second page outside the window, so that the picture can be as tall as the content
        // instead of being cut at the window's size.
        DivuSettingsPage whole(SettingsPages::title(SettingsPage::advanced));
        // The table is asked with the facts of this state, so the sections and their order follow
        // the setup instead of being listed here.
        for (SettingsSection section :
             SettingsPageTable::sections(SettingsPage::advanced, SettingsPageFacts::of(state))) {
            // make() may give null for a section, which is then left out.
            if (QWidget* made = SettingsSections::make(section, state))
                whole.addSection(made);
        }
        const int width = 600;
        QWidget* column = whole.column();
        // Wrapped text makes the height depend on the width, so the column is asked for its height
        // at 600. The size hint serves only where it has no such rule.
        const int height = (column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height())
            + 8;
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/settings-renders");
        QVERIFY(QDir().mkpath(folder));
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const auto window = Snapshot::png(&view, SettingsView::size, dark);
        const auto page = Snapshot::png(&whole, QSize(width, height), dark);
        // The pictures aren't compared with stored ones. The test asks that each render gives
        // data, checked before it is dereferenced below, and keeps the files to be looked at.
        QVERIFY(window && !window->isEmpty());
        QVERIFY(page && !page->isEmpty());
        // A row leaves two files beside the test program, for example advanced-working-dark.png
        // and advanced-working-dark-whole.png.
        QFile windowFile(folder + QLatin1Char('/') + tag + QStringLiteral(".png"));
        QVERIFY(windowFile.open(QIODevice::WriteOnly));
        windowFile.write(*window);
        QFile pageFile(folder + QLatin1Char('/') + tag + QStringLiteral("-whole.png"));
        QVERIFY(pageFile.open(QIODevice::WriteOnly));
        pageFile.write(*page);
    }
};

QTEST_MAIN(TestAdvancedPage)
#include "TestAdvancedPage.moc"
