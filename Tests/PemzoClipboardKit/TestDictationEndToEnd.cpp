// Dictation as the user has it, on a real X server with the accessibility bus:
// the right Alt key held with XTest, or the tray menu's item, while the
// capture's stand-in microphone plays espeak-ng speech; the pill, the tray
// icon, the text typed into another program's line edit, the dictation kept,
// sealed, across a restart, processed again and typed again.
//
// The stock model is the generated "hello" model, which spells "hello world"
// for every piece of speech, so the typed text is known beforehand.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/HelloStock.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Tray/StatusMenu.h"
#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "Support/AccessibilitySession.h"
#include "Support/AccessibleDesktopMain.h"
#include "Support/ChatTestServer.h"
#include "Support/ChildProgram.h"
#include "Support/GeneratedStock.h"
#include "Support/MappedFile.h"
#include "Support/PacedSpeaker.h"
#include "Support/RunTask.h"
#include "Support/VoiceAssets.h"
#include "Support/XTestClient.h"

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QMutex>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace pemzo;
using namespace pemzo::test;

namespace {

QString g_skipReason;

// The Xvfb keyboard's right Alt.
constexpr int xRightAlt = 108;
constexpr int sampleRate = 16000;

// Every message of every category, for the check that none holds the text.
QMutex g_logLock;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        const QMutexLocker locker(&g_logLock);
        g_log.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}

// ---- The child: a line edit that takes the focus and reports its text.

int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("Pemzo Dictation Target"));
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& text) { say("text " + text.toUtf8().toBase64()); });
    edit.resize(360, 40);
    edit.move(40, 240);
    edit.show();
    QTimer::singleShot(200, [&] {
        edit.activateWindow();
        edit.setFocus();
        QTimer::singleShot(300, [] { say("ready"); });
    });
    quitWhenInputCloses();
    return app.exec();
}

// ---- The test side.

// What the text rules make of the hello model's one piece, after `before`.
QString typedAfter(const QString& before)
{
    Dictation dictation(before, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
    dictation.add(QStringLiteral("hello world"));
    return dictation.text();
}

QString childText(const ChildProgram& child)
{
    const auto line = child.last("text ");
    return line ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5))) : QString();
}

// The hello model made, then a short phrase spoken for it; a failure names
// what is missing.
VoiceAssets::Speech spokenFixture()
{
    QString failure;
    if (!VoiceAssets::ensureModel(QStringLiteral("hello"), &failure)) {
        VoiceAssets::Speech none;
        none.failure = failure;
        return none;
    }
    return VoiceAssets::speak({QStringLiteral("please write this down")}, 0, 0.3, 0);
}

} // namespace

class TestDictationEndToEnd : public QObject {
    Q_OBJECT

    // The application's dictation controller: the real one, but its
    // microphone is the stand-in and its stock model the hello model.
    struct Program {
        ControllerFakes fakes;
        MemoryAudioInput* input = nullptr;
        MemoryIdleInhibitor inhibitor;
        std::unique_ptr<AppController> controller;
        // The controller's steps, the tray icon's among them.
        QStringList steps;

        // Where the AI service is; the built-in address when empty.
        QString chatEndpoint;

        void start()
        {
            AppController::Services services = fakes.services();
            services.pasteboard = nullptr;
            services.chatEndpoint = chatEndpoint;
            services.trace = [this](const QString& step) { steps.append(step); };
            services.makeVoice = [this](SyncEngine* engine, UserDefaults& defaults, const QString& root,
                                        const QString& service) {
                VoiceController::Services voice;
                voice.keychain = &fakes.keychain;
                auto microphone = std::make_unique<MemoryAudioInput>();
                microphone->setSource({}, AudioFormat{double(sampleRate), 1});
                input = microphone.get();
                voice.capture.input = std::move(microphone);
                voice.capture.warmSeconds = 0;
                voice.soundPlayers = [](const QByteArray&) { return std::unique_ptr<SoundPlayer>(); };
                voice.stockParts = generatedStockParts(QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("hello"));
                voice.idleInhibitor = &inhibitor;
                return std::make_unique<VoiceController>(engine, defaults, root, std::nullopt, service,
                                                         std::move(voice));
            };
            controller = std::make_unique<AppController>(std::move(services));
            controller->applicationDidFinishLaunching();
        }

