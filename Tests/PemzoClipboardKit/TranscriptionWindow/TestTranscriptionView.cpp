/*
 * Follows one transcription job through the view that shows it, from opening a file to the reader,
 * and checks the text, buttons and panels in between. A scripted runner stands in for the decoder:
 * tests feed it steps or an error and open its gate to let a run end, while a fake clock supplies
 * the elapsed times. Some tests skip the run and finish the job directly. The table tests call the
 * static formatting functions with plain values, without a job or a view. Changes that arrive
 * through the event loop are awaited with the QTRY macros.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/ScriptedRunner.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionWindow/DropHighlight.h"
#include "PemzoClipboardKit/TranscriptionWindow/ExportBar.h"
#include "PemzoClipboardKit/TranscriptionWindow/ReaderText.h"
#include "PemzoClipboardKit/TranscriptionWindow/ReaderToolbar.h"
#include "PemzoClipboardKit/TranscriptionWindow/StatePanel.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribingPanel.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptHeader.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QMimeData>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using Kind = TranscriptionJob::Phase::Kind;
using Step = FileTranscriber::Step;
using Content = TranscriptionView::Content;
using Facts = TranscribingPanel::Facts;

// Lets the facts be a column of a data table, which stores its values as QVariant. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(pemzo::TranscribingPanel::Facts)

namespace {

// Two sentences with their two timed pieces, in a recording of 10 seconds; the header test reads
// that length back as "00:10".
const OfflineTranscriber::Result heard{
    "We met at noon. Then we left.", {{0.5, 2, "we met at noon period"}, {8, 9, "then we left period"}}, 10};

// Sets the phase and leaves the other facts at their defaults, so a row fills in just what it is
// about.
Facts facts(Kind phase)
{
    Facts made;
    made.phase = phase;
    return made;
}

} // namespace

class TestTranscriptionView : public QObject {
    Q_OBJECT

    struct Rig {
        // The order matters: the job is built from the defaults, pasteboard and clock, and the
        // view from the job, so each must exist before the next. Destruction runs the other way
        // and takes the view down first.
        FakeClock clock;
        UserDefaults defaults;
        MemoryPasteboard pasteboard;
        ScriptedRunner script;
        TranscriptionJob job;
        TranscriptionView view;

        // The tests create no file at this path. The scripted runner does the job's work, so the
        // path serves for its name and its ending.
        explicit Rig(const QString& name = QStringLiteral("/talks/interview.m4a"))
            : job(QUrl::fromLocalFile(name), defaults, pasteboard, clock)
            , view(job, QString(), clock, clock)
        {
            // The runner has to be in place before a test calls start(). The view already exists
            // by then and shows a job that has not begun.
            job.runner = script.runner();
            view.resize(760, 660);
            view.show();
        }
        QString shownLine() const { return view.transcribingPanel()->lineText()->text(); }
    };

private Q_SLOTS:
    // Number formatting follows the locale, so it is fixed here to keep texts such as "3.5 MB" the
    // same on each machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // One rig goes through the phases in turn, so each block starts from the state the one before
    // it left. The order is part of the test: Start Again needs the cancelled run, and Try Again
    // the failed one.
    void everyPhase()
    {
        Rig rig;
        QCOMPARE(rig.view.content(), Content::transcribing);
        rig.job.start();
        // The run begins from the event loop, so the steps below must wait until the runner has
        // really been called.
        QTRY_COMPARE(rig.script.runs, 1);
        TranscribingPanel* panel = rig.view.transcribingPanel();
        QCOMPARE(panel->titleText()->text(), "Opening the file");
        QVERIFY(panel->indicator()->isVisible() && !panel->bar()->isVisible());
        QCOMPARE(rig.shownLine(), " ");

        // A cloud file: the note while its progress is unknown.
        rig.script.events.step(Step::downloading("", 12'000'000, std::nullopt));
        QCOMPARE(panel->titleText()->text(), "Downloading from iCloud first");
        QVERIFY(panel->cloudText()->isVisible());
        // The seven seconds come from the fake clock, so "00:07" needs no real waiting and can't
        // drift.
        rig.clock.advance(7);
        QCOMPARE(rig.shownLine(), "12 MB \u00B7 00:07 so far");
        // With 3 of 12 MB known there is a fraction to draw, so the bar appears and the note goes
        // away.
        rig.script.events.step(Step::downloading("", 12'000'000, 3'000'000));
        QVERIFY(!panel->cloudText()->isVisible());
        QVERIFY(panel->bar()->isVisible());

        // 2885 seconds are 48 minutes and 5 seconds, hence "48:05" below. Nothing is decoded yet,
        // so the line starts at "00:00" and gives no time left.
        rig.script.events.step(Step::transcribing(4, 2885));
        QCOMPARE(panel->titleText()->text(), "Transcribing");
        QVERIFY(panel->bar()->isVisible());
        QCOMPARE(rig.shownLine(), "00:00 of 48:05 \u00B7 4 decoders");
        // The same panel object has served all the phases so far, which keeps the pointer taken
        // above valid.
        QCOMPARE(rig.view.transcribingPanel(), panel);

        // Cancel stops it; Start Again brings the panel back.
        panel->cancelButton()->click();
        QTRY_COMPARE(rig.view.content(), Content::cancelled);
        StatePanel* state = rig.view.statePanel();
        QCOMPARE(state->titleText()->text(), "Cancelled");
        QCOMPARE(state->messageText()->text(), "Nothing was saved.");
        auto* again = qobject_cast<DivuButton*>(state->accessory());
        QVERIFY(again);
        QCOMPARE(again->text(), "Start Again");
        // Opens the gate so the cancelled run can end. The test waits until the job no longer
        // counts as running before it starts again.
        rig.script.gate.open();
        QTRY_VERIFY(!rig.job.isRunning());
        again->click();
        QCOMPARE(rig.view.content(), Content::transcribing);

        // A failure shows the job's sentence, and Try Again.
        rig.script.error = std::make_exception_ptr(AudioFileReader::Problem::noAudio());
        QTRY_COMPARE(rig.script.runs, 2);
        rig.script.gate.open();
        QTRY_COMPARE(rig.view.content(), Content::failed);
        QCOMPARE(rig.view.statePanel()->titleText()->text(), "Couldn't transcribe this file");
        QCOMPARE(rig.view.statePanel()->messageText()->text(), rig.job.phase().message);
        QCOMPARE(qobject_cast<DivuButton*>(rig.view.statePanel()->accessory())->text(), "Try Again");

        // Done: the reader, with the search over it.
        rig.job.finish(heard, 3, QStringLiteral("Tiny"), std::nullopt);
        QCOMPARE(rig.view.content(), Content::reader);
        QVERIFY(rig.view.toolbar() && rig.view.reader() && rig.view.exportBar());
        QCOMPARE(rig.view.reader()->toPlainText(), rig.job.plainText());
        // "left" occurs once in the text heard. The reader must mark the same ranges the search
        // found.
        rig.view.search().setQuery("left");
        QCOMPARE(rig.view.search().matches().size(), 1);
        QCOMPARE(rig.view.reader()->matches(), rig.view.search().matches());

        // Done with nothing heard: no speech, and no button even with a polish.
        rig.job.polish = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        // The recording still has its 10 seconds; it is the empty text without pieces that leads
        // to the "no speech" panel in place of an empty reader.
        rig.job.finish({"", {}, 10}, 3, std::nullopt, std::nullopt);
        QCOMPARE(rig.view.content(), Content::noSpeech);
        QCOMPARE(rig.view.statePanel()->titleText()->text(), "No speech found");
        QCOMPARE(rig.view.statePanel()->symbol(), "waveform.slash");
        QCOMPARE(rig.view.statePanel()->accessory(), nullptr);
    }

    // A message longer than a line wraps within 420 and keeps every line.
    void aLongFailureShowsEveryLine()
    {
        Rig rig;
        rig.script.error = std::make_exception_ptr(
            AudioFileReader::Problem::unreadable(QStringLiteral("your voice model isn't on this computer yet")));
        rig.job.start();
        rig.script.gate.open();
        QTRY_COMPARE(rig.view.content(), Content::failed);
        DivuText* message = rig.view.statePanel()->messageText();
        QVERIFY(message->isVisible());
        QVERIFY(message->width() <= 420);
        const qsizetype lines = message->linesAt(message->width()).size();
        QVERIFY2(lines > 1, qPrintable(QString::number(lines)));
        // The label must be at least as tall as its wrapped text needs at this width, or the last
        // lines would be cut off.
        QVERIFY(message->height() >= message->heightForWidth(message->width()));
        // Joining the wrapped lines with spaces has to give the message back word for word, which
        // shows that nothing was shortened or dropped.
        QCOMPARE(message->linesAt(message->width()).join(u' '), rig.job.phase().message);
    }

    void progressLines_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<double>>("fraction");
        // Milliseconds. progressLines() passes a "now" 7000 ms later, so a download started here
        // reads "00:07".
        const qint64 started = 1'750'000'000'000;
        Facts cloud = facts(Kind::downloading);
        cloud.fileBytes = 12'000'000;
        cloud.downloadStarted = started;
        QTest::newRow("size known, progress not") << cloud << "12 MB \u00B7 00:07 so far" << std::optional<double>();
        Facts got = cloud;
        got.downloaded = 3'000'000;
        // Started two seconds earlier, so the same "now" gives nine seconds. With 3 of 12 MB the
        // fraction is 0.25, and "so far" drops out of the line.
        got.downloadStarted = started - 2000;
        QTest::newRow("progress known") << got << "3 MB of 12 MB \u00B7 00:09" << std::optional<double>(0.25);
        Facts blind = facts(Kind::downloading);
        blind.downloadStarted = started;
        QTest::newRow("nothing known") << blind << "00:07 so far" << std::optional<double>();
        Facts decoding = facts(Kind::transcribing);
        // 750 seconds are 12:30, and 750 of 2885 is the fraction expected, a little over a
        // quarter.
        decoding.done = 750;
        decoding.duration = 2885;
        decoding.timeLeft = "about 6 min left";
        decoding.workers = 4;
        QTest::newRow("four decoders") << decoding << "12:30 of 48:05 \u00B7 about 6 min left \u00B7 4 decoders"
                                       << std::optional<double>(750.0 / 2885);
        // A single decoder is not mentioned: the line loses its last part and the fraction stays
        // the same.
        Facts one = decoding;
        one.workers = 1;
        QTest::newRow("one decoder") << one << "12:30 of 48:05 \u00B7 about 6 min left"
                                     << std::optional<double>(750.0 / 2885);
        // Transcribing with an unknown length gives a fraction of 0, not a missing one, and avoids
        // dividing by zero. The line is a single space, not an empty string.
        Facts unknown = facts(Kind::transcribing);
        QTest::newRow("length unknown") << unknown << " " << std::optional<double>(0);
        // Before decoding, a known length is shown but gives no fraction, because no progress
        // through it can be told yet.
        Facts opening = facts(Kind::opening);
        opening.duration = 2885;
        QTest::newRow("opening, length known") << opening << "48:05 of audio" << std::optional<double>();
        QTest::newRow("loading the model") << facts(Kind::loadingModel) << " " << std::optional<double>();
    }

    void progressLines()
    {
        QFETCH(Facts, facts);
        QFETCH(QString, line);
        QFETCH(std::optional<double>, fraction);
        // This "now" belongs to the start time in the data function; changing one without the
        // other shifts the elapsed times in the table.
        QCOMPARE(TranscribingPanel::line(facts, 1'750'000'007'000), line);
        QCOMPARE(TranscribingPanel::fraction(facts), fraction);
    }

    // Units are powers of 1000, and larger units keep more decimals: none for kB, one for MB, two
    // for GB. So 812,400 bytes give "812 kB" and 3,450,000 give "3.5 MB", not "3.45 MB".
    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("one byte") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        QTest::newRow("kilobytes") << qint64(812'400) << "812 kB";
        QTest::newRow("a tenth of a megabyte") << qint64(3'450'000) << "3.5 MB";
        // 999.99 kB would round to "1000 kB", so the value moves up to the next unit and loses its
        // needless decimal.
        QTest::newRow("rounding up to the next unit") << qint64(999'990) << "1 MB";
        QTest::newRow("gigabytes") << qint64(2'340'000'000) << "2.34 GB";
    }

    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TranscribingPanel::fileSize(bytes), text);
    }

    // Length, model and speed are joined when known, and unknown ones are left out with their
    // separators. Zero and the empty string stand for unknown here.
    void headerDetails_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<QString>>("speed");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("details");
        QTest::newRow("finished") << 2885.0 << "Parakeet" << std::optional<QString>("32\u00D7 real time") << qint64(0)
                                  << "48:05 \u00B7 Parakeet \u00B7 32\u00D7 real time";
        // The size is known too, but it gives way as soon as there is anything else to say.
        QTest::newRow("the model only") << 0.0 << "Parakeet" << std::optional<QString>() << qint64(12'000'000)
                                        << "Parakeet";
        QTest::newRow("the size while nothing else is known")
            << 0.0 << "" << std::optional<QString>() << qint64(12'000'000) << "12 MB";
        QTest::newRow("nothing known") << 0.0 << "" << std::optional<QString>() << qint64(0) << "Audio or video";
    }

    void headerDetails()
    {
        QFETCH(double, duration);
        QFETCH(QString, model);
        QFETCH(std::optional<QString>, speed);
        QFETCH(qint64, bytes);
        QFETCH(QString, details);
        QCOMPARE(TranscriptHeader::details(duration, model, speed, bytes), details);
    }

    // The tile's symbol follows from the name's ending. An ending it doesn't know falls back to
    // the waveform, the same as for audio.
    void headerTile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("a film") << "/talks/keynote.mov" << "film";
        QTest::newRow("audio") << "/talks/keynote.m4a" << "waveform";
        QTest::newRow("an unknown ending") << "/talks/keynote.zzq" << "waveform";
    }

    void headerTile()
    {
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        Rig rig(name);
        QCOMPARE(rig.view.header()->tile()->symbol(), symbol);
        QCOMPARE(rig.view.header()->nameText()->text(), QFileInfo(name).fileName());
        QCOMPARE(rig.view.header()->detailsText()->text(), "Audio or video");
        rig.job.finish(heard, 2, QStringLiteral("Tiny"), std::nullopt);
        // The speed is taken from the job, so its wording isn't repeated here. It must be present,
        // though: without one, the expected text would end in a bare separator.
        QCOMPARE(rig.view.header()->detailsText()->text(),
                 "00:10 \u00B7 Tiny \u00B7 " + rig.job.speed().value_or(QString()));
    }

    // Polish, then its progress while it runs, then the switch of versions.
    void thePolishControl()
    {
        {
            // Without a polish function the toolbar has no polish control at all, not a disabled
            // one.
            Rig rig;
            rig.job.finish(heard, 2, QStringLiteral("Tiny"), std::nullopt);
            QCOMPARE(rig.view.toolbar()->polish(), ReaderToolbar::Polish::none);
            QCOMPARE(rig.view.toolbar()->polishControl(), nullptr);
        }
        Rig rig;
        Gate answer;
        // Waiting at the gate holds the polish open long enough to see the "polishing" state. The
        // upper-case answer makes the polished version differ from the original.
        rig.job.polish = [&answer](QString text) -> QCoro::Task<std::optional<QString>> {
            QFuture<void> waiting = answer.future();
            co_await waiting;
            co_return text.toUpper();
        };
        rig.job.finish(heard, 2, QStringLiteral("Tiny"), std::nullopt);
        QCOMPARE(rig.view.toolbar()->polish(), ReaderToolbar::Polish::button);
        auto* button = qobject_cast<DivuButton*>(rig.view.toolbar()->polishControl());
        QVERIFY(button);
        QCOMPARE(button->text(), "Polish");
        button->click();
        QCOMPARE(rig.view.toolbar()->polish(), ReaderToolbar::Polish::polishing);
        // The answer comes back through the event loop, so the switch of versions is awaited and
        // not checked at once.
        answer.open();
        QTRY_COMPARE(rig.view.toolbar()->polish(), ReaderToolbar::Polish::versions);
        // The polished version is shown as soon as it arrives, without a further click.
        QVERIFY(rig.job.showPolished());
        QCOMPARE(rig.view.reader()->paragraphs(), rig.job.shown());
        // Going back to the original changes the text in the reader but keeps the switch, so the
        // polished version stays within reach.
        rig.job.setShowPolished(false);
        QCOMPARE(rig.view.toolbar()->polish(), ReaderToolbar::Polish::versions);
        QCOMPARE(rig.view.reader()->paragraphs(), rig.job.paragraphs());
    }

    void aDrop_data()
    {
        QTest::addColumn<bool>("handler");
        QTest::newRow("with onDrop") << true;
        QTest::newRow("without onDrop") << false;
    }

    void aDrop()
    {
        QFETCH(bool, handler);
        Rig rig;
        // One inner list per call of the handler, so the outer size counts the calls, not the
        // files.
        QList<QList<QUrl>> dropped;
        if (handler)
            rig.job.onDrop = [&dropped](const QList<QUrl>& urls) { dropped.append(urls); };
        QMimeData data;
        const QList<QUrl> urls{QUrl::fromLocalFile("/talks/second.mp3"), QUrl::fromLocalFile("/talks/notes.txt")};
        data.setUrls(urls);
        const QPointF at(200, 200);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Sending the event straight to the view does without a real drag, which would need the
        // mouse and the platform.
        QApplication::sendEvent(&rig.view, &enter);
        // Entering is accepted and highlighted with or without a handler; whether there is one
        // decides just the drop itself, below.
        QVERIFY(enter.isAccepted());
        QVERIFY(rig.view.isDropping());
        QVERIFY(rig.view.dropHighlight()->isVisible());
        // The highlight lies 6 pixels inside the view on each side.
        QCOMPARE(rig.view.dropHighlight()->geometry(), rig.view.rect().adjusted(6, 6, -6, -6));

        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&rig.view, &drop);
        QCOMPARE(drop.isAccepted(), handler);
        QVERIFY(!rig.view.isDropping());
        QVERIFY(!rig.view.dropHighlight()->isVisible());
        // The files are handed over as they came; the windows decide what to take.
        if (handler)
            QTRY_COMPARE(dropped, (QList<QList<QUrl>>{urls}));
        else
            QTest::qWait(10);
        // Both files arrive in a single call. Without a handler, the short wait above gives a
        // stray call time to show up.
        QCOMPARE(dropped.size(), handler ? 1 : 0);
    }
};

QTEST_MAIN(TestTranscriptionView)
#include "TestTranscriptionView.moc"
