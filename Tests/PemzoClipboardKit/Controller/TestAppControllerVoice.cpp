// The dictation controller inside the application controller, over fakes:
// its hooks, the voice state the windows show, the dictation settings
// actions, the dictation list's actions and the tray's dictation item.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoClipboardKit/Tray/StatusMenu.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/RelativeTime.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace pemzo;

namespace {

// The controller over its fakes, launched unless told otherwise. It asks for the trust through a
// callback that reads the field each time, so a test can change the field at any moment. The
// callback holds the Rig's address, so the Rig must stay where it was made.
class Rig {
public:
    explicit Rig(bool launch = true)
    {
        AppController::Services services = fakes.tracedServices();
        services.accessibilityTrusted = [this] { return trusted; };
        controller = std::make_unique<AppController>(std::move(services));
        if (launch)
            controller->applicationDidFinishLaunching();
    }

    VoiceController& voice() { return controller->voice(); }
    AppState& state() { return controller->state(); }

    test::ControllerFakes fakes;
    bool trusted = true;
    std::unique_ptr<AppController> controller;
};

// Counts every change signal of the state from its making on.
class StateSignals {
public:
    explicit StateSignals(const AppState& state)
    {
        const QMetaObject* meta = state.metaObject();
        // Starting at methodOffset() leaves out what the class inherits, such as QObject's
        // destroyed, so only the state's own signals are watched.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                m_spies.push_back(std::make_unique<QSignalSpy>(&state, meta->method(i)));
    }

    // The names of the signals emitted, once each.
    QStringList emitted() const
    {
        QStringList names;
        // A spy that recorded several emissions still gives one entry. What signal() returns is
        // the signature with its parameter types, which is what a failed comparison prints.
        for (const auto& spy : m_spies)
            if (!spy->isEmpty())
                names.append(QString::fromLatin1(spy->signal()));
        return names;
    }

private:
    // Held by pointer, because a QSignalSpy can be neither copied nor moved into a vector.
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

// A folder with a voice model's files, their sizes known.
QString modelFolder(const QTemporaryDir& dir, const QString& name)
{
    // Four files of 250 000 bytes make a folder of 1 000 000 bytes. Each file is closed at the end
    // of its turn in the loop, so the full size is on disk when a test asks for it.
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    for (const char* file : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
        QFile out(folder + u'/' + QLatin1String(file));
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(250'000, 'x'));
    }
    return folder;
}

// Two made-up digests of 64 characters, the length of a SHA-256 in hex. With them a public build
// calls its stock model Pemzo Speech; with an empty bundle it says Original model.
BundleInfo fineTunedBundle()
{
    return BundleInfo(QJsonObject{{"PemzoSpeechEncoderSHA256", QString(64, u'a')},
                                  {"PemzoSpeechJoinerSHA256", QString(64, u'b')}});
}

Edition personalEdition()
{
    Edition edition = Edition::personal();
    edition.folderName = QStringLiteral("Pemzo Tests");
    return edition;
}

using test::trainedStatus;
using Phase = VoiceModelUpdater::Phase;
using Snapshot = VoiceModelUpdater::Snapshot;

} // namespace

// Most tests act through the state's actions or the dictation controller's hooks, then look at
// both ends: what the dictation controller now does, and what the state shows the windows. The
// trace tells which controller methods ran, and the fake clock decides when delayed work is due.
class TestAppControllerVoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The public edition's build names its fine-tuned model, unless a test says otherwise.
    void init() { BundleInfo::setMainForTesting(fineTunedBundle()); }

    // Both overrides are static and outlast a Rig, so without this the next test would start with
    // the edition or bundle of the last one.
    void cleanup()
    {
        Edition::setCurrentForTesting(std::nullopt);
        BundleInfo::setMainForTesting(std::nullopt);
    }

    void theControllersShareOneHistoryInTheDataFolder()
    {
        Rig rig;
        // Addresses are compared, not contents: a second history over the same folder would look
        // equal and still miss what the first one adds.
        QCOMPARE(&rig.controller->history(), &rig.voice().history());
        QCOMPARE(rig.voice().history().directory(), rig.controller->dataFolder());
        QCOMPARE(rig.voice().store().root(), QDir(rig.controller->dataFolder()).filePath("Voice"));
        // The cast turns the controller's own polisher into the base type that the dictation
        // controller holds, so the two pointers can be compared.
        QCOMPARE(rig.voice().polisher.get(), static_cast<Polisher*>(&rig.controller->polisher()));
    }

    void pastingNeedsTheSettingAndTheTrust_data()
    {
        QTest::addColumn<bool>("pasteDirectly");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("both") << true << true;
        QTest::newRow("not trusted") << true << false;
        QTest::newRow("setting off") << false << true;
        QTest::newRow("neither") << false << false;
    }

    void pastingNeedsTheSettingAndTheTrust()
    {
        QFETCH(bool, pasteDirectly);
        QFETCH(bool, trusted);
        Rig rig;
        // Both values are changed after the launch, so the answer has to come from the setting and
        // the trust as they are at the call, not as they were at the start.
        rig.trusted = trusted;
        rig.fakes.defaults.set("pasteDirectly", pasteDirectly);
        QCOMPARE(rig.voice().canPaste(), pasteDirectly && trusted);
    }

