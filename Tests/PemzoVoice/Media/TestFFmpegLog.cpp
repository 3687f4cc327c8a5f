// FFmpeg's own log: its errors into ours, nothing on standard error.

#include "PemzoVoice/Media/FFmpegLog.h"

#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "Support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace pemzo;

namespace {

// What the process writes to file descriptor 2 while `work` runs.
template <typename Work>
QByteArray standardErrorOf(Work work)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stderr"));
    // Text already buffered must go to the real standard error first, or it would land in the file
    // and be counted as the work's output.
    std::fflush(stderr);
    // This duplicate is the only way back to the original target once `dup2` has replaced
    // descriptor 2.
    const int saved = dup(STDERR_FILENO);
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
    dup2(fileno(file), STDERR_FILENO);
    work();
    // Flushed while descriptor 2 still points at the file; after the restore, buffered text would
    // miss the capture.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(file);
    QFile written(path);
    written.open(QIODevice::ReadOnly);
    return written.readAll();
}

} // namespace

// FFmpeg's log callback and level are process-wide and Qt Test runs slots in declaration order, so
// a slot that installs the log must stay below the first one.
class TestFFmpegLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The AAC encoder reports its quality when it closes: not to the
    // terminal, though nothing else installed the log before it (first here).
    void aRecordingSaysNothingOnStandardError()
    {
        // One second of a 440 Hz tone at 16 kHz.
        QList<float> tone(16000);
        for (qsizetype i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
        std::optional<QByteArray> encoded;
        const QByteArray said = standardErrorOf([&] {
            encoded = DictationAudio::encode(tone, DictationAudio::Codec::aac(DictationAudio::bitRate));
        });
        // Silence proves something only if the encoder really ran and gave data.
        QVERIFY(encoded && !encoded->isEmpty());
        QVERIFY2(!said.contains("Qavg") && !said.contains("[aac"), said.constData());
    }

    void onlyErrorsReachOurLog()
    {
        FFmpegLog::install();
        test::LogCapture log(QStringLiteral("app.pemzo.mac.ffmpeg"));
        const QByteArray said = standardErrorOf([] {
            av_log(nullptr, AV_LOG_INFO, "Qavg: %.1f\n", 155.6);
            av_log(nullptr, AV_LOG_WARNING, "a warning\n");
            av_log(nullptr, AV_LOG_ERROR, "broken packet %d\n", 3);
        });
        QVERIFY2(!said.contains("Qavg") && !said.contains("a warning"), said.constData());
        const QList<test::LogCapture::Entry> entries = log.entries();
        // Of the three messages only the error arrives, as a critical entry with its argument
        // filled in (%d becomes 3) and its newline gone.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().type, QtCriticalMsg);
        QCOMPARE(entries.first().message, QStringLiteral("broken packet 3"));
        QCOMPARE(av_log_get_level(), AV_LOG_ERROR);
    }
};

QTEST_GUILESS_MAIN(TestFFmpegLog)
#include "TestFFmpegLog.moc"
