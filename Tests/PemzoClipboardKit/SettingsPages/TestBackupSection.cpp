// Cloud backup: the rows as shown, the switches that hand their change to
// the actions and follow the fields only when written back, the bar and the
// buttons while a backup runs, and renders in both schemes.

#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/SettingsPages/BackupSection.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

void settle() { QCoreApplication::processEvents(); }

// Builds the section with a backup available and shows it, because the tests ask isVisible(),
// which is false inside a window that isn't shown. The section already exists when the fields are
// set, so it receives them as changes.
struct Rig {
    Rig()
    {
        state.setBackupAvailable(true);
        state.setBackupSummary(QStringLiteral("Today, 9:02\u202FAM \u00B7 41.3 MB \u00B7 1,204 clips"));
        // Events run before the size hint is read, so the height includes the rows and the summary
        // just set.
        settle();
        section.resize(560, section.sizeHint().height());
        section.show();
        settle();
    }
    // The order of the members matters: the recorder and the section are built on the state, so it
    // is made first and destroyed last.
    AppState state;
    RecordingActions recorder{state};
    BackupSection section{state};
};

} // namespace

class TestBackupSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows()
    {
        Rig rig;
        BackupSection& s = rig.section;
        QCOMPARE(s.titleText()->text(), QStringLiteral("Cloud backup"));
        // The hyphen is the non-breaking one, which keeps the word on one line; a plain hyphen in
        // the text would fail here.
        QVERIFY(BackupSection::infoText.contains(QStringLiteral("Wi\u2011Fi")));
        QStringList labels;
        for (QWidget* row : s.card()->rows()) {
            // Rows of another type have no label to read and are passed over.
            if (auto* r = qobject_cast<DivuSettingsRow*>(row))
                labels << r->labelText()->text();
        }
        QCOMPARE(labels, (QStringList{"Back up every day", "Include dictation recordings", "Last backup"}));
        QCOMPARE(s.summaryText()->text(), rig.state.backupSummary());
        // The defaults: daily on, recordings off.
        QVERIFY(s.autoSwitch()->isOn());
        QVERIFY(!s.recordingsSwitch()->isOn());
        QVERIFY(!s.progressRow()->isVisible());
        QVERIFY(s.restoreButton()->isEnabled() && s.backUpNowButton()->isEnabled());
        QCOMPARE(s.restoreButton()->text(), QStringLiteral("Restore\u2026"));
        QCOMPARE(s.backUpNowButton()->text(), QStringLiteral("Back Up Now"));
    }

    // The switch shows the field: a click only asks, and the field follows when written back.
    void switchesAsk_data()
    {
        QTest::addColumn<bool>("recordings");
        QTest::newRow("back up every day") << false;
        QTest::newRow("include dictation recordings") << true;
    }

    void switchesAsk()
    {
        QFETCH(bool, recordings);
        Rig rig;
        DivuSwitch* toggle = recordings ? rig.section.recordingsSwitch() : rig.section.autoSwitch();
        const bool before = toggle->isOn();
        toggle->click();
        settle();
        const QString slot = recordings ? QStringLiteral("setBackupRecordings") : QStringLiteral("setBackupAuto");
        // The call carries the wanted value, not a mere wish to switch. The daily backup starts
        // on, so its click asks for false; the recordings start off, so theirs asks for true.
        QCOMPARE(rig.recorder.take(), (QList<RecordedCall>{{slot, {!before}}}));
        // Checked after events have run, so a late change of the switch would be caught too.
        QCOMPARE(toggle->isOn(), before);
        if (recordings)
            rig.state.setBackupRecordings(!before);
        else
            rig.state.setBackupAuto(!before);
        settle();
        QCOMPARE(toggle->isOn(), !before);
    }

    void buttonsCallTheirActions()
    {
        Rig rig;
        rig.section.restoreButton()->click();
        rig.section.backUpNowButton()->click();
        QCOMPARE(rig.recorder.names(), (QStringList{"restoreBackup", "backUpNow"}));
    }

    // While a backup runs: the bar at its fraction (0 when none), both buttons off; after, as before.
    void whileABackupRuns()
    {
        Rig rig;
        BackupSection& s = rig.section;
        // No progress is set yet, which is the case where the bar has to stand at 0.
        rig.state.setBackupRunning(true);
        settle();
        QVERIFY(s.progressRow()->isVisible());
        QCOMPARE(s.bar()->value(), 0.0);
        QCOMPARE(s.bar()->accessibleName(), QStringLiteral("Backing up"));
        QVERIFY(!s.restoreButton()->isEnabled());
        QVERIFY(!s.backUpNowButton()->isEnabled());
        rig.state.setBackupProgress(0.4);
        settle();
        QCOMPARE(s.bar()->value(), 0.4);
        // A click on the disabled button must not reach the actions, or a second backup could be
        // asked for during the first.
        s.backUpNowButton()->click();
        QVERIFY(rig.recorder.calls().isEmpty());

        // Running and progress are separate fields, so the test puts both back.
        rig.state.setBackupRunning(false);
        rig.state.setBackupProgress(std::nullopt);
        settle();
        QVERIFY(!s.progressRow()->isVisible());
        QVERIFY(s.restoreButton()->isEnabled() && s.backUpNowButton()->isEnabled());
    }

    void renders_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("dark");
        // Four rows, idle and running in each scheme. The tag also names the picture that
        // renders() keeps.
        for (const bool dark : {false, true}) {
            QTest::addRow("section-%s", dark ? "dark" : "light") << false << dark;
            QTest::addRow("section-running-%s", dark ? "dark" : "light") << true << dark;
        }
    }

    void renders()
    {
        QFETCH(bool, running);
        QFETCH(bool, dark);
        Rig rig;
        if (running) {
            rig.state.setBackupRunning(true);
            rig.state.setBackupProgress(0.6);
            rig.state.setBackupSummary(QStringLiteral("Backing up: part 2 of 3\u2026"));
        }
        // The running state changes the rows and the summary, so events must run before the height
        // is read; otherwise the picture could have the idle section's height.
        settle();
        const QSize size(560, rig.section.sizeHint().height());
        rig.section.resize(size);
        const QImage picture = Snapshot::image(&rig.section, size, dark);
        QVERIFY(!picture.isNull());
        // The picture isn't compared with a stored one; it is kept under the row's tag to be
        // looked at.
        QVERIFY(pemzo::testing::keepPicture(picture, QStringLiteral("backup-renders"),
                                            QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(TestBackupSection)
#include "TestBackupSection.moc"
