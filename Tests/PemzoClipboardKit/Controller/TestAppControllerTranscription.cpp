// Files handed to the program for transcription: from the command line, a
// second start, the history window's drop and the tray's item; and the
// jobs the controller makes for them.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribeWindow.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "Support/MediaFiles.h"

#include <QApplication>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// The titles in the order in which the windows are kept. The tests compare the whole list, so a
// window too many fails as surely as one missing.
QStringList readerTitles(AppController& controller)
{
    QStringList titles;
    for (TranscribeWindow* window : controller.transcription().windows())
        titles.append(window->windowTitle());
    return titles;
}

} // namespace

// Each test makes its own fakes and controller. The tests that open a reader each come in by
// another way and end at the same check of the titles. The folder's file names differ between the
// tests, so none finds another's file.
class TestAppControllerTranscription : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

    // Creates an empty file and returns its full path. Empty is enough, because these tests look
    // at the reader's title and not at a transcript. The file is closed when the function returns.
    QString file(const QString& name)
    {
        const QString path = m_files.filePath(name);
        QFile made(path);
        made.open(QIODevice::WriteOnly);
        return path;
    }

private Q_SLOTS:
    void aJobPolishesOnlyWhileTheSmartModeCan_data()
    {
        QTest::addColumn<bool>("chatKey");
        QTest::newRow("a chat key") << true;
        QTest::newRow("nothing to polish with") << false;
    }

    void aJobPolishesOnlyWhileTheSmartModeCan()
    {
        QFETCH(bool, chatKey);
        ControllerFakes fakes;
        // The key goes under the current edition's service and the default account, and it does so
        // before the controller is made, so it is there from the start.
        if (chatKey)
            QVERIFY(GroqKeyStore(Edition::current().keychainService, GroqKeyStore::defaultAccount, fakes.keychain)
                        .save(QStringLiteral("gsk_test_key")));
        AppController controller(fakes.services());
        controller.applicationDidFinishLaunching();
        const QString sound = m_files.filePath("second of silence.wav");
        // 16 000 zero samples. The encoder answers with a message when it fails and an empty
        // string when it succeeds; a system that cannot encode skips the test, as that says
        // nothing about the controller.
        const QString failure = MediaFiles::encode(std::vector<float>(16000, 0.0f), sound);
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));
        const std::unique_ptr<TranscriptionJob> job = controller.transcription().makeJob(QUrl::fromLocalFile(sound));
        // Whether a job polishes is settled when it is made: with a chat key it carries a polish
        // step, without one it has none.
        QCOMPARE(job->polish.has_value(), chatKey);
        // Its engine is the dictation controller's, which has no voice model here.
        job->start();
        // The job works in the background, so its end is waited for. Failing is the expected end,
        // and the message must name the voice model so that a file that could not be read does not
        // pass for it.
        QTRY_COMPARE_WITH_TIMEOUT(job->phase().kind, TranscriptionJob::Phase::Kind::failed, 10000);
        QVERIFY2(job->phase().message.contains("voice model"), qPrintable(job->phase().message));
        QVERIFY(controller.transcription().makeRunner());
    }

    void aFileNamedOnTheCommandLineOpensAReader()
    {
        ControllerFakes fakes;
        AppController::Services services = fakes.services();
        // The first argument is the program's own name, as in argv. Of the two files after it only
        // the sound gets a reader; the text file is passed over.
        services.arguments = {"pemzo", file("talk.m4a"), file("notes.txt")};
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        QCOMPARE(readerTitles(controller), QStringList{"talk.m4a"});
    }

    void aFileFromASecondStartOpensAReader()
    {
        ControllerFakes fakes;
        AppController controller(fakes.services());
        controller.applicationDidFinishLaunching();
        // Nothing is open after the launch, so the reader found below comes from applicationOpen.
        QVERIFY(readerTitles(controller).isEmpty());
        controller.applicationOpen({QUrl::fromLocalFile(file("second.mp3"))});
        QCOMPARE(readerTitles(controller), QStringList{"second.mp3"});
    }

    void aDropOnTheHistoryWindowHidesItAndOpensAReader()
    {
        ControllerFakes fakes;
        AppController controller(fakes.services());
        controller.applicationDidFinishLaunching();
        controller.toggleHistory();
        HistoryPanel& panel = controller.panel();
        QVERIFY(panel.isVisible());
        // The drag events go to the view inside the panel, so it is looked up by its type.
        auto* view = panel.findChild<HistoryView*>();
        QVERIFY(view);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file("dropped.m4a"))});
        // As the desktop delivers it: the drag comes in, then the drop.
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once and leaves the event with the caller, so whether it was
        // accepted can be read on the next line.
        QApplication::sendEvent(view, &enter);
        QVERIFY(enter.isAccepted());
        QApplication::sendEvent(view, &drop);
        QVERIFY(drop.isAccepted());
        // The reader may open after the drop has been answered, so it is waited for. The panel is
        // checked last, when the whole drop has been dealt with.
        QTRY_COMPARE(readerTitles(controller), QStringList{"dropped.m4a"});
        QVERIFY(!panel.isVisible());
    }

    void theTraysItemOpensTheChooser()
    {
        ControllerFakes fakes;
        AppController controller(fakes.services());
        controller.applicationDidFinishLaunching();
        QStringList asked;
        const QUrl chosen = QUrl::fromLocalFile(file("chosen.wav"));
        // Takes the place of the file dialog, which would wait for a user. It notes the text of
        // the confirm button and answers with the one file.
        controller.transcription().chooseFiles = [&](const TranscriptionWindows::ChooseRequest& request) {
            asked.append(request.confirm);
            return QList<QUrl>{chosen};
        };
        controller.state().actions().transcribeFile();
        // One entry means the chooser was asked exactly once.
        QCOMPARE(asked, QStringList{"Transcribe"});
        QCOMPARE(readerTitles(controller), QStringList{"chosen.wav"});
    }
};

QTEST_MAIN(TestAppControllerTranscription)
#include "TestAppControllerTranscription.moc"