        void stop()
        {
            controller->applicationWillTerminate();
            controller.reset();
        }
    };

    // The tray menu's item of that title, as the menu shows it now.
    static std::optional<MenuItem> trayItem(AppController& controller, const QString& title)
    {
        for (const MenuItem& item : controller.menuItems())
            if (item.title == title)
                return item;
        return std::nullopt;
    }

    // The child's line edit holds the focus as the accessibility bus tells it.
    static bool focusedOnTheBus(const ChildProgram& child)
    {
        return waitUntil(
            [&] {
                const InsertTarget target = TextTarget::snapshot();
                return target.app && target.app->pid == child.pid() && target.element;
            },
            10000);
    }

    // Holds the right Alt key for the length of the speech, then lets go;
    // true when the pill showed while listening.
    static bool dictate(VoiceController& voice, double seconds)
    {
        XTestClient keyboard;
        keyboard.key(xRightAlt, true);
        const bool listening = waitUntil(
            [&] {
                return voice.dictating() && voice.pill().model().isListening() && voice.pill().panel()
                       && voice.pill().panel()->isVisible();
            },
            10000);
        QTest::qWait(int(seconds * 1000));
        keyboard.key(xRightAlt, false);
        return listening;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
    }

    void heldRightAltTypesTheWordsAndKeepsThemSealed()
    {
        const VoiceAssets::Speech speech = spokenFixture();
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        const double speechSeconds = double(speech.samples.size()) / sampleRate;

        Program program;
        installHelloStock();
        if (QTest::currentTestFailed())
            return;
        const QString stock = QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("Voice/stock"));
        program.start();
        VoiceController& voice = program.controller->voice();
        QVERIFY2(!voice.engineProblem(), qPrintable(voice.engineProblem().value_or(QString())));
        QCOMPARE(voice.model().activeDir, std::optional<QString>(stock));
        // Past the preload, the speech library still waits for its first use.
        QTest::qWait(int(VoiceController::preloadDelay * 1000) + 500);
        QVERIFY(!isMapped(QStringLiteral("libsherpa-onnx-c-api.so")));
        QVERIFY(!isMapped(QStringLiteral("libonnxruntime.so")));

        ChildProgram child({}, AccessibilitySession::accessibleEnvironment());
        QVERIFY(child.waitForLine("ready"));
        InsertTarget target;
        QVERIFY2(waitUntil(
                     [&] {
                         target = TextTarget::snapshot();
                         return target.app && target.app->pid == child.pid() && target.element;
                     },
                     10000),
                 "the child's line edit never showed on the accessibility bus");

        // Ends before the controller and its microphone go.
        std::optional<PacedSpeaker> speaker(std::in_place, *program.input, speech.samples);
        QVERIFY2(dictate(voice, speechSeconds + 0.4), "the pill didn't show while listening");
        QVERIFY(isMapped(QStringLiteral("libonnxruntime.so")));
        const QString first = typedAfter({});
        QVERIFY2(waitUntil([&] { return childText(child) == first; }, 30000),
                 qPrintable(childText(child) + QStringLiteral(" instead of ") + first));
        const InsertTarget after = TextTarget::snapshot();
        QVERIFY2(after.app && after.app->pid == child.pid(), "the line edit lost the focus");
        QVERIFY(waitUntil([&] { return !program.input->isOpen(); }, 10000));
        const qsizetype firstFed = speaker->fed();

        // The engine's idle release closes the speech library and its
        // runtime; the next dictation opens them again.
        voice.host().setIdleRelease(0.2);
        QVERIFY2(waitUntil(
                     [&] {
                         voice.host().idle();
                         QTest::qWait(400);
                         return !isMapped(QStringLiteral("libsherpa-onnx-c-api.so"));
                     },
                     10000),
                 "the idle release left the speech library open");
        QVERIFY(!isMapped(QStringLiteral("libonnxruntime.so")));
        voice.host().setIdleRelease(VoiceEngineHost::defaultIdleRelease);

