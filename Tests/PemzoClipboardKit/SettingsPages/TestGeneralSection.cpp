/*
 * Drives the General and Sounds settings sections through clicks, drags and key presses, and
 * checks separately what a control asks for and what it shows. Most tests build an AppState,
 * attach a RecordingActions to it and then build the section, so that a request lands in the
 * recorder and the state stays as it was. The state changes only when a test writes it, either
 * directly or through an answer given to the recorder. After such a write, settle() lets queued
 * events run before the control is read again.
 */
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSlider.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/SettingsPages/GeneralSection.h"
#include "PemzoClipboardKit/SettingsPages/SoundsSection.h"

#include <QMouseEvent>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Calls = QList<RecordedCall>;
using PickSwitch = std::function<DivuSwitch*(GeneralSection&, SoundsSection&)>;
using Field = std::function<bool(const AppState&)>;
using Write = std::function<void(AppState&, bool)>;

// Runs the events already waiting in the queue and returns. Tests call it between a change and the
// check of what the widgets show.
void settle() { QCoreApplication::processEvents(); }

// Builds an expected record to compare with the recorder's list. The arguments are taken by value
// and moved on, and leaving them out means a call without arguments.
RecordedCall call(const char* name, QVariantList arguments = {})
{
    return {QString::fromLatin1(name), std::move(arguments)};
}

