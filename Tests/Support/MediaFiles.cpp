/*
 * Makes media files by running the ffmpeg program and measures how strong one tone is in decoded
 * samples. Encoding writes the samples to a raw temporary file and hands that to ffmpeg as input.
 * The functions that run ffmpeg return an empty string on success and a readable reason otherwise.
 */
#include "Support/MediaFiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <numbers>

namespace pemzo::test::MediaFiles {

QString ffmpeg(const QStringList& arguments, const QString& standardOutput)
{
    QProcess process;
    // Without an output file, both channels are read together for the error text. With one,
    // standard output goes to disk and only standard error is left to report.
    if (standardOutput.isEmpty())
        process.setProcessChannelMode(QProcess::MergedChannels);
    else
        process.setStandardOutputFile(standardOutput);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-nostdin"), QStringLiteral("-y")}
                      + arguments);
    if (!process.waitForStarted())
        return QStringLiteral("ffmpeg isn't installed (scripts/setup installs it)");
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(process.readAll() + process.readAllStandardError());
    return {};
}

QString encode(const std::vector<float>& samples, const QString& path, const QStringList& output)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("samples.f32"));
    QFile file(raw);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return QStringLiteral("no temporary file");
    file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(float)));
    // Closing flushes the samples to disk before ffmpeg opens the file. The temporary folder lives
    // until this function returns, which is after ffmpeg has ended.
    file.close();
    return ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ar"),
                              QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-i"), raw}
                  + output + QStringList{path});
}

double toneLevel(const std::vector<float>& samples, double frequency, double from, double to, int rate)
{
    // Times become sample positions kept within the data: at 16000 Hz, 0.5 s is sample 8000. An
    // empty stretch gives 0.
    const size_t first = std::min(samples.size(), size_t(std::max(0.0, from * rate)));
    const size_t last = std::min(samples.size(), size_t(std::max(0.0, to * rate)));
    if (last <= first)
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (size_t i = first; i < last; ++i) {
        const double now = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = now;
    }
    // The squared magnitude at the frequency. Rounding can push it slightly below zero, hence the
    // clamp before the square root.
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of amplitude A over n samples has a magnitude near A * n / 2. An amplitude of 0.5
    // over 16000 samples gives about 4000, which this scales back to 0.5.
    return 2 * std::sqrt(std::max(0.0, power)) / double(last - first);
}

} // namespace pemzo::test::MediaFiles
