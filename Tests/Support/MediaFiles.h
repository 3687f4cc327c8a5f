#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Audio and video files for the file reading tests, made on the spot with
// Debian's ffmpeg.
namespace pemzo::test::MediaFiles {

// Runs ffmpeg quietly, overwriting its output; the reason when it fails or
// isn't installed, else empty. With `standardOutput`, what it writes there
// goes to that file, as through a pipe.
QString ffmpeg(const QStringList& arguments, const QString& standardOutput = {});

// 16 kHz mono samples, encoded with the output arguments (codec, container)
// into `path`; the reason when that fails, else empty.
QString encode(const std::vector<float>& samples, const QString& path, const QStringList& output = {});

// The power of one frequency in the samples, from `from` to `to` seconds, as
// the amplitude of a sine of that frequency would give it (Goertzel's filter).
double toneLevel(const std::vector<float>& samples, double frequency, double from, double to, int rate = 16000);

} // namespace pemzo::test::MediaFiles
