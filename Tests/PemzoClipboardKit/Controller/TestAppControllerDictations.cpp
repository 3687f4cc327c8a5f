// The dictation history through the controller: a take a crash cut off comes
// back at the next start, lists, plays, and goes again.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/History/DictationPlayer.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/DictationPane.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/HistoryWindow/PreviewPane.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoPlatform/Audio/QtAudioInput.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "Support/AudioSignals.h"
#include "Support/SoundServer.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QFileInfo>
#include <QMutex>
#include <QTest>

#include <cmath>

using namespace pemzo;

namespace {

// Drives one take through the whole life of a dictation: a spool left without a record is
// recovered at launch, listed as failed, played aloud, deleted, and then a second record is
// cleared with the rest. The main function prepares a private sound server and a virtual display
// first, and puts the first reason either is missing into a string that makes the test skip.
// Playback is proved by ear: the same server's microphone feeds a level meter that the test polls
// while the player runs.
QString g_skipReason;
test::SoundServer* g_sound = nullptr;

// One id ties the stages together: the spool, the finished recording, the record and the player's
// current item are all looked up by it.
const QString takeID = QStringLiteral("5b0e5f4e-2c7d-4c43-9b1e-0d6f2f7e9a11");

// The loudest stretch heard on the private server's microphone.
struct Heard {
    // Guards the loudest level, which the buffer handler writes and the test reads while capture
    // is running.
    QMutex lock;
    float loudest = 0;

    // The returned handler holds a bare pointer to this object, so the object must stay in place
    // for as long as buffers can arrive.
    AudioInput::BufferHandler handler()
    {
        return [this](const AudioBuffer& buffer) {
            // The sample count is frames times channels, so 160 stereo frames give 320 floats. The
            // level is worked out before the lock is taken, which keeps the lock short.
            const float level =
                test::rms(QList<float>(buffer.data, buffer.data + buffer.frames * buffer.format.channels));
            const QMutexLocker locker(&lock);
            loudest = std::max(loudest, level);
        };
    }
    float level()
    {
        const QMutexLocker locker(&lock);
        return loudest;
    }
};

} // namespace

class TestAppControllerDictations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crashedTakeComesBackPlaysAndGoes()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        test::ControllerFakes fakes;
        const QString folder = HistoryStore::defaultDirectory();
        {
            // A take cut off by a crash: its spool on disk, no record.
            DictationHistory before(folder, Edition::current().keychainService, DictationHistory::keychainAccount,
                                    fakes.keychain);
            std::unique_ptr<RecordingSpool> spool = before.startSpool(takeID);
            QVERIFY(spool);
            // 40000 samples at 16000 a second make 2.5 s of tone. A sine of amplitude 0.5 has an
            // RMS of about 0.35, far above the 0.05 floor used below.
            const QList<float> tone = test::sine(440, 0.5f, 16000, 1, 40000);
            spool->append(std::span<const float>(tone.constData(), size_t(tone.size())));
        }

        AppController::Services services = fakes.services();
        services.pasteboard = &fakes.pasteboard;
        services.accessibilityTrusted = [] { return true; };
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        HistoryModel& model = controller.model();
        // Recovery may finish after the launch call has returned, so the list is polled for up to
        // 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(model.dictations().size(), 1, 30000);
        QVERIFY(!QFileInfo::exists(folder + "/Recording/" + takeID + ".spool"));
        QVERIFY(QFileInfo::exists(folder + "/Recordings/" + takeID + ".bin"));
        QCOMPARE(controller.state().dictationCount(), 1);

        controller.state().actions().showDictations();
        QCOMPARE(model.filter(), HistoryFilter::dictations);
        QCOMPARE(model.visible().size(), 1);
        QVERIFY2(model.visible().first()->kind.text.startsWith(
                     "Failed: Pemzo stopped before this dictation was finished."),
                 qPrintable(model.visible().first()->kind.text));
        // Selecting the row is what brings the dictation pane up in the preview, so it comes
        // before the pane is fetched.
        model.setSelectedID(model.visible().first()->id);
        DictationPane* pane = controller.panel().view()->preview()->dictationPane();
        QVERIFY(pane);
        QCOMPARE(pane->record().id, takeID);
        QVERIFY(pane->errorBox());

        QtAudioInput microphone;
        Heard heard;
        microphone.start(QString::fromLatin1(test::SoundServer::microphone), heard.handler());
        QTest::qWait(300);
        // The background level, taken before play is pressed, scales the threshold: a quiet level
        // of 0.01 leaves the 0.05 floor, while 0.02 raises it to 0.08.
        const float quiet = heard.level();
        pane->playButton()->click();
        QCOMPARE(model.player().playingID(), std::optional(takeID));
        // The meter keeps its maximum, so a loud moment between two polls still counts.
        QTRY_VERIFY_WITH_TIMEOUT(heard.level() > std::max(0.05f, 4 * quiet), 10000);
        // 2.5 s of it, then the sink runs dry.
        QTRY_COMPARE_WITH_TIMEOUT(model.player().playingID(), std::nullopt, 15000);
        microphone.stop();

        pane->deleteButton()->click();
        QCOMPARE(model.dictations().size(), 0);
        QVERIFY(!QFileInfo::exists(folder + "/Recordings/" + takeID + ".bin"));
        QVERIFY(!controller.history().record(takeID));

        // This record goes straight into the history, behind the model's back, so the list shows
        // it only after the refresh.
        controller.history().add({.id = QStringLiteral("later"), .text = QStringLiteral("kept"), .created = 1});
        controller.refreshDictations();
        QCOMPARE(model.dictations().size(), 1);
        controller.state().actions().clearDictations();
        QCOMPARE(model.dictations().size(), 0);
        QCOMPARE(controller.state().dictationCount(), 0);
        QVERIFY(controller.history().records().isEmpty());
        controller.applicationWillTerminate();
        Edition::setCurrentForTesting(std::nullopt);
    }
};

// The sound server and the display come before QApplication because Qt picks its platform plugin
// from the environment when the application is built. Locals are destroyed in reverse, so the
// application goes before the display and the server it uses.
int main(int argc, char** argv)
{
    QString reason;
    std::unique_ptr<test::SoundServer> sound = test::SoundServer::start(&reason);
    if (sound) {
        sound->useInThisProcess();
        g_sound = sound.get();
    } else {
        g_skipReason = reason;
    }
    test::XvfbSession xvfb;
    if (g_skipReason.isEmpty())
        g_skipReason = xvfb.failureReason();
    // With a skip reason set, the platform is left alone and the test still runs, so that the skip
    // is reported.
    if (g_skipReason.isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestAppControllerDictations test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestAppControllerDictations.moc"
