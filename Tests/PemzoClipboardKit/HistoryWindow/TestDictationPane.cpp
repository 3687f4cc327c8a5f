/*
 * Checks the pane that shows one dictation record: its buttons, facts and text blocks, its
 * waveform, playback and the menu that processes the record again. The pane works on a real model
 * and player, while the clock and the sound output are under the test's control, so playback moves
 * only when a test says so. Loading, deleting and reprocessing go through the model's
 * dictationActions, which the tests fill with closures first. Panes share the model and the
 * player, so two tests open a second pane to see which state belongs to a record.
 */
#include "PemzoClipboardKit/HistoryWindow/DictationPane.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/History/DictationPlayer.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/WaveformStrip.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/FakeClock.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <memory>

using namespace pemzo;

namespace {

constexpr qint64 now = 1'750'000'000'000;

// The base record that the rows below vary: playable, two words, and no style, model, polish or
// app. Its 7.9 seconds show that the length is cut down to 0:07 and not rounded to 0:08.
DictationRecord withRecording()
{
    return {.id = QStringLiteral("r1"),
            .text = QStringLiteral("one two"),
            .created = now - 60'000,
            .seconds = 7.9,
            .audio = QStringLiteral("r1.bin"),
            .peaks = QByteArray(160, char(200))};
}

// An output that never ends by itself.
struct SilentOutput final : DictationPlayer::Output {
    double playedSeconds() const override { return played; }
    double played = 0;
};

using Facts = QList<std::pair<QString, QString>>;

} // namespace

// QTest keeps data columns by meta-type, so these two types are declared to it, and the macro must
// stand outside any namespace.
Q_DECLARE_METATYPE(DictationRecord)
Q_DECLARE_METATYPE(Facts)

