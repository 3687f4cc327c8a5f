// A file transcribed as the user has it, on a real X server: espeak-ng
// speech in an m4a file dropped on the history window opens a reader window
// that transcribes it with the installed voice model (the generated "hello"
// model, which spells "hello world" for every piece of speech); the
// transcript is then searched, saved with Ctrl+S and copied with
// Ctrl+Shift+C onto the real clipboard.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/HelloStock.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionWindow/ReaderText.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribeWindow.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "Support/GeneratedStock.h"
#include "Support/MappedFile.h"
#include "Support/MediaFiles.h"
#include "Support/VoiceAssets.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Handed to execWithXvfb in main and read in initTestCase; empty means that the test can run.
QString g_skipReason;

} // namespace

class TestTranscriptionEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

private Q_SLOTS:
    // A QSKIP in initTestCase skips the test functions of the whole class, so none of them has to
    // check for the X server.
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
    }

    void aFileDroppedOnTheHistoryWindowIsTranscribedToRead()
    {
        QString failure;
        // Missing tools or models skip the test instead of failing it; each preparation step
        // reports its reason as text, which becomes the skip message.
        if (!VoiceAssets::ensureModel(QStringLiteral("hello"), &failure))
            QSKIP(qPrintable(failure));
        const VoiceAssets::Speech speech =
            VoiceAssets::speak({QStringLiteral("please write this down"), QStringLiteral("and then read it back")}, 2.5,
                               0.5, 0.5);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        const QString path = m_files.filePath(QStringLiteral("meeting notes.m4a"));
        // The encoder returns its error text, so an empty string means success. The result reuses
        // the variable that ensureModel filled.
        failure = MediaFiles::encode(speech.samples, path, {"-c:a", "aac", "-b:a", "64k"});
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));

        ControllerFakes fakes;
        installHelloStock();
        // A failed check inside a helper returns from that helper alone, so the test has to look
        // for the failure itself and stop.
        if (QTest::currentTestFailed())
            return;
        // Declared before the controller, as the fakes are, because the voice services keep
        // pointers to both; locals are destroyed in reverse order, so these outlive it.
        MemoryIdleInhibitor inhibitor;
        AppController::Services services = fakes.services();
        // The real clipboard of the X server.
        services.pasteboard = nullptr;
        // Builds the voice controller from test parts. The lambda captures by reference, which is
        // fine because the fakes and the inhibitor live until the end of this function.
        services.makeVoice = [&](SyncEngine* engine, UserDefaults& defaults, const QString& root,
                                 const QString& service) {
            VoiceController::Services voice;
            voice.keychain = &fakes.keychain;
            // Audio input held in memory, so the test needs no microphone; the speech comes from
            // the file instead.
            voice.capture.input = std::make_unique<MemoryAudioInput>();
            // Hands back a null player, so no sound is played through a real device.
            voice.soundPlayers = [](const QByteArray&) { return std::unique_ptr<SoundPlayer>(); };
            voice.stockParts = generatedStockParts(QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("hello"));
            voice.idleInhibitor = &inhibitor;
            return std::make_unique<VoiceController>(engine, defaults, root, std::nullopt, service, std::move(voice));
        };
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        // Checked before any window opens, so a broken speech setup fails here with its own
        // message instead of as a timeout further down.
        QVERIFY2(!controller.voice().engineProblem(), qPrintable(controller.voice().engineProblem().value_or(QString())));
        // The first transcription loads the speech library.
        QVERIFY(!isMapped(QStringLiteral("libonnxruntime.so")));

        // Dropped on the history window, as the desktop delivers it.
        controller.toggleHistory();
        HistoryPanel& panel = controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once and doesn't take ownership, so the events and the mime data
        // can live on the stack and be inspected afterwards. The enter event goes first, as in a
        // real drag.
        QApplication::sendEvent(panel.view(), &enter);
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel.view(), &drop);
        QVERIFY(drop.isAccepted());
        // The window may open from the event loop after the drop has returned, so its arrival is
        // polled for. By then the history panel must have hidden itself.
        QTRY_COMPARE(controller.transcription().windows().size(), 1);
        QVERIFY(!panel.isVisible());
        TranscribeWindow* window = controller.transcription().windows().first();
        QCOMPARE(window->windowTitle(), "meeting notes.m4a");
        QVERIFY(QTest::qWaitForWindowExposed(window));
        TranscriptionJob* job = controller.transcription().job(window);
        auto* view = qobject_cast<TranscriptionView*>(window->content());
        // The cast gives null if the content is another kind of view; both pointers are checked
        // before anything below uses them.
        QVERIFY(job && view);
        // The long limit leaves room for loading the speech library and the model. The job stops
        // working on failure too, so the phase is compared next to tell the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(!job->isWorking(), 60000);
        QCOMPARE(job->phase(), TranscriptionJob::Phase::done());
        QCOMPARE(view->content(), TranscriptionView::Content::reader);
        QVERIFY(!job->modelLabel().isEmpty());
        const QString text = view->reader()->toPlainText();
        // The reader must show exactly the job's text, since search works on what is shown while
        // saving and copying are checked against the job.
        QCOMPARE(text, job->plainText());
        QVERIFY2(text.contains("hello", Qt::CaseInsensitive), qPrintable(text));

        // Search: the field counts, Ctrl+G steps.
        window->activateWindow();
        // Without an active window focusWidget() can be null, and the typing below would have no
        // target.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
        // Ctrl+F has moved the focus to the search field, so the focus widget is looked up after
        // that key and not before.
        QTest::keyClicks(QApplication::focusWidget(), "hello");
        TranscriptSearch& search = view->search();
        QTRY_VERIFY(!search.matches().isEmpty());
        // Matches count from 0, and the first one becomes current without any stepping.
        QCOMPARE(search.current(), std::optional<qsizetype>(0));
        QCOMPARE(view->reader()->matches(), search.matches());
        // The number of matches depends on how the speech is cut into pieces: two pieces give at
        // least two matches, a single piece may give one. Stepping from 0 to 1 is checked only
        // when there is a second match.
        if (search.matches().size() > 1) {
            QTest::keyClick(window, Qt::Key_G, Qt::ControlModifier);
            QCOMPARE(search.current(), std::optional<qsizetype>(1));
        }

        // Ctrl+S saves as Markdown next to the file.
        const QString saved = m_files.filePath(QStringLiteral("meeting notes.md"));
        // Answers the question of where to save at once, with the suggested folder and name. It
        // has to be set before Ctrl+S. Opening the expected path afterwards also proves both
        // suggestions: the source's folder, and its name with .md in place of .m4a.
        job->choosePlace = [](const TranscriptionJob::SaveRequest& request) {
            return std::optional<QString>(request.folder + u'/' + request.fileName);
        };
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        // Compared without waiting, so the save has to finish while the key press is being
        // handled.
        QCOMPARE(job->note().value_or(QString()), "Saved meeting notes.md");
        QFile markdown(saved);
        QVERIFY(markdown.open(QIODevice::ReadOnly));
        const QString document = QString::fromUtf8(markdown.readAll());
        // Only the paragraph texts are required, which leaves headings and other Markdown around
        // them free to change.
        for (const TranscriptParagraph& paragraph : job->paragraphs())
            QVERIFY2(document.contains(paragraph.text), qPrintable(document));

        // Ctrl+Shift+C: the transcript on the X clipboard.
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // Polled, because the copy may reach the clipboard after the key press has been handled.
        QTRY_VERIFY(QApplication::clipboard()->text().contains(job->paragraphs().first().text));
        QVERIFY(job->note().value_or(QString()).startsWith("Copied "));

        window->close();
        // The test calls the application's life cycle by hand, so the shutdown that matches
        // applicationDidFinishLaunching is called here, while the controller still exists.
        controller.applicationWillTerminate();
    }
};

// Takes the place of QTEST_MAIN so that the test runs under Xvfb; a full QApplication is needed
// because real widgets are shown.
int main(int argc, char** argv)
{
    return pemzo::test::execWithXvfb<TestTranscriptionEndToEnd, QApplication>(argc, argv, g_skipReason);
}

#include "TestTranscriptionEndToEnd.moc"
