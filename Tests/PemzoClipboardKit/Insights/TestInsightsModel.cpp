/*
 * Checks the model behind the insights window: its starting values, the order in which a choice
 * reaches the field and the callback, and the way a chosen typing speed travels on. In the last
 * test the callback writes the speed to the defaults, the store reads it from there, and the next
 * summary is made with it.
 */
#include "PemzoClipboardKit/Insights/InsightsModel.h"

#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "Support/FakeClock.h"

#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

class TestInsightsModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewModel()
    {
        InsightsModel model;
        QCOMPARE(model.span(), 30);
        QCOMPARE(model.typingWPM(), 40);
        QCOMPARE(model.summary(), InsightsSummary());
        QVERIFY(model.models().isEmpty());
        QCOMPARE(model.currentModel(), QString());
        QCOMPARE(model.showTable(), false);
        // Not wired yet: the window's edits only change the fields.
        model.chooseSpan(7);
        model.chooseTypingWPM(55);
        QCOMPARE(model.span(), 7);
        QCOMPARE(model.typingWPM(), 55);
    }

    // The callbacks read the model back while they run. Called before the write they would see the
    // old values, and the list would be 365, 30, 60, 40.
    void theFieldIsWrittenBeforeItsCallback()
    {
        InsightsModel model;
        QList<int> seen;
        model.onSpan = [&](int days) { seen << days << model.span(); };
        model.onTypingWPM = [&](int wpm) { seen << wpm << model.typingWPM(); };
        model.chooseSpan(365);
        model.chooseTypingWPM(60);
        QCOMPARE(seen, QList<int>({365, 365, 60, 60}));
    }

    // The speed the window sets is stored, read back by the store and
    // used by the next summary.
    void aNewTypingSpeedIsUsedNext()
    {
        QTemporaryDir dir;
        MemoryKeychain keychain;
        UserDefaults defaults{QString()};
        test::FakeClock clock;
        InsightsStore store(dir.path(), defaults, LocalVault("pemzo-test", LocalVault::defaultAccount, keychain),
                            {&clock, &clock, nullptr});
        InsightsModel model;
        model.onTypingWPM = [&](int wpm) { defaults.set(InsightsStore::typingWPMKey, wpm); };
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMillis());
        store.record(DictationStat{.id = "a", .at = clock.nowMillis(), .words = 600, .seconds = 120});
        const auto saved = [&] {
            return InsightsSummary::make(store.stats(), {}, {}, model.span(), store.typingWPM(), now,
                                         QTimeZone::utc(), {})
                .savedMinutes;
        };
        // No speed is stored yet, so the store answers 40: 600 words take 15 minutes to type, less
        // the 120 seconds spoken, which leaves 13. With 60 it is 10 less 2, so 8.
        QCOMPARE(saved(), 600.0 / 40 - 2);
        model.chooseTypingWPM(60);
        QCOMPARE(store.typingWPM(), 60);
        QCOMPARE(saved(), 600.0 / 60 - 2);
    }
};

QTEST_GUILESS_MAIN(TestInsightsModel)
#include "TestInsightsModel.moc"
