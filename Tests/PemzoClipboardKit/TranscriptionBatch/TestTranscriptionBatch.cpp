/*
 * Drives a whole batch of transcriptions with real files on disk but a pretended decoder.
 * WorkerRunner works on a pool thread and can hold, ignore a cancel or fail, depending on the
 * file's name. scenarios() reads small scripts of steps, applies them to one TranscriptionBatch,
 * and then compares the item states, the saved files and the runner's calls. The other tests cover
 * repeated runs, refused starts, revealing results and a folder that can't be made. Worker results
 * reach the batch while the test waits in the event loop, so a script has to place its waits with
 * care.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include "Support/FakeClock.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/FileError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <QCoroFuture>

#include <atomic>

using namespace pemzo;
using pemzo::test::FakeClock;
using State = TranscriptionBatch::Item::State;
using Stage = BatchQueue::Stage;

namespace {

// Decodes on a worker thread: reports progress from there and polls the
// cancel test, as the real runner does. A held file waits for `let()` or a
// cancel; a stubborn one finishes even when cancelled.
class WorkerRunner {
public:
    // Names here are matched against the bare file name. `play` looks up held and stubborn for one
    // file before its worker starts, so the pool thread doesn't touch those lists.
    QStringList held;
    QStringList stubborn;
    QStringList failing;
    QStringList ran;
    // Atomics, since the test's thread and a pool thread both use them.
    std::atomic<bool> letGo{false};
    std::atomic<int> waitingHeld{0};
    std::atomic<bool> quitting{false};
    // Progress reports kept for after the run, to send late.
    TranscriptionRunner::Events lastEvents;

    // Ends the loop of a file that is still held when a test returns early.
    ~WorkerRunner() { quitting = true; }

    TranscriptionRunner runner()
    {
        return TranscriptionRunner{[this](QUrl url, TranscriptionRunner::Events events) { return play(this, url, events); }};
    }

    // Static, with the object passed as a pointer: parameters are kept in the coroutine's frame,
    // while a coroutine lambda's captures would be gone once the lambda is destroyed.
    static QCoro::Task<TranscriptionRunner::Output> play(WorkerRunner* self, QUrl url,
                                                         TranscriptionRunner::Events events)
    {
        const QString name = url.fileName();
        self->ran << name;
        self->lastEvents = events;
        events.step(FileTranscriber::Step::opening());
        events.step({FileTranscriber::Step::Kind::transcribing, {}, 0, std::nullopt, 2, 40});
        const bool hold = self->held.contains(name);
        const bool stubborn = self->stubborn.contains(name);
        QFuture<bool> work = QtConcurrent::run([self, events, hold, stubborn] {
            for (int i = 1; i <= 4; ++i) {
                if (events.cancelled() && !stubborn)
                    return false;
                events.progress(10.0 * i);
                QThread::msleep(2);
            }
            if (hold) {
                ++self->waitingHeld;
                // `exchange` uses up the permission, so one "let" frees one held file. A stubborn
                // file ignores the cancel here and goes on waiting for that permission.
                while (!self->letGo.exchange(false) && !(events.cancelled() && !stubborn) && !self->quitting)
                    QThread::msleep(2);
                --self->waitingHeld;
            }
            // A cancel that arrives after the reports still counts, except for a stubborn file,
            // which claims to have finished.
            return stubborn || !events.cancelled();
        });
        const bool finished = co_await work;
        if (!finished)
            throw OfflineTranscriber::Cancelled();
        if (self->failing.contains(name))
            throw FileError(name, QStringLiteral("no sound track"));
        co_return TranscriptionRunner::Output{{QStringLiteral("hello there"), {{0, 2, QStringLiteral("hello there")}}, 40},
                                              QStringLiteral("Tiny"), 2};
    }
};

QString shown(const TranscriptionBatch& batch)
{
    // Indexed by the state's kind, so the order here has to follow the order of that enum.
    static const char* names[] = {"waiting", "opening",   "downloading", "loading", "transcribing",
                                  "done",    "failed",    "skipped",     "cancelled"};
    QStringList out;
    for (const auto* list : {&batch.items(), &batch.skipped()})
        for (const TranscriptionBatch::Item* item : *list)
            out << item->url.fileName() + QLatin1Char(' ') + QLatin1String(names[item->state().kind])
                       + (item->state().kind == State::failed ? QStringLiteral(" (") + item->state().text + ')' : QString());
    return out.join(QStringLiteral("; "));
}

// Goes by the bare file name and takes the first match, so names within a scenario must differ; an
// unknown name gives null.
TranscriptionBatch::Item* named(const TranscriptionBatch& batch, const QString& name)
{
    for (const auto* list : {&batch.items(), &batch.skipped()})
        for (TranscriptionBatch::Item* item : *list)
            if (item->url.fileName() == name)
                return item;
    return nullptr;
}

} // namespace

class TestTranscriptionBatch : public QObject {
    Q_OBJECT

private slots:
    // Each step: "add <paths,…>", "start", "held" (a held file waits),
    // "let" (it finishes), "finished", "remove <name>", "cancel", "subfolders off",
    // "unmake output", "make output", "late progress", "reset".
    void scenarios_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("states");
        QTest::addColumn<QStringList>("written");

        const QStringList two{"In/a.mp3", "In/b.mp3", "In/notes.txt"};
        // Dropping the folder In puts the output beside it, in Transcripts, and names the document
        // In.
        QTest::newRow("a folder runs through")
            << two << QStringList{} << QStringList{"add In", "start", "finished"}
            << "a.mp3 done; b.mp3 done; notes.txt skipped" << QStringList{"Transcripts/In.md"};
        // Both spellings resolve to the folder that is already there, so nothing is listed or run
        // twice.
        QTest::newRow("the same folder through dots")
            << two << QStringList{} << QStringList{"add In", "add In/./,In/../In", "start", "finished"}
            << "a.mp3 done; b.mp3 done; notes.txt skipped" << QStringList{"Transcripts/In.md"};
        // Adding what the batch already holds must not take it back from finished to ready.
        QTest::newRow("known URLs leave a finished batch as it is")
            << two << QStringList{} << QStringList{"add In", "start", "finished", "add In/.,In", "is finished"}
            << "a.mp3 done; b.mp3 done; notes.txt skipped" << QStringList{"Transcripts/In.md"};
        // The removal of a.mp3 is remembered after the option changes, while notes.txt, which was
        // only a skipped entry, is listed again.
        QTest::newRow("a removed file stays out, a removed skip comes back")
            << two << QStringList{}
            << QStringList{"add In", "remove a.mp3", "remove notes.txt", "subfolders off", "start", "finished"}
            << "b.mp3 done; notes.txt skipped" << QStringList{"Transcripts/In.md"};
        // The running file stays in the list as cancelled, and the run goes on with b.mp3.
        QTest::newRow("removing the running file")
            << two << QStringList{"a.mp3"} << QStringList{"add In", "start", "held", "remove a.mp3", "finished"}
            << "a.mp3 cancelled; b.mp3 done; notes.txt skipped" << QStringList{"Transcripts/In.md"};
        // b.mp3 is checked right after the cancel without waiting, since a file that hasn't
        // started has no worker to stop.
        QTest::newRow("cancel")
            << two << QStringList{"a.mp3"} << QStringList{"add In", "start", "held", "cancel", "b is cancelled", "finished"}
            << "a.mp3 cancelled; b.mp3 cancelled; notes.txt skipped" << QStringList{};
        // c.mp3 is stubborn: it delivers a full result after the cancel, and that result must be
        // neither shown nor saved.
        QTest::newRow("a late result is discarded")
            << QStringList{"In/c.mp3"} << QStringList{"c.mp3"}
            << QStringList{"add In", "start", "held", "cancel", "let", "finished"} << "c.mp3 cancelled" << QStringList{};
        // The output folder vanishes while a.mp3 is held. It isn't made again for b.mp3, so both
        // fail to save.
        QTest::newRow("a writer failure, and the next runs")
            << two << QStringList{"a.mp3"} << QStringList{"add In", "start", "held", "unmake output", "let", "finished"}
            << "a.mp3 failed (Transcribed, but it couldn't be saved: $OUT/In.md: No such file or directory); b.mp3 "
               "failed (Transcribed, but it couldn't be saved: $OUT/In.md: No such file or directory); notes.txt skipped"
            << QStringList{};
        QTest::newRow("a failing file, and the next runs")
            << QStringList{"In/bad.mp3", "In/z.mp3"} << QStringList{} << QStringList{"add In", "start", "finished"}
            << "bad.mp3 failed (bad.mp3: no sound track); z.mp3 done" << QStringList{"Transcripts/In.md"};
        QTest::newRow("progress after done is ignored")
            << QStringList{"In/a.mp3"} << QStringList{} << QStringList{"add In", "start", "finished", "late progress"}
            << "a.mp3 done" << QStringList{"Transcripts/In.md"};
        // The title and folder were settled by In/a.mp3 at the start, so x.mp3 joins that document
        // although it lies elsewhere.
        QTest::newRow("files added mid-run run in it")
            << QStringList{"In/a.mp3", "Other/x.mp3"} << QStringList{"a.mp3"}
            << QStringList{"add In/a.mp3", "start", "held", "add Other/x.mp3", "let", "finished"}
            << "a.mp3 done; x.mp3 done" << QStringList{"In/Transcripts/In.md"};
        // The second run starts a document of its own, and as In.md is still there it becomes `In
        // 2.md`.
        QTest::newRow("a finished batch given files")
            << QStringList{"In/a.mp3", "In/b.mp3"} << QStringList{}
            << QStringList{"add In/a.mp3", "start", "finished", "add In/b.mp3", "is ready", "start", "finished"}
            << "a.mp3 done; b.mp3 done" << QStringList{"In/Transcripts/In.md", "In/Transcripts/In 2.md"};
        QTest::newRow("reset") << QStringList{"In/a.mp3"} << QStringList{}
                               << QStringList{"add In", "start", "finished", "reset", "is ready"} << ""
                               << QStringList{"Transcripts/In.md"};
    }

    void scenarios()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, held);
        QFETCH(QStringList, steps);
        QFETCH(QString, states);
        QFETCH(QStringList, written);

        QTemporaryDir dir;
        // The temporary path may contain symbolic links; resolving them keeps later path
        // comparisons from failing on two spellings of one folder.
        const QString root = QDir(dir.path()).canonicalPath();
        for (const QString& file : files) {
            QDir().mkpath(QFileInfo(root + '/' + file).absolutePath());
            QFile touched(root + '/' + file);
            QVERIFY(touched.open(QIODevice::WriteOnly));
        }
        // Declared before the batch and so destroyed after it, because the batch's runner keeps a
        // pointer to it.
        WorkerRunner fake;
        fake.held = held;
        fake.stubborn = {"c.mp3"};
        fake.failing = {"bad.mp3"};
        UserDefaults defaults;
        FakeClock clock;
        TranscriptionBatch batch(fake.runner(), defaults, clock);
        batch.measure = {};

        for (const QString& step : steps) {
            // Only "add" and "remove" take an argument. Commas part the paths, so a file name in
            // the table can't contain one.
            const QString word = step.section(' ', 0, 0);
            const QString rest = step.section(' ', 1);
            if (word == "add") {
                QList<QUrl> urls;
                for (const QString& path : rest.split(','))
                    urls << QUrl::fromLocalFile(root + '/' + path);
                batch.add(urls);
            } else if (step == "start") {
                batch.start();
                QCOMPARE(batch.stage(), Stage::running);
            } else if (step == "held") {
                // Waits until the worker sits in its held loop, so the next step surely meets a
                // running file.
                QTRY_COMPARE(fake.waitingHeld.load(), 1);
            } else if (step == "let") {
                fake.letGo = true;
            } else if (step == "finished") {
                QTRY_COMPARE(batch.stage(), Stage::finished);
            } else if (step == "is finished") {
                QCOMPARE(batch.stage(), Stage::finished);
            } else if (step == "is ready") {
                QCOMPARE(batch.stage(), Stage::ready);
            } else if (word == "remove") {
                batch.remove(named(batch, rest));
            } else if (step == "cancel") {
                batch.cancel();
            } else if (step == "b is cancelled") {
                QCOMPARE(named(batch, "b.mp3")->state(), State::of(State::cancelled));
            } else if (step == "subfolders off") {
                BatchOptions options = batch.options();
                options.subfolders = false;
                batch.setOptions(options);
            } else if (step == "unmake output") {
                QVERIFY(QDir(batch.outputFolder()).removeRecursively());
            } else if (step == "late progress") {
                // A report of 1 would change the finished item's progress if it got through; the
                // wait lets a queued one arrive.
                const double before = batch.items().first()->done();
                fake.lastEvents.progress(1);
                QTest::qWait(20);
                QCOMPARE(batch.items().first()->done(), before);
                QCOMPARE(batch.items().first()->state(), State::of(State::done));
            } else if (step == "reset") {
                batch.reset();
            } else {
                // A misspelt step fails loudly instead of being skipped.
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        // The temporary path changes from run to run, so it is replaced by a fixed mark.
        QCOMPARE(shown(batch).replace(batch.outputFolder(), "$OUT"), states);
        QStringList saved;
        for (const QUrl& url : batch.saved())
            saved << QDir(root).relativeFilePath(url.toLocalFile());
        // saved() covers the latest run alone, which in these rows makes at most one document.
        // With two paths in `written`, `mid(1)` leaves `In 2.md`; with none, `mid(0)` stays empty.
        if (!steps.contains("reset"))
            QCOMPARE(saved, written.mid(written.size() - std::min<qsizetype>(written.size(), 1)));
        for (const QString& path : written)
            QVERIFY2(QFile::exists(root + '/' + path), qPrintable(path));
        // Every run through the runner, none twice.
        QCOMPARE(QSet<QString>(fake.ran.begin(), fake.ran.end()).size(), fake.ran.size());
    }

    void aNewRunWritesOnlyItsFiles()
    {
        QTemporaryDir dir;
        for (const char* name : {"a.mp3", "b.mp3"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        WorkerRunner fake;
        UserDefaults defaults;
        FakeClock clock;
        TranscriptionBatch batch(fake.runner(), defaults, clock);
        batch.measure = {};
        batch.add({QUrl::fromLocalFile(dir.filePath("a.mp3"))});
        batch.start();
        QTRY_COMPARE(batch.stage(), Stage::finished);
        batch.add({QUrl::fromLocalFile(dir.filePath("b.mp3"))});
        batch.start();
        QTRY_COMPARE(batch.stage(), Stage::finished);
        QCOMPARE(batch.saved().size(), 1);
        QFile second(batch.saved().first().toLocalFile());
        QVERIFY(second.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(second.readAll());
        // a.mp3 remains in the batch as done but was part of the first run, so the second document
        // must leave it out.
        QVERIFY(text.contains("## b.mp3"));
        QVERIFY(!text.contains("## a.mp3"));
    }

    void startGuards()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("a.mp3"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        WorkerRunner fake;
        UserDefaults defaults;
        FakeClock clock;
        TranscriptionBatch batch(fake.runner(), defaults, clock);
        batch.measure = {};

        batch.start(); // nothing waiting
        QCOMPARE(batch.stage(), Stage::ready);
        batch.add({QUrl::fromLocalFile(dir.filePath("a.mp3"))});
        BatchOptions none = batch.options();
        none.layout = BatchOptions::Layout::separate;
        none.formats = {};
        batch.setOptions(none);
        batch.start(); // no format
        QCOMPARE(batch.stage(), Stage::ready);
        // The options are stored as soon as they are set, even a choice that can't be started.
        QCOMPARE(BatchOptions::load(defaults), none);
        batch.setOptions(BatchOptions{});
        batch.start();
        QCOMPARE(batch.stage(), Stage::running);
        batch.start(); // while running
        QTRY_COMPARE(batch.stage(), Stage::finished);
        QCOMPARE(fake.ran, QStringList{"a.mp3"});
    }

    void showInFinder()
    {
        QTemporaryDir dir;
        QList<QUrl> urls;
        for (int i = 1; i <= 41; ++i) {
            QFile file(dir.filePath(QStringLiteral("Talk %1.mp3").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            urls << QUrl::fromLocalFile(file.fileName());
        }
        WorkerRunner fake;
        UserDefaults defaults;
        FakeClock clock;
        TranscriptionBatch batch(fake.runner(), defaults, clock);
        batch.measure = {};
        QList<QStringList> revealed;
        batch.reveal = [&](const QStringList& paths) { revealed << paths; };
        BatchOptions options;
        options.layout = BatchOptions::Layout::separate;
        batch.setOptions(options);
        batch.add(urls);
        batch.start();
        // The default limit of 5 seconds could be short for 41 files on a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(batch.stage(), Stage::finished, 20000);
        QCOMPARE(batch.saved().size(), 41);

        // Up to 40 remaining files are revealed by name; more than that, or none at all, reveals
        // the folder. The four calls see 41, 40, 3 and 0 files. saved() keeps its entries when a
        // file is deleted, so the loops can go by the first indexes.
        batch.showInFinder();
        QFile::remove(batch.saved()[0].toLocalFile());
        batch.showInFinder();
        for (int i = 1; i < 38; ++i)
            QFile::remove(batch.saved()[i].toLocalFile());
        batch.showInFinder();
        for (int i = 38; i < 41; ++i)
            QFile::remove(batch.saved()[i].toLocalFile());
        batch.showInFinder();

        const QString out = batch.outputFolder();
        QCOMPARE(revealed.size(), 4);
        QCOMPARE(revealed[0], QStringList{out});
        QCOMPARE(revealed[1].size(), 40);
        QCOMPARE(revealed[2], (QStringList{out + "/Talk 39.md", out + "/Talk 40.md", out + "/Talk 41.md"}));
        QCOMPARE(revealed[3], QStringList{out});
    }

    void anUnmakeableFolder()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        // The note shortens paths under HOME to `~`, so HOME must point at the temporary folder
        // while start() runs.
        qputenv("HOME", QDir(home.path()).canonicalPath().toUtf8());
        // An ordinary file where a folder is needed makes the creation fail whatever the user's
        // rights are, even for root.
        QFile blocker(QDir(home.path()).canonicalPath() + "/ro");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        WorkerRunner fake;
        UserDefaults defaults;
        FakeClock clock;
        TranscriptionBatch batch(fake.runner(), defaults, clock);
        batch.measure = {};
        batch.add({QUrl::fromLocalFile(home.filePath("a.mp3"))});
        BatchOptions options = batch.options();
        options.folder = QDir(home.path()).canonicalPath() + "/ro/Transcripts";
        batch.setOptions(options);
        batch.start();
        // Put back before the comparisons, because a failing QCOMPARE returns at once and would
        // leave HOME changed for later tests.
        qputenv("HOME", oldHome);
        QCOMPARE(batch.stage(), Stage::ready);
        QCOMPARE(batch.note(), std::optional<QString>("Couldn't make Transcripts in ~/ro. Choose another folder."));
        QVERIFY(fake.ran.isEmpty());
    }
};

QTEST_MAIN(TestTranscriptionBatch)
#include "TestTranscriptionBatch.moc"
