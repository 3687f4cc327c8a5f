// The speech side between dictations and the microphone outside them: model
// checks and repair, the held engine, model choices and sizes, the
// microphone test, training clips and the advice after a take.

#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/Models/ModelManifest.h"
#include "Support/RunTask.h"
#include "Support/SyncEngineRig.h"
#include "Support/VoiceAssets.h"
#include "VoiceControllerRig.h"

#include <QFile>
#include <QLocale>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Fills a file with the given number of 'x' bytes, creating its folder first, since QFile won't. A
// QVERIFY that fails in a helper returns only from the helper: the failure is recorded, but the
// calling test runs on.
void writeFile(const QString& path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

// A trained version the store counts as installed: its manifest and the one
// file it names.
void installVersion(VoiceModelStore& store, const QString& key)
{
    const QString folder = store.versionDir(key);
    writeFile(QDir(folder).filePath(QStringLiteral("tokens.txt")), 3);
    ModelManifest manifest;
    manifest.key = key;
    ModelManifest::Entry entry;
    entry.name = QStringLiteral("tokens.txt");
    // Matches the three bytes written above. Change both together, or the manifest no longer
    // describes the file.
    entry.size = 3;
    entry.sha256 = QString(64, QLatin1Char('0'));
    entry.from = QStringLiteral("trained");
    manifest.files = {entry};
    QFile file(QDir(folder).filePath(VoiceModelStore::manifestFile));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(manifest.toJson());
}

// Quiet speech over a quiet room: the advice to move closer.
std::vector<float> quietTake()
{
    // 64000 samples in eight blocks of 8000, alternating between the soft and the louder level and
    // starting with the soft one. The sign flips on each sample, so sample 8000 is -0.004 and
    // sample 8001 is 0.004.
    std::vector<float> samples(16000 * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(((i / 8000) % 2 ? 0.004 : 0.001) * ((i % 2) ? 1 : -1));
    return samples;
}

} // namespace

// Each test builds its own rig, but some state belongs to the whole process: the edition, the
// shared problem log and VoiceController::seed. Tests therefore count log entries from a starting
// value instead of expecting an empty log, and put back what they set. A slot ending in _data
// supplies the rows for the slot of the same name.
class TestVoiceControllerUpkeep : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and after every data row, also when one fails,
    // so an edition forced by one test can't reach the next.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    // No row has a link, so each expects a check of the stock model alone. Only the stored
    // permission decides downloadAllowed; force changes nothing in the result.
    void aCheckFollowsTheEdition_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("downloadAllowed");
        QTest::newRow("public, refused") << true << false << false << false;
        QTest::newRow("public, allowed, force plays no part") << true << true << true << true;
        QTest::newRow("personal without a link still ensures the stock") << false << false << true << false;
        QTest::newRow("personal without a link, allowed") << false << true << false << true;
    }

    void aCheckFollowsTheEdition()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, allowed);
        QFETCH(bool, force);
        QFETCH(bool, downloadAllowed);
        // Set before the rig makes the controller, so that it is both built and asked under the
        // row's edition.
        Edition::setCurrentForTesting(publicEdition ? Edition::publicEdition(Edition::publicBundleID)
                                                    : Edition::personal());
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        // A refused row leaves the key unset instead of storing false, which is how a computer
        // looks before anyone has answered.
        if (allowed)
            rig.defaults->set(VoiceController::downloadAllowedKey, true);
        QList<VoiceController::ModelCheck> checks;
        // Taking over this hook turns each model check into a recorded request, so the test sees
        // what would be asked for without running it.
        controller.runModelCheck = [&checks](const VoiceController::ModelCheck& check) { checks.append(check); };
        controller.check(force);
        // force is left at its default even though two rows pass true: without a link the same
        // request is expected either way.
        VoiceController::ModelCheck expected;
        expected.stockOnly = true;
        expected.allowDownload = downloadAllowed;
        QCOMPARE(checks, QList<VoiceController::ModelCheck>{expected});
        // download() allows and forces.
        controller.download();
        // The permission is stored as well as passed along, so it also holds for later checks.
        // This applies to the rows that began refused too.
        QVERIFY(rig.defaults->boolValue(VoiceController::downloadAllowedKey));
        QCOMPARE(checks.size(), 2);
        QVERIFY(checks[1].allowDownload);
    }

    // With a link the trainer is asked, so stockOnly is false in every row. Forcing a check
    // doesn't grant a download, while a seed does so even when the stored permission is missing.
    void aLinkedCheckAsksTheTrainer_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<bool>("downloadAllowed");
        QTest::newRow("refused, forced") << false << true << false << false;
        QTest::newRow("allowed, not forced") << true << false << false << true;
        QTest::newRow("a seed allows the download") << false << false << true << true;
    }

    void aLinkedCheckAsksTheTrainer()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, force);
        QFETCH(bool, seeded);
        QFETCH(bool, downloadAllowed);
        Edition::setCurrentForTesting(Edition::personal());
        SyncEngineRig sync(SyncEngineRig::EditionKind::personal);
        // The link has to be saved before the engine starts, because the engine is expected to
        // have its code straight afterwards. Without a code the controller would be tested as
        // unlinked and the rows would mean nothing.
        QVERIFY(sync.links->save(SyncEngineRig::link(1)));
        SyncEngine& engine = sync.start();
        QVERIFY(engine.linkCode());
        VoiceControllerRig rig;
        // Handed to the rig before make(), so the controller is built with the linked engine.
        rig.engine = &engine;
        VoiceController& controller = rig.make();
        if (allowed)
            rig.defaults->set(VoiceController::downloadAllowedKey, true);
        const QString seed = rig.dir.filePath(QStringLiteral("seed"));
        if (seeded) {
            // One file is enough of a seed here, because the check is only recorded and nothing is
            // copied from the folder.
            writeFile(QDir(seed).filePath(QStringLiteral("encoder.int8.onnx")), 3);
            VoiceController::seed = seed;
        }
        QList<VoiceController::ModelCheck> checks;
        controller.runModelCheck = [&checks](const VoiceController::ModelCheck& check) { checks.append(check); };
        controller.check(force);
        // The seed is static and cleanup() doesn't touch it. It is reset before the comparison
        // because a failing QCOMPARE leaves the function at once, and the next row would then
        // inherit the seed.
        VoiceController::seed.reset();
        VoiceController::ModelCheck expected;
        expected.stockOnly = false;
        expected.allowDownload = downloadAllowed;
        // Unlike the check without a link, this one carries the caller's force through unchanged.
        expected.force = force;
        if (seeded)
            expected.seed = seed;
        QCOMPARE(checks, QList<VoiceController::ModelCheck>{expected});
    }

    // While an override is set, repairNow() must leave everything alone: no check, no log entry,
    // no deleted file and no permission granted. Each of these is tested separately below.
    void repairUnderAnOverrideDoesNothing()
    {
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        int checks = 0;
        controller.runModelCheck = [&checks](const VoiceController::ModelCheck&) { ++checks; };
        const QString stock = controller.store().stockDir();
        // The file named as damaged really exists, so a wrongful deletion would show.
        writeFile(QDir(stock).filePath(QStringLiteral("tokens.txt")), 3);
        // Other tests write to the same log, so only the difference from this count says anything.
        const int problems = ProblemLog::shared().recent().size();
        controller.setModelOverride(rig.dir.filePath(QStringLiteral("seed")));
        controller.repairNow(stock, {QStringLiteral("tokens.txt")});
        QCOMPARE(checks, 0);
        QCOMPARE(ProblemLog::shared().recent().size(), problems);
        QVERIFY(QFile::exists(QDir(stock).filePath(QStringLiteral("tokens.txt"))));
        // A repair must not switch downloads on as a side effect when it has been held back.
        QVERIFY(!rig.defaults->boolValue(VoiceController::downloadAllowedKey));
    }

    // Kept ready, a damaged folder is never loaded: the preload reports and
    // repairs it, once a run, so a download that brings the same damage
    // again can't loop.
    void aDamagedModelKeptReadyIsRepairedOnceARun()
    {
        // This test copies real model files, so it is skipped, not failed, on a machine where the
        // tiny model can't be had.
        QString missing;
        if (!VoiceAssets::ensureModel(QStringLiteral("tiny"), &missing))
            QSKIP(qPrintable(QStringLiteral("no tiny model: ") + missing));
        VoiceControllerRig rig;
        // Both this setting and the speech library are in place before make(), so the controller
        // starts out wanting an engine held ready.
        rig.defaults->set(QStringLiteral("dictation.keepWarm"), true);
        // The preload loads the library before the engine.
        rig.speechLibrary = true;
        VoiceController& controller = rig.make();
        int checks = 0;
        controller.runModelCheck = [&checks](const VoiceController::ModelCheck&) { ++checks; };
        const QString stock = controller.store().stockDir();
        const QString tokens = QDir(stock).filePath(QStringLiteral("tokens.txt"));
        // Every file has the shape of one, but the encoder is the decoder:
        // the speech library would end the process on it.
        const QString encoder = QStringLiteral("encoder.int8.onnx");
        // Used twice, so it has to cope with a folder that is already filled: QFile::copy refuses
        // to overwrite, hence the remove before each copy. The decoder's bytes are stored under
        // the encoder's name; the other files are true copies.
        const auto damage = [&] {
            QDir().mkpath(stock);
            for (const QString& name : VoiceModelStore::needed) {
                const QString from = VoiceAssets::modelFolder() + u'/'
                                     + (name == encoder ? QStringLiteral("decoder.int8.onnx") : name);
                QFile::remove(QDir(stock).filePath(name));
                QVERIFY(QFile::copy(from, QDir(stock).filePath(name)));
            }
        };
        damage();
        // Works on a copy of the current snapshot, so only the active folder differs from what the
        // controller already had.
        VoiceModelUpdater::Snapshot snapshot = controller.model();
        snapshot.activeDir = stock;
        controller.setModelForTesting(snapshot);
        // Counted before the preload is set going, so that its one report is the only entry added.
        const int problems = ProblemLog::shared().recent().size();

        // A change of words is used to set the preload going. Its outcome arrives later, so the
        // count is polled instead of read once.
        controller.setWords({VocabEntry{QStringLiteral("Pemzo"), {}, true}});
        QTRY_COMPARE(checks, 1);
        QCOMPARE(lastProblem(QStringLiteral("voice model")),
                 QStringLiteral("stock was damaged (encoder.int8.onnx); downloading it again"));
        // Only the file found damaged is removed. The sound ones stay, as tokens.txt shows, and
        // nothing has been loaded.
        QVERIFY(!QFile::exists(QDir(stock).filePath(encoder)));
        QVERIFY(QFile::exists(tokens));
        QVERIFY(!controller.host().isLoaded());

        // The same damage again, in the same run.
        damage();
        // Going back to no words is again a change, which gives the preload a second chance to
        // meet the damage.
        controller.setWords({});
        // That nothing happened can't be polled for. The host's queue is drained first, then the
        // event loop runs for 50 ms so that a late result could still arrive and be counted.
        controller.host().waitForQueue();
        QTest::qWait(50);
        QCOMPARE(checks, 1);
        // One entry for two rounds of damage: the second round neither reported nor asked for a
        // download.
        QCOMPARE(ProblemLog::shared().recent().size(), problems + 1);
        QVERIFY(!controller.host().isLoaded());
    }

    void theSizeCountsTheModelFiles()
    {
        // An empty folder gives a size of zero, formatted like any other, and not an empty text.
        QTemporaryDir dir;
        QCOMPARE(VoiceController::size(dir.path()), QLocale::system().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));
        writeFile(dir.filePath(QStringLiteral("encoder.int8.onnx")), 1500000);
        writeFile(dir.filePath(QStringLiteral("tokens.txt")), 500000);
        // Not a model file, so it must not count: 1500000 + 500000 gives 2000000, where a plain
        // folder total would give 11000000. The expected text is formatted with the system locale,
        // so the test holds in any language.
        writeFile(dir.filePath(QStringLiteral("other.bin")), 9000000);
        QCOMPARE(VoiceController::size(dir.path()),
                 QLocale::system().formattedDataSize(2000000, 1, QLocale::DataSizeSIFormat));
    }

    void modelChoicesListTheCurrentThenTheOthers()
    {
        Edition::setCurrentForTesting(Edition::personal());
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        controller.start();
        // The stock model in use, no versions.
        VoiceModelUpdater::Snapshot snapshot = controller.model();
        snapshot.activeDir = controller.store().stockDir();
        controller.setModelForTesting(snapshot);
        // Waits for the snapshot to show in the controller, since the choices are read from its
        // model.
        QTRY_COMPARE(controller.model().activeDir, snapshot.activeDir);
        auto choices = controller.modelChoices();
        // The stock model is the one in use, so it appears once, as the current choice, and not a
        // second time as the original.
        QCOMPARE(choices.size(), 1);
        QCOMPARE(choices[0].first, VoiceController::ModelChoice::current());
        QVERIFY(choices[0].second.endsWith(QStringLiteral(" (in use)")));
        // Nothing was ever written to the stock folder, so the original has no directory to offer.
        // A version is treated differently: b-2 isn't installed either, yet its path is still
        // returned, so callers can't take a path as proof that the files exist.
        QCOMPARE(controller.directory(VoiceController::ModelChoice::original()), std::nullopt);
        QCOMPARE(std::get<0>(*controller.directory(VoiceController::ModelChoice::version(QStringLiteral("b-2")))),
                 controller.store().versionDir(QStringLiteral("b-2")));
    }

    void modelChoicesPutTheVersionInUseFirst()
    {
        Edition::setCurrentForTesting(Edition::personal());
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        controller.start();
        VoiceModelStore& store = controller.store();
        QVERIFY(QDir().mkpath(store.stockDir()));
        // The stamp is what makes the stock count as ready: the folder holds no model files, and
        // stockReady() is true all the same.
        VoiceModelStore::writeStamp(store.stockDir(), {});
        QVERIFY(store.stockReady());
        // Installed in the opposite order to their names, with b-2 then put in use. The list must
        // be the current one, the original, then a-1, with b-2 not repeated among the others.
        installVersion(store, QStringLiteral("b-2"));
        installVersion(store, QStringLiteral("a-1"));
        QCOMPARE(store.installedKeys().size(), 2);
        VoiceModelUpdater::Snapshot snapshot = controller.model();
        snapshot.activeKey = QStringLiteral("b-2");
        snapshot.activeDir = store.versionDir(QStringLiteral("b-2"));
        controller.setModelForTesting(snapshot);
        QTRY_COMPARE(controller.model().activeKey, snapshot.activeKey);
        const auto choices = controller.modelChoices();
        QCOMPARE(choices.size(), 3);
        QCOMPARE(choices[0].first, VoiceController::ModelChoice::current());
        QCOMPARE(choices[0].second, controller.model().activeLabel() + QStringLiteral(" (in use)"));
        QCOMPARE(choices[1].first, VoiceController::ModelChoice::original());
        QCOMPARE(choices[1].second, QStringLiteral("Original model"));
        QCOMPARE(choices[2].first, VoiceController::ModelChoice::version(QStringLiteral("a-1")));
        // The label is looked up by "a", the part of the key before the dash.
        QCOMPARE(choices[2].second, controller.model().names.label(QStringLiteral("a")));
        // Each choice names its folder.
        QCOMPARE(std::get<0>(*controller.directory(choices[0].first)), store.versionDir(QStringLiteral("b-2")));
        QCOMPARE(std::get<0>(*controller.directory(choices[1].first)), store.stockDir());
        QCOMPARE(std::get<1>(*controller.directory(choices[1].first)), false);
        QCOMPARE(std::get<0>(*controller.directory(choices[2].first)), store.versionDir(QStringLiteral("a-1")));
    }

    void theHeldEngineIsRefusedOrGivenBack()
    {
        // No speech engine.
        {
            // Has its own scope, so this rig and its controller are gone before the next ones are
            // built.
            VoiceControllerRig rig;
            VoiceController& controller = rig.make();
            controller.start();
            auto task = controller.loadHeldEngine();
            try {
                (void)runTask(std::move(task));
                // Reached only if the task ends without throwing; without it, a missing refusal
                // would pass unnoticed.
                QFAIL("no engine was refused");
            } catch (const AudioFileReader::Problem& problem) {
                // The refusal carries the same words as engineProblem(), so both places give one
                // explanation.
                QCOMPARE(problem, AudioFileReader::Problem::unreadable(*controller.engineProblem()));
            }
        }
        // No model.
        VoiceControllerRig rig;
        rig.speechLibrary = true;
        VoiceController& controller = rig.make();
        controller.start();
        {
            auto task = controller.loadHeldEngine();
            try {
                (void)runTask(std::move(task));
                QFAIL("no model was refused");
            } catch (const AudioFileReader::Problem& problem) {
                QCOMPARE(problem, AudioFileReader::Problem::unreadable(
                                      QStringLiteral("your voice model isn't on this computer yet")));
            }
        }
        // The same lack of a model is answered here with an empty value, not an exception.
        QCOMPARE(controller.extraFileEngine().has_value(), false);
        // A damaged stock: given back, repaired, rethrown.
        const QString stock = controller.store().stockDir();
        // Gives the repair something to delete, which is checked at the end.
        writeFile(QDir(stock).filePath(QStringLiteral("tokens.txt")), 3);
        VoiceModelUpdater::Snapshot snapshot = controller.model();
        snapshot.activeDir = stock;
        controller.setModelForTesting(snapshot);
        QTRY_COMPARE(controller.model().activeDir, std::optional<QString>(stock));
        QVERIFY(controller.extraFileEngine().has_value());
        int checks = 0;
        controller.runModelCheck = [&checks](const VoiceController::ModelCheck&) { ++checks; };
        auto task = controller.loadHeldEngine();
        // The load is requested as soon as loadHeldEngine() is called, before the task is run. It
        // is also the first one on this rig, so the refusal for want of a model never got as far
        // as loading.
        QCOMPARE(rig.loads.size(), 1);
        // The rig holds the load open, and the test finishes it by hand with no engine and a
        // damage report naming one file.
        rig.loads[0].second(nullptr,
                            std::make_exception_ptr(VoiceEngineHost::Damaged(stock, {QStringLiteral("tokens.txt")})));
        try {
            (void)runTask(std::move(task));
            QFAIL("the damage was not rethrown");
        } catch (const VoiceEngineHost::Damaged& damaged) {
            // The caller gets the original exception with its file list, although the repair has
            // already been started.
            QCOMPARE(damaged.files, QStringList{QStringLiteral("tokens.txt")});
        }
        QCOMPARE(checks, 1);
        QVERIFY(!QFile::exists(QDir(stock).filePath(QStringLiteral("tokens.txt"))));
        QCOMPARE(lastProblem(QStringLiteral("voice model")),
                 QStringLiteral("stock was damaged (tokens.txt); downloading it again"));
    }

    void oneMicrophoneTestAtATime()
    {
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        QList<bool> reports;
        // Keeps only whether levels came: true for a reading, false for the empty report that
        // marks the end of a test.
        controller.onMicLevels = [&reports](const std::optional<InputLevels>& levels) {
            reports.append(levels.has_value());
        };
        controller.testMicrophone(5);
        // Each poll pushes another buffer, because the input may not take sound yet and the first
        // reading arrives later. The report is looked at only once a push has been accepted.
        QTRY_VERIFY(rig.input->push(QList<float>(960, 0.1f), {48000, 2}) && reports.contains(true));
        rig.clock.advance(2);
        QVERIFY(rig.input->push(QList<float>(960, 0.1f), {48000, 2}));
        // Asked for 2 s into a 5 s test, this must not start a new one. At 2 + 2.9 = 4.9 s the
        // first is still running and at 5.1 s it is over; a restart would have lasted until 7 s.
        controller.testMicrophone(5);
        QVERIFY(controller.testingMicrophone());
        rig.clock.advance(2.9);
        QVERIFY(controller.testingMicrophone());
        rig.clock.advance(0.2);
        QVERIFY(!controller.testingMicrophone());
        QCOMPARE(reports.last(), false);

        // Choosing the mode keeps a running test; the picker opens after 0.5 s.
        rig.micPicker = true;
        controller.testMicrophone(60);
        // Compared after the mode is chosen, to show that the microphone wasn't opened a second
        // time.
        const int starts = rig.input->starts();
        controller.chooseMicMode();
        QCOMPARE(rig.input->starts(), starts);
        rig.clock.advance(0.4);
        QCOMPARE(rig.pickerShown, 0);
        rig.clock.advance(0.2);
        QCOMPARE(rig.pickerShown, 1);
        // A test that can't start leaves nothing and says so.
        controller.stopMicTest();
        // Several failures are lined up both in the input and in the capture, so trying again
        // straight away wouldn't hide the problem. The earlier test was stopped first, so this one
        // really has to open the microphone.
        rig.input->failNextOpens(5);
        controller.capture().setFailNextStarts(5);
        controller.testMicrophone(5);
        QVERIFY(!controller.testingMicrophone());
        QCOMPARE(reports.last(), false);
        QVERIFY(lastProblem(QStringLiteral("microphone")).startsWith(QStringLiteral("the test couldn't start it: ")));
    }

    void aClipIsRefusedWithoutPermission()
    {
        VoiceControllerRig rig;
        rig.permission = AudioCapture::Permission::denied;
        VoiceController& controller = rig.make();
        // Permission is checked when the clip is started, and the refusal is a thrown Problem
        // whose description wraps the reason in the general text about unreadable files.
        try {
            (void)controller.startClip({});
            QFAIL("a clip started without permission");
        } catch (const AudioFileReader::Problem& problem) {
            QCOMPARE(problem.description(),
                     QStringLiteral("The file couldn't be read (Pemzo isn't allowed to use the microphone)."));
        }
        rig.permission = AudioCapture::Permission::granted;
        // A running test gives way to a clip: startClip() ends it instead of being refused.
        controller.testMicrophone(5);
        const std::shared_ptr<VoiceController::Clip> clip = controller.startClip({});
        QVERIFY(!controller.testingMicrophone());
        // The lambda runs anew on each poll, so sound keeps coming until some of it reaches the
        // clip. The samples are read under the clip's own lock, taken only after the push.
        QTRY_VERIFY([&] {
            rig.input->push(QList<float>(960, 0.1f), {48000, 2});
            const QMutexLocker locker(&clip->lock);
            return !clip->samples.isEmpty();
        }());
        controller.capture().stop(clip.get());
    }

    void adviceComesOncePerUTCDay()
    {
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        // The take is first put to the advice rule itself. If that rule changes its limits, the
        // test is skipped, because it is about how often advice comes and not about when a voice
        // is too quiet.
        const std::vector<float> quiet = quietTake();
        const DictationAdvice::Value expected =
            DictationAdvice::after(DictationAdvice::Levels(quiet), false, false);
        if (expected != DictationAdvice::moveCloser)
            QSKIP("the made-up take isn't quiet enough for the advice rule");
        // Whole days on the rig's clock, at 86400000 ms each. The step below goes to one second
        // before the next day: from noon, 43200 s remain, so it moves 43199 s. The 2 s step after
        // it lands one second into day + 1.
        const qint64 day = rig.clock.nowMillis() / 86400000;
        QCOMPARE(controller.micAdvice(quiet, false), std::optional(DictationAdvice::moveCloser));
        // The day's number is stored, not a mere flag, so the limit lifts by itself when the day
        // changes and needs no resetting.
        QCOMPARE(rig.defaults->integer(VoiceController::closerHintDayKey), day);
        // 23:59:59 UTC, then just after midnight.
        rig.clock.advance(double((day + 1) * 86400000 - rig.clock.nowMillis()) / 1000 - 1);
        QCOMPARE(controller.micAdvice(quiet, false), std::nullopt);
        rig.clock.advance(2);
        QCOMPARE(controller.micAdvice(quiet, false), std::optional(DictationAdvice::moveCloser));
        QCOMPARE(rig.defaults->integer(VoiceController::closerHintDayKey), day + 1);
    }

    // An empty detail stands for no detail at all. With several other apps, only the first is
    // named in the warning: Talk and Meet give "not Talk".
    void voiceIsolationIsPickedWithTheRightWords_data()
    {
        QTest::addColumn<MicMode::Mode>("mode");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        // The texts are built from the current edition's name, so the rows don't depend on which
        // edition the test runs as.
        const QString app = Edition::current().appName;
        QTest::newRow("already on") << MicMode::Mode::voiceIsolation << QStringList() << "Voice Isolation is on"
                                    << QString();
        QTest::newRow("no other app") << MicMode::Mode::standard << QStringList() << "Pick Voice Isolation"
                                      << "Top right of your screen: Mic Mode, " + app + " › click Voice Isolation.";
        QTest::newRow("another app") << MicMode::Mode::standard << QStringList{"Talk", "Meet"} << "Pick Voice Isolation"
                                     << "Top right of your screen: Mic Mode › Voice Isolation for " + app
                                            + ", not Talk.";
    }

    void voiceIsolationIsPickedWithTheRightWords()
    {
        QFETCH(MicMode::Mode, mode);
        QFETCH(QStringList, others);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        VoiceControllerRig rig;
        rig.micPicker = true;
        rig.micMode = mode;
        rig.otherApps = others;
        VoiceController& controller = rig.make();
        // An offer is placed on the pill beforehand, to show that taking it up removes it.
        controller.pill().model().action = PillModel::Action{QStringLiteral("Turn on Voice Isolation")};
        controller.pickVoiceIsolation();
        QVERIFY(!controller.pill().model().action);
        QCOMPARE(controller.pill().model().phase().text(), title);
        QCOMPARE(controller.pill().model().detail().value_or(QString()), detail);
        if (mode == MicMode::Mode::voiceIsolation)
            return;
        // Only rows where the mode still has to be picked get this far; they keep the microphone
        // running while the user is choosing.
        QVERIFY(controller.testingMicrophone());
        // The watch sees the mode turn on.
        rig.clock.advance(1);
        // Changed between two steps of the clock with no call to the controller, so it has to
        // notice by looking again. Half a second is enough, and the microphone is let go once the
        // mode is on.
        rig.micMode = MicMode::Mode::voiceIsolation;
        rig.clock.advance(0.5);
        QVERIFY(!controller.testingMicrophone());
        QCOMPARE(controller.pill().model().phase().text(), QStringLiteral("Voice Isolation is on"));
        QCOMPARE(controller.pill().model().detail(),
                 std::optional<QString>("From now on " + Edition::current().appName + " hears only your voice."));
    }

    void withoutAPickerThereIsNoIsolationAdvice()
    {
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        // Laid out like the quiet take but much louder, with 0.05 in the soft blocks and 0.3 in
        // the loud ones.
        std::vector<float> noisy(16000 * 4);
        for (size_t i = 0; i < noisy.size(); ++i)
            noisy[i] = float(((i / 8000) % 2 ? 0.3 : 0.05) * ((i % 2) ? 1 : -1));
        if (DictationAdvice::after(DictationAdvice::Levels(noisy), false, false) != DictationAdvice::voiceIsolation)
            QSKIP("the made-up take isn't noisy enough for the advice rule");
        QCOMPARE(controller.micAdvice(noisy, false), std::nullopt);
        // Advice that was held back must not use up the day's turn. If the day were stored here,
        // the same take would stay without advice after the picker turns up, and the last line
        // would fail.
        QVERIFY(!rig.defaults->contains(VoiceController::noisyHintDayKey));
        rig.micPicker = true;
        QCOMPARE(controller.micAdvice(noisy, false), std::optional(DictationAdvice::voiceIsolation));
    }

    void theInputIsDescribed()
    {
        VoiceControllerRig rig;
        VoiceController& controller = rig.make();
        QCOMPARE(controller.inputDescription(), QStringLiteral("raw, Standard"));
        // Changed after the controller was made: the mode is read on each call and not kept from
        // the start.
        rig.micMode = MicMode::Mode::wideSpectrum;
        QCOMPARE(controller.inputDescription(), QStringLiteral("raw, Wide Spectrum"));
    }

    // What is described is how the sound is really recorded, not what was asked for. Voice
    // processing needs the request, an echo canceller and known streams. Without the canceller it
    // is plainly raw; without the streams it is raw with the reason given.
    void theInputIsDescribedAsItRecords_data()
    {
        QTest::addColumn<bool>("voiceProcessing");
        QTest::addColumn<bool>("echoCanceller");
        QTest::addColumn<bool>("streamsKnown");
        QTest::addColumn<MicMode::Mode>("mode");
        QTest::addColumn<QString>("description");
        QTest::newRow("voice processing") << true << true << true << MicMode::Mode::voiceIsolation
                                          << "voice processing, Voice Isolation";
        QTest::newRow("asked for but another app records")
            << true << true << false << MicMode::Mode::standard << "raw (another app has the microphone), Standard";
        QTest::newRow("asked for, no echo canceller") << true << false << true << MicMode::Mode::standard
                                                      << "raw, Standard";
        QTest::newRow("raw") << false << true << true << MicMode::Mode::wideSpectrum << "raw, Wide Spectrum";
    }

    void theInputIsDescribedAsItRecords()
    {
        QFETCH(bool, voiceProcessing);
        QFETCH(bool, echoCanceller);
        QFETCH(bool, streamsKnown);
        QFETCH(MicMode::Mode, mode);
        QFETCH(QString, description);
        VoiceControllerRig rig;
        rig.micMode = mode;
        // An empty list of streams and no list are different things: the first is known and holds
        // nobody, the second is left unset and leads to the text about another app.
        AudioServerState state;
        if (streamsKnown)
            state.streams = QList<AudioRecordingStream>{};
        state.sources = {AudioSourceInfo{QStringLiteral("mic"), false, false, true}};
        if (echoCanceller)
            state.sources.append(AudioSourceInfo{QStringLiteral("ec"), false, true, false});
        state.defaultSource = QStringLiteral("mic");
        // The audio state is in place before the controller is made, and voice processing is set
        // before the test opens the microphone, so the recording starts under the row's
        // conditions.
        rig.processes.setState(state);
        VoiceController& controller = rig.make();
        rig.input->setSource(QStringLiteral("ec"), AudioFormat{48000, 2});
        controller.capture().setVoiceProcessing(voiceProcessing);
        controller.testMicrophone(60);
        QVERIFY(controller.testingMicrophone());
        // Polled, because the description may settle only after the capture is running. The 60 s
        // test can't run out meanwhile, as nothing moves the rig's clock.
        QTRY_COMPARE(controller.inputDescription(), description);
        controller.stopMicTest();
    }
};

// The class is declared in a .cpp file, so the moc output has to be included below it; without
// that, its Q_OBJECT parts would be missing when linking.
QTEST_MAIN(TestVoiceControllerUpkeep)
#include "TestVoiceControllerUpkeep.moc"
