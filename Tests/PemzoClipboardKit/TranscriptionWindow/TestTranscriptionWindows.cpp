/*
 * Checks how files handed to the app become windows: where they go, where the windows are placed,
 * and what closing one does. A rig replaces the factories for jobs and batches and the file
 * chooser, so opening files builds real windows around scripted runners and fake batches that
 * record their calls. Tests create the files on disk first, because routing has to tell folders
 * from files. One test leaves the factories as they are and looks at the real batch in its view.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"

#include "PemzoClipboardKit/ScriptedRunner.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribeWindow.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "Support/FakeClock.h"
#include "Support/RunTask.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <vector>

using namespace pemzo;
using namespace pemzo::test;
using Phase = TranscriptionJob::Phase;
using Stage = BatchQueue::Stage;

namespace {

// A batch that only notes what it is told.
class FakeBatch final : public BatchQueue {
public:
    // The counter belongs to the rig. It goes up here and down in the destructor, so a test can
    // tell how many batches still exist.
    explicit FakeBatch(TranscriptionRunner given, int* alive) : runner(std::move(given)), m_alive(alive) { ++*m_alive; }
    ~FakeBatch() override { --*m_alive; }

    void add(const QList<QUrl>& urls) override
    {
        // Keeps what was handed over in order, repeats included, whereas the sources below hold
        // each file once.
        added += urls;
        for (const QUrl& url : urls) {
            if (!m_sources.contains(url))
                m_sources.append(url);
            // Asks the disk, not the name, so the folder must exist when it is added. It is stored
            // in its standardized form.
            if (QFileInfo(url.toLocalFile()).isDir())
                m_folders.insert(standardized(url));
        }
    }
    // Just counts. The stage stays as it is, and tests set it themselves to play a running or
    // finished batch.
    void cancel() override { ++cancels; }
    Stage stage() const override { return state; }
    QList<QUrl> sources() const override { return m_sources; }
    QSet<QString> folders() const override { return m_folders; }

    TranscriptionRunner runner;
    QList<QUrl> added;
    int cancels = 0;
    Stage state = Stage::ready;

private:
    int* m_alive;
    QList<QUrl> m_sources;
    QSet<QString> m_folders;
};

// Files the names stand for: a name ending in "/" is a folder.
QList<QUrl> made(const QDir& dir, const QStringList& names)
{
    // Files are created empty, which is enough where nothing decodes them. A folder must come
    // before the files inside it in the list, since creating a file does not create its folder.
    QList<QUrl> urls;
    for (const QString& name : names) {
        QString path = dir.filePath(name);
        if (name.endsWith(QLatin1Char('/'))) {
            // Without the slash the last part of the path is the folder's name; with it, the file
            // name would be empty.
            path.chop(1);
            dir.mkpath(path);
        } else {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
        }
        urls.append(QUrl::fromLocalFile(path));
    }
    return urls;
}

// Compares by last path part, because the temporary folder has a different path in each run.
QStringList namesOf(const QList<QUrl>& urls)
{
    QStringList names;
    for (const QUrl& url : urls)
        names.append(QFileInfo(url.toLocalFile()).fileName());
    return names;
}

} // namespace

class TestTranscriptionWindows : public QObject {
    Q_OBJECT

    struct Rig {
        QTemporaryDir folder;
        QDir dir{folder.path()};
        FakeClock clock;
        UserDefaults defaults;
        MemoryPasteboard pasteboard;
        // Held by pointer so that a runner stays where it is while the vector grows. They are in
        // the order the jobs were made, so the front one belongs to the first reader opened.
        std::vector<std::unique_ptr<ScriptedRunner>> runners;
        // Pointers for looking in; the batches themselves belong to the windows object.
        QList<FakeBatch*> batches;
        // A fake batch writes to this when it is destroyed, so it has to outlive the windows
        // object, which is declared last and goes first.
        int batchesAlive = 0;
        QList<TranscriptionWindows::ChooseRequest> chooserAsked;
        QList<QUrl> chosen;
        TranscriptionWindows windows{defaults, pasteboard, clock, clock};

        Rig()
        {
            // Replaces the built-in way to make a job, so that no file is really decoded. The
            // runner is set before the job is handed over, because a reader starts its job at
            // once.
            windows.makeJob = [this](const QUrl& url) {
                auto job = std::make_unique<TranscriptionJob>(url, defaults, pasteboard, clock);
                runners.push_back(std::make_unique<ScriptedRunner>());
                job->runner = runners.back()->runner();
                return job;
            };
            windows.makeBatch = [this](TranscriptionRunner runner) {
                auto batch = std::make_unique<FakeBatch>(std::move(runner), &batchesAlive);
                // The plain pointer is noted before the batch is returned and ownership passes on.
                batches.append(batch.get());
                return batch;
            };
            // Answers with whatever the test put in "chosen". An empty list stands for a cancelled
            // chooser.
            windows.chooseFiles = [this](const TranscriptionWindows::ChooseRequest& request) {
                chooserAsked.append(request);
                return chosen;
            };
        }

        // In the order of the map, which need not be the order of opening. Tests with several
        // readers find the new one by comparing pointers.
        QList<TranscribeWindow*> readers() const { return windows.windows().values(); }
        TranscriptionJob* job(int index) const { return windows.job(readers().value(index)); }
    };

private Q_SLOTS:
    // One audio or video file goes to a reader, while a folder or several such files go to a
    // batch. Other files don't count, so a text file beside a video still leaves one file and
    // opens a reader, and a text file alone opens nothing.
    void routing_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("reader");
        QTest::addColumn<QStringList>("batch");
        QTest::newRow("one audio file") << QStringList{"talk.m4a"} << QStringList{"talk.m4a"} << QStringList();
        QTest::newRow("a folder") << QStringList{"Talks/"} << QStringList() << QStringList{"Talks"};
        QTest::newRow("two audio files") << QStringList{"a.mp3", "b.wav"} << QStringList() << QStringList{"a.mp3", "b.wav"};
        QTest::newRow("a text file") << QStringList{"notes.txt"} << QStringList() << QStringList();
        QTest::newRow("text and a video") << QStringList{"notes.txt", "clip.mp4"} << QStringList{"clip.mp4"}
                                          << QStringList();
        // The ending says audio but the disk says folder, and the disk wins: it goes to the batch.
        QTest::newRow("a folder named like audio") << QStringList{"x.mp3/"} << QStringList() << QStringList{"x.mp3"};
    }

    void routing()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, reader);
        QFETCH(QStringList, batch);
        Rig rig;
        rig.windows.open(made(rig.dir, names));
        QStringList titles;
        for (TranscribeWindow* window : rig.readers())
            titles.append(window->windowTitle());
        QCOMPARE(titles, reader);
        if (!reader.isEmpty()) {
            // Started at once, on its file.
            QTRY_COMPARE(rig.runners.front()->runs, 1);
            QCOMPARE(rig.runners.front()->url.fileName(), reader.first());
            QVERIFY(rig.readers().first()->isVisible());
        }
        // Checked for the reader rows too, so a file that opens a reader must not start a batch as
        // well.
        QCOMPARE(rig.batches.isEmpty(), batch.isEmpty());
        if (!batch.isEmpty())
            QCOMPARE(namesOf(rig.batches.first()->added), batch);
    }

    void placement()
    {
        Rig rig;
        // Stored before the first window opens, the way a size kept from an earlier session would
        // be.
        rig.defaults.set(TranscribeWindow::frameKey(TranscriptionWindows::frameName),
                         QVariantMap{{"width", 900}, {"height", 700}});
        const QList<QUrl> files = made(rig.dir, {"one.mp3", "two.mp3"});
        rig.windows.open(files.first());
        TranscribeWindow* first = rig.readers().first();
        rig.windows.open(files.last());
        const QList<TranscribeWindow*> readers = rig.readers();
        QCOMPARE(readers.size(), 2);
        // The map gives no order of opening, so the second reader is the one that isn't the first.
        TranscribeWindow* second = readers.at(0) == first ? readers.at(1) : readers.at(0);
        // The size kept from before, for both.
        QCOMPARE(first->size(), QSize(900, 700));
        QCOMPARE(second->size(), QSize(900, 700));
        QCOMPARE(first->minimumSize(), TranscribeWindow::readerMinimum);
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        // The expected place comes from the same helper the settings window uses, with the cursor
        // as one of its inputs; the cursor has to stay put during the test.
        const std::optional<QPoint> centred = SettingsWindow::centredOrigin(
            {{screen->geometry(), area}}, 0, QCursor::pos(), first->size());
        QCOMPARE(first->pos(), *centred);
        // Too large to step down the screen: back near its top left.
        QCOMPARE(second->pos(), area.topLeft() + TranscriptionWindows::cascadeFrom);
        // Once the first has gone, the next is centred again.
        first->close();
        // With both readers closed there is none left to step from, so the next one starts at the
        // centre.
        second->close();
        rig.windows.open(files.first());
        QCOMPARE(rig.readers().first()->pos(), *centred);
    }

    // Each new reader 40 right and down from the newest open one, so none
    // hides the one before.
    void readersCascadeFromTheNewestOpenOne()
    {
        Rig rig;
        // Small, so that several steps of the cascade fit on the screen.
        rig.defaults.set(TranscribeWindow::frameKey(TranscriptionWindows::frameName),
                         QVariantMap{{"width", 600}, {"height", 420}});
        const QList<QUrl> files = made(rig.dir, {"one.mp3", "two.mp3", "three.mp3", "four.mp3"});
        const QPoint step = TranscriptionWindows::cascadeFrom;
        QList<TranscribeWindow*> opened;
        for (const QUrl& file : files) {
            rig.windows.open(file);
            // Picks up the reader that wasn't there before, which builds a list in the order of
            // opening.
            for (TranscribeWindow* reader : rig.readers())
                if (!opened.contains(reader))
                    opened.append(reader);
        }
        QCOMPARE(opened.size(), 4);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // A condition for the checks below, not a check of the code: the third reader, two steps
        // from the first, must still fit, or it would jump back to the top left.
        QVERIFY2(area.contains(QRect(opened[0]->pos() + 2 * step, opened[0]->size())), "the screen is too small");
        QCOMPARE(opened[1]->pos(), opened[0]->pos() + step);
        QCOMPARE(opened[2]->pos(), opened[1]->pos() + step);
        // The fourth may step on or jump back, depending on the screen, so it is only required to
        // lie on the screen with its frame.
        for (TranscribeWindow* reader : opened)
            QVERIFY2(area.contains(reader->frameGeometry()), qPrintable(reader->windowTitle()));
        // The newest gone, the next steps from the one still open before it.
        opened[3]->close();
        opened[2]->close();
        rig.windows.open(files.first());
        TranscribeWindow* again = nullptr;
        for (TranscribeWindow* reader : rig.readers())
            if (reader != opened[0] && reader != opened[1])
                again = reader;
        QVERIFY(again);
        // Accepts one step from either reader still open. A place counted from the closed ones
        // would fail.
        QVERIFY(again->pos() == opened[0]->pos() + step || again->pos() == opened[1]->pos() + step);
    }

    void cascadingComesBackWhenItWouldRunOff_data()
    {
        QTest::addColumn<QRect>("open");
        QTest::addColumn<QPoint>("origin");
        // Reaches from 0 to 1280 across and from 30 to 800 down. A step of 40 is taken if the
        // window still fits; otherwise it goes to the top left corner plus one step, (0, 30) +
        // (40, 40) = (40, 70).
        const QRect available(0, 30, 1280, 770);
        QTest::newRow("room below") << QRect(100, 100, 600, 420) << QPoint(140, 140);
        // 360 + 40 + 420 = 820, which is past the bottom at 800.
        QTest::newRow("off the bottom") << QRect(100, 360, 600, 420) << QPoint(40, 70);
        // 660 + 40 + 600 = 1300, which is past the right edge at 1280. The height would fit, so
        // one side running off is enough.
        QTest::newRow("off the right") << QRect(660, 100, 600, 420) << QPoint(40, 70);
    }
    void cascadingComesBackWhenItWouldRunOff()
    {
        QFETCH(QRect, open);
        QFETCH(QPoint, origin);
        QCOMPARE(TranscribeWindow::cascadedOrigin(open, open.size(), QRect(0, 30, 1280, 770), {40, 40}), origin);
    }

    void closingAReaderCancelsItsRun()
    {
        Rig rig;
        rig.windows.open(made(rig.dir, {"talk.m4a"}).first());
        TranscriptionJob* job = rig.job(0);
        // Turns null when the window is deleted, which the test waits for below.
        QPointer<TranscribeWindow> window = rig.readers().first();
        QTRY_COMPARE(rig.runners.front()->runs, 1);
        // A shared copy, so the flag can still be read after the job has gone with its window.
        const std::shared_ptr<TranscriptionJob::Cancel> flag = job->cancelFlag();
        QVERIFY(!flag->isOn());
        window->close();
        QVERIFY(flag->isOn());
        // The window leaves the map as soon as it is closed, though the object itself is deleted
        // later from the event loop.
        QVERIFY(rig.windows.windows().isEmpty());
        QTRY_VERIFY(!window);
        // The run ends on its own; nothing is left to hear it.
        rig.runners.front()->gate.open();
        // Gives the freed run time to finish while its window no longer exists; the test passes if
        // nothing breaks.
        QTest::qWait(10);
    }

    void aDroppedFileOpensAnotherReader()
    {
        Rig rig;
        const QList<QUrl> files = made(rig.dir, {"talk.m4a", "other.mp3", "notes.txt"});
        rig.windows.open(files.first());
        TranscriptionJob* first = rig.job(0);
        QVERIFY(first->onDrop);
        // Calls the handler as the view would on a drop. Of the two files the text file is passed
        // over, and the audio file gets a reader of its own.
        first->onDrop({files.at(1), files.at(2)});
        QCOMPARE(rig.readers().size(), 2);
        // The first reader keeps its own job; the drop neither replaced nor restarted it.
        QCOMPARE(first->phase(), Phase::opening());
    }

    void aFinishedFileOfABatchIsShownDone()
    {
        Rig rig;
        BatchQueue::Finished finished;
        finished.url = made(rig.dir, {"talk.m4a"}).first();
        finished.date = QDateTime::fromSecsSinceEpoch(1'750'000'000);
        finished.took = 12;
        finished.model = "Tiny";
        finished.result = OfflineTranscriber::Result{"We met. Then we left.", {{0, 2, "we met"}, {8, 9, "then we left"}}, 10};
        rig.windows.openFinished(finished);
        QCOMPARE(rig.readers().size(), 1);
        TranscriptionJob* job = rig.job(0);
        QCOMPARE(job->phase(), Phase::done());
        QVERIFY(!job->paragraphs().isEmpty());
        QCOMPARE(job->modelLabel(), "Tiny");
        QCOMPARE(job->date(), finished.date);
        QCOMPARE(job->finishedIn(), std::optional<double>(12));
        QCOMPARE(rig.readers().first()->windowTitle(), "talk.m4a");
        // A run would start from the event loop, so the test lets it turn for a moment before it
        // claims that none began.
        QTest::qWait(10);
        QCOMPARE(rig.runners.front()->runs, 0);

        // Without a result there is nothing to read.
        finished.result.reset();
        // The count stays at 1: the reader opened above is still there and no second one joins it.
        rig.windows.openFinished(finished);
        QCOMPARE(rig.readers().size(), 1);
    }

    void theBatchWindow()
    {
        Rig rig;
        const QList<QUrl> files = made(rig.dir, {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3"});
        rig.windows.open(files.mid(0, 2));
        QCOMPARE(rig.batches.size(), 1);
        TranscribeWindow* window = rig.windows.batchWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->size(), TranscribeWindow::batchSize);
        // The two files share the temporary folder as their parent, and the title takes its name
        // from there.
        QCOMPARE(window->windowTitle(), "Transcribe " + QFileInfo(rig.folder.path()).fileName());

        // Files handed over while it runs join it.
        rig.batches.first()->state = Stage::running;
        rig.windows.open(files.mid(2, 2));
        QCOMPARE(rig.batches.size(), 1);
        QCOMPARE(namesOf(rig.batches.first()->added), (QStringList{"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));

        // Closing cancels and drops it; the window stays for the next batch.
        window->close();
        QCOMPARE(rig.batches.first()->cancels, 1);
        QCOMPARE(rig.windows.batch(), nullptr);
        QCOMPARE(rig.batchesAlive, 0);
        rig.windows.open(files.mid(4, 2));
        QCOMPARE(rig.batches.size(), 2);
        // The same window object is shown again with a new batch in it, so pointers to it stay
        // good from one batch to the next.
        QCOMPARE(rig.windows.batchWindow(), window);
        QVERIFY(window->isVisible());

        // A finished batch takes no more: the next files start a new one.
        rig.batches.last()->state = Stage::finished;
        rig.windows.open(files.mid(0, 2));
        QCOMPARE(rig.batches.size(), 3);
        // The finished batch was destroyed when the new one took its place, so one is left.
        QCOMPARE(rig.batchesAlive, 1);
        QCOMPARE(namesOf(rig.batches.last()->added), (QStringList{"a.mp3", "b.mp3"}));

        // Its "add more" opens the chooser over its window, adding to it.
        rig.chosen = {files.at(5)};
        // Calls the hook the windows object put on the batch. The chosen file joins this batch and
        // doesn't go through routing, which would open a lone file in a reader.
        rig.batches.last()->onChooseMore();
        QCOMPARE(rig.chooserAsked.size(), 1);
        QCOMPARE(rig.chooserAsked.first().confirm, "Add");
        QCOMPARE(rig.chooserAsked.first().parent, window);
        QCOMPARE(namesOf(rig.batches.last()->added), (QStringList{"a.mp3", "b.mp3", "f.mp3"}));
    }

    void theBatchRunner()
    {
        Rig rig;
        const QList<QUrl> files = made(rig.dir, {"a.mp3", "b.mp3"});
        // Without a runner, every file fails for the missing engine.
        rig.windows.openBatch(files);
        try {
            runTask(rig.batches.last()->runner.run(files.first(), {}));
            QFAIL("the runner ran");
        } catch (const AudioFileReader::Problem& problem) {
            QCOMPARE(problem.kind, AudioFileReader::Problem::Kind::unreadable);
        }
        // With one, it is the one given.
        ScriptedRunner script;
        rig.windows.makeRunner = [&script] { return std::optional<TranscriptionRunner>(script.runner()); };
        // The runner is handed over when a batch is made, so the old batch has to go before the
        // new one can pick up the scripted runner.
        rig.windows.batchWindow()->close();
        rig.windows.openBatch(files);
        // The task is held while it waits at the gate, so the test can see that the scripted
        // runner was called before letting it end.
        auto running = rig.batches.last()->runner.run(files.first(), {});
        QTRY_COMPARE(script.runs, 1);
        script.gate.open();
        runTask(std::move(running));
    }

    // Unless replaced, a folder opens a real batch in its view, titled after the batch.
    void theBuiltBatchWindow()
    {
        QTemporaryDir folder;
        QDir dir(folder.path());
        FakeClock clock;
        UserDefaults defaults;
        MemoryPasteboard pasteboard;
        TranscriptionWindows windows{defaults, pasteboard, clock, clock};
        // The folder comes first so that the files can be created in it. Of its three files the
        // text file is skipped, which gives the 2 items and 1 skipped below.
        const QList<QUrl> talks = made(dir, {"Talks/", "Talks/a.mp3", "Talks/b.mp3", "Talks/notes.txt"});
        windows.open(QList<QUrl>{talks.first()});
        TranscribeWindow* window = windows.batchWindow();
        QVERIFY(window);
        auto* view = qobject_cast<BatchView*>(window->content());
        QVERIFY(view);
        QCOMPARE(window->windowTitle(), "Transcribe Talks");
        QCOMPARE(window->size(), TranscribeWindow::batchSize);
        QCOMPARE(window->minimumSize(), TranscribeWindow::batchMinimum);
        auto* batch = dynamic_cast<TranscriptionBatch*>(windows.batch());
        QVERIFY(batch);
        QCOMPARE(&view->batch(), batch);
        QCOMPARE(batch->items().size(), 2);
        QCOMPARE(batch->skipped().size(), 1);
        // Files dropped later retitle it.
        const QList<QUrl> more = made(dir, {"Other/", "Other/c.mp3"});
        // Added straight to the batch, not through the windows object, so the title has to follow
        // the batch's own change. The two folders have just their parent in common, and its name
        // becomes the title.
        batch->add({more.first()});
        QCOMPARE(window->windowTitle(), "Transcribe " + dir.dirName());
    }

    void withoutTheBatchSeveralFilesOpenNothing()
    {
        Rig rig;
        // With no way to make a batch, several files are dropped; they don't fall back to one
        // reader each.
        rig.windows.makeBatch = nullptr;
        rig.windows.open(made(rig.dir, {"a.mp3", "b.mp3", "Talks/"}));
        QCOMPARE(rig.windows.batchWindow(), nullptr);
        QVERIFY(rig.readers().isEmpty());
    }

    void theChooser()
    {
        Rig rig;
        rig.chosen = made(rig.dir, {"talk.m4a"});
        rig.windows.choose();
        QCOMPARE(rig.chooserAsked.size(), 1);
        QCOMPARE(rig.chooserAsked.first().confirm, "Transcribe");
        QCOMPARE(rig.chooserAsked.first().message,
                 "Choose audio or video, or a folder of them, to transcribe on this computer");
        QCOMPARE(rig.readers().size(), 1);
        // Cancelled: nothing opens; no batch window: no chooser for it.
        rig.chosen.clear();
        // The chooser is asked a second time, and its empty answer leaves the one reader as it
        // was.
        rig.windows.choose();
        QCOMPARE(rig.readers().size(), 1);
        rig.windows.chooseForBatch();
        // Still 2, from the two calls of choose(): with no batch window open, chooseForBatch()
        // returns without asking.
        QCOMPARE(rig.chooserAsked.size(), 2);
    }
};

QTEST_MAIN(TestTranscriptionWindows)
#include "TestTranscriptionWindows.moc"