        // Right after: typed after the first, which it reads as the text before the caret.
        speaker->rewind();
        QVERIFY(dictate(voice, speechSeconds + 0.4));
        const QString both = first + typedAfter(first);
        // Joined to the first by the space the text rules put before it.
        QVERIFY2(waitUntil([&] { return childText(child) == both; }, 30000),
                 qPrintable(childText(child) + QStringLiteral(" instead of ") + both));

        // The first dictation's recording is saved before the quit, or by it.
        const QList<DictationRecord> records = voice.history().records();
        QCOMPARE(records.size(), 2);
        const QString firstID = records.last().id;
        speaker.reset();
        program.stop();

        program.start();
        DictationHistory& history = program.controller->voice().history();
        const std::optional<DictationRecord> kept = history.record(firstID);
        QVERIFY(kept);
        QCOMPARE(kept->text, first);
        QCOMPARE(kept->appName, std::optional<QString>(target.context.app));
        QVERIFY(kept->audio);
        const std::optional<QList<float>> samples = history.audioSamples(*kept->audio);
        QVERIFY(samples);
        const double keptSeconds = double(samples->size()) / sampleRate;
        const double fedSeconds = double(firstFed) / sampleRate;
        QVERIFY2(std::abs(keptSeconds - fedSeconds) <= 0.05,
                 qPrintable(QStringLiteral("kept %1 s of %2 s fed").arg(keptSeconds).arg(fedSeconds)));
        QCOMPARE(program.controller->model().dictations().size(), 2);
        program.stop();

