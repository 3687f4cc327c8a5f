/*
 * Checks one line of the batch list: its text, colours, icon, button, tooltip and reaction to the
 * pointer. Most rules are static functions of a file's state, sometimes with the batch's stage, so
 * data tables test them directly. A Line then builds a real row over a one-file preview batch to
 * see that the widget follows the same rules. Later changes go through the row's item or its
 * buttons, and the tests read the row or the batch straight afterwards, without waiting for the
 * event loop.
 */
#include "PemzoClipboardKit/TranscriptionBatchView/BatchRow.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLocale>
#include <QTest>

using namespace pemzo;
using pemzo::test::FakeClock;
using State = TranscriptionBatch::Item::State;
using Kind = State::Kind;
using Stage = BatchQueue::Stage;
using Button = BatchRow::Button;

// These types are columns of the data tables below, which QTest stores in QVariants. Kind isn't
// declared here, which is why details_data passes it as an int and casts it back.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Stage)
Q_DECLARE_METATYPE(Button)
Q_DECLARE_METATYPE(DivuColor)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// One file in the state, in a batch at the stage.
struct Line {
    // Declared first so that it is destroyed last, after the row and the batch that was given it.
    FakeClock clock;
    std::unique_ptr<TranscriptionBatch> batch;
    std::unique_ptr<BatchRow> row;
    QList<QUrl> opened;

    Line(const State& state, Stage stage, const QString& name = QStringLiteral("Talk.m4a"))
    {
        // The folder needn't exist, because a preview batch is made from the values given here: a
        // length of 65 seconds and 12 words. Tests that need an unmeasured file must clear the
        // length first.
        batch = TranscriptionBatch::preview(QUrl::fromLocalFile("/home/ann/Talks"),
                                            {{name, std::nullopt, state, 65, 12, 0}}, {}, stage, BatchOptions{}, 2,
                                            clock);
        // The callback keeps a pointer to this Line, so a Line has to stay where it was built.
        batch->onOpen = [this](const BatchQueue::Finished& file) { opened << file.url; };
        row = std::make_unique<BatchRow>(*batch, *batch->items().first());
        // The row has no window or layout to size it, so it gets a size here. The double click at
        // (200, 24) in a later test falls inside it, at half its height.
        row->resize(560, 48);
    }
};

// Sends the enter or leave event straight to the widget, so the result doesn't depend on where the
// real pointer is.
void hover(QWidget* widget, bool in)
{
    if (in) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

} // namespace

class TestBatchRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The word counts use the default locale's digit grouping. Without a fixed one, "1,873 words"
    // would fail on a computer set to another language.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Every state: the text on the right, its colour, the button and its help.
    void everyState_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<DivuColor>("color");
        QTest::addColumn<Button>("button");
        QTest::addColumn<QString>("help");
        const QString remove = QStringLiteral("Remove from the queue");
        const QString stop = QStringLiteral("Stop this file");
        QTest::newRow("waiting") << State::of(Kind::waiting) << Stage::ready << "Waiting" << DivuPalette::faint()
                                 << Button::remove << remove;
        // A waiting file can still be taken out during a run, unlike a failed or skipped one.
        QTest::newRow("waiting while running") << State::of(Kind::waiting) << Stage::running << "Waiting"
                                               << DivuPalette::faint() << Button::remove << remove;
        QTest::newRow("opening") << State::of(Kind::opening) << Stage::running << "Opening" << DivuPalette::faint()
                                 << Button::stop << stop;
        // For a download the state's text is the name of the service, which is put into the
        // sentence. For a failed or skipped file the text is the reason and is shown as it stands.
        QTest::newRow("downloading") << State::of(Kind::downloading, "iCloud") << Stage::running
                                     << "Downloading from iCloud" << DivuPalette::teal() << Button::stop << stop;
        QTest::newRow("loading") << State::of(Kind::loading) << Stage::running << "Loading voice model"
                                 << DivuPalette::faint() << Button::stop << stop;
        QTest::newRow("transcribing") << State::transcribingAt(0.42) << Stage::running << "42%"
                                      << DivuPalette::amberInk() << Button::stop << stop;
        // A done line has no text on the right, because the "Open" button takes that place.
        QTest::newRow("done") << State::of(Kind::done) << Stage::finished << "" << DivuPalette::text() << Button::open
                              << "Read it, search it, polish it, export it";
        QTest::newRow("failed") << State::of(Kind::failed, "No sound track") << Stage::finished << "No sound track"
                                << DivuPalette::hot() << Button::remove << remove;
        // The button depends on state and stage, the help on the state alone. A failed line
        // therefore has no button during a run, although help() still returns the words for
        // removing it.
        QTest::newRow("failed while running") << State::of(Kind::failed, "No sound track") << Stage::running
                                              << "No sound track" << DivuPalette::hot() << Button::none << remove;
        QTest::newRow("skipped") << State::of(Kind::skipped, "Not audio or video") << Stage::ready
                                 << "Not audio or video" << DivuPalette::faint() << Button::remove << remove;
        QTest::newRow("skipped while running") << State::of(Kind::skipped, "Not audio or video") << Stage::running
                                               << "Not audio or video" << DivuPalette::faint() << Button::none
                                               << remove;
        QTest::newRow("cancelled") << State::of(Kind::cancelled) << Stage::finished << "Cancelled"
                                   << DivuPalette::faint() << Button::none << "";
    }

    // Asks the static rules first and the widget second, so a failure shows whether the rule is
    // wrong or the row doesn't follow it.
    void everyState()
    {
        QFETCH(State, state);
        QFETCH(Stage, stage);
        QFETCH(QString, text);
        QFETCH(DivuColor, color);
        QFETCH(Button, button);
        QFETCH(QString, help);
        QCOMPARE(BatchRow::trailingText(state), text);
        QCOMPARE(BatchRow::trailingColor(state), color);
        QCOMPARE(BatchRow::button(state, stage), button);
        QCOMPARE(BatchRow::help(state), help);

        // The line shows what the rules say.
        Line line(state, stage);
        QCOMPARE(line.row->shownButton(), button);
        // One button serves for both removing and stopping, so its tooltip has to change with the
        // state.
        if (button == Button::remove || button == Button::stop)
            QCOMPARE(line.row->removeButton()->toolTip(), help);
        // While transcribing, the bar and the percentage replace the trailing label. In the other
        // states the bar is hidden, and the label shows only if it has something to say.
        if (state.kind == Kind::transcribing) {
            QVERIFY(line.row->bar()->isVisibleTo(line.row.get()));
            QCOMPARE(line.row->percentText()->text(), text);
            QCOMPARE(line.row->bar()->accessibleName(), "Transcribing Talk.m4a");
        } else {
            QVERIFY(!line.row->bar()->isVisibleTo(line.row.get()));
            QCOMPARE(line.row->trailingLabel()->isVisibleTo(line.row.get()), !text.isEmpty());
            QCOMPARE(line.row->trailingLabel()->text(), text);
        }
        // A failed line explains itself in the tooltip, as the reason may be too long for the
        // line. The others give the full path, which tells files of the same name apart.
        QCOMPARE(line.row->toolTip(),
                 state.kind == Kind::failed ? state.text : QStringLiteral("/home/ann/Talks/Talk.m4a"));
    }

    // The text rounds to whole percents with halves going up: 0.425 is 42.5 and becomes "43%", and
    // 0.995 already reads "100%". The ring takes the fraction unrounded, but never less than 0.04,
    // so that a sliver can be seen from the start.
    void percentages_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("ring");
        QTest::newRow("0.004") << 0.004 << "0%" << 0.04;
        QTest::newRow("0.005 is half") << 0.005 << "1%" << 0.04;
        QTest::newRow("0.425") << 0.425 << "43%" << 0.425;
        QTest::newRow("0.995") << 0.995 << "100%" << 0.995;
        QTest::newRow("1") << 1.0 << "100%" << 1.0;
    }

    void percentages()
    {
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QFETCH(double, ring);
        QCOMPARE(BatchRow::percentage(fraction), text);
        QCOMPARE(BatchStateIcon::ringFraction(State::transcribingAt(fraction)), std::optional<double>(ring));
    }

    void theIcon()
    {
        // Opening and loading have no progress to report, so their ring is a fixed short arc.
        QCOMPARE(BatchStateIcon::ringFraction(State::of(Kind::opening)), std::optional<double>(0.08));
        QCOMPARE(BatchStateIcon::ringFraction(State::of(Kind::loading)), std::optional<double>(0.08));
        // No value means that no ring is drawn, which is different from a ring at zero.
        // Downloading belongs here too, since its state carries no fraction.
        for (const Kind kind : {Kind::waiting, Kind::downloading, Kind::done, Kind::failed, Kind::skipped,
                                Kind::cancelled})
            QCOMPARE(BatchStateIcon::ringFraction(State::of(kind)), std::nullopt);
        QVERIFY(BatchStateIcon::symbol(Kind::waiting).name.isEmpty());
        QCOMPARE(BatchStateIcon::symbol(Kind::done).tint, DivuPalette::good());
        QCOMPARE(BatchStateIcon::symbol(Kind::failed).tint, DivuPalette::hot());
        QCOMPARE(BatchStateIcon::symbol(Kind::downloading).tint, DivuPalette::teal());
        QCOMPARE(BatchStateIcon::symbol(Kind::cancelled).name, "xmark.circle");
    }

    // The line joins folder, length and words with a middle dot and leaves out what is missing.
    // Minutes have two digits under an hour; from an hour on, the hours come first without
    // padding.
    void details_data()
    {
        QTest::addColumn<std::optional<QString>>("folder");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("words");
        QTest::addColumn<std::optional<QString>>("detail");
        using Text = std::optional<QString>;
        // 760 seconds are 12 minutes and 40 seconds.
        QTest::newRow("all three") << Text("Interviews") << std::optional<double>(760) << int(Kind::done) << 1873
                                   << Text("Interviews \u00B7 12:40 \u00B7 1,873 words");
        // 3725 seconds are 3600 + 2 × 60 + 5, so one hour, two minutes and five seconds.
        QTest::newRow("over an hour") << Text() << std::optional<double>(3725) << int(Kind::waiting) << 0
                                      << Text("1:02:05");
        QTest::newRow("measured") << Text() << std::optional<double>(187) << int(Kind::waiting) << 0
                                  << Text("03:07");
        QTest::newRow("one word") << Text() << std::optional<double>() << int(Kind::done) << 1 << Text("1 words");
        // A count of zero is left out even for a done file, so only the length remains.
        QTest::newRow("no words") << Text() << std::optional<double>(5) << int(Kind::done) << 0 << Text("00:05");
        // Words count only once the file is done. The 40 here are ignored, and as nothing else is
        // known there is no detail at all.
        QTest::newRow("words before done") << Text() << std::optional<double>() << int(Kind::transcribing) << 40
                                           << Text();
        // A length of zero is treated like an unknown one. The result is then no value, not an
        // empty string.
        QTest::newRow("zero length") << Text() << std::optional<double>(0) << int(Kind::waiting) << 0 << Text();
        QTest::newRow("nothing") << Text() << std::optional<double>() << int(Kind::waiting) << 0 << Text();
    }

    void details()
    {
        QFETCH(std::optional<QString>, folder);
        QFETCH(std::optional<double>, duration);
        QFETCH(int, kind);
        QFETCH(int, words);
        QFETCH(std::optional<QString>, detail);
        QCOMPARE(BatchRow::detail(folder, duration, Kind(kind), words), detail);
    }

    void aDetailLineComesOnceMeasured()
    {
        Line line(State::of(Kind::waiting), Stage::ready);
        TranscriptionBatch::Item& item = line.row->item();
        // The Line was made with a length of 65 seconds, so it is cleared first. Both changes must
        // reach the row at once, as no events are processed in between.
        item.setDuration(std::nullopt);
        QVERIFY(!line.row->detailText()->isVisibleTo(line.row.get()));
        item.setDuration(187);
        QVERIFY(line.row->detailText()->isVisibleTo(line.row.get()));
        QCOMPARE(line.row->detailText()->text(), "03:07");
    }

    // Only a done line opens, on "Open" or a double click, and only it lights up under the pointer.
    void onlyDoneLinesOpenAndHover_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("opens");
        QTest::newRow("waiting") << State::of(Kind::waiting) << false;
        QTest::newRow("transcribing") << State::transcribingAt(0.5) << false;
        QTest::newRow("failed") << State::of(Kind::failed, "No sound track") << false;
        QTest::newRow("cancelled") << State::of(Kind::cancelled) << false;
        QTest::newRow("done") << State::of(Kind::done) << true;
    }

    void onlyDoneLinesOpenAndHover()
    {
        QFETCH(State, state);
        QFETCH(bool, opens);
        // The stage is the same for each row of the table, even for a file in the middle of
        // transcribing, so differences in the result come from the state alone.
        Line line(state, Stage::finished);
        QTest::mouseDClick(line.row.get(), Qt::LeftButton, {}, QPoint(200, 24));
        QCOMPARE(line.opened.size(), opens ? 1 : 0);
        if (opens) {
            QCOMPARE(line.opened.first().fileName(), "Talk.m4a");
            // The button and the double click lead to the same callback, so the second opening
            // adds to the same list.
            line.row->openButton()->click();
            QCOMPARE(line.opened.size(), 2);
        }

        // background() is asked for both cases before the branches below. The row itself notes the
        // pointer in any state; it's the colour that ignores it unless the line can be opened.
        const std::optional<DivuColor> still = BatchRow::background(state, false);
        hover(line.row.get(), true);
        QVERIFY(line.row->isHovered());
        const std::optional<DivuColor> under = BatchRow::background(state, true);
        // A running line has the selection colour already and keeps it under the pointer.
        if (state.isRunning()) {
            QCOMPARE(still, std::optional(DivuPalette::selection()));
            QCOMPARE(under, still);
        } else if (opens) {
            QCOMPARE(still, std::nullopt);
            QCOMPARE(under, std::optional(DivuPalette::raised()));
        } else {
            QCOMPARE(still, std::nullopt);
            QCOMPARE(under, std::nullopt);
        }
        hover(line.row.get(), false);
        QVERIFY(!line.row->isHovered());
    }

    void theRemoveButtonFollowsTheStage()
    {
        Line line(State::of(Kind::failed, "No sound track"), Stage::ready);
        QCOMPARE(line.row->shownButton(), Button::remove);
        line.row->removeButton()->click();
        // The click takes the file out of the batch itself. The row outlives its file here because
        // the Line owns it, so only the batch is asked afterwards.
        QVERIFY(line.batch->items().isEmpty());
    }

    // A long name is cut in the middle, which keeps both its beginning and its extension in sight.
    void theNameAndItsLook()
    {
        const QString name = QStringLiteral("A very long recording of the whole quarterly planning meeting.m4a");
        Line line(State::transcribingAt(0.3), Stage::running, name);
        DivuText* shown = line.row->nameText();
        const QString cut = shown->linesAt(160).first();
        QVERIFY2(cut.contains(QChar(0x2026)) && cut.endsWith(QStringLiteral(".m4a")) && cut.startsWith('A'),
                 qPrintable(cut));
        QCOMPARE(shown->textFont().weight(), QFont::Medium);
        QCOMPARE(BatchRow::nameColor(Kind::skipped), DivuPalette::muted());
        QCOMPARE(BatchRow::nameColor(Kind::cancelled), DivuPalette::muted());
        QCOMPARE(BatchRow::nameColor(Kind::failed), DivuPalette::text());
        // The same label must change its weight when the state does: medium while the file is
        // being transcribed, normal once it's done.
        line.row->item().setState(State::of(Kind::done));
        QCOMPARE(shown->textFont().weight(), QFont::Normal);
    }
};

QTEST_MAIN(TestBatchRow)
#include "TestBatchRow.moc"
