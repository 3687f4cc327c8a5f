/*
 * Runs folders of spoken recordings through the real voice engine and the batch window, from
 * opening the folder to the transcripts on disk. Each test has speech synthesised into WAV files,
 * hands their folder to a TranscriptionWindows whose runner it supplies, then works the window or
 * its batch while the event loop carries the run forward. The tests share one temporary folder,
 * one loaded library and one count of released engines, so each keeps to its own subfolder. Speech
 * that can't be made turns into a skip reason in a file-wide string, not a failure.
 */
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchFooter.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchHeader.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchQueueView.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchRow.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribeWindow.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "Support/MediaFiles.h"
#include "Support/SherpaSession.h"
#include "Support/VoiceAssets.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace pemzo;
using namespace pemzo::test;
using State = TranscriptionBatch::Item::State;
using Stage = BatchQueue::Stage;

namespace {

// Filled by spoken() when speech or encoding fails, and also given to the helper in main. It sits
// outside the class because main has no test object to hand. If it is non-empty before the tests
// start, initTestCase skips them all.
QString g_skipReason;

} // namespace

class TestBatchViewEndToEnd : public QObject {
    Q_OBJECT

    SherpaSession m_libraries;
    QTemporaryDir m_dir;
    // Loaded once in initTestCase and shared by the runners' engines. The skip there means no test
    // runs while this is null.
    std::shared_ptr<const Sherpa> m_real;
    // Goes up by one each time a runner gives an engine back. Qt Test runs the slots on one
    // object, so the count carries over from test to test.
    int m_released = 0;

    TranscriptionRunner runner()
    {
        // The engine maker captures copies and doesn't touch the fixture. The release callback
        // below captures this, so the fixture has to outlive every runner made here.
        const std::shared_ptr<const Sherpa> real = m_real;
        const QString work = m_dir.filePath("work");
        return TranscriptionRunner::engine(
            [real, work]() -> QCoro::Task<std::pair<FileTranscriber::Engine, QString>> {
                // Each call makes a fresh engine, so one engine is built for each one released.
                co_return std::pair(std::make_shared<VoiceEngine>(VoiceAssets::modelFolder(), QList<VocabEntry>{}, false,
                                                                  1, work, real, [](const QString&) { return false; },
                                                                  false, 4, std::nullopt),
                                    QStringLiteral("Tiny"));
            },
            [this] { ++m_released; }, std::nullopt, [] { return 1; });
    }

    // Spoken WAVs, 1.wav and on, in a new folder.
    QUrl spoken(const QString& name, const QList<QStringList>& files)
    {
        // The name may hold a slash, as mkpath makes the parents too. "one/Calls" keeps the
        // recordings a level down, so the sibling "one/Transcripts" stays inside this test's own
        // folder.
        const QString folder = m_dir.filePath(name);
        QDir().mkpath(folder);
        int n = 0;
        for (const QStringList& phrases : files) {
            const VoiceAssets::Speech speech = VoiceAssets::speak(phrases, 0.3, 0.5, 0.5);
            if (!speech.ok()) {
                g_skipReason = speech.failure;
                // An empty URL tells the caller to skip with the reason just stored. Files written
                // before the failure stay until the temporary folder goes.
                return {};
            }
            // The count rises before it is used, so the first file is 1.wav. The tests rely on
            // this numbering for titles and transcript names.
            const QString failure = MediaFiles::encode(speech.samples, folder + QStringLiteral("/%1.wav").arg(++n),
                                                       {"-c:a", "pcm_s16le"});
            if (!failure.isEmpty()) {
                g_skipReason = failure;
                return {};
            }
        }
        return QUrl::fromLocalFile(folder);
    }

    static BatchView* viewOf(TranscriptionWindows& windows)
    {
        // Null when no batch window is open and also when its content is some other widget, so
        // callers check it before use.
        return windows.batchWindow() ? qobject_cast<BatchView*>(windows.batchWindow()->content()) : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        QString failure;
        m_real = m_libraries.real(&failure);
        if (!m_real)
            QSKIP(qPrintable(failure));
        // A missing model is a failure, not a skip: the fixture that supplies it should have run
        // before this program.
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
    }

