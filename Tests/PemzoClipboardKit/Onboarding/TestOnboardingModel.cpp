/*
 * Pins down the onboarding model without a window: how numbers map to steps, what a new model
 * holds, and when it announces a change.
 */
#include "PemzoClipboardKit/Onboarding/OnboardingModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace pemzo;
using Step = OnboardingModel::Step;

// Lets an optional step travel through a QTest column. The macro must stand outside the namespaces
// and before the first use.
Q_DECLARE_METATYPE(std::optional<OnboardingModel::Step>)

class TestOnboardingModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stepsFromRawValues_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<std::optional<Step>>("step");
        QTest::newRow("welcome") << 0 << std::optional(Step::welcome);
        QTest::newRow("pair") << 1 << std::optional(Step::pair);
        QTest::newRow("microphone") << 2 << std::optional(Step::microphone);
        QTest::newRow("accessibility") << 3 << std::optional(Step::accessibility);
        QTest::newRow("shortcuts") << 4 << std::optional(Step::shortcuts);
        QTest::newRow("done") << 5 << std::optional(Step::done);
        // Numbers just outside 0 to 5 give no step, not the nearest one.
        QTest::newRow("below") << -1 << std::optional<Step>();
        QTest::newRow("above") << 6 << std::optional<Step>();
    }

    void stepsFromRawValues()
    {
        QFETCH(int, raw);
        QFETCH(std::optional<Step>, step);
        QCOMPARE(OnboardingModel::step(raw), step);
        // A step's position in allSteps() must equal its raw number.
        if (step)
            QCOMPARE(OnboardingModel::allSteps().indexOf(*step), raw);
    }

    void aNewModelAndItsChanges()
    {
        OnboardingModel model;
        QCOMPARE(model.step(), Step::welcome);
        QCOMPARE(model.code(), QString());
        QVERIFY(!model.scanning());
        // Nobody has set onFinish yet, and calling it must still work.
        model.onFinish();
        QCOMPARE(OnboardingModel::allSteps().size(), 6);
        QSignalSpy changed(&model, &OnboardingModel::changed);
        model.setStep(Step::pair);
        model.setCode(QStringLiteral("pemzop1:x"));
        model.setScanning(true);
        // One signal for each of the three setters.
        QCOMPARE(changed.size(), 3);
        // The value a field holds sends nothing.
        model.setStep(Step::pair);
        model.setCode(QStringLiteral("pemzop1:x"));
        model.setScanning(true);
        QCOMPARE(changed.size(), 3);
    }
};

QTEST_MAIN(TestOnboardingModel)
#include "TestOnboardingModel.moc"
