// The pill's state: phases compare by case and payload, each observed field
// signals only a real change, and push keeps the waveform's length.

#include "PemzoClipboardKit/Pill/PillModel.h"
#include "Support/FakeClock.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace pemzo;
using Phase = PillModel::Phase;

// Drives a PillModel directly, with no window, and checks its starting values, the equality of its
// phases, its change signals and its list of levels. The signal test is a table of functions: a
// row holds a change to apply and the index of the one notifier that should fire, and the body
// counts signals through spies that must exist before the change runs. The starting state matters
// there, since a row proves something only if it sets a value the model doesn't already have.
Q_DECLARE_METATYPE(PillModel::Phase)
Q_DECLARE_METATYPE(std::function<void(pemzo::PillModel&)>)

namespace {

using Change = std::function<void(PillModel&)>;
using Signal = void (PillModel::*)();

// Level i is (i + 1) / 100, so ramp(26) runs from 0.01 to 0.26. No two are equal and none is zero,
// so the list differs from the silent default and a shift by one place shows.
QList<float> ramp(int count)
{
    QList<float> levels;
    for (int i = 0; i < count; ++i)
        levels.append(float(i + 1) / 100);
    return levels;
}

} // namespace

class TestPillModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsHiddenAndPlain()
    {
        test::FakeClock clock;
        PillModel model(clock);
        QCOMPARE(model.phase(), Phase::hidden());
        QCOMPARE(model.levels(), QList<float>(26, 0.0f));
        // The start time comes from the clock handed to the constructor, and the fake one stands
        // still here, so the two can be compared to the millisecond.
        QCOMPARE(model.started().toMSecsSinceEpoch(), clock.nowMillis());
        QVERIFY(!model.detail());
        QVERIFY(!model.loading());
        QVERIFY(model.micReady());
        QCOMPARE(model.modeName(), QStringLiteral("Plain"));
        QCOMPARE(model.modeIcon(), QStringLiteral("text.alignleft"));
        QVERIFY(!model.engine());
        QCOMPARE(model.theme(), PillTheme::paper);
        QVERIFY(!model.action);
        // The callbacks may be called before the controller sets them.
        model.onStop();
        model.onScroll(1);
        model.onCancel();
        model.onDismiss();
    }

    void phasesCompareByCaseAndPayload_data()
    {
        QTest::addColumn<Phase>("a");
        QTest::addColumn<Phase>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same listening") << Phase::listening(true, false) << Phase::listening(true, false) << true;
        QTest::newRow("listening latched differs") << Phase::listening(true, false) << Phase::listening(true, true) << false;
        QTest::newRow("listening polish differs") << Phase::listening(false, true) << Phase::listening(true, true) << false;
        QTest::newRow("done same text") << Phase::done(QStringLiteral("Inserted"), true)
                                        << Phase::done(QStringLiteral("Inserted"), true) << true;
        QTest::newRow("done ok differs") << Phase::done(QStringLiteral("Inserted"), true)
                                         << Phase::done(QStringLiteral("Inserted"), false) << false;
        QTest::newRow("done text differs") << Phase::done(QStringLiteral("a"), true) << Phase::done(QStringLiteral("b"), true)
                                           << false;
        // Both sides carry the text x, so only the case can tell them apart; comparing payloads
        // alone would call them equal.
        QTest::newRow("failed and rewriting, same text") << Phase::failed(QStringLiteral("x"))
                                                         << Phase::rewriting(QStringLiteral("x")) << false;
        QTest::newRow("hidden and transcribing") << Phase::hidden() << Phase::transcribing() << false;
        QTest::newRow("polishing twice") << Phase::polishing() << Phase::polishing() << true;
    }

    void phasesCompareByCaseAndPayload()
    {
        QFETCH(Phase, a);
        QFETCH(Phase, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Equality has to give the same answer whichever phase stands on the left.
        QCOMPARE(b == a, equal);
    }

    // Tries all four mixes of polish and latched, then the six other cases, so isListening has to
    // depend on the case and not on a flag or a text.
    void isListeningWhateverThePayload()
    {
        PillModel model;
        for (bool polish : {false, true})
            for (bool latched : {false, true}) {
                model.setPhase(Phase::listening(polish, latched));
                QVERIFY(model.isListening());
            }
        for (const Phase& other : {Phase::hidden(), Phase::transcribing(), Phase::polishing(),
                                   Phase::done(QString(), true), Phase::failed(QString()), Phase::rewriting(QString())}) {
            model.setPhase(other);
            QVERIFY(!model.isListening());
        }
    }

    void fieldSignalsOnlyRealChanges_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("field");
        // The Change parameter turns each lambda into a std::function before it is streamed. QTest
        // checks a streamed value's type against its column, so a bare lambda would not fit the
        // column declared above.
        const auto row = [](const char* name, int field, Change change) {
            QTest::newRow(name) << change << field;
        };
        row("phase", 0, [](PillModel& m) { m.setPhase(Phase::transcribing()); });
        row("levels", 1, [](PillModel& m) { m.setLevels(ramp(26)); });
        row("started", 2, [](PillModel& m) { m.setStarted(QDateTime::fromMSecsSinceEpoch(1'000)); });
        row("detail", 3, [](PillModel& m) { m.setDetail(QStringLiteral("Copied")); });
        row("loading", 4, [](PillModel& m) { m.setLoading(true); });
        row("micReady", 5, [](PillModel& m) { m.setMicReady(false); });
        row("modeName", 6, [](PillModel& m) { m.setModeName(QStringLiteral("Email")); });
        row("modeIcon", 7, [](PillModel& m) { m.setModeIcon(QStringLiteral("envelope")); });
        row("engine", 8, [](PillModel& m) { m.setEngine(QStringLiteral("Groq")); });
        row("theme", 9, [](PillModel& m) { m.setTheme(PillTheme::rado); });
        // A push has no notifier of its own: it changes the list of levels, so it shares index 1
        // with setLevels.
        row("push", 1, [](PillModel& m) { m.push(0.5f); });
    }

    void fieldSignalsOnlyRealChanges()
    {
        QFETCH(Change, change);
        QFETCH(int, field);
        // The order here is what the field numbers in the data rows mean: 0 is phaseChanged, 9 is
        // themeChanged. A notifier added or moved needs the rows renumbered with it.
        const Signal notifiers[] = {&PillModel::phaseChanged,   &PillModel::levelsChanged,   &PillModel::startedChanged,
                                  &PillModel::detailChanged,  &PillModel::loadingChanged,  &PillModel::micReadyChanged,
                                  &PillModel::modeNameChanged, &PillModel::modeIconChanged, &PillModel::engineChanged,
                                  &PillModel::themeChanged};
        test::FakeClock clock;
        PillModel model(clock);
        // A QSignalSpy is a QObject and can't be copied or moved into a vector, so each one is
        // held by pointer.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (Signal notifier : notifiers)
            spies.push_back(std::make_unique<QSignalSpy>(&model, notifier));
        QSignalSpy any(&model, &PillModel::changed);

        // One call must give one signal on the row's own notifier, none on the other nine, and one
        // on the general changed signal. For the theme row, spy 9 counts 1 and spies 0 to 8 count
        // 0.
        change(model);
        for (int i = 0; i < int(spies.size()); ++i)
            QCOMPARE(spies[size_t(i)]->count(), i == field ? 1 : 0);
        QCOMPARE(any.count(), 1);

        // Setting what is already there tells nobody.
        if (QByteArray(QTest::currentDataTag()) != "push") {
            // The same function sets the same value again, so the total stays at 1. Push is left
            // out because a second push is a real change: the list goes from 25 zeros and one 0.5
            // to 24 zeros and two.
            change(model);
            QCOMPARE(any.count(), 1);
        }
    }

    void pushDropsTheOldest_data()
    {
        QTest::addColumn<QList<float>>("before");
        QTest::addColumn<QList<float>>("after");
        QList<float> full = ramp(26);
        // Dropping the first of 26 leaves 0.02 to 0.26, which is 25 levels; the new 0.9 brings the
        // list back to 26.
        QList<float> shifted = full.mid(1);
        shifted.append(0.9f);
        QTest::newRow("26 levels") << full << shifted;
        QTest::newRow("one level") << QList<float>{0.1f} << QList<float>{0.9f};
        // The one row where the length changes: there is nothing to drop, so the list grows from
        // none to one.
        QTest::newRow("empty list gains it") << QList<float>{} << QList<float>{0.9f};
    }

    void pushDropsTheOldest()
    {
        QFETCH(QList<float>, before);
        QFETCH(QList<float>, after);
        PillModel model;
        model.setLevels(before);
        model.push(0.9f);
        QCOMPARE(model.levels(), after);
    }

    void themesHaveRawValuesAndLabels()
    {
        QCOMPARE(PillThemes::allCases.size(), size_t(2));
        QCOMPARE(PillThemes::allCases[0], PillTheme::paper);
        QCOMPARE(PillThemes::allCases[1], PillTheme::rado);
        QCOMPARE(PillThemes::rawValue(PillTheme::paper), QStringLiteral("paper"));
        QCOMPARE(PillThemes::rawValue(PillTheme::rado), QStringLiteral("rado"));
        QCOMPARE(PillThemes::label(PillTheme::paper), QStringLiteral("Paper"));
        // The label is not the raw value: rado is shown as Divu. Code that stores or reads a theme
        // has to use the raw value, and the lookup below refuses divu.
        QCOMPARE(PillThemes::label(PillTheme::rado), QStringLiteral("Divu"));
        // Each theme must survive the trip to its raw value and back, so a new case needs both
        // directions.
        for (PillTheme theme : PillThemes::allCases)
            QCOMPARE(PillThemes::fromRawValue(PillThemes::rawValue(theme)), std::optional(theme));
        // The lookup is exact: an empty text, a capital letter, a label in small letters or a
        // trailing space all give no theme.
        for (const char* other : {"", "Paper", "noir", "divu", "rado "})
            QVERIFY(!PillThemes::fromRawValue(QString::fromLatin1(other)));
    }
};

// The guiless main starts a QCoreApplication only, so no display is needed. The moc file is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestPillModel)
#include "TestPillModel.moc"