class TestDictationPane : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and each data row, so no toast, action or playing record carries over.
    void init()
    {
        m_clock = std::make_unique<test::FakeClock>(now);
        m_model = std::make_unique<HistoryModel>(QStringLiteral("Mac"), *m_clock, *m_clock);
        // Stays null until the player asks for an output, so a test must press play before it sets
        // the played time.
        m_output = nullptr;
        m_player = std::make_unique<DictationPlayer>(
            [this](const QList<float>&, std::function<void()>) -> std::unique_ptr<DictationPlayer::Output> {
                auto output = std::make_unique<SilentOutput>();
                // Taken before ownership passes to the player; the pointer is valid only as long
                // as the player keeps the output.
                m_output = output.get();
                return output;
            },
            *m_clock);
    }

    // Length must stay fourth in the facts, because the test reads the short length from there.
    void showsTheRecord_data()
    {
        QTest::addColumn<DictationRecord>("record");
        QTest::addColumn<bool>("playable");
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<Facts>("facts"); // without "When"

        const QString when = QStringLiteral("When");
        DictationRecord noRecording = withRecording();
        // Without audio the pane can't play or process, yet the length still shows, as it comes
        // from the seconds.
        noRecording.audio.reset();
        noRecording.peaks.reset();
        QTest::newRow("no recording") << noRecording << false << QStringList{"Transcript"} << false
                                      << Facts{{"Style", "Plain"}, {"Voice model", "–"}, {"Polish", "None"},
                                               {"Length", "0:07 · 2 words"}};
        DictationRecord one = withRecording();
        one.text = QStringLiteral("hello");
        QTest::newRow("7.9 s, one word") << one << true << QStringList{"Transcript"} << false
                                         << Facts{{"Style", "Plain"}, {"Voice model", "–"}, {"Polish", "None"},
                                                  {"Length", "0:07 · 1 word"}};
        DictationRecord none = withRecording();
        // An empty text gives no Transcript block and turns off Copy and Insert.
        none.text.clear();
        QTest::newRow("7.9 s, no words") << none << true << QStringList{} << false
                                         << Facts{{"Style", "Plain"}, {"Voice model", "–"}, {"Polish", "None"},
                                                  {"Length", "0:07 · 0 words"}};
        DictationRecord same = withRecording();
        same.heard = same.text;
        QTest::newRow("heard as typed") << same << true << QStringList{"Transcript"} << false
                                        << Facts{{"Style", "Plain"}, {"Voice model", "–"}, {"Polish", "None"},
                                                 {"Length", "0:07 · 2 words"}};
        DictationRecord onlyHeard = withRecording();
        // Words are counted in the text and not in what was heard, so the length line says 0
        // words.
        onlyHeard.text.clear();
        onlyHeard.heard = QStringLiteral("what was said");
        QTest::newRow("only heard") << onlyHeard << true << QStringList{"As heard"} << false
                                    << Facts{{"Style", "Plain"}, {"Voice model", "–"}, {"Polish", "None"},
                                             {"Length", "0:07 · 0 words"}};
        DictationRecord polished = withRecording();
        // Here the heard words differ from the text, so both blocks appear, and the app adds a
        // fifth fact.
        polished.heard = QStringLiteral("one uh two");
        polished.polishedBy = QStringLiteral("Local model");
        polished.mode = QStringLiteral("Email");
        polished.model = QStringLiteral("Stock");
        polished.appName = QStringLiteral("Kate");
        QTest::newRow("polished in a style") << polished << true << QStringList{"Polished", "As heard"} << false
                                             << Facts{{"Style", "Email"}, {"Voice model", "Stock"},
                                                      {"Polish", "Local model"}, {"Length", "0:07 · 2 words"},
                                                      {"App", "Kate"}};
        DictationRecord recovered{.id = QStringLiteral("r1"), .created = now - 60'000, .seconds = 3.2,
                                  .error = DictationHistory::recoveredError, .audio = QStringLiteral("r1.bin"),
                                  .peaks = QByteArray(160, char(90))};
        recovered.input = QStringLiteral("recovered");
        QTest::newRow("recovered") << recovered << true << QStringList{} << true
                                   << Facts{{"Style", "Plain"}, {"Voice model", "–"}, {"Polish", "None"},
                                            {"Length", "0:03 · 0 words"}};
    }

    void showsTheRecord()
    {
        QFETCH(DictationRecord, record);
        QFETCH(bool, playable);
        QFETCH(QStringList, blocks);
        QFETCH(bool, errorBox);
        QFETCH(Facts, facts);
        DictationPane pane(*m_model, *m_player, record);
        pane.resize(449, 460);
        pane.show();

        QCOMPARE(pane.playButton()->isEnabled(), playable);
        QCOMPARE(pane.playButton()->toolTip(), playable ? DictationPane::playHelp : DictationPane::notKeptHelp);
        QCOMPARE(pane.playFill(), (playable ? DivuPalette::amber() : DivuPalette::faint()).resolve(&pane));
        QCOMPARE(pane.playSymbol(), QStringLiteral("play.fill"));
        QCOMPARE(pane.processButton()->isEnabled(), playable);
        // The first four characters, so "0:07 · 2 words" gives "0:07"; this fits lengths below ten
        // minutes.
        QCOMPARE(pane.lengthText(), facts[3].second.left(4));
        QCOMPARE(pane.waveform()->peaks(), record.peaks.value_or(QByteArray()));
        QCOMPARE(pane.blockTitles(), blocks);
        QCOMPARE(pane.errorBox() != nullptr, errorBox);
        QCOMPARE(pane.copyButton()->isEnabled(), !record.text.isEmpty());
        QCOMPARE(pane.insertButton()->isEnabled(), !record.text.isEmpty());
        Facts shown = pane.facts();
        // When must come last. Only its name is checked, as its text is left out of the rows.
        QCOMPARE(shown.takeLast().first, QStringLiteral("When"));
        QCOMPARE(shown, facts);
    }

    void waveformBars()
    {
        // 160 peaks in 320 points: bars 1 point wide in 2-point slots.
        const QList<WaveformStrip::Bar> bars = WaveformStrip::bars(QByteArray(160, char(255)), 0.5, QSizeF(320, 34));
        QCOMPARE(bars.size(), 160);
        // Each slot is 320 / 160 = 2 points, and a bar starts half a point in: bar 80 at 80 × 2 +
        // 0.5 = 160.5.
        QCOMPARE(bars[0].rect, QRectF(0.5, 0, 1, 34));
        QCOMPARE(bars[80].rect, QRectF(160.5, 0, 1, 34));
        QVERIFY(bars[79].played); // 0.5 > 79/160
        QVERIFY(!bars[80].played); // 0.5 > 0.5 is false
        // A silent peak still gets a bar 2 points high.
        QCOMPARE(WaveformStrip::bars(QByteArray(1, char(0)), 0, QSizeF(320, 34))[0].rect.height(), 2.0);
        QVERIFY(WaveformStrip::bars({}, 0.5, QSizeF(320, 34)).isEmpty());

        // Wider, so that bars cover whole pixels: 3 points in 4-point slots.
        WaveformStrip strip;
        // 640 / 160 = 4 points a slot, so the slot of bar 79 starts at 316 and that of bar 80 at
        // 320; the samples below lie 2 points in, inside the bar.
        strip.resize(640, 34);
        strip.setPeaks(QByteArray(160, char(255)));
        strip.setProgress(0.5);
        const QImage image = strip.grab().toImage();
        // The grabbed image is in device pixels, so x is scaled. Row 17 needs no scaling, since
        // full peaks fill the whole height.
        const qreal ratio = image.devicePixelRatio();
        QCOMPARE(image.pixelColor(int(2 * ratio), 17).rgb(), DivuPalette::amber().resolve(&strip).rgb());
        QCOMPARE(image.pixelColor(int(318 * ratio), 17).rgb(), DivuPalette::amber().resolve(&strip).rgb()); // bar 79
        QVERIFY(image.pixelColor(int(322 * ratio), 17).rgb() != DivuPalette::amber().resolve(&strip).rgb()); // bar 80
    }

    void playingFollowsThePlayer()
    {
        const QByteArray bytes =
            DictationAudio::encode(QList<float>(32000, 0.1f), DictationAudio::Codec::aac(DictationAudio::bitRate)).value();
        QStringList asked;
        m_model->dictationActions.audio = [&](const DictationRecord& record) {
            asked.append(record.id);
            return std::optional(bytes);
        };
        DictationPane pane(*m_model, *m_player, withRecording());
        pane.playButton()->click();
        QCOMPARE(asked, QStringList{"r1"});
        QCOMPARE(pane.playSymbol(), QStringLiteral("stop.fill"));
        // One second played gives half, because progress is measured against the two seconds of
        // encoded sound and not the record's 7.9 seconds.
        m_output->played = 1;
        // The new time is picked up on the player's tick, so the clock has to move by one.
        m_clock->advance(DictationPlayer::tickSeconds);
        QCOMPARE(pane.waveform()->progress(), 0.5);

        // Another record's pane shows nothing of it.
        DictationRecord other = withRecording();
        // Everything but the id is equal, so the id alone decides whose playback it is.
        other.id = QStringLiteral("r2");
        DictationPane second(*m_model, *m_player, other);
        QCOMPARE(second.playSymbol(), QStringLiteral("play.fill"));
        QCOMPARE(second.waveform()->progress(), 0.0);

        // Delete stops the playing first.
        QStringList deleted;
        m_model->dictationActions.deleteRecord = [&](const DictationRecord& record) {
            // The order shows in the log: if the player still had a record at this point, the
            // entry would read "r1 while playing".
            deleted.append(record.id + (m_player->playingID() ? " while playing" : ""));
        };
        pane.deleteButton()->click();
        QCOMPARE(deleted, QStringList{"r1"});
        QCOMPARE(pane.playSymbol(), QStringLiteral("play.fill"));
        QCOMPARE(pane.waveform()->progress(), 0.0);
    }

    // A message from the finished work becomes the toast as it is; without one the fixed
    // processedAgain text is used.
    void processingAgain_data()
    {
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("toast");
        QTest::newRow("with a message") << std::optional<QString>("That voice model isn't on this computer.")
                                        << QStringLiteral("That voice model isn't on this computer.");
        QTest::newRow("without one") << std::optional<QString>() << DictationPane::processedAgain;
    }

    // Short items under a long heading: the heading is shown whole.
    void theProcessMenuFitsItsHeadings()
    {
        m_model->dictationActions.choices = [] { return QStringList{"Stock"}; };
        m_model->dictationActions.modes = [] { return QList<std::pair<QString, QString>>{{"m1", "Email"}}; };
        DictationPane pane(*m_model, *m_player, withRecording());
        std::unique_ptr<QMenu> menu(pane.makeProcessMenu());
        // Style and size have to be settled first, or the geometry measured below isn't final.
        menu->ensurePolished();
        menu->adjustSize();
        const QFontMetrics metrics(menu->font());
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                continue;
            // Styles draw a heading inside its item, a few points in from each side.
            QVERIFY2(menu->actionGeometry(action).width() >= metrics.horizontalAdvance(action->text()) + 10,
                     qPrintable(action->text()));
        }
    }

    void processingAgain()
    {
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, toast);
        // Holds the callback back, so the test can look at the pane while the work is still
        // running.
        HistoryModel::TextDone pending;
        QList<std::pair<int, bool>> asked;
        m_model->dictationActions.choices = [] { return QStringList{"Stock", "Trained 3"}; };
        m_model->dictationActions.modes = [] { return QList<std::pair<QString, QString>>{{"m1", "Email"}}; };
        m_model->dictationActions.reprocess = [&](const DictationRecord&, int choice, bool polish,
                                                  HistoryModel::TextDone done) {
            asked.append({choice, polish});
            pending = std::move(done);
        };
        DictationPane pane(*m_model, *m_player, withRecording());
        std::unique_ptr<QMenu> menu(pane.makeProcessMenu());
        QStringList titles;
        QAction* trained = nullptr;
        for (QAction* action : menu->actions()) {
            titles.append(action->text());
            if (action->text() == QLatin1String("Trained 3"))
                trained = action;
        }
        QCOMPARE(titles, (QStringList{"In a style", "Email", "As heard, with a voice model", "Stock", "Trained 3"}));
        trained->trigger();
        // "Trained 3" is second in choices, hence index 1, and an entry under the voice model
        // heading asks for no polish.
        QCOMPARE(asked, (QList<std::pair<int, bool>>{{1, false}}));
        QVERIFY(pane.showsProgress());
        QVERIFY(!pane.processButton()->isEnabled());
        // The running work is kept in the model under the record's id, which is how a pane made
        // later can show it.
        QVERIFY(m_model->reprocessing.contains("r1"));

        // A pane made meanwhile for the same record shows it too.
        DictationPane again(*m_model, *m_player, withRecording());
        QVERIFY(again.showsProgress());

        // Finishing must clear the mark in the model and reach both panes, not just the one that
        // started it.
        pending(message);
        QVERIFY(!pane.showsProgress());
        QVERIFY(!again.showsProgress());
        QVERIFY(pane.processButton()->isEnabled());
        QVERIFY(m_model->reprocessing.isEmpty());
        QCOMPARE(m_model->toast(), std::optional(HistoryModel::Toast{toast, false}));
    }

private:
    // Declared first so that it is destroyed last: the model and the player were built on it.
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<HistoryModel> m_model;
    std::unique_ptr<DictationPlayer> m_player;
    SilentOutput* m_output = nullptr;
};

QTEST_MAIN(TestDictationPane)
#include "TestDictationPane.moc"