    void aFolderRunsToTheEndAndOpensInTheReader()
    {
        const QUrl folder = spoken("one/Calls", {{"hello there, how are you today"}, {"the weather is fine"}});
        if (folder.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        UserDefaults defaults;
        BatchOptions options;
        // One transcript for each recording, which is why 1.md and 2.md are expected below.
        options.layout = BatchOptions::Layout::separate;
        options.formats = {TranscriptExport::Format::markdown};
        // The options reach the batch only by way of the defaults, so they are saved before the
        // window opens.
        options.save(defaults);
        MemoryPasteboard pasteboard;
        TranscriptionWindows windows(defaults, pasteboard, Clock::system(), Scheduler::main());
        windows.makeRunner = [this] { return std::optional<TranscriptionRunner>(runner()); };

        windows.openBatch({folder});
        BatchView* view = viewOf(windows);
        QVERIFY(view);
        QCOMPARE(windows.batchWindow()->windowTitle(), "Transcribe Calls");
        QVERIFY(QTest::qWaitForWindowExposed(windows.batchWindow()));
        QCOMPARE(view->queue()->rows().size(), 2);
        QCOMPARE(view->footer()->startButton()->text(), "Transcribe 2 Files");
        view->footer()->startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(view->batch().stage(), Stage::finished, 120000);
        QVERIFY2(view->header()->subtitleText()->text().startsWith("Done \u00B7 2 transcribed"),
                 qPrintable(view->header()->subtitleText()->text()));
        // QDir lists by name unless told otherwise, so the order of the two names is stable.
        QCOMPARE(QDir(m_dir.filePath("one/Transcripts")).entryList(QDir::Files), (QStringList{"1.md", "2.md"}));

        // "Open" reads the first in a reader, done without a second run.
        BatchRow* first = view->queue()->rows().first();
        QCOMPARE(first->shownButton(), BatchRow::Button::open);
        first->openButton()->click();
        // The list holds readers only: the batch window is still open and isn't counted. No event
        // loop turns between the click and these checks, so the reader must start out done.
        QCOMPARE(windows.windows().size(), 1);
        TranscriptionJob* reader = windows.job(windows.windows().first());
        QCOMPARE(reader->phase().kind, TranscriptionJob::Phase::Kind::done);
        QCOMPARE(windows.windows().first()->windowTitle(), "1.wav");
        // Two files, two engines given back, perhaps a little after the stage turns finished,
        // hence the wait. The number is absolute, so this test has to come before any other that
        // runs an engine.
        QTRY_COMPARE(m_released, 2);

        // "Transcribe More…" with nothing chosen leaves an empty batch, titled as its header.
        windows.chooseFiles = [](const TranscriptionWindows::ChooseRequest&) { return QList<QUrl>{}; };
        view->footer()->moreButton()->click();
        QCOMPARE(view->batch().stage(), Stage::ready);
        QVERIFY(view->batch().items().isEmpty());
        QCOMPARE(windows.batchWindow()->windowTitle(), "Transcribe files");
        QCOMPARE(view->header()->titleText()->text(), "Transcribe files");
    }

    void closingTheWindowMidRunCancels()
    {
        // A fixed seed gives the same sentences on each run. The short first file finishes soon;
        // the long second leaves time to close the window in the middle of it.
        std::mt19937 random(7);
        const QUrl folder = spoken("two/Long", {{"good morning everyone"}, VoiceAssets::madeUpSentences(random, 30, 8, 12)});
        if (folder.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        UserDefaults defaults;
        BatchOptions options;
        options.layout = BatchOptions::Layout::separate;
        options.save(defaults);
        MemoryPasteboard pasteboard;
        TranscriptionWindows windows(defaults, pasteboard, Clock::system(), Scheduler::main());
        windows.makeRunner = [this] { return std::optional<TranscriptionRunner>(runner()); };
        windows.openBatch({folder});
        BatchView* view = viewOf(windows);
        QVERIFY(view);
        TranscriptionBatch& batch = view->batch();
        // The item can go away while the wait below runs the event loop. QPointer then turns null,
        // and the condition tests it before reading the state.
        QPointer<TranscriptionBatch::Item> second = batch.items().at(1);
        batch.start();
        QTRY_VERIFY_WITH_TIMEOUT(second && second->state().kind == State::transcribing, 60000);
        // Files are taken in order, so the first is done by the time the second is being
        // transcribed.
        QCOMPARE(batch.items().first()->state(), State::of(State::done));

        // Earlier tests have already raised the count, so only the difference is compared.
        const int releasedBefore = m_released;
        windows.batchWindow()->close();
        // The batch is given up within close() itself, so neither batch nor view may be used from
        // here on.
        QCOMPARE(windows.batch(), nullptr);
        // The run ends and gives its engine back; only the finished file was written.
        QTRY_COMPARE_WITH_TIMEOUT(m_released, releasedBefore + 1, 60000);
        // Leaves time for a late write of the cancelled file to show up in the listing.
        QTest::qWait(200);
        QCOMPARE(QDir(m_dir.filePath("two/Transcripts")).entryList(QDir::Files), QStringList{"1.md"});
    }
};

// Takes the place of QTEST_MAIN: the helper gets the test and application types and runs them
// under a virtual X display, which real windows need.
int main(int argc, char** argv)
{
    return pemzo::test::execWithXvfb<TestBatchViewEndToEnd, QApplication>(argc, argv, g_skipReason);
}

#include "TestBatchViewEndToEnd.moc"
