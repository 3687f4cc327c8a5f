/*
 * Runs a whole batch with the real engine, from a dropped folder to transcript files on disk.
 * Speech is generated and encoded into two WAVs, the folder is added, and the test waits for
 * measured lengths before it starts the run. It then checks item states, the skip, the written
 * files, the release count and the summary. Without the libraries, the speech or the encoder the
 * test is skipped instead of failing.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "Support/MediaFiles.h"
#include "Support/SherpaSession.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using State = TranscriptionBatch::Item::State;

class TestTranscriptionBatchEndToEnd : public QObject {
    Q_OBJECT

    SherpaSession m_libraries;

private slots:
    // The real runner with the generated model: two spoken WAVs and a text
    // file in a folder give two transcripts and one skip.
    void aFolderThroughTheRealRunner()
    {
        QString failure;
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        if (!real)
            QSKIP(qPrintable(failure));
        // Missing libraries only skip the test, but a missing model fails it, because the fixture
        // should have produced it beforehand.
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");

        QTemporaryDir dir;
        const QString folder = dir.filePath("Calls");
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : {QStringLiteral("one.wav"), QStringLiteral("two.wav")}) {
            const VoiceAssets::Speech speech = VoiceAssets::speak({"hello there, how are you today"}, 0, 0.5, 0.5);
            if (!speech.ok())
                QSKIP(qPrintable(speech.failure));
            failure = MediaFiles::encode(speech.samples, folder + '/' + name, {"-c:a", "pcm_s16le"});
            if (!failure.isEmpty())
                QSKIP(qPrintable(failure));
        }
        QFile notes(folder + "/notes.txt");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();

        const QString work = dir.filePath("work");
        // The release callback holds a reference to this counter, so it's declared ahead of the
        // runner and the batch and outlives both.
        int released = 0;
        TranscriptionRunner runner = TranscriptionRunner::engine(
            [real, work]() -> QCoro::Task<std::pair<FileTranscriber::Engine, QString>> {
                // The library handle and the work path are captured by value, so the runner can
                // still build an engine whenever it calls this.
                co_return std::pair(std::make_shared<VoiceEngine>(VoiceAssets::modelFolder(), QList<VocabEntry>{}, false,
                                                                  1, work, real, [](const QString&) { return false; },
                                                                  false, 4, std::nullopt),
                                    QStringLiteral("Tiny"));
            },
            [&released] { ++released; }, std::nullopt, [] { return 1; });

        UserDefaults defaults;
        TranscriptionBatch batch(std::move(runner), defaults, Clock::system());
        BatchOptions options;
        options.layout = BatchOptions::Layout::separate;
        options.formats = {TranscriptExport::Format::markdown, TranscriptExport::Format::srt};
        batch.setOptions(options);
        batch.add({QUrl::fromLocalFile(folder)});
        // The items are there as soon as add returns. The text file isn't among them; it's listed
        // in skipped().
        QCOMPARE(batch.items().size(), 2);
        // The reader measures both files before the run.
        QTRY_VERIFY(batch.items()[0]->duration() && batch.items()[1]->duration());
        QVERIFY(*batch.items()[0]->duration() > 1);

        batch.start();
        // Transcribing takes far longer than the usual five seconds of a QTRY check, so this one
        // waits up to two minutes.
        QTRY_COMPARE_WITH_TIMEOUT(batch.stage(), BatchQueue::Stage::finished, 120000);
        for (const TranscriptionBatch::Item* item : batch.items()) {
            QCOMPARE(item->state(), State::of(State::done));
            // One output per chosen format: Markdown and SRT. Over two items with separate layout
            // that makes the four saved files checked below.
            QCOMPARE(item->outputs().size(), 2);
            QVERIFY(item->result());
        }
        QCOMPARE(batch.skipped().size(), 1);
        QCOMPARE(batch.skipped().first()->state(), State::of(State::skipped, TranscriptionBatch::notMedia));
        // Beside the dropped folder.
        const QString out = dir.filePath("Transcripts");
        // QDir sorts by name by default, so the list can be compared in a fixed order. An extra or
        // missing file fails the check too.
        QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"one.md", "one.srt", "two.md", "two.srt"}));
        QCOMPARE(batch.saved().size(), 4);
        // The last release may come after the stage has turned to finished, so the count is polled
        // instead of compared once.
        QTRY_COMPARE(released, 2);
        // Only the first part is compared, since the later parts can depend on how long the run
        // took.
        QCOMPARE(batch.summary().section(QStringLiteral(" \u00B7 "), 0, 0), QStringLiteral("2 transcribed"));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionBatchEndToEnd)
#include "TestTranscriptionBatchEndToEnd.moc"
