#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace pemzo {

class CheckOutput;

// The reader of the checks' recordings: RIFF/WAVE files of 16 kHz mono
// audio with 16-bit integer or 32-bit float samples. Nothing else is
// converted; every other file is refused with a short reason.
namespace WAV {

struct Unsupported : std::exception {
    explicit Unsupported(QString message);
    std::optional<QString> errorDescription;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

inline const QString notWav = QStringLiteral("not a WAV file");
inline const QString noAudio = QStringLiteral("no audio in the file");
inline const QString needsSampleFormat = QStringLiteral("needs 16-bit or float samples");
// "needs 16 kHz mono, got <rate> Hz × <channels>"
QString needsMono(quint32 rate, quint16 channels);

// The samples of the file's first "data" chunk, as 32-bit floats (16-bit
// samples scaled by 1/32768). Reads nothing past the end of the bytes.
// Throws Unsupported. Pure; any thread.
[[nodiscard]] std::vector<float> samples(const QByteArray& file);
// A recording of a check: about 70 minutes of 16-bit samples.
inline constexpr qint64 mostBytes = qint64(128) * 1024 * 1024;

// The samples of the file at the path. Throws FileError, with the reason,
// when it isn't a regular file of at most mostBytes or can't be read; else
// as samples().
[[nodiscard]] std::vector<float> read(const QString& path);

} // namespace WAV

// The quickest end-to-end check of the speech path: one WAV file through the
// detector, the segmenter, the engine and the text rules, as a dictation
// goes, with where each part came from and how long it took.
namespace VoiceCheck {

struct Seams {
    // Where the detector's model is; none when it isn't among the resources.
    std::function<std::optional<QString>()> vadModel;
};

// `model`: a model folder to use instead of the owner's active one. Returns
// 0 when the text was made, 1 on any failure.
int32_t run(const QString& wav, const std::optional<QString>& model);
int32_t run(const QString& wav, const std::optional<QString>& model, const Seams& seams, CheckOutput& out);

} // namespace VoiceCheck

} // namespace pemzo
