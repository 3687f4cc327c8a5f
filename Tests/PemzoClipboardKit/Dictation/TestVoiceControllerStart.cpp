// Starting a dictation through the key machine's commands: the refusals, the
// session and the engine that comes later, the mode, the screen saver.

#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Keyboard/KeyState.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "Support/FakeSherpaControl.h"
#include "Support/PrivateBus.h"
#include "Support/RunTask.h"
#include "Support/ScreenSaverStandIn.h"
#include "Support/VoiceAssets.h"
#include "VoiceControllerRig.h"

#include <QDBusConnection>

#include <QFile>
#include <QSemaphore>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Command = DictationKeys::Command;

// Creates the missing parent folders first, because QFile::open doesn't make them. A failed open
// makes QVERIFY mark the test failed but returns only from this helper, so the calling test runs
// on to its next check.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// Tests the start of a dictation by firing key actions or commands at a controller built by a
// fresh VoiceControllerRig, then reading back the session, the pill, the problem log and what the
// rig recorded. The rig's clock moves only when a test advances it, while results from other
// threads are awaited with the QTRY macros. The suite shares only the detector and the two skip
// reasons, filled once by initTestCase. Tests that need a real detector or the hello model skip
// when it can't be had, while the refusal tests run without either.
class TestVoiceControllerStart : public QObject {
    Q_OBJECT

    std::shared_ptr<VoiceActivityDetector> m_vad;
    // Why the detector couldn't be made. It is the skip message of the tests that find m_vad null.
    QString m_noVAD;
    // Empty when the hello model is at hand, otherwise the reason it isn't. Tests therefore check
    // isEmpty() to decide whether they can run.
    QString m_noHello;

    // A rig whose starts pass every check, fed through audioSource.
    VoiceController& ready(VoiceControllerRig& rig, DictationSession** fed = nullptr)
    {
        // Set before make(), so the controller is built on a rig that already passes the start's
        // checks.
        rig.startable = true;
        VoiceController& controller = rig.make();
        // The lambda keeps the address of the caller's pointer, so that variable must outlive any
        // start that can still happen. What it receives is a plain pointer to a session owned
        // elsewhere, valid only while that session lives. Having a source here also means the
        // rig's microphone input isn't needed to start.
        controller.audioSource = [fed](DictationSession& session) {
            if (fed)
                *fed = &session;
        };
        return controller;
    }

