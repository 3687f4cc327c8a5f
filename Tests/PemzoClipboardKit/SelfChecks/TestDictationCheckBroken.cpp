/*
 * Checks the scenario in which dictation meets a voice model that can't be loaded: the take has to
 * fail, be kept with its error and recording, and succeed when processed again. Two faults hook
 * into the moment the failed record is kept, one changing its error and one refusing models from
 * then on. Without a fault the same hook copies the failed record, so it can be compared with the
 * record found in the history at the end.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "DictationCheckFixture.h"

#include "Support/FolderSnapshot.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <memory>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

namespace {

// The failed dictation is kept with another sentence for its error.
void otherError(VoiceController& controller)
{
    // Changes only the error of the record just kept, found by its id. Its text and recording stay
    // as they were, so no other line should fail.
    controller.onRecorded = [&controller](const DictationRecord& record, double) {
        controller.history().update(record.id, [](DictationRecord& stored) {
            stored.error = QStringLiteral("Something went wrong.");
        });
    };
}

// Once the failed dictation is kept, no model passes the engine's check.
void refusedAfterwards(VoiceController& controller)
{
    // Shared by the two lambdas below, which outlive this function: one sets the flag, the other
    // reads it. Being atomic, it may be read on another thread than the one that sets it.
    auto refused = std::make_shared<std::atomic<bool>>(false);
    VoiceModelStore* store = &controller.store();
    // Until the flag is set the store's own answer counts, so the first failure is the genuine
    // one. After that any folder is reported as damaged, even a good model's.
    controller.host().setCheck([store, refused](const QString& dir) {
        return refused->load() ? VoiceModelStore::Health::damaged({QStringLiteral("encoder.int8.onnx")})
                               : store->loadHealth(dir);
    });
    controller.onRecorded = [refused](const DictationRecord&, double) { refused->store(true); };
}

enum class Fault { none, otherError, refusedAfterwards };

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestDictationCheckBroken : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!m_recordings.failure().isEmpty())
            QSKIP(qPrintable(m_recordings.failure()));
    }

    // The garbage model is refused before the speech library sees it: the
    // take fails, this process goes on, and the owner's model is untouched.
    void brokenModel_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("every line passes") << Fault::none << withVerdict(brokenModelLines(), 0);
        QTest::newRow("an error that reads otherwise")
            << Fault::otherError
            << withVerdict(failingAt(brokenModelLines(),
                                     QStringLiteral("the failed dictation is kept, with a clear error")),
                           1);
        // The record keeps its empty text, which the line still shows.
        QStringList refused = brokenModelLines();
        // Replaces the last line before withVerdict adds the verdict; afterwards, last() would be
        // the verdict itself.
        refused.last() = failed(processAgain);
        QTest::newRow("processing again fails") << Fault::refusedAfterwards << withVerdict(refused, 1);
    }

    void brokenModel()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, lines);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const FolderSnapshot dataBefore(owner.dataFolder());

        // Holds the record as it was when the take failed. The history's own record is changed
        // when it is processed again, so the error couldn't be read there any more.
        std::optional<DictationRecord> failedRecord;
        const ControllerSeam seam = [&](VoiceController& controller) {
            // The controller has one onRecorded, and both faults use it. The copy is therefore
            // made only in the row without a fault.
            if (fault == Fault::otherError)
                otherError(controller);
            else if (fault == Fault::refusedAfterwards)
                refusedAfterwards(controller);
            else
                controller.onRecorded = [&failedRecord](const DictationRecord& record, double) {
                    failedRecord = record;
                };
        };
        QList<DictationRecord> records;
        std::optional<QList<float>> recording;
        // Sees the history after the whole scenario, processing again included. The recording
        // stays unset if the record, its audio or the stored bytes are missing, and the QVERIFY
        // below then fails.
        const DictationCheck::Scenario look = [&](DictationCheck::Run& run) {
            DictationHistory& history = run.controller().history();
            records = history.records();
            if (!records.isEmpty() && records.first().audio)
                if (const std::optional<QByteArray> bytes = history.audioData(*records.first().audio))
                    recording = DictationAudio::decode(*bytes);
        };

        const Outcome outcome = runInProcess(m_recordings.speech(), m_recordings.path(QStringLiteral("broken-shots")),
                                             {&DictationCheck::brokenModel, look}, seam);

        QString why;
        QVERIFY2(linesMatch(outcome.lines, lines, &why), qPrintable(why));
        QCOMPARE(outcome.passed, fault == Fault::none);
        // Processing again has to change the record that is there, not add a second one.
        QCOMPARE(records.size(), 1);
        QVERIFY(recording);
        // Seconds times 16000 samples a second. A recording of 4.5 s gives 72000, and kept sizes
        // from 56001 to 87999 pass: the difference must stay below one full second.
        const qsizetype wavSamples = qsizetype(m_recordings.seconds(m_recordings.speech()) * 16000);
        QVERIFY2(std::abs(recording->size() - wavSamples) <= 15999, qPrintable(QString::number(recording->size())));
        // Limited to this row because failedRecord is filled in only here.
        if (fault == Fault::none) {
            QVERIFY(failedRecord);
            QVERIFY2(failedRecord->error
                         && failedRecord->error->startsWith(QStringLiteral("The voice model couldn't be loaded: ")),
                     qPrintable(failedRecord->error.value_or(QString())));
            QCOMPARE(failedRecord->text, QString());
            // Processed again: the error gone, the words there.
            QCOMPARE(records.first().error, std::nullopt);
            QVERIFY(!records.first().text.isEmpty());
        }
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
        // Compares the owner's data folder with the snapshot from before the run; an empty list
        // means that the broken model and the dictation stayed out of it.
        QCOMPARE(dataBefore.changesIn(FolderSnapshot(owner.dataFolder())), QStringList());
    }

private:
    Recordings m_recordings;
};

QTEST_MAIN(TestDictationCheckBroken)
#include "TestDictationCheckBroken.moc"
