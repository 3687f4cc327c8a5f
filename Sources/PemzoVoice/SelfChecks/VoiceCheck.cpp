/*
 * Runs one recording through the speech path and reports on it. The WAVE chunks are turned into
 * float samples and fed block by block to the segmenter; each piece it gives up is decoded by the
 * engine and added to a dictation, whose text is printed last. A missing detector or voice model
 * ends the run with a line of its own, and anything thrown inside the run, by the reader as well
 * as the engine, becomes one failed line.
 */
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/OwnerModel.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <cstring>
#include <memory>
#include <span>

namespace pemzo {

namespace {

quint16 le16(const uchar* at)
{
    return qFromLittleEndian<quint16>(at);
}

quint32 le32(const uchar* at)
{
    return qFromLittleEndian<quint32>(at);
}

// The id array is four letters and a terminating zero, so four bytes are compared; the caller must
// have that many readable at the pointer.
bool isId(const uchar* at, const char (&id)[5])
{
    return std::memcmp(at, id, 4) == 0;
}

struct Format {
    quint16 tag = 0;
    quint16 channels = 0;
    quint32 rate = 0;
    quint16 bits = 0;
};

std::vector<float> convert(const Format& format, const uchar* from, qint64 length)
{
    std::vector<float> out;
    // Tag and width must both match. The division drops an incomplete last sample, so 5 bytes of
    // 16-bit data give 2 samples.
    if (format.tag == 1 && format.bits == 16) {
        out.resize(size_t(length / 2));
        // The scaling maps -32768 to -1.0 and 16384 to 0.5; the largest value, 32767, stays just
        // below 1.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = float(qint16(le16(from + 2 * i))) * (1.0f / 32768.0f);
        return out;
    }
    if (format.tag == 3 && format.bits == 32) {
        out.resize(size_t(length / 4));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = qFromLittleEndian<float>(from + 4 * i);
        return out;
    }
    throw WAV::Unsupported(WAV::needsSampleFormat);
}

QString seconds(double value)
{
    return QString::asprintf("%.1f", value);
}

} // namespace

// WAV

std::vector<float> WAV::read(const QString& path)
{
    return samples(readWhole(path, mostBytes));
}

WAV::Unsupported::Unsupported(QString message) : errorDescription(std::move(message))
{
    // what() hands out a raw pointer, so the UTF-8 bytes are kept in the exception and live as
    // long as it does.
    m_what = errorDescription->toUtf8();
}

QString WAV::needsMono(quint32 rate, quint16 channels)
{
    return QStringLiteral("needs 16 kHz mono, got %1 Hz \u00d7 %2").arg(rate).arg(channels);
}

std::vector<float> WAV::samples(const QByteArray& file)
{
    const auto* bytes = reinterpret_cast<const uchar*>(file.constData());
    const qint64 size = file.size();
    if (size < 12 || !isId(bytes, "RIFF"))
        throw Unsupported(notWav);

    Format format;
    qint64 at = 12;
    // A chunk header takes 8 bytes, four of id and four of length; a shorter remainder ends the
    // walk.
    while (size - at >= 8) {
        const uchar* header = bytes + at;
        // Held in 64 bits, so a declared length near 2^32 can't wrap when the offsets are added
        // up.
        const qint64 length = le32(header + 4);
        const qint64 body = at + 8;
        if (isId(header, "fmt ")) {
            // The fields are read whatever the chunk declares, but never past the end.
            if (size - body < 16)
                throw Unsupported(notWav);
            format.tag = le16(bytes + body);
            format.channels = le16(bytes + body + 2);
            format.rate = le32(bytes + body + 4);
            format.bits = le16(bytes + body + 14);
        } else if (isId(header, "data")) {
            // A data chunk that comes before the format chunk meets the zero defaults here and is
            // refused as 0 Hz × 0.
            if (format.channels != 1 || format.rate != 16000)
                throw Unsupported(needsMono(format.rate, format.channels));
            // The smaller length wins, so a recording cut short still gives the samples it has.
            return convert(format, bytes + body, std::min(length, size - body));
        }
        // Chunks are padded to an even length: after a 5-byte body that starts at 20, the next
        // header is at 26.
        at = body + length + (length & 1);
    }
    throw Unsupported(noAudio);
}

// VoiceCheck

int32_t VoiceCheck::run(const QString& wav, const std::optional<QString>& model)
{
    CheckOutput out;
    return run(wav, model, Seams{&VoiceEngineHost::vadModel}, out);
}

int32_t VoiceCheck::run(const QString& wav, const std::optional<QString>& model, const Seams& seams, CheckOutput& out)
{
    QElapsedTimer clock;
    clock.start();
    try {
        const std::shared_ptr<const Sherpa> sherpa = Sherpa::shared();
        out.line(QStringLiteral("engine: sherpa-onnx ") + sherpa->version + QStringLiteral(" from ") + sherpa->path);

        const std::optional<QString> vad = seams.vadModel ? seams.vadModel() : std::nullopt;
        if (!vad) {
            out.line(QStringLiteral("no silero_vad.onnx"));
            return 1;
        }
        out.line(QStringLiteral("vad: ") + *vad);

        QString folder;
        bool personal = false;
        if (model) {
            // A relative path is taken from the working directory; an absolute one stays as it is.
            folder = QDir::current().absoluteFilePath(*model);
        } else {
            const auto snapshot = OwnerModel::active(UserDefaults::standard());
            if (!snapshot) {
                out.line(QStringLiteral("no voice model installed yet"));
                return 1;
            }
            folder = *snapshot->activeDir;
            personal = snapshot->activeKey.has_value();
            out.line(QStringLiteral("model: ") + snapshot->activeLabel()
                     + (personal ? QStringLiteral(" (") + *snapshot->activeKey + u')' : QString()));
        }

        // Declared before the engine, so it is destroyed after it and the folder is there for the
        // engine's whole life.
        const WorkFolder work(QStringLiteral("pemzo-voice-check-"));
        const VoiceEngine engine(folder, {}, personal, VoiceEngineHost::threads, work.path(), sherpa,
                                 [](const QString& word) { return WordLists::isLowercase(word); }, true, 1,
                                 std::nullopt);
        // All the work up to here counts as loading. Reading the WAV file falls into the decoding
        // time.
        const qint64 loaded = clock.nsecsElapsed();

        const std::vector<float> samples = WAV::read(wav);
        auto detector = std::make_shared<VoiceActivityDetector>(*vad, sherpa, 0.45f, 0.45f, 0.2f, 12.0f, 120.0f);
        VoiceSegmenter segmenter(std::move(detector), VoiceSegmenter::Options::standard());
        Dictation dictation(QString(), [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
        const auto decodePieces = [&] {
            for (const VoiceSegmenter::Piece& piece : segmenter.take())
                dictation.add(engine.decode(piece.samples, piece.keepFrom));
        };
        const std::span<const float> audio(samples);
        constexpr size_t block = VoiceSegmenter::block;
        // Only whole blocks are fed, so a remainder shorter than one block at the end of the
        // recording isn't passed on.
        for (size_t at = 0; at + block <= audio.size(); at += block) {
            segmenter.accept(audio.subspan(at, block));
            decodePieces();
        }
        // Pieces that become ready only at the end are taken by the second decodePieces(); without
        // it their words would be missing from the text.
        segmenter.finish();
        decodePieces();

        out.line(QStringLiteral("loaded in %1 s; %2 s of audio decoded in %3 s")
                     .arg(seconds(loaded / 1e9), seconds(double(samples.size()) / VoiceEngine::sampleRate),
                          seconds((clock.nsecsElapsed() - loaded) / 1e9)));
        out.line(QStringLiteral("text: ") + dictation.text());
        return 0;
    } catch (...) {
        out.failed(std::current_exception());
        return 1;
    }
}

} // namespace pemzo