    // A ready rig's started controller loading the hello model through its
    // own host, which releases the engine 0.3 s after it goes idle.
    VoiceController& releasingSoon(VoiceControllerRig& rig, DictationSession** fed = nullptr)
    {
        // Must come before ready(), which calls make(). With it the controller's own host loads
        // the model, where other tests answer through rig.loads.
        rig.realEngine = true;
        VoiceController& controller = ready(rig, fed);
        // The hello folder is given twice, as the override and as the snapshot's active folder, so
        // both ways of naming the model agree before start().
        const QString hello = VoiceAssets::modelFolder(QStringLiteral("hello"));
        controller.setModelOverride(hello);
        VoiceModelUpdater::Snapshot model = controller.model();
        model.activeDir = hello;
        controller.setModelForTesting(model);
        controller.start();
        // Counted in real time: the tests wait for this release with QTRY and leave the rig's
        // clock alone.
        controller.host().setIdleRelease(0.3);
        // Three seconds on the rig's clock get the preload after the start done, so callers begin
        // with a detector already waiting.
        rig.clock.advance(3);
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The edition is a process-wide override, so it is set once here and taken back in
        // cleanupTestCase by passing nullopt.
        Edition::setCurrentForTesting(Edition::personal());
        // Makes one detector up front as a probe. If that fails, m_vad stays null and the reason
        // lands in m_noVAD.
        m_vad = realVAD(&m_noVAD);
        (void)VoiceAssets::ensureModel(QStringLiteral("hello"), &m_noHello);
    }

    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    // The row column picks the setup in the test below, title and detail are the two texts the
    // pill must show, and checks is how many model checks the refused start may ask for. Only a
    // missing model with no download under way asks for one; when a download is already running,
    // the same message appears with 0 checks.
    void aRefusedStartSaysWhy_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("checks");
        QTest::newRow("denied") << "denied" << "Pemzo can't use the microphone"
                                << "Allow Pemzo to use the microphone in your desktop's privacy settings." << 0;
        // This title only fills the column: the test replaces it with the controller's own
        // engineProblem() for this row.
        QTest::newRow("no speech library") << "engine" << VoiceController::engineUnloadable
                                           << "Voice typing needs the speech engine bundled with the app."
                                           << 0;
        const QString noModel = QStringLiteral("Your voice model isn't on this computer yet");
        const QString downloading = QStringLiteral("It's downloading now: about 680 MB, once. Try again in a few minutes.");
        QTest::newRow("no model") << "model" << noModel << downloading << 1;
        QTest::newRow("no model, downloading") << "downloading" << noModel << downloading << 0;
        QTest::newRow("no detector") << "vad" << "The speech engine is missing" << "Reinstall Pemzo Clipboard." << 0;
    }

    void aRefusedStartSaysWhy()
    {
        QFETCH(QString, row);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(int, checks);
        VoiceControllerRig rig;
        // Rows other than "engine" get a speech library, so that their refusal comes from their
        // own cause and not from a missing engine.
        if (row != QLatin1String("engine"))
            rig.speechLibrary = true;
        if (row == QLatin1String("denied"))
            rig.permission = AudioCapture::Permission::denied;
        VoiceController& controller = rig.make();
        controller.start();
        // With a model folder named, the start gets past the model check and is refused for the
        // detector instead.
        if (row == QLatin1String("vad"))
            controller.setModelOverride(rig.dir.filePath(QStringLiteral("model")));
        // Puts the controller in the middle of a download, through the test setter, so that no
        // real transfer is needed. The compare after it proves the phase took hold before the key
        // is fired.
        if (row == QLatin1String("downloading")) {
            VoiceModelUpdater::Snapshot snapshot = controller.model();
            snapshot.phase = VoiceModelUpdater::Phase::downloadingOriginal(0, 1);
            controller.setModelForTesting(snapshot);
            QCOMPARE(controller.model().phase.kind, VoiceModelUpdater::Phase::Kind::downloadingOriginal);
        }
        // Replaces the real check with a recorder, so a refused start downloads nothing and the
        // test can read what was asked for. It is installed after start(), so it counts only what
        // the key press causes.
        QList<VoiceController::ModelCheck> ran;
        controller.runModelCheck = [&ran](const VoiceController::ModelCheck& check) { ran.append(check); };
        controller.keys().fire(DictationAction::toggle);
        if (row == QLatin1String("engine"))
            title = *controller.engineProblem();

        // The refusal must show in three places with the same words: the pill's phase holds the
        // title, its detail holds the explanation, and the problem log joins them as "title:
        // detail".
        QCOMPARE(controller.pill().model().phase(), PillModel::Phase::failed(title));
        QCOMPARE(controller.pill().model().detail(), std::optional<QString>(detail));
        QCOMPARE(lastProblem(QStringLiteral("dictation")), title + QStringLiteral(": ") + detail);
        // The key machine had moved on when the key fired, so the refusal has to bring it back to
        // idle, or the next press would be taken as a stop.
        QCOMPARE(controller.keys().state, DictationKeys::State::idle);
        QVERIFY(!controller.hasSession());
        QVERIFY(!controller.dictating());
        QCOMPARE(ran.size(), checks);
        // A check caused by a dictation may download, and that consent is also stored in the
        // defaults. In the rows with 0 checks the stored value must stay false.
        if (checks)
            QVERIFY(ran[0].allowDownload);
        QCOMPARE(rig.defaults->boolValue(VoiceController::downloadAllowedKey), checks > 0);
        // No engine is asked for when the start is refused.
        QVERIFY(rig.loads.isEmpty());
        if (row == QLatin1String("denied"))
            QCOMPARE(controller.mic(), AudioCapture::Permission::denied);
        // The pill goes after 4 s.
        rig.clock.advance(4.1);
        // At 4.1 s the 4 s display time has just run out.
        QVERIFY(!controller.pill().isVisible());
    }

    // An undetermined permission is a third case beside granted and denied: the press asks the
    // system once and ends there, with no session, no pill and no entry in the problem log. The
    // answer, preset to yes, arrives later and only updates mic(); it doesn't start the dictation
    // that was asked for, so the user presses again.
    void anUndeterminedMicrophoneOnlyAsks()
    {
        VoiceControllerRig rig;
        rig.permission = AudioCapture::Permission::undetermined;
        rig.permissionAnswer = true;
        VoiceController& controller = rig.make();
        controller.start();
        // Taken before the press, because the log is shared by the process and may already hold
        // entries of earlier tests.
        const int problems = ProblemLog::shared().recent().size();
        controller.keys().fire(DictationAction::toggle);
        QCOMPARE(controller.keys().state, DictationKeys::State::idle);
        QCOMPARE(rig.permissionRequests, 1);
        QVERIFY(!controller.hasSession());
        QVERIFY(!controller.pill().isVisible());
        QCOMPARE(ProblemLog::shared().recent().size(), problems);
        // Polled because the answer isn't there yet when the key action returns.
        QTRY_COMPARE(controller.mic(), AudioCapture::Permission::granted);
    }

    void aStartListensAtOnceAndKeepsTheScreenAwake()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        DictationSession* fed = nullptr;
        VoiceController& controller = ready(rig, &fed);
        controller.start();
        controller.keys().fire(DictationAction::toggle);

        QVERIFY(controller.hasSession());
        QVERIFY(controller.dictating());
        // Checked without waiting: audioSource is called within the key action itself, before any
        // engine has answered.
        QVERIFY(fed);
        QVERIFY(controller.pill().model().isListening());
        QCOMPARE(rig.loads.size(), 1);
        // Each entry in rig.loads is a pair: the request the host was given, and the callback that
        // answers it. No test code answers here, so the session listens with its engine still
        // pending.
        QCOMPARE(rig.loads[0].first.dir, rig.dir.filePath(QStringLiteral("model")));
        QCOMPARE(rig.inhibitor.inhibits, (QList<QPair<QString, QString>>{{Edition::current().appName, "Dictating"}}));
        // A second start while this one records does nothing.
        controller.begin(false, false);
        QCOMPARE(rig.loads.size(), 1);
        QCOMPARE(rig.inhibitor.inhibits.size(), 1);
        // The cancel ends it and lets the screen sleep.
        controller.keys().fire(DictationAction::cancel);
        QTRY_VERIFY(!controller.hasSession());
        // The uninhibit must hand back the number that the inhibit returned, here 1, the first one
        // given out. An empty held list then shows that nothing still keeps the screen awake.
        QCOMPARE(rig.inhibitor.uninhibits, QList<quint32>{1});
        QVERIFY(rig.inhibitor.held.isEmpty());
        // The next start inhibits once more.
        controller.keys().fire(DictationAction::toggle);
        QCOMPARE(rig.inhibitor.inhibits.size(), 2);
    }

    // The start only looks for the speech library and the preload leaves it
    // alone. The first dictation listens at once while its queue loads the
    // library and makes the detector; the next one finds both ready.
    void theFirstDictationLoadsTheSpeechLibrary()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        // Makes the rig act as if the process hadn't loaded the library yet, so a load is counted
        // when it happens.
        rig.libraryInProcess = false;
        QSemaphore held;
        // Blocks the load until the test releases the semaphore, which gives it time to look at
        // the controller while the library is still loading.
        rig.onLibraryLoad = [&held] { held.acquire(); };
        DictationSession* fed = nullptr;
        VoiceController& controller = ready(rig, &fed);
        // Atomic because makeVAD runs on other threads while the test reads the count.
        std::atomic<int> detectors = 0;
        rig.makeVAD = [&detectors] {
            ++detectors;
            return realVAD();
        };
        controller.start();
        rig.clock.advance(3);
        // The preload has run by now, yet the library and the detector counts are still 0: it must
        // not bring the library in by itself.
        QCOMPARE(controller.preloads(), 1);
        QCOMPARE(rig.libraryLoads.load(), 0);
        QCOMPARE(detectors.load(), 0);
        QVERIFY(!controller.engineProblem());

        controller.keys().fire(DictationAction::toggle);
        QVERIFY(controller.dictating());
        // Reached with the load still blocked, which proves that listening doesn't wait for the
        // library.
        QTRY_VERIFY(controller.pill().model().isListening());
        // The load is counted before it blocks, so the count is 1 while no detector exists yet.
        // Detectors need the library and can't be made before the release below.
        QTRY_COMPARE(rig.libraryLoads.load(), 1);
        QCOMPARE(detectors.load(), 0);
        held.release();
        // The session's detector, then the next take's.
        QTRY_COMPARE(detectors.load(), 2);
        QVERIFY(fed);
        // One second of silence at the 16 kHz the session works with, fed after the detector is
        // there so that the session really uses it.
        fed->feed(std::vector<float>(16000, 0.0f));
        controller.keys().fire(DictationAction::cancel);
        QTRY_VERIFY(!controller.hasSession());

        controller.keys().fire(DictationAction::toggle);
        QVERIFY(controller.hasSession());
        // Read at once, without polling: the second start finds the library loaded and takes the
        // detector made ahead, so both counts stand where the first dictation left them, at 1 and
        // 2.
        QCOMPARE(rig.libraryLoads.load(), 1);
        QCOMPARE(detectors.load(), 2);
        controller.keys().fire(DictationAction::cancel);
        QTRY_VERIFY(!controller.hasSession());
        QCOMPARE(rig.libraryLoads.load(), 1);
    }

    // Each detector is made away from the main thread, on a thread that has
    // ended by the time it is handed over: its blocks stay out of the main
    // thread's heap, and no thread left running holds the library's runtime.
    void detectorsAreMadeOnAThreadThatEnds()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        struct Made {
            bool onMainThread = false;
            // Shared by the list entry and by the mark inside the thread, so the flag can still be
            // read after the thread and its objects are gone.
            std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
        };
        // Marks its thread's end as the thread's own objects go.
        struct EndMark {
            std::shared_ptr<std::atomic<bool>> ended;
            ~EndMark()
            {
                // A mark is built empty and gets its flag a line later, so it can be destroyed
                // without one.
                if (ended)
                    *ended = true;
            }
        };
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        QList<Made> made;
        QMutex lock;
        rig.makeVAD = [&made, &lock] {
            Made one;
            one.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // A thread_local object is destroyed when its thread exits, so its destructor signals
            // the end of exactly the thread that made this detector. A plain local would fire when
            // the lambda returns, while the thread still runs.
            thread_local EndMark mark;
            mark.ended = one.ended;
            // The session's detector and the one for the next take may be made on different
            // threads at the same time, and both append to the list.
            QMutexLocker locked(&lock);
            made.append(one);
            return realVAD();
        };
        controller.start();
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(controller.hasSession());
        // The session's detector, then the next take's.
        QTRY_COMPARE(made.size(), 2);
        for (const Made& one : made) {
            QVERIFY(!one.onMainThread);
            // Waits, because an entry is appended while its thread is still running.
            QTRY_VERIFY(one.ended->load());
        }
        controller.keys().fire(DictationAction::cancel);
        QTRY_VERIFY(!controller.hasSession());
    }

    // The engine's idle release lets the library go once no dictation runs;
    // the next dictation and a transcription load it again.
    void theIdleReleaseClosesTheSpeechLibrary()
    {
        if (!m_vad || !m_noHello.isEmpty())
            QSKIP(qPrintable(m_vad ? m_noHello : m_noVAD));
        VoiceControllerRig rig;
        DictationSession* fed = nullptr;
        // From here the counts go in step: closes reach 1 after the first dictation, loads 1 and
        // closes 2 with the second, then loads 2 and closes 3 with the transcription. The first
        // dictation adds no load because this rig starts with the library already in the process.
        VoiceController& controller = releasingSoon(rig, &fed);
        QVERIFY(controller.hasNextVAD());

        // Released while dictating: the session keeps what it uses.
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(controller.hasSession());
        QTRY_VERIFY(fed);
        // The session took the waiting detector, so this being true again means the next one has
        // been made in its place.
        QTRY_VERIFY(controller.hasNextVAD());
        // Both steps are awaited in turn: the engine must first be loaded, otherwise the second
        // check would pass before anything was released.
        QTRY_VERIFY(controller.host().isLoaded());
        QTRY_VERIFY(!controller.host().isLoaded());
        // That something doesn't happen can't be polled for, so the test gives a wrong close 100
        // ms to show itself before it checks that there was none.
        QTest::qWait(100);
        QCOMPARE(rig.libraryCloses, 0);
        QVERIFY(controller.hasNextVAD());
        controller.keys().fire(DictationAction::cancel);
        QTRY_VERIFY(!controller.hasSession());
        QTRY_COMPARE(rig.libraryCloses, 1);
        // The detector made ahead belongs to the library, so it has to go when the library is
        // closed.
        QVERIFY(!controller.hasNextVAD());

        // The next dictation loads it on its queue, then readies the next detector.
        fed = nullptr;
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(controller.hasSession());
        QTRY_COMPARE(rig.libraryLoads.load(), 1);
        QTRY_VERIFY(fed);
        QTRY_VERIFY(controller.hasNextVAD());
        controller.keys().fire(DictationAction::cancel);
        QTRY_VERIFY(!controller.hasSession());
        QTRY_COMPARE(rig.libraryCloses, 2);

        // So does a transcription.
        auto task = controller.loadHeldEngine();
        const auto [engine, label] = runTask(std::move(task));
        QVERIFY(engine);
        QCOMPARE(rig.libraryLoads.load(), 2);
        controller.host().unhold();
        QTRY_COMPARE(rig.libraryCloses, 3);
        QVERIFY(!controller.engineProblem());
    }

    // A library closed after the idle release that then fails to load tells
    // that load's failure, as a first load does.
    void aReloadThatFailsSaysSo()
    {
        if (!m_vad || !m_noHello.isEmpty())
            QSKIP(qPrintable(m_vad ? m_noHello : m_noVAD));
        VoiceControllerRig rig;
        VoiceController& controller = releasingSoon(rig);
        // Loads the engine without a dictation. It then goes idle at once, is released after 0.3
        // s, and the library is closed because no session needs it.
        controller.host().warm({VoiceAssets::modelFolder(QStringLiteral("hello")), {}, false});
        QTRY_COMPARE(rig.libraryCloses, 1);

        const Sherpa::LoadError failure = Sherpa::LoadError::mismatch(QStringLiteral("9.9.9"));
        // Set only after the close, so that the failing load is the reload and not the one before
        // it.
        rig.onLibraryLoad = [failure] { throw failure; };
        controller.keys().fire(DictationAction::toggle);
        QTRY_COMPARE(controller.engineProblem(), std::optional<QString>(failure.description()));
        QTRY_VERIFY(!controller.hasSession());
        rig.clock.advance(4.1);
        // The second press is refused straight from the failure already known: the load count
        // stays 1, so the library isn't tried again.
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(!controller.hasSession());
        QCOMPARE(rig.libraryLoads.load(), 1);
    }

    void aLibraryThatFailsItsFirstLoadSaysSo_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("problem");
        QTest::newRow("another version")
            << "otherVersion" << Sherpa::LoadError::mismatch(QStringLiteral("9.9.9")).description();
        QTest::newRow("incomplete")
            << "noFront"
            << Sherpa::LoadError::missing(QStringLiteral("SherpaOnnxVoiceActivityDetectorFront")).description();
    }

    // Found at the start, refused by its first use: that dictation, the next
    // ones, a transcription and Settings all tell the load's own failure.
    void aLibraryThatFailsItsFirstLoadSaysSo()
    {
        QFETCH(QString, variant);
        QFETCH(QString, problem);
        VoiceControllerRig rig;
        // Only the folder differs from a working setup: the library file exists, so the start
        // finds it, and the fault shows only when it is loaded. No real detector is needed, so
        // this test doesn't depend on m_vad.
        rig.libraryFolders = {FakeSherpaControl::folder(variant)};
        if (!QFileInfo::exists(rig.libraryFolders[0] + QStringLiteral("/libsherpa-onnx-c-api.so")))
            QSKIP("the stand-in speech libraries aren't built");
        VoiceController& controller = rig.make();
        controller.setModelOverride(rig.dir.filePath(QStringLiteral("model")));
        controller.audioSource = [](DictationSession&) {};
        int changes = 0;
        // Counts the notices that tell listeners such as Settings to read engineProblem() again.
        controller.onChange = [&changes] { ++changes; };
        controller.start();
        // At this point the library has only been found, not loaded, so no problem can be known
        // yet.
        QVERIFY(!controller.engineProblem());
        QCOMPARE(rig.libraryLoads.load(), 0);

        controller.keys().fire(DictationAction::toggle);
        QTRY_COMPARE(controller.engineProblem(), std::optional<QString>(problem));
        QVERIFY(changes > 0);
        QTRY_COMPARE(controller.pill().model().phase(), PillModel::Phase::failed(problem));
        QTRY_VERIFY(!controller.hasSession());
        // Lets the first failure's pill time out, so that the failed phase checked next comes from
        // the second press.
        rig.clock.advance(4.1);

        controller.keys().fire(DictationAction::toggle);
        // Compared without polling: this time the start itself refuses, before any session is
        // made, where the first press had a session that failed on its queue.
        QCOMPARE(controller.pill().model().phase(), PillModel::Phase::failed(problem));
        QCOMPARE(lastProblem(QStringLiteral("dictation")),
                 problem + QStringLiteral(": Voice typing needs the speech engine bundled with the app."));
        QVERIFY(!controller.hasSession());

        auto task = controller.loadHeldEngine();
        // A transcription gets the failure as an exception of the file reader's type carrying the
        // same text. QFAIL covers the case where nothing is thrown.
        try {
            (void)runTask(std::move(task));
            QFAIL("the engine loaded without the library");
        } catch (const AudioFileReader::Problem& refused) {
            QCOMPARE(refused, AudioFileReader::Problem::unreadable(problem));
        }
        // Two presses and a transcription together caused a single load attempt.
        QCOMPARE(rig.libraryLoads.load(), 1);
        rig.clock.advance(4.1);
    }

    void eachStartInhibitsTheScreenSaverOnce()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        QTemporaryDir dir;
        QString reason;
        // A bus of its own keeps the test away from the desktop's real screen saver. Where one
        // can't be started, the reason becomes the skip message.
        const std::optional<PrivateBus> bus = startPrivateBus(dir.filePath(QStringLiteral("bus.conf")), dir.path(),
                                                              QStringLiteral("inhibit"), &reason);
        if (!bus)
            QSKIP(qPrintable(reason));
        ScreenSaverStandIn saver(bus->address, QStringLiteral("saver-server"));
        QVERIFY(saver.isServing());
        QVERIFY(saver.ownName());
        {
            // Declared before the rig, which only holds its address, so it is destroyed after the
            // controller that uses it. The enclosing block ends both before the named connection
            // is closed below.
            DBusIdleInhibitor inhibitor(QDBusConnection::connectToBus(bus->address, QStringLiteral("saver-client")));
            VoiceControllerRig rig;
            rig.idleInhibitor = &inhibitor;
            VoiceController& controller = ready(rig);
            controller.start();
            const QList<QPair<QString, QString>> once{{Edition::current().appName, "Dictating"}};
            controller.keys().fire(DictationAction::toggle);
            QVERIFY(controller.hasSession());
            QTRY_COMPARE(saver.inhibits(), once);
            controller.keys().fire(DictationAction::cancel);
            QTRY_VERIFY(!controller.hasSession());
            QTRY_COMPARE(saver.uninhibits(), QList<quint32>{41});
            controller.keys().fire(DictationAction::toggle);
            QTRY_COMPARE(saver.inhibits(), once + once);
            controller.keys().fire(DictationAction::cancel);
            QTRY_COMPARE(saver.uninhibits(), (QList<quint32>{41, 42}));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("saver-client"));
    }

    void theCapturesLevelsReachThePill()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        // Without an audioSource the session is fed by the real capture path, from what the test
        // pushes into rig.input.
        controller.audioSource = nullptr;
        controller.start();
        controller.perform(Command::start(false, false));
        QVERIFY(controller.hasSession());
        QVERIFY(controller.pill().model().isListening());
        // QTRY evaluates its condition again on each poll, so another block is pushed until a
        // level shows. One block is 1920 samples over two channels, 960 per channel, or 20 ms at
        // 48 kHz.
        QTRY_VERIFY(rig.input->push(QList<float>(1920, 0.3f), {48000, 2})
                    && controller.pill().model().levels().last() > 0);
        QTRY_VERIFY(controller.pill().model().micReady());
    }

    // A quiet start already has a session, and so already records, but the pill stays out of sight
    // until confirm. A latch sent before the confirm doesn't show it either, and the confirmed
    // phase starts out unlatched; only the latch after it turns listening(false, false) into
    // listening(false, true).
    void aQuietStartShowsNothingUntilConfirmed()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        controller.start();
        controller.perform(Command::start(true, true));
        QVERIFY(controller.hasSession());
        QVERIFY(!controller.pill().model().isListening());
        controller.perform(Command::latch());
        QVERIFY(!controller.pill().model().isListening());
        controller.perform(Command::confirm());
        QCOMPARE(controller.pill().model().phase(), PillModel::Phase::listening(false, false));
        controller.perform(Command::latch());
        QCOMPARE(controller.pill().model().phase(), PillModel::Phase::listening(false, true));
    }

    void aStoppedSessionIsHandedOffForTheNextStart()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        controller.start();
        controller.begin(false, false);
        controller.perform(Command::stop(true));
        // Stopping doesn't end the session at once: it still has its text to finish, which is what
        // makes the next begin() a hand-off.
        QVERIFY(controller.hasSession());
        // Leaves a trace of the old session on the pill, so that the check below can tell whether
        // the new start clears it.
        controller.pill().model().setDetail(QStringLiteral("old"));
        controller.begin(false, false);
        // A second load request shows that begin() made a new session, where a begin() during a
        // recording would have been ignored.
        QCOMPARE(rig.loads.size(), 2);
        QVERIFY(controller.hasSession());
        QCOMPARE(controller.pill().model().detail(), std::nullopt);
        // Two sessions were started, but only one inhibition may be in force. More would keep the
        // screen awake after the last dictation ends.
        QCOMPARE(rig.inhibitor.held.size(), 1);
    }

    void theStartSoundMutesTheCaptureForItsLength()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        rig.sounds = true;
        VoiceController& controller = ready(rig);
        controller.audioSource = nullptr;
        // The microphone gives the capture's own rate, so no resampler holds samples back.
        const AudioFormat mono{16000, 1};
        rig.input->setSource({}, mono);
        controller.start();
        // Taken from the sound itself, so the test still fits if the cue's length changes.
        const double length = controller.sounds().duration(DictationSounds::Sound::start);
        QVERIFY(length > 0);
        controller.perform(Command::start(false, false));
        QVERIFY(controller.pill().model().isListening());
        // Whole frames of a faint hum (digital silence isn't a live microphone)
        // until the capture is live and the cue plays.
        QTRY_VERIFY(rig.input->push(QList<float>(512, 0.0001f), mono) && controller.pill().model().micReady());
        QTRY_COMPARE(rig.soundsPlayed, 1);
        // Loud frames inside the cue's length are heard as silence...
        QVERIFY(rig.input->push(QList<float>(2 * 512, 0.3f), mono));
        // ...and those after it as they are.
        rig.clock.advance(length + 0.05);
        QVERIFY(rig.input->push(QList<float>(2 * 512, 0.3f), mono));
        QTRY_VERIFY(controller.pill().model().levels().last() > 0.1f);
        const QList<float> levels = controller.pill().model().levels();
        // Four loud frames of 512 samples were pushed, two during the cue and two after it, and a
        // frame gives one level. Exactly 2 loud levels therefore means that the first pair was
        // silenced and the second pair was not.
        QCOMPARE(int(std::count_if(levels.begin(), levels.end(), [](float level) { return level > 0.1f; })), 2);
        QCOMPARE(rig.soundsPlayed, 1);
    }

    void aStartEndsAMicrophoneTestAndRefusesAClip()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        controller.start();
        // Long enough that the test can't have ended by itself when the dictation starts.
        controller.testMicrophone(60);
        QVERIFY(controller.testingMicrophone());
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(controller.hasSession());
        QVERIFY(!controller.testingMicrophone());
        // A training clip waits for the dictation to end.
        try {
            (void)controller.startClip({});
            QFAIL("a clip started during a dictation");
        } catch (const VoiceController::Busy& busy) {
            QCOMPARE(QString::fromUtf8(busy.what()), QStringLiteral("Finish the dictation first."));
        }
        // The refused clip must leave the running dictation as it was.
        QVERIFY(controller.hasSession());
    }

    void aLateEngineStillDecodesWhatCameBefore()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
        const VoiceAssets::Speech speech =
            VoiceAssets::speak({QStringLiteral("we go home and then we rest by the river")}, 0, 0.5, 1.0);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        VoiceControllerRig rig;
        DictationSession* fed = nullptr;
        VoiceController& controller = ready(rig, &fed);
        controller.start();
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(fed);
        QCOMPARE(rig.loads.size(), 1);
        QList<DictationSession::State> states;
        // Wraps the controller's handler instead of replacing it: the capture copies the old one
        // before the assignment overwrites it. Without the forwarding the controller wouldn't hear
        // that the session is done, and the last check, that it let the session go, would fail.
        fed->onState = [&states, previous = fed->onState](const DictationSession::State& state) {
            states.append(state);
            // A copy: the controller may let the session go meanwhile.
            const auto forward = previous;
            if (forward)
                forward(state);
        };
        // The whole take is heard before any engine is there.
        const size_t frame = 512;
        for (size_t from = 0; from + frame <= speech.samples.size(); from += frame)
            fed->feed(std::vector<float>(speech.samples.begin() + ptrdiff_t(from),
                                         speech.samples.begin() + ptrdiff_t(from + frame)));
        const std::shared_ptr<const VoiceEngine> engine = std::make_shared<VoiceEngine>(
            VoiceAssets::modelFolder(), QList<VocabEntry>{}, false, 1, rig.dir.filePath(QStringLiteral("work")),
            Sherpa::load({VoiceAssets::sherpaFolder()}), [](const QString&) { return false; }, false, 4, std::nullopt);
        // The host answers 1.5 s later, on its own thread.
        rig.clock.advance(1.5);
        // Answers the first request by calling its callback with an engine and no exception. The
        // join keeps the captured locals valid and makes sure that the answer is in before stop().
        std::thread([&] { rig.loads[0].second(engine, nullptr); }).join();
        fed->stop();
        // Decoding the whole take happens after the engine arrives, so the wait allows two
        // minutes. It ends on failed as well as done, so that a failure is reported at once by the
        // next check instead of by a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty()
                                     && (states.last().kind == DictationSession::State::Kind::done
                                         || states.last().kind == DictationSession::State::Kind::failed),
                                 120000);
        QCOMPARE(states.last().kind, DictationSession::State::Kind::done);
        QVERIFY2(!states.last().text.trimmed().isEmpty(), "the speech heard before the engine gave no text");
        QVERIFY(!controller.hasSession());
    }

    void aDamagedModelIsRepairedAndTheSessionFails()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        DictationSession* fed = nullptr;
        VoiceController& controller = ready(rig, &fed);
        // Drops the rig's model folder so that the controller uses the store's stock folder, the
        // one it can repair by downloading.
        controller.setModelOverride(std::nullopt);
        controller.start();
        const QString stock = controller.store().stockDir();
        // One byte each is enough: the files only have to exist, since the damage is reported by
        // the answer given below and not found by reading them.
        writeFile(QDir(stock).filePath(QStringLiteral("encoder.int8.onnx")), "x");
        writeFile(QDir(stock).filePath(QStringLiteral("tokens.txt")), "y");
        VoiceModelUpdater::Snapshot snapshot = controller.model();
        snapshot.activeDir = stock;
        controller.setModelForTesting(snapshot);
        QTRY_COMPARE(controller.model().activeDir, std::optional<QString>(stock));
        int checks = 0;
        // Stands in for the real check, so the repair is counted but downloads nothing.
        controller.runModelCheck = [&checks](const VoiceController::ModelCheck&) { ++checks; };
        QList<DictationSession::State> states;
        controller.keys().fire(DictationAction::toggle);
        QVERIFY(fed);
        // Replaces the controller's handler without forwarding, so the controller isn't told of
        // these states.
        fed->onState = [&states](const DictationSession::State& state) { states.append(state); };
        fed->feed(std::vector<float>(1600, 0.1f));
        QCOMPARE(rig.loads.size(), 1);
        // The host answers 1.5 s later, on its own thread.
        const QStringList files{QStringLiteral("encoder.int8.onnx"), QStringLiteral("tokens.txt")};
        rig.clock.advance(1.5);
        std::thread([&] {
            // The damage travels as an exception_ptr that names the folder and the bad files. The
            // controller needs both, to remove the files and to write the log line checked below.
            rig.loads[0].second(nullptr, std::make_exception_ptr(VoiceEngineHost::Damaged(stock, files)));
        }).join();
        // Polled, because the answer came in on another thread.
        QTRY_COMPARE(checks, 1);
        QCOMPARE(lastProblem(QStringLiteral("voice model")),
                 QStringLiteral("stock was damaged (encoder.int8.onnx, tokens.txt); downloading it again"));
        // The bad file has to be gone, or its presence would make the folder look like a usable
        // model before the new copy is there.
        QVERIFY(!QFile::exists(QDir(stock).filePath(QStringLiteral("encoder.int8.onnx"))));
        QVERIFY(!controller.pill().model().loading());
        // Copied before stop(), to show that the 1600 samples heard so far were kept when the load
        // failed.
        const std::vector<float> kept = fed->recording().samples;
        fed->stop();
        QTRY_VERIFY(!states.isEmpty() && states.last().kind == DictationSession::State::Kind::failed);
        QVERIFY(states.last().text.startsWith(QStringLiteral("The voice model couldn't be loaded: ")));
        QCOMPARE(kept.size(), size_t(1600));
    }

    // The rows go down the order of precedence: with a key choice and switching both on, the key
    // wins; without the key, the front app decides; with switching off, only the selected mode is
    // left.
    void theModeComesFromTheKeyThenTheAppThenTheSelection_data()
    {
        QTest::addColumn<bool>("modeKey");
        QTest::addColumn<bool>("autoSwitch");
        QTest::addColumn<QString>("mode");
        QTest::newRow("mode key wins over the app") << true << true << "keyed";
        QTest::newRow("the app's mode") << false << true << "forApp";
        QTest::newRow("switching off: the selected") << false << false << "selected";
    }

    void theModeComesFromTheKeyThenTheAppThenTheSelection()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        QFETCH(bool, modeKey);
        QFETCH(bool, autoSwitch);
        QFETCH(QString, mode);
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        controller.start();
        MemoryPasteboard board;
        PasteboardItem copied;
        copied.setData(PasteboardType::string, "copied");
        board.setItems({copied});
        controller.pasteboard = &board;
        ModeStore& modes = controller.modes();
        // The name is the same as the id, so that one expected string serves for both
        // activeMode().id and the pill's modeName().
        const auto add = [&modes](const QString& id, bool clipboard, const QStringList& apps) {
            DictationMode made = DictationMode::plain();
            made.id = id;
            made.name = id;
            made.kind = DictationMode::Kind::custom;
            made.context.clipboard = clipboard;
            made.apps = apps;
            modes.save(made);
        };
        add(QStringLiteral("keyed"), false, {});
        add(QStringLiteral("forApp"), true, {QStringLiteral("org.editor")});
        add(QStringLiteral("selected"), true, {});
        modes.setSelectedID(QStringLiteral("selected"));
        modes.setAutoSwitch(autoSwitch);
        // Matches the app id given to forApp, so in the first two rows that mode applies and only
        // the mode key can overrule it.
        controller.frontmostApp = [] { return RunningApp{1, QStringLiteral("Editor"), QStringLiteral("org.editor")}; };
        if (modeKey)
            controller.chooseNextMode(QStringLiteral("keyed"));
        controller.begin(false, false);
        QCOMPARE(controller.activeMode().id, mode);
        QCOMPARE(controller.pill().model().modeName(), mode);
        // The clipboard is read only for a mode whose context asks for it. The keyed mode doesn't,
        // so it gives nullopt although the pasteboard holds text.
        QCOMPARE(controller.startClipboard(),
                 mode == QLatin1String("keyed") ? std::nullopt : std::optional<QString>(QStringLiteral("copied")));
        // A mode chosen by key holds for one dictation, so the choice is used up once the start
        // has taken it.
        QVERIFY(!controller.manualMode());
    }

    // On Linux the front app is named by its desktop file: the built-in modes
    // follow it, and smart dictation writes for a terminal or an editor.
    void theBuiltInModesKnowLinuxApps_data()
    {
        // The terminal and promptStyle columns are separate because an editor shares only one of
        // them: a terminal gets the prompt style and a target name of its own, while VS Code and
        // Zed get the prompt style but keep the app's name.
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("promptStyle");
        QTest::newRow("GNOME Terminal") << "org.gnome.Terminal" << "prompt" << true << true;
        QTest::newRow("Konsole") << "org.kde.konsole" << "prompt" << true << true;
        QTest::newRow("xterm, as Debian names it") << "debian-xterm" << "prompt" << true << true;
        QTest::newRow("Thunderbird") << "thunderbird" << "email" << false << false;
        QTest::newRow("Thunderbird from Flathub") << "org.mozilla.Thunderbird" << "email" << false << false;
        QTest::newRow("Evolution") << "org.gnome.Evolution" << "email" << false << false;
        QTest::newRow("Telegram") << "org.telegram.desktop" << "message" << false << false;
        QTest::newRow("Slack from Flathub") << "com.slack.Slack" << "message" << false << false;
        QTest::newRow("Signal") << "signal-desktop" << "message" << false << false;
        QTest::newRow("Obsidian") << "md.obsidian.Obsidian" << "note" << false << false;
        QTest::newRow("VS Code") << "code" << "prompt" << false << true;
        QTest::newRow("Zed") << "dev.zed.Zed" << "prompt" << false << true;
        QTest::newRow("an unknown app keeps the selected mode") << "org.example.Unknown" << "smart" << false << false;
    }

    void theBuiltInModesKnowLinuxApps()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        QFETCH(QString, appId);
        QFETCH(QString, mode);
        QFETCH(bool, terminal);
        QFETCH(bool, promptStyle);
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        controller.start();
        // The smart mode is selected so that the last row can tell a match from no match: an
        // unknown app has to leave it in place.
        controller.modes().setSelectedID(DictationMode::smart().id);
        controller.modes().setAutoSwitch(true);
        controller.frontmostApp = [appId] { return RunningApp{1, QStringLiteral("App"), appId}; };
        controller.begin(false, false);
        QCOMPARE(controller.activeMode().id, mode);
        const SmartDictation::Target target = TextTargetContext::empty(QStringLiteral("App"), appId).smartTarget();
        // The target keeps the app's name, here "App", unless the id is a terminal's, so a changed
        // name is the sign that the terminal was recognised.
        QCOMPARE(target.app != QStringLiteral("App"), terminal);
        QCOMPARE(target.style == SmartDictation::Style::prompt, promptStyle);
    }

    void aConcealedClipboardGivesNoText()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        controller.start();
        MemoryPasteboard board;
        PasteboardItem item;
        item.setData(PasteboardType::string, "hunter2");
        // The mark carries no data: its presence on the item is what counts.
        item.setData(PasteboardType::concealed, {});
        board.setItems({item});
        controller.pasteboard = &board;
        DictationMode made = DictationMode::plain();
        made.id = QStringLiteral("clip");
        made.name = made.id;
        made.kind = DictationMode::Kind::custom;
        // The mode asks for the clipboard, so the missing text can only come from the concealed
        // mark and not from a mode that never reads it.
        made.context.clipboard = true;
        controller.modes().save(made);
        controller.modes().setSelectedID(made.id);
        controller.begin(false, false);
        QCOMPARE(controller.activeMode().id, made.id);
        QCOMPARE(controller.startClipboard(), std::nullopt);
    }

    void theWatchdogEndsALostHoldAndAStrayState()
    {
        if (!m_vad)
            QSKIP(qPrintable(m_noVAD));
        VoiceControllerRig rig;
        VoiceController& controller = ready(rig);
        controller.start();
        QVERIFY(!controller.watching());
        // The hold key (default Right Alt or the like) is held, then its key-up is lost.
        KeyState::simulatedFlags = ~quint64(0);
        controller.keys().holdPressed();
        const DictationKeys::State held = controller.keys().state;
        // Either state is right just after the press; the first tick below settles it to holding.
        QVERIFY(held == DictationKeys::State::pending || held == DictationKeys::State::holding);
        QVERIFY(controller.hasSession());
        QVERIFY(controller.watching());
        // One watchdog tick with the key still down must not end the hold.
        rig.clock.advance(0.25);
        QCOMPARE(controller.keys().state, DictationKeys::State::holding);
        // The key now reads as up, but no release event is sent. The watchdog has to notice the
        // difference on its next tick and finish the dictation itself.
        KeyState::simulatedFlags = 0;
        rig.clock.advance(0.25);
        // Goes back to the real key state before the compare, because a failing QCOMPARE returns
        // at once and would leave the simulated flags set for later tests.
        KeyState::simulatedFlags.reset();
        QCOMPARE(controller.keys().state, DictationKeys::State::finishing);

        // A toggled machine without a session goes idle on the next tick.
        VoiceControllerRig idle;
        idle.speechLibrary = true;
        VoiceController& other = idle.make();
        other.start();
        // Sets the state by hand to make the mismatch: the machine believes a dictation runs, but
        // no session was ever started.
        other.keys().state = DictationKeys::State::toggled;
        // Makes the controller look at the state again, since writing the field directly tells it
        // nothing. The watch is running after this call.
        other.applyBindings();
        QVERIFY(other.watching());
        idle.clock.advance(0.25);
        QCOMPARE(other.keys().state, DictationKeys::State::idle);
        // The watch stops with the return to idle, so the timer doesn't go on ticking between
        // dictations.
        QVERIFY(!other.watching());
    }
};

QTEST_MAIN(TestVoiceControllerStart)
#include "TestVoiceControllerStart.moc"