// Sends one synthetic mouse event at x, in the widget's own coordinates, at half its height. x may
// lie outside the widget: sendEvent hands the event straight to it without looking for what is
// under the point.
void drag(QWidget* widget, QEvent::Type type, qreal x)
{
    const QPointF at(x, widget->height() / 2.0);
    // The buttons held once the event has happened: none after a release, the left one during a
    // press or a move.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // Qt reports NoButton as the cause of a move, since no button changed; the held button travels
    // in the next argument.
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class TestGeneralSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row carries functions in place of widgets, because the sections do not exist until the
    // test body builds them. The same body can then run for a switch from either section.
    void switchAsksItsSlotOnce_data()
    {
        QTest::addColumn<PickSwitch>("pick");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<Field>("field");
        QTest::addColumn<Write>("write");
        // The explicit PickSwitch, Field and Write wrappers matter: Qt Test checks each value's
        // type against its column, and a bare lambda or member pointer has a type of its own.
        QTest::newRow("open at login") << PickSwitch([](GeneralSection& g, SoundsSection&) { return g.openAtLogin(); })
                                       << "setLaunchAtLogin" << Field(&AppState::launchAtLogin)
                                       << Write(&AppState::setLaunchAtLogin);
        QTest::newRow("play sounds") << PickSwitch([](GeneralSection&, SoundsSection& s) { return s.playSounds(); })
                                     << "setSoundsOn" << Field(&AppState::soundsOn) << Write(&AppState::setSoundsOn);
        QTest::newRow("inserted tick") << PickSwitch([](GeneralSection&, SoundsSection& s) { return s.insertedTick(); })
                                       << "setInsertedTick" << Field(&AppState::insertedTick)
                                       << Write(&AppState::setInsertedTick);
    }

    // A switch hands the change to its slot and shows the field, so a
    // refused change springs back and an accepted one stays.
    void switchAsksItsSlotOnce()
    {
        QFETCH(PickSwitch, pick);
        QFETCH(QString, slot);
        QFETCH(Field, field);
        QFETCH(Write, write);
        AppState state;
        RecordingActions recorder(state);
        GeneralSection general(state);
        SoundsSection sounds(state);
        DivuSwitch* toggle = pick(general, sounds);
        const bool before = field(state);
        // The switch has to start from the field, whatever its default is; the rest of the test
        // works relative to this value.
        QCOMPARE(toggle->isOn(), before);

        toggle->click();
        settle();
        // take() returns the calls and empties the recorder, so the count after the second click
        // starts from zero. The extra parentheses keep the macro from splitting the list at its
        // commas.
        QCOMPARE(recorder.take(), (Calls{{slot, {!before}}}));
        QCOMPARE(field(state), before);
        QCOMPARE(toggle->isOn(), before);
        // The knob position runs from 0.0 for off to 1.0 for on. Checking it as well as isOn()
        // catches a knob left at the wrong end after a refusal.
        QCOMPARE(toggle->knob(), before ? 1.0 : 0.0);

        // An owner that takes the change writes the field back.
        recorder.setAnswer([&](const RecordedCall& c) { write(state, c.arguments.value(0).toBool()); });
        toggle->click();
        settle();
        QCOMPARE(recorder.calls().size(), 1);
        QCOMPARE(toggle->isOn(), !before);
    }

    void pickersAskTheirSlots()
    {
        AppState state;
        RecordingActions recorder(state);
        GeneralSection general(state);
        QCOMPARE(general.appearance()->selectedIndex(), 0);
        QCOMPARE(general.pillTheme()->selectedIndex(), 0);
        QStringList labels;
        for (const DivuOption& option : general.appearance()->options())
            labels << option.label;
        QCOMPARE(labels, (QStringList{"System", "Light", "Dark"}));
        // value(1) gives a default option if the list is too short, so that case fails as a
        // comparison instead of an out-of-range access.
        QCOMPARE(general.pillTheme()->options().value(1).label, QStringLiteral("Divu"));

        general.appearance()->choose(2);
        general.pillTheme()->choose(1);
        general.insights()->click();
        // The index becomes the enum value before it is sent: with System, Light, Dark, choose(2)
        // asks for dark. All three requests are compared at once, which also fixes their order.
        QCOMPARE(recorder.take(), (Calls{call("setAppearance", {QVariant::fromValue(AppearanceChoice::dark)}),
                                        call("setPillTheme", {QVariant::fromValue(PillTheme::rado)}),
                                        call("openInsights")}));
        settle();
        // Nothing was written back: the pickers still show the fields.
        QCOMPARE(general.appearance()->selectedIndex(), 0);
        QCOMPARE(general.pillTheme()->selectedIndex(), 0);

        // Now the fields change without a pick, and the pickers follow: light is index 1 among the
        // appearances, rado index 1 among the themes.
        state.setAppearance(AppearanceChoice::light);
        state.setPillTheme(PillTheme::rado);
        settle();
        QCOMPARE(general.appearance()->selectedIndex(), 1);
        QCOMPARE(general.pillTheme()->selectedIndex(), 1);
    }

    void soundRowsOnlyWhileSoundsAreOn()
    {
        AppState state;
        SoundsSection sounds(state);
        // The section is never shown, so isVisible() would be false for every row. isVisibleTo()
        // tells whether a row would appear if the section did.
        auto shown = [&] {
            QList<bool> list;
            for (DivuSettingsRow* row : sounds.soundRows())
                list << row->isVisibleTo(&sounds);
            return list;
        };
        QCOMPARE(sounds.soundRows().size(), 3);
        QCOMPARE(shown(), (QList<bool>{true, true, true}));
        state.setSoundsOn(false);
        settle();
        QCOMPARE(shown(), (QList<bool>{false, false, false}));
        // The main switch has to stay, or the sounds could not be turned on again from here.
        QVERIFY(sounds.playSounds()->isVisibleTo(&sounds));
        state.setSoundsOn(true);
        settle();
        QCOMPARE(shown(), (QList<bool>{true, true, true}));
    }

    void sliderStaysInRangeAndAsksOnEachMove()
    {
        AppState state;
        RecordingActions recorder(state);
        SoundsSection sounds(state);
        DivuSlider* volume = sounds.volume();
        QCOMPARE(volume->width(), 160);
        QCOMPARE(volume->minimum(), 0.05);
        QCOMPARE(volume->maximum(), 1.0);

        // From past the left end to past the right end.
        drag(volume, QEvent::MouseButtonPress, -40);
        // The second 80 repeats the position and must not ask again, even though the field still
        // holds its old value.
        for (const qreal x : {40.0, 80.0, 80.0, 300.0})
            drag(volume, QEvent::MouseMove, x);
        drag(volume, QEvent::MouseButtonRelease, 300);
        QList<double> asked;
        for (const RecordedCall& c : recorder.take()) {
            QCOMPARE(c.name, QStringLiteral("setSoundVolume"));
            asked << c.arguments.value(0).toDouble();
        }
        // The four are the press at -40, held to 0.05, then the moves to 40, 80 and 300, the last
        // held to 1.0. The repeated 80 and the release add nothing.
        QCOMPARE(asked.size(), 4);
        QCOMPARE(asked.first(), 0.05);
        QCOMPARE(asked.last(), 1.0);
        QVERIFY(asked[1] > 0.05 && asked[1] < asked[2] && asked[2] < 1.0);
        QCOMPARE(volume->valueAt(40), asked[1]);
        // The owner wrote nothing back, so the knob still shows the field.
        QCOMPARE(state.soundVolume(), 0.6);
        QCOMPARE(volume->knobRect().center().x(), volume->positionOf(0.6));

        state.setSoundVolume(1.0);
        volume->setFocus();
        // At the end a further step asks for nothing.
        QTest::keyClick(volume, Qt::Key_Right);
        QTest::keyClick(volume, Qt::Key_Left);
        const Calls stepped = recorder.take();
        QCOMPARE(stepped.size(), 1);
        QCOMPARE(stepped.first().name, QStringLiteral("setSoundVolume"));
        // One key step is a twentieth of the range: (1.0 - 0.05) / 20 = 0.0475, so Left from 1.0
        // asks for 0.9525.
        QVERIFY(qFuzzyCompare(stepped.first().arguments.value(0).toDouble(), 1.0 - 0.95 / 20));
    }

    void listenPlaysEachSound()
    {
        AppState state;
        RecordingActions recorder(state);
        SoundsSection sounds(state);
        QStringList names;
        for (DivuButton* button : sounds.listenButtons()) {
            names << button->text();
            button->click();
        }
        QCOMPARE(names, (QStringList{"Start", "Stop", "Cancel", "Inserted"}));
        Calls expected;
        // The cue sent is the button's place in the list, from 0 for Start to 3 for Inserted, so
        // reordering the buttons alone would break this.
        for (qint64 cue = 0; cue < 4; ++cue)
            expected << call("previewSound", {QVariant::fromValue(cue)});
        QCOMPARE(recorder.calls(), expected);
        QVERIFY(sounds.listenButtons().first()->isCompact());
    }
};

// The moc file is included below because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(TestGeneralSection)
#include "TestGeneralSection.moc"