    void theHooksReachTheWindows()
    {
        Rig rig;
        // A record the dictation controller reports lists at once.
        rig.voice().history().add({.id = "a1", .text = "kept words", .created = 1'700'000'000'000});
        // Called by hand, in the place of the dictation controller. The list and the count in the
        // state must both follow from this one call.
        rig.voice().onHistoryChange();
        QCOMPARE(rig.controller->model().dictations().size(), 1);
        QCOMPARE(rig.controller->state().dictationCount(), 1);

        InputLevels levels;
        levels.level = -20;
        rig.voice().onMicLevels(levels);
        QCOMPARE(rig.controller->state().micLevels(), std::optional<InputLevels>(levels));
        // No levels clears the state, so the windows do not keep showing the last reading.
        rig.voice().onMicLevels(std::nullopt);
        QCOMPARE(rig.controller->state().micLevels(), std::nullopt);

        // The phone's and this computer's words become the engine's vocabulary.
        rig.controller->ai().macWords().set("Zelkova", {});
        // No refresh is called in between: setting the word is enough to bring it to the dictation
        // controller.
        QCOMPARE(rig.voice().words(), (QList<VocabEntry>{VocabEntry{"Zelkova", {}, true}}));
    }

    void theSettingsActionsApplyToTheDictationController()
    {
        Rig rig;
        AppState& state = rig.controller->state();
        UserDefaults& defaults = rig.fakes.defaults;
        // From here on each action is checked at the dictation controller, the stored defaults or
        // the state, and several at more than one. A setting that was stored but not applied would
        // otherwise work only after the next start.
        state.actions().setAfterDictating(AfterDictating::copyOnly);
        QCOMPARE(rig.voice().after(), AfterDictating::copyOnly);
        QCOMPARE(state.afterDictating(), AfterDictating::copyOnly);

        state.actions().setSoundsOn(false);
        QVERIFY(!rig.voice().sounds().enabled);
        state.actions().setSoundVolume(0.25);
        // The player keeps the volume as a float and the state as a double. 0.25 is exact in both,
        // so the two can be compared without rounding.
        QCOMPARE(rig.voice().sounds().volume, 0.25f);
        QCOMPARE(state.soundVolume(), 0.25);
        state.actions().setInsertedTick(true);
        QVERIFY(rig.voice().sounds().insertedTick);

        state.actions().setKeepModelReady(true);
        QVERIFY(rig.voice().host().keepWarm());
        QVERIFY(defaults.boolValue("dictation.keepWarm"));
        // Zero minutes is raised to 1, and the raised value is the one used throughout: 1 is
        // stored, the engine host gets 60 seconds, and the local model and the state get 1 minute.
        state.actions().setUnloadAfterMinutes(0);
        QCOMPARE(defaults.integer("dictation.unloadAfterMinutes"), qint64(1));
        QCOMPARE(rig.voice().host().idleRelease(), 60.0);
        QCOMPARE(rig.controller->localModel().idleMinutes(), 1);
        QCOMPARE(state.unloadAfterMinutes(), qint64(1));

        state.actions().setVoiceProcessing(true);
        QVERIFY(rig.voice().capture().voiceProcessing());
        state.actions().setReduceNoise(false);
        QVERIFY(!defaults.boolValue("dictation.reduceNoise"));
        QVERIFY(!state.reduceNoise());
        state.actions().setPillTheme(PillTheme::rado);
        // The theme reaches the pill that the dictation controller owns as well as the state the
        // settings read.
        QCOMPARE(rig.voice().pill().model().theme(), PillTheme::rado);
        QCOMPARE(state.pillTheme(), PillTheme::rado);
        state.actions().setSendDictations(true);
        QVERIFY(defaults.boolValue("dictation.sendToPhone"));
        QVERIFY(state.sendDictations());
    }

