// The spoken training of a word through the application controller: the
// closures it installs record with the dictation controller's capture, hand
// the take to its plain hearing, and refuse once that controller is gone.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceControllerRig.h"
#include "PemzoClipboardKit/VocabularyView/SayItModel.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "Support/RunTask.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Phase = SayItModel::Phase;

// Stereo at 48 kHz, as the memory sound server hands it out.
const AudioFormat serverFormat{48000, 2};

// The application controller over the rig's dictation controller.
AppController::Services withVoice(ControllerFakes& fakes, VoiceControllerRig& voice)
{
    AppController::Services services = fakes.services();
    services.makeVoice = [&voice](SyncEngine*, UserDefaults&, const QString&, const QString&) {
        return std::move(voice.controller);
    };
    return services;
}

} // namespace

class TestAppControllerWords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTakesSamplesReachTheHearing()
    {
        VoiceControllerRig voice;
        VoiceController& dictation = voice.make();
        dictation.setWords({VocabEntry{QStringLiteral("quinoa"), {QStringLiteral("keen wa")}, true}});
        VoiceModelUpdater::Snapshot snapshot;
        snapshot.activeDir = voice.dir.filePath(QStringLiteral("model"));
        dictation.setModelForTesting(snapshot);
        ControllerFakes fakes;
        AppController controller(withVoice(fakes, voice));
        controller.prepare();

        SayItModel model(QStringLiteral("quinoa"), &voice.clock);
        controller.state().actions().prepareSayIt(model);
        // Watch what reaches the installed hearing, and pass it on.
        QList<QList<float>> heard;
        const SayItModel::Hear installed = model.hear;
        model.hear = [&heard, installed](QList<float> samples) {
            heard.append(samples);
            return installed(std::move(samples));
        };

        model.record();
        QCOMPARE(model.phase(), Phase::recording());
        QVERIFY(voice.input->isOpen());
        QTRY_VERIFY(voice.input->push(QList<float>(960, 0.25f), serverFormat) && model.level() > 0);
        QVERIFY(voice.input->push(QList<float>(960, 0.25f), serverFormat));
        model.finish();
        QCOMPARE(model.phase(), Phase::listening());
        // The take's capture ended with it: its owner stopped it.
        QTRY_VERIFY(!voice.input->isOpen());
        QCOMPARE(heard.size(), 1);
        QVERIFY(!heard[0].isEmpty());

        // Heard plainly: the current model, none of the user's words.
        QTRY_COMPARE(voice.loads.size(), 1);
        QCOMPARE(voice.loads[0].first.dir, *snapshot.activeDir);
        QVERIFY(voice.loads[0].first.vocab.isEmpty());
        // The engine's own error reaches the box.
        voice.loads[0].second(nullptr, std::make_exception_ptr(
                                            AudioFileReader::Problem::unreadable(QStringLiteral("the model is damaged"))));
        QTRY_COMPARE(model.phase(), Phase::failed(QStringLiteral("The file couldn't be read (the model is damaged).")));
    }

    // Without a model nothing could hear the take: Record says so at once,
    // in the pill's words, and asks for the model.
    void noVoiceModelSaysWhyAtOnce()
    {
        VoiceControllerRig voice;
        VoiceController& dictation = voice.make();
        QList<VoiceController::ModelCheck> checks;
        dictation.runModelCheck = [&checks](const VoiceController::ModelCheck& check) { checks.append(check); };
        ControllerFakes fakes;
        AppController controller(withVoice(fakes, voice));
        controller.prepare();
        SayItModel model(QStringLiteral("quinoa"), &voice.clock);
        controller.state().actions().prepareSayIt(model);
        model.record();
        QCOMPARE(model.phase(),
                 Phase::failed(VoiceController::noModelTitle + QStringLiteral(". ") + VoiceController::downloadingDetail));
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().allowDownload);
        QVERIFY(!dictation.capture().isRecording());
        QVERIFY(voice.loads.isEmpty());
    }

    void aDictationRefusesTheTake()
    {
        VoiceControllerRig voice;
        voice.permission = AudioCapture::Permission::denied;
        VoiceController& dictation = voice.make();
        ControllerFakes fakes;
        AppController controller(withVoice(fakes, voice));
        controller.prepare();
        SayItModel model(QStringLiteral("quinoa"), &voice.clock);
        controller.state().actions().prepareSayIt(model);
        model.record();
        QCOMPARE(model.phase(),
                 Phase::failed(QStringLiteral("The file couldn't be read (Pemzo isn't allowed to use the microphone).")));
    }

    void theClosuresGiveNothingOnceTheControllerIsGone()
    {
        auto voice = std::make_unique<VoiceControllerRig>();
        voice->make();
        FakeClock clock;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        AppController::prepareSayIt(model, QPointer<VoiceController>(voice->controller.get()));
        const SayItModel::Stop stop = model.stop;
        const SayItModel::Hear hear = model.hear;
        voice.reset();

        model.record();
        QCOMPARE(model.phase(), Phase::failed(QStringLiteral("Finish the dictation first.")));
        QVERIFY(stop(std::make_shared<VoiceController::Clip>()).isEmpty());
        QVERIFY(runTask(hear(QList<float>(1600, 0.1f))).isEmpty());
    }
};

QTEST_MAIN(TestAppControllerWords)
#include "TestAppControllerWords.moc"