        // The words never appear in the clear: not in the log, not on disk.
        const QString words = QStringLiteral("hello world");
        {
            const QMutexLocker locker(&g_logLock);
            for (const QString& line : std::as_const(g_log))
                QVERIFY2(!line.contains(words, Qt::CaseInsensitive), qPrintable(line));
        }
        QDirIterator files(HistoryStore::defaultDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().toLower().contains(words.toUtf8()), qPrintable(file.fileName()));
        }
    }

    void theTrayMenuStartsAndFinishesADictation()
    {
        const VoiceAssets::Speech speech = spokenFixture();
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        const double speechSeconds = double(speech.samples.size()) / sampleRate;

        Program program;
        installHelloStock();
        if (QTest::currentTestFailed())
            return;
        program.start();
        AppController& controller = *program.controller;
        VoiceController& voice = controller.voice();
        QVERIFY(voice.model().activeDir);

        ChildProgram child({}, AccessibilitySession::accessibleEnvironment());
        QVERIFY(child.waitForLine("ready"));
        QVERIFY2(focusedOnTheBus(child), "the child's line edit never showed on the accessibility bus");

        // Ends before the controller and its microphone go.
        std::optional<PacedSpeaker> speaker(std::in_place, *program.input, speech.samples);
        const std::optional<MenuItem> start = trayItem(controller, StatusMenu::startDictationTitle);
        QVERIFY(start && start->action);
        program.steps.clear();
        start->action();
        QVERIFY2(waitUntil([&] { return voice.dictating() && voice.pill().model().isListening(); }, 10000),
                 "the menu's item started no dictation");
        QVERIFY2(program.steps.contains("icon waveform"), qPrintable(program.steps.join(", ")));
        QVERIFY(!trayItem(controller, StatusMenu::startDictationTitle));
        const std::optional<MenuItem> finish = trayItem(controller, QStringLiteral("Finish Dictation"));
        QVERIFY(finish && finish->action);
        QTest::qWait(int((speechSeconds + 0.4) * 1000));
        finish->action();

        const QString first = typedAfter({});
        QVERIFY2(waitUntil([&] { return childText(child) == first; }, 30000),
                 qPrintable(childText(child) + QStringLiteral(" instead of ") + first));
        QVERIFY(waitUntil([&] { return !voice.dictating(); }, 10000));
        QVERIFY(trayItem(controller, StatusMenu::startDictationTitle));
        QVERIFY(!program.steps.filter(QRegularExpression("^icon doc\\.on\\.clipboard")).isEmpty());

        // Processed again with the original model (the stock one, in use here),
        // the record gets its text and model back.
        QVERIFY(waitUntil([&] { return voice.history().records().size() == 1 && voice.history().records().first().audio; },
                          30000));
        const QString id = voice.history().records().first().id;
        voice.history().update(id, [](DictationRecord& record) {
            record.text = QStringLiteral("left over");
            record.model = QStringLiteral("some other model");
        });
        HistoryModel::DictationActions& actions = controller.model().dictationActions;
        QVERIFY(!voice.model().activeKey);
        const QStringList choices = actions.choices();
        QCOMPARE(choices.size(), 1);
        const int original = 0;
        std::optional<std::optional<QString>> answer;
        actions.reprocess(*voice.history().record(id), original, false,
                          [&answer](std::optional<QString> problem) { answer = problem; });
        QVERIFY(waitUntil([&] { return answer.has_value(); }, 60000));
        QCOMPARE(*answer, std::nullopt);
        const DictationRecord again = *voice.history().record(id);
        QCOMPARE(again.text, first);
        QCOMPARE(again.model, std::optional<QString>(voice.model().activeLabel()));

        // And typed again from the list, where the focus is.
        actions.insert(again.text);
        QVERIFY2(waitUntil([&] { return childText(child) == first + first; }, 30000),
                 qPrintable(childText(child) + QStringLiteral(" instead of ") + first + first));
        speaker.reset();
        program.stop();
    }

    // A polished style while the AI service can't be reached: the words are
    // typed as heard, the pill says the AI was offline, the entry keeps them.
    void aPolishedDictationWithTheAIOfflineTypesWhatWasHeard()
    {
        const VoiceAssets::Speech speech = spokenFixture();
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        const double speechSeconds = double(speech.samples.size()) / sampleRate;

        ChatTestServer chat;
        QVERIFY(chat.start());
        Program program;
        program.chatEndpoint = chat.chatUrl().toString();
        installHelloStock();
        if (QTest::currentTestFailed())
            return;
        program.start();
        AppController& controller = *program.controller;
        VoiceController& voice = controller.voice();
        QVERIFY(voice.model().activeDir);
        // The key is taken while the service answers; then it goes away.
        const std::optional<QString> refused = runTask(controller.state().actions().saveGroqKey(QStringLiteral("gsk_test")));
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        controller.state().actions().selectMode(DictationMode::message().id);
        QCOMPARE(voice.modes().selected().id, DictationMode::message().id);
        QVERIFY(controller.polisher().label(DictationMode::message()));
        chat.stop();

        ChildProgram child({}, AccessibilitySession::accessibleEnvironment());
        QVERIFY(child.waitForLine("ready"));
        QVERIFY2(focusedOnTheBus(child), "the child's line edit never showed on the accessibility bus");
        std::optional<PacedSpeaker> speaker(std::in_place, *program.input, speech.samples);
        QVERIFY2(dictate(voice, speechSeconds + 0.4), "the pill didn't show while listening");
        const QString heard = typedAfter({});
        QVERIFY2(waitUntil([&] { return childText(child) == heard; }, 30000),
                 qPrintable(childText(child) + QStringLiteral(" instead of ") + heard));
        QVERIFY2(waitUntil([&] { return voice.pill().model().detail() == QStringLiteral("Offline, inserted as heard"); },
                           5000),
                 qPrintable(voice.pill().model().detail().value_or(QStringLiteral("<no detail>"))));
        QCOMPARE(voice.pill().model().phase(), PillModel::Phase::done(QStringLiteral("Inserted · 2 words"), true));
        const QList<DictationRecord> records = voice.history().records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().text, heard);
        QCOMPARE(records.first().polishedBy, std::nullopt);
        speaker.reset();
        program.stop();
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    g_previous = qInstallMessageHandler(keepMessage);
    return pemzo::test::execOnAccessibleDesktop<TestDictationEndToEnd>(argc, argv, g_skipReason);
}

#include "TestDictationEndToEnd.moc"