    // The voice model's part of the state, from the snapshot the dictation
    // controller publishes; a second refresh finds nothing to write.
    void theVoiceStateFollowsTheSnapshot_data()
    {
        QTest::addColumn<bool>("personal");
        QTest::addColumn<QString>("model"); // "", "stock" or "trained"
        QTest::addColumn<bool>("checked"); // 2 hours ago
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<Phase>("then"); // the phase of a second snapshot, when not idle
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<QString>>("gain");
        QTest::addColumn<QStringList>("detail"); // "size" stands for the folder's size, "checked" for the age
        QTest::addColumn<std::optional<QString>>("status");
        QTest::addColumn<std::optional<double>>("progress");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("hasVersion");

        const std::optional<QString> none;
        const std::optional<double> noProgress;
        const QString notHere = AppController::noVoiceModelYet;
        // The check two hours ago leaves no trace in the text: with no model on disk, the personal
        // edition shows only its own message.
        QTest::newRow("no model, personal, even after a check")
            << true << "" << true << Phase::idle() << Phase::idle() << false << notHere << none
            << QStringList{AppController::noVoiceModelPersonal} << none << noProgress << false << false;
        QTest::newRow("no model, public")
            << false << "" << false << Phase::idle() << Phase::idle() << false << notHere << none
            << QStringList{QStringLiteral("Pemzo Speech: about 680 MB, once")} << none << noProgress << false << false;
        // Three parts in a fixed order: the folder's size, the model's credit, and the age of the
        // last check.
        QTest::newRow("stock, personal, checked 2 h ago")
            << true << "stock" << true << Phase::idle() << Phase::idle() << true << "Original model" << none
            << QStringList{"size", "NVIDIA Parakeet TDT 0.6B v2", "checked"} << none << noProgress << false << false;
        // A running check has no status line and no progress, and the model stays ready. With no
        // earlier check the detail has no age either.
        QTest::newRow("stock, public, never checked")
            << false << "stock" << false << Phase::checking() << Phase::idle() << true << "Pemzo Speech" << none
            << QStringList{"size", "Pemzo Speech, from NVIDIA Parakeet TDT 0.6B v2"} << none << noProgress << false
            << false;
        // A trained version goes by its own name, shows its gain and drops the credit. This is the
        // one row in which hasVersion is true.
        QTest::newRow("trained version: no credit, its gain")
            << true << "trained" << true << Phase::idle() << Phase::idle() << true << "Tuesday voice"
            << std::optional<QString>("60% fewer mistakes than the original") << QStringList{"size", "checked"}
            << none << noProgress << false << true;
        // 250 of 1000 gives 25% in the text and 0.25 for the bar.
        QTest::newRow("downloading 250 of 1000")
            << false << "" << false << Phase::downloadingOriginal(250, 1000) << Phase::idle() << false << notHere
            << none << QStringList{QStringLiteral("Pemzo Speech: about 680 MB, once")}
            << std::optional<QString>("Downloading the original model · 25%") << std::optional<double>(0.25)
            << false << false;
        // A total of 0 must not be divided by: the text says 0% and the bar stands at 0.0.
        QTest::newRow("downloading 0 of 0")
            << false << "" << false << Phase::downloadingOriginal(0, 0) << Phase::idle() << false << notHere << none
            << QStringList{QStringLiteral("Pemzo Speech: about 680 MB, once")}
            << std::optional<QString>("Downloading the original model · 0%") << std::optional<double>(0.0) << false
            << false;
        // 99.9% reads as 99%, so the text does not claim to be done before it is. The bar keeps
        // the exact 0.999.
        QTest::newRow("downloading 999 of 1000 is cut, not rounded")
            << false << "" << false << Phase::downloadingOriginal(999, 1000) << Phase::idle() << false << notHere
            << none << QStringList{QStringLiteral("Pemzo Speech: about 680 MB, once")}
            << std::optional<QString>("Downloading the original model · 99%") << std::optional<double>(0.999)
            << false << false;
        const QLocale locale;
        // Unlike a download, an install with a total of 0 has no progress value at all. The v3 in
        // the phase is shown as Tuesday voice, by way of the snapshot's names.
        QTest::newRow("installing with a total of 0")
            << true << "stock" << false << Phase::installing("v3", 0, 0) << Phase::idle() << true << "Original model"
            << none << QStringList{"size", "NVIDIA Parakeet TDT 0.6B v2"}
            << std::optional<QString>("Installing Tuesday voice · " + locale.formattedDataSize(0, 1, QLocale::DataSizeSIFormat)
                                      + " of " + locale.formattedDataSize(0, 1, QLocale::DataSizeSIFormat))
            << noProgress << false << false;
        // 500 000 of 1 000 000 gives 0.5. The sizes are written by the locale, so the expected
        // text is built with it and holds on a system with other number formats.
        QTest::newRow("installing half")
            << true << "stock" << false << Phase::installing("v3", 500'000, 1'000'000) << Phase::idle() << true
            << "Original model" << none << QStringList{"size", "NVIDIA Parakeet TDT 0.6B v2"}
            << std::optional<QString>("Installing Tuesday voice · "
                                      + locale.formattedDataSize(500'000, 1, QLocale::DataSizeSIFormat) + " of "
                                      + locale.formattedDataSize(1'000'000, 1, QLocale::DataSizeSIFormat))
            << std::optional<double>(0.5) << false << false;
        // The failure's message is shown word for word and sets the failed flag. The model already
        // on disk stays ready.
        QTest::newRow("failed")
            << false << "stock" << false << Phase::failed("No connection. Tries again later.") << Phase::idle()
            << true << "Pemzo Speech" << none << QStringList{"size", "Pemzo Speech, from NVIDIA Parakeet TDT 0.6B v2"}
            << std::optional<QString>("No connection. Tries again later.") << noProgress << true << false;
        // The second phase is a check, because idle in that column means there is no second
        // snapshot. It removes both the message and the failed flag.
        QTest::newRow("failed, then idle clears it")
            << false << "stock" << false << Phase::failed("No connection. Tries again later.")
            << Phase::checking() << true << "Pemzo Speech" << none
            << QStringList{"size", "Pemzo Speech, from NVIDIA Parakeet TDT 0.6B v2"} << none << noProgress << false
            << false;
    }

    void theVoiceStateFollowsTheSnapshot()
    {
        QFETCH(bool, personal);
        QFETCH(QString, model);
        QFETCH(bool, checked);
        QFETCH(Phase, phase);
        QFETCH(Phase, then);
        Rig rig;
        // Changed after the launch, which is early enough: the texts compared below are made by
        // the refreshVoice() calls that follow.
        if (personal)
            Edition::setCurrentForTesting(personalEdition());
        QTemporaryDir dir;
        // Taken from the fake clock, which does not move on by itself, so the check is exactly two
        // hours old when the expected age is worked out.
        const qint64 now = rig.fakes.clock.nowMillis();
        Snapshot snapshot;
        snapshot.names.names.insert(QStringLiteral("v3"), QStringLiteral("Tuesday voice"));
        if (!model.isEmpty())
            snapshot.activeDir = modelFolder(dir, model);
        // The status lists the version, and the active key says that it is the one in use. Without
        // them the folder would count as the stock model.
        if (model == u"trained") {
            snapshot.status = trainedStatus(QStringLiteral("voice-v3"));
            snapshot.activeKey = QStringLiteral("voice-v3");
        }
        if (checked)
            snapshot.lastChecked = now - 2 * 3'600'000;
        snapshot.phase = phase;
        rig.voice().setModelForTesting(snapshot);
        rig.controller->refreshVoice();
        // Both snapshots are shown one after the other, so the second has to clear what the first
        // one left behind.
        if (then != Phase::idle()) {
            snapshot.phase = then;
            rig.voice().setModelForTesting(snapshot);
            rig.controller->refreshVoice();
        }

        QFETCH(QStringList, detail);
        // The size and the age are not known when the rows are written, so they are filled in
        // here. The values read exist, because rows with "size" have a model and rows with
        // "checked" have a check.
        for (QString& part : detail) {
            if (part == u"size")
                part = VoiceController::size(*snapshot.activeDir);
            else if (part == u"checked")
                part = "checked " + RelativeTime::ago(*snapshot.lastChecked, QDateTime::fromMSecsSinceEpoch(now));
        }
        AppState& state = rig.state();
        QTEST(state.voiceReady(), "ready");
        QTEST(state.voiceModel(), "label");
        QTEST(state.voiceGain(), "gain");
        QCOMPARE(state.voiceDetail(), detail.join(" · "));
        QTEST(state.voiceStatus(), "status");
        QTEST(state.voiceProgress(), "progress");
        QTEST(state.voiceFailed(), "failed");
        QTEST(state.voiceHasVersion(), "hasVersion");
        QCOMPARE(state.voiceUseOriginal(), false);

        // The spies are made after the refreshes above, so they see the last one alone. It finds
        // the same values and must emit nothing, or the windows would redraw at each refresh.
        StateSignals changes(state);
        rig.controller->refreshVoice();
        QCOMPARE(changes.emitted(), QStringList());
    }

    // A public build without the fine-tuned model's digests takes the
    // published one, and names it so.
    void thePublishedStockModelIsNamedSo()
    {
        // Takes away the digests that init() set, and does so before the controller is made.
        BundleInfo::setMainForTesting(BundleInfo());
        Rig rig;
        Snapshot snapshot;
        rig.voice().setModelForTesting(snapshot);
        rig.controller->refreshVoice();
        // With no folder the line tells what a download would bring. Once a folder is set below,
        // it gives that folder's size and the credit instead.
        QCOMPARE(rig.state().voiceDetail(), QStringLiteral("Original model: about 680 MB, once"));

        QTemporaryDir dir;
        snapshot.activeDir = modelFolder(dir, QStringLiteral("stock"));
        rig.voice().setModelForTesting(snapshot);
        rig.controller->refreshVoice();
        QCOMPARE(rig.state().voiceModel(), QStringLiteral("Original model"));
        QCOMPARE(rig.state().voiceDetail(),
                 VoiceController::size(*snapshot.activeDir) + QStringLiteral(" · NVIDIA Parakeet TDT 0.6B v2"));
    }

    void theDictationDefaultsShowAsTheyAreStored()
    {
        Rig rig;
        AppState& state = rig.state();
        UserDefaults& defaults = rig.fakes.defaults;
        // Written straight to the defaults, past the action that would have raised the value.
        // Reading therefore has to hold the lower bound too: 0 and -3 both show as 1, and 15
        // stays.
        for (const auto& [stored, shown] : {std::pair<qint64, qint64>{0, 1}, {-3, 1}, {15, 15}}) {
            defaults.set("dictation.unloadAfterMinutes", stored);
            rig.controller->refreshVoice();
            QCOMPARE(state.unloadAfterMinutes(), shown);
        }
        // The volume moves only for a change the slider could make.
        QCOMPARE(state.soundVolume(), 0.6);
        // 0.6004 is 0.0004 away from the value shown and is ignored, while 0.602 is 0.002 away and
        // is taken. A tiny difference from rounding thus does not move the slider.
        defaults.set("dictation.volume", 0.6004);
        rig.controller->refreshVoice();
        QCOMPARE(state.soundVolume(), 0.6);
        defaults.set("dictation.volume", 0.602);
        rig.controller->refreshVoice();
        QCOMPARE(state.soundVolume(), 0.602);

        // This desktop: the microphone is allowed, no secure input, no Mic Mode,
        // the key tap watching the keys bound to it.
        QCOMPARE(state.micAllowed(), std::optional<bool>(true));
        QCOMPARE(state.secureInputApp(), std::nullopt);
        QCOMPARE(state.micMode(), QStringLiteral("Standard"));
        // Compared with what the tap itself says, not with a fixed answer.
        QCOMPARE(state.keysWatched(), rig.voice().tap().isRunning());
        QCOMPARE(state.dictationBindings(), rig.voice().bindings());
        // A source with an empty format is how a missing microphone looks, and the state then says
        // so in place of a device name.
        rig.fakes.voice.input->setSource({}, AudioFormat{});
        rig.controller->refreshVoice();
        QCOMPARE(state.micDevice(), AppController::noMicrophone);
        rig.fakes.voice.input->setSource({}, AudioFormat{48000, 1});
        rig.fakes.voice.input->setDescription({}, "USB Mic");
        rig.controller->refreshVoice();
        // Made from the description and the format: 48000 reads as 48 kHz and one channel as mono.
        QCOMPARE(state.micDevice(), QStringLiteral("USB Mic · 48 kHz · mono"));
    }

    void theMicrophonePermissionShowsAsAllowedDeniedOrNotAsked_data()
    {
        QTest::addColumn<AudioCapture::Permission>("permission");
        QTest::addColumn<std::optional<bool>>("allowed");
        QTest::newRow("granted") << AudioCapture::Permission::granted << std::optional<bool>(true);
        QTest::newRow("denied") << AudioCapture::Permission::denied << std::optional<bool>(false);
        // Three answers in an optional bool: not asked yet is the empty one, which must not read
        // as denied.
        QTest::newRow("not asked") << AudioCapture::Permission::undetermined << std::optional<bool>();
    }

    void theMicrophonePermissionShowsAsAllowedDeniedOrNotAsked()
    {
        QFETCH(AudioCapture::Permission, permission);
        Rig rig;
        // Changed after the launch, so the state can only match if opening the settings reads it
        // again.
        rig.fakes.voice.permission = permission;
        // Opening the settings reads the permission of this moment.
        rig.controller->showSettings();
        QTEST(rig.state().micAllowed(), "allowed");
        QCOMPARE(rig.voice().mic(), permission);
    }

    // The settings slots of the dictation: what each stores, what it calls,
    // and whether the voice state is refreshed after it.
    void eachDictationSettingIsStoredAppliedAndShown_data()
    {
        // The slot picks the branch in the test below. The key and the value are what the defaults
        // must hold afterwards, and the last column says whether refreshVoice has to be in the
        // trace.
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("17 use the original") << "setUseOriginal" << "voice.useOriginal" << QVariant(true) << true;
        // The action stores the permission and asks for a model check. The check is caught by the
        // test and does not run, and the action itself refreshes nothing.
        QTest::newRow("19 download") << "downloadVoice" << "voice.downloadAllowed" << QVariant(true) << false;
        QTest::newRow("23 after dictating") << "setAfterDictating" << "dictation.after" << QVariant("copyOnly") << true;
        QTest::newRow("24 send to the phone") << "setSendDictations" << "dictation.sendToPhone" << QVariant(true)
                                              << true;
        QTest::newRow("25 sounds") << "setSoundsOn" << "dictation.sounds" << QVariant(false) << true;
        // The new volume still reaches the state, but by a direct write and without a refresh of
        // the whole voice state.
        QTest::newRow("26 volume: no refresh") << "setSoundVolume" << "dictation.volume" << QVariant(0.25) << false;
        QTest::newRow("27 inserted tick") << "setInsertedTick" << "dictation.insertedTick" << QVariant(true) << true;
        QTest::newRow("29 keep ready") << "setKeepModelReady" << "dictation.keepWarm" << QVariant(true) << true;
        QTest::newRow("29 let go") << "setKeepModelReady" << "dictation.keepWarm" << QVariant(false) << true;
        QTest::newRow("30 minutes 0 stores 1") << "setUnloadAfterMinutes" << "dictation.unloadAfterMinutes"
                                               << QVariant(qint64(1)) << true;
        QTest::newRow("30 minutes 7") << "setUnloadAfterMinutes" << "dictation.unloadAfterMinutes"
                                      << QVariant(qint64(7)) << true;
        QTest::newRow("33 retention") << "setDictationRetention" << "dictation.retention" << QVariant("week") << true;
    }

    void eachDictationSettingIsStoredAppliedAndShown()
    {
        QFETCH(QString, slot);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(bool, refreshes);
        Rig rig;
        VoiceController& voice = rig.voice();
        QList<VoiceController::ModelCheck> checks;
        // Takes the place of the real model check, so no row starts one. The requests are kept for
        // the download row to look at.
        voice.runModelCheck = [&checks](const VoiceController::ModelCheck& check) { checks.append(check); };
        int changes = 0;
        // The controller's own handler is kept and called after counting. Without that call the
        // changes would be counted, but the controller would no longer hear of them.
        auto forward = voice.onChange;
        voice.onChange = [&] {
            ++changes;
            forward();
        };
        AppState::Actions& actions = rig.state().actions();
        // The launch leaves entries of its own. Cleared here, the trace can tell at the end
        // whether this action refreshed the voice state.
        rig.fakes.trace.clear();

        if (slot == u"setUseOriginal") {
            actions.setUseOriginal(true);
            // This setting takes effect in the dictation controller a little later and in the
            // state after that, so both are waited for.
            QTRY_VERIFY(voice.model().useOriginal);
            QTRY_VERIFY(rig.state().voiceUseOriginal());
        } else if (slot == u"downloadVoice") {
            actions.downloadVoice();
            QCOMPARE(checks.size(), 1);
            // Asking for the download is what allows it: the one check that is requested carries
            // the permission to fetch the model.
            QVERIFY(checks.first().allowDownload);
        } else if (slot == u"setAfterDictating") {
            actions.setAfterDictating(AfterDictating::copyOnly);
            QCOMPARE(voice.after(), AfterDictating::copyOnly);
            QCOMPARE(rig.state().afterDictating(), AfterDictating::copyOnly);
            QCOMPARE(changes, 1);
        } else if (slot == u"setSendDictations") {
            actions.setSendDictations(true);
            QVERIFY(rig.state().sendDictations());
            QCOMPARE(changes, 1);
        } else if (slot == u"setSoundsOn") {
            actions.setSoundsOn(false);
            QVERIFY(!voice.sounds().enabled);
            QVERIFY(!rig.state().soundsOn());
            QCOMPARE(changes, 1);
        } else if (slot == u"setSoundVolume") {
            actions.setSoundVolume(0.25);
            QCOMPARE(voice.sounds().volume, 0.25f);
            QCOMPARE(rig.state().soundVolume(), 0.25);
            // No change is reported for the volume, although the player and the state both have
            // the new value.
            QCOMPARE(changes, 0);
        } else if (slot == u"setInsertedTick") {
            actions.setInsertedTick(true);
            QVERIFY(voice.sounds().insertedTick);
            QVERIFY(rig.state().insertedTick());
            QCOMPARE(changes, 1);
        } else if (slot == u"setKeepModelReady") {
            // Counted as a difference, since the launch may have loaded the model already.
            // Switching on adds one preload, switching off adds none.
            const int preloads = voice.preloads();
            actions.setKeepModelReady(stored.toBool());
            QCOMPARE(voice.host().keepWarm(), stored.toBool());
            QCOMPARE(voice.preloads(), preloads + (stored.toBool() ? 1 : 0));
            QCOMPARE(rig.state().keepModelReady(), stored.toBool());
            QCOMPARE(changes, 1);
        } else if (slot == u"setUnloadAfterMinutes") {
            // The row that stores 1 sends 0, to show that it is raised; the other sends 7 as it
            // is.
            const qint64 minutes = stored.toLongLong() == 1 ? 0 : stored.toLongLong();
            actions.setUnloadAfterMinutes(minutes);
            // The host counts in seconds and the setting in minutes, so 7 minutes become 420.
            QCOMPARE(voice.host().idleRelease(), double(stored.toLongLong()) * 60);
            QCOMPARE(rig.controller->localModel().idleMinutes(), int(stored.toLongLong()));
            QCOMPARE(rig.state().unloadAfterMinutes(), stored.toLongLong());
            QCOMPARE(changes, 1);
        } else if (slot == u"setDictationRetention") {
            actions.setDictationRetention(DictationRetention::week);
            QCOMPARE(voice.history().retention(), DictationRetention::week);
            QCOMPARE(rig.state().dictationRetention(), DictationRetention::week);
        }
        const QVariant written = rig.fakes.defaults.object(key);
        // A key that was not written comes back as an invalid value. Checked on its own, it makes
        // the failure name the key.
        QVERIFY2(written.isValid(), qPrintable(key));
        QCOMPARE(written, stored);
        QCOMPARE(rig.fakes.trace.contains("refreshVoice"), refreshes);
    }

    void previewingPlaysOnlyTheFourCues()
    {
        using Sound = DictationSounds::Sound;
        test::ControllerFakes fakes;
        // The sound players are switched on before the controller is made. The Rig is not used
        // here, because it makes its controller in its constructor.
        fakes.voice.soundPlayers = true;
        AppController controller(fakes.tracedServices());
        controller.applicationDidFinishLaunching();
        // One step outside the range at either end, and one far outside: none may play or be
        // brought into the range.
        for (const qint64 cue : {qint64(-1), qint64(4), qint64(1'000)})
            controller.state().actions().previewSound(cue);
        QCOMPARE(fakes.voice.played, QList<Sound>());
        for (const qint64 cue : {qint64(0), qint64(1), qint64(2), qint64(3)})
            controller.state().actions().previewSound(cue);
        // The number is the place in this order, 0 for start up to 3 for inserted, so the order of
        // the cues is part of what the callers rely on.
        QCOMPARE(fakes.voice.played, (QList<Sound>{Sound::start, Sound::stop, Sound::cancel, Sound::inserted}));
    }

    void askingForTheMicrophoneShowsTheAnswerASecondLater()
    {
        Rig rig;
        rig.fakes.voice.permission = AudioCapture::Permission::undetermined;
        // The answer the fake gives once it is asked. It is a refusal, so it differs both from the
        // state before and from a permission granted by default.
        rig.fakes.voice.permissionAnswer = false;
        rig.controller->showSettings();
        QCOMPARE(rig.state().micAllowed(), std::nullopt);
        rig.fakes.trace.clear();
        rig.state().actions().requestMicrophone();
        QCOMPARE(rig.fakes.voice.permissionRequests, 1);
        // The answer comes back through the event loop, so it is waited for before the clock is
        // moved.
        QTRY_COMPARE(rig.voice().mic(), AudioCapture::Permission::denied);
        // Cleared once the answer is in, so a refresh found later belongs to the delayed one.
        rig.fakes.trace.clear();
        // Nothing at 0.99 seconds, and the refresh at 1.
        rig.fakes.clock.advance(0.99);
        QVERIFY(!rig.fakes.trace.contains("refreshVoice"));
        rig.fakes.clock.advance(0.01);
        QVERIFY(rig.fakes.trace.contains("refreshVoice"));
        // The delayed refresh is what brings the refusal to the windows.
        QCOMPARE(rig.state().micAllowed(), std::optional<bool>(false));
        // There is no privacy page to open here: the slot is left empty.
        rig.state().actions().openMicrophoneSettings();
    }

    // A change of trust looks at the key tap and the dictation keys again, once.
    void aTrustChangeChecksTheTapAndTheKeysOnce()
    {
        Rig rig;
        VoiceController& voice = rig.voice();
        MemoryGlobalHotKeys& keys = rig.fakes.voice.hotKeys;
        // Ctrl+Shift+D, held by another app when it is bound.
        const Hotkey hotkey = Hotkey::combo(2, {ModifierKey::leftControl, ModifierKey::leftShift});
        // The first and only chord of the key, in the key code and modifiers that the fake key
        // registry works with.
        const Shortcut shortcut = *hotkey.first.shortcut();
        // Marked as taken before it is bound, so the registration fails and the action lands in
        // taken().
        keys.markTaken(quint16(shortcut.keyCode), shortcut.modifiers);
        voice.setBinding(hotkey, DictationAction::toggle);
        QVERIFY(voice.taken().contains(DictationAction::toggle));
        QVERIFY(voice.tap().isRunning());
        // The key is free again and the tap is dead, but nothing has told the controller. Both can
        // recover only when it looks again, and the start count taken here shows whether it did.
        keys.markFree(quint16(shortcut.keyCode), shortcut.modifiers);
        rig.fakes.voice.keySource->die();
        const int starts = rig.fakes.voice.keySource->startCount();

        // The same trust: neither.
        rig.controller->refreshAccess();
        // Still broken after a refresh with the same trust, which shows that the look is tied to a
        // change and not made at each refresh.
        QVERIFY(voice.taken().contains(DictationAction::toggle));
        QVERIFY(!voice.tap().isRunning());

        // Losing the trust counts as a change as much as gaining it. Both repairs come from this
        // one refresh: the key is registered and the tap is started once more.
        rig.trusted = false;
        rig.controller->refreshAccess();
        QVERIFY(!rig.state().accessibilityAllowed());
        QVERIFY(voice.taken().isEmpty());
        QVERIFY(keys.isRegistered(quint16(shortcut.keyCode), shortcut.modifiers));
        QCOMPARE(rig.fakes.voice.keySource->startCount(), starts + 1);
        QVERIFY(voice.tap().isRunning());

        // The tap dies again while the trust stays as it is, so the start count must not move.
        rig.fakes.voice.keySource->die();
        rig.controller->refreshAccess();
        QCOMPARE(rig.fakes.voice.keySource->startCount(), starts + 1);
    }

    void aShorterRetentionPrunesAndRefreshesTheList()
    {
        Rig rig;
        const qint64 now = rig.fakes.clock.nowMillis();
        // Twenty days old at 86 400 000 ms a day, well past a week. The other record is one minute
        // old and has to stay.
        rig.voice().history().add({.id = "old", .text = "weeks ago", .created = now - 20 * 86'400'000LL});
        rig.voice().history().add({.id = "new", .text = "today", .created = now - 60'000});
        // The records went straight into the history, so the list is asked to read them.
        rig.controller->refreshDictations();
        QCOMPARE(rig.controller->model().dictations().size(), 2);

        rig.controller->state().actions().setDictationRetention(DictationRetention::week);
        QCOMPARE(rig.controller->state().dictationRetention(), DictationRetention::week);
        // Pruning goes on in the background, and the list follows without another
        // refreshDictations(), so the wait covers both.
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->model().dictations().size(), 1, 30000);
        // In the list a dictation's id has a prefix, so the record "new" is found as
        // "dictation-new".
        QCOMPARE(rig.controller->model().dictations().first()->id, QStringLiteral("dictation-new"));
    }

    void theTrayButtonTogglesADictationAMomentLater()
    {
        Rig rig;
        int started = 0;
        // The real handler is kept and called after counting, so the start goes on to the pill.
        // The comparison adds 1 for a start and 0 for other commands.
        auto forward = rig.voice().keys().perform;
        rig.voice().keys().perform = [&](const DictationKeys::Command& command) {
            started += command.kind == DictationKeys::Command::Kind::start;
            forward(command);
        };
        rig.controller->state().actions().toggleDictation();
        // The start is due a tenth of a second after the click: nothing at 0.09, and one start at
        // 0.1.
        rig.fakes.clock.advance(0.09);
        QCOMPARE(started, 0);
        rig.fakes.clock.advance(0.01);
        QCOMPARE(started, 1);
        // No voice model here yet: the pill says so.
        QCOMPARE(rig.voice().pill().model().phase(),
                 PillModel::Phase::failed(QStringLiteral("Your voice model isn't on this computer yet")));
    }

    // The tray's dictation item: its key equivalent from the toggle's binding,
    // while it is registered.
    void theDictationItemShowsTheToggleKey_data()
    {
        // The key and the modifiers are what the menu item should show. No text and 0 stand for an
        // item without a key, as when the key could not be registered.
        QTest::addColumn<std::optional<Hotkey>>("binding");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("takenElsewhere");
        const Hotkey altSpace = Hotkey::combo(49, {ModifierKey::leftOption});
        QTest::newRow("Left Alt + Space") << std::optional<Hotkey>(altSpace) << " " << int(MenuItem::option) << false;
        QTest::newRow("Left Alt + Space, held by the window manager")
            << std::optional<Hotkey>(altSpace) << "" << 0 << true;
        // Letters are named by the keyboard layout, which an offscreen test has not.
        QTest::newRow("Ctrl + Right Shift + Space")
            << std::optional<Hotkey>(Hotkey::combo(49, {ModifierKey::leftControl, ModifierKey::rightShift})) << " "
            << int(MenuItem::control | MenuItem::shift) << false;
        // A modifier loses its side in the menu: Left Super shows as plain command, just as Right
        // Shift in the row above shows as shift.
        QTest::newRow("Super + Space") << std::optional<Hotkey>(Hotkey::combo(49, {ModifierKey::leftCommand})) << " "
                                       << int(MenuItem::command) << false;
        // A modifier alone has no key that a menu item could show, so the binding works but stays
        // out of the menu.
        QTest::newRow("modifier only") << std::optional<Hotkey>(Hotkey::modifier(ModifierKey::rightOption)) << ""
                                       << 0 << false;
        // A menu item has room for one chord. Showing just the first of two would promise a key
        // that does not start a dictation by itself.
        Hotkey twoChords = altSpace;
        twoChords.then = Hotkey::combo(2, {}).first;
        QTest::newRow("two chords") << std::optional<Hotkey>(twoChords) << "" << 0 << false;
        // The item takes a single character such as the space, and F5 is a name of two.
        QTest::newRow("F5, a longer name") << std::optional<Hotkey>(Hotkey::combo(96, {ModifierKey::leftOption}))
                                           << "" << 0 << false;
        QTest::newRow("no binding") << std::optional<Hotkey>() << "" << 0 << false;
    }

    void theDictationItemShowsTheToggleKey()
    {
        QFETCH(std::optional<Hotkey>, binding);
        QFETCH(bool, takenElsewhere);
        Rig rig;
        // Marked before the binding is set, since it is then that the key is registered and the
        // clash is found.
        if (takenElsewhere)
            rig.fakes.voice.hotKeys.markTaken(49, Shortcut::optionKey);
        rig.voice().setBinding(binding, DictationAction::toggle);
        const QList<MenuItem> items = rig.controller->menuItems();
        // Found by its title, so its place in the menu does not matter; the check for the end
        // comes before the iterator is used.
        const auto item = std::find_if(items.cbegin(), items.cend(),
                                       [](const MenuItem& item) { return item.title == StatusMenu::startDictationTitle; });
        QVERIFY(item != items.cend());
        QTEST(item->key, "key");
        QTEST(item->modifiers, "modifiers");
        QCOMPARE(item->symbol, QStringLiteral("mic"));
    }

    void insertingFromTheListTypesAsADictationIs()
    {
        Rig rig;
        // Not allowed to paste: the text stays on the clipboard, as a dictation's does.
        rig.trusted = false;
        // An empty target, so the result does not depend on which window has the focus where the
        // test runs.
        rig.voice().snapshot = [] { return InsertTarget(); };
        HistoryPanel& panel = rig.controller->panel();
        panel.present();
        QVERIFY(panel.isVisible());
        // Counted after the panel has opened, so any later rise comes from the insertion.
        const qint64 changes = rig.fakes.pasteboard.changeCount();
        rig.controller->model().dictationActions.insert("said once more");
        // The panel has to go first, at once, so that the window behind it can get the focus back
        // before the text is typed.
        QVERIFY(!panel.isVisible());
        rig.fakes.clock.advance(AppController::retypeDelay - 0.01);
        // Real time passes here while the fake clock stands still. It gives queued events the
        // chance to run, so text written too early would be noticed.
        QTest::qWait(50);
        QCOMPARE(rig.fakes.pasteboard.changeCount(), changes);
        QVERIFY(!rig.fakes.trace.contains("typeAgain"));
        // From 0.01 seconds before the delay to 0.01 after it, which avoids a comparison at the
        // exact moment.
        rig.fakes.clock.advance(0.02);
        QVERIFY(rig.fakes.trace.contains("typeAgain"));
        // The write may come after the call in the trace, so the clipboard is polled.
        QTRY_COMPARE(rig.fakes.pasteboard.string(), std::optional<QString>("said once more"));
    }

    void theDictationListProcessesWithTheChoicesOfTheMoment()
    {
        Rig rig;
        rig.voice().history().add({.id = "a1", .text = "kept", .created = 1});
        const DictationRecord record = *rig.voice().history().record("a1");
        HistoryModel::DictationActions& actions = rig.controller->model().dictationActions;
        QStringList labels;
        for (const auto& choice : rig.voice().modelChoices())
            labels.append(choice.second);
        // The list's choices are the labels of the dictation controller's choices in the same
        // order, because the index picked in the list is what comes back to it.
        QCOMPARE(actions.choices(), labels);
        // The first index outside the choices at either end. Both are answered with an error and
        // not used to look up a model.
        for (const int index : {-1, int(labels.size())}) {
            // Two layers: the outer one is empty until the callback has run, the inner one when it
            // ran without an error. One layer could not tell silence from success.
            std::optional<std::optional<QString>> answer;
            actions.reprocess(record, index, true, [&answer](std::optional<QString> error) { answer = error; });
            // Compared without a wait, since a bad index is answered during the call itself.
            QCOMPARE(answer, std::optional<std::optional<QString>>(AppController::voiceModelMissingMessage));
        }
        // The record has no recording: the controller's own answer comes back.
        std::optional<std::optional<QString>> answer;
        actions.reprocessMode(record, "email", [&answer](std::optional<QString> error) { answer = error; });
        // This answer comes from the dictation controller and may arrive later, so it is waited
        // for before it is read.
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, std::optional<QString>(VoiceController::noRecording));
        QStringList modes;
        for (const auto& [id, name] : actions.modes())
            modes.append(id);
        // Looks for two of the modes and not for the exact list, so a new mode does not break the
        // test.
        QVERIFY(modes.contains("plain") && modes.contains("email"));
    }
};

QTEST_MAIN(TestAppControllerVoice)
#include "TestAppControllerVoice.moc"
