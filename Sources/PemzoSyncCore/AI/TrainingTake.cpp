/*
 * Builds the sealed upload of one recording: the JSON header and the WAV are joined behind a
 * length field, then encrypted under a key derived from the link's. Nothing is cached, so each
 * call works from the fields as they are then.
 */
#include "PemzoSyncCore/AI/TrainingTake.h"

#include "PemzoSyncCore/AI/MacWord.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/PcmWav.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Voice/VoiceKey.h"

#include <QJsonDocument>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pemzo {

namespace {

qint16 pcm(float sample)
{
    // A sample that is not a number takes the top value, as one at or above 1.
    if (!(sample < 1.0f))
        return 32767;
    // Scaling by 32767 keeps both ends symmetric, and the fraction is cut towards zero: 0.5 gives
    // 16383, while -1 and anything below give -32767.
    return qint16(std::trunc(double(std::max(sample, -1.0f)) * 32767.0));
}

} // namespace

QJsonObject TrainingTake::header() const
{
    // The duration multiplies before it divides, to keep the milliseconds: 24,000 samples at
    // 16,000 a second give 1500.
    return {
        {QStringLiteral("v"), 1},
        {QStringLiteral("kind"), QStringLiteral("read")},
        {QStringLiteral("id"), id},
        {QStringLiteral("round"), 1},
        {QStringLiteral("passage"), QStringLiteral("mac-word:") + MacWord{word}.key()},
        {QStringLiteral("set"), QStringLiteral("words")},
        {QStringLiteral("split"), QStringLiteral("train")},
        {QStringLiteral("text"), text},
        {QStringLiteral("heard"), heard},
        {QStringLiteral("durationMs"), qint64(samples.size()) * 1000 / sampleRate},
        {QStringLiteral("recordedAt"), recordedAt},
        {QStringLiteral("model"), model},
        {QStringLiteral("app"), QStringLiteral("Pemzo Clipboard")},
        {QStringLiteral("device"), QStringLiteral("Mac")},
        {QStringLiteral("sampleRate"), sampleRate},
    };
}

QByteArray TrainingTake::wav(const QList<float>& samples)
{
    QList<qint16> pcmSamples;
    pcmSamples.reserve(samples.size());
    for (const float sample : samples)
        pcmSamples.append(pcm(sample));
    return PcmWav::mono16(pcmSamples, sampleRate);
}

QByteArray TrainingTake::plaintext() const
{
    // Beyond the bound the size fields would wrap and describe another file.
    if (samples.size() > maxSamples)
        throw std::length_error("the recording is too long for one take");
    // QJsonObject keeps its keys sorted, and compact JSON has no white space.
    const QByteArray json = QJsonDocument(header()).toJson(QJsonDocument::Compact);
    QByteArray out;
    char length[4];
    // The fixed four bytes tell a reader where the JSON stops and the WAV starts; a header of 300
    // bytes is written as 00 00 01 2C.
    qToBigEndian(quint32(json.size()), length);
    out.append(length, 4);
    out.append(json);
    out.append(wav(samples));
    return out;
}

QByteArray TrainingTake::seal(const LinkCode& link) const
{
    // The id is used here and also stands inside the header, so both must come from the same
    // unchanged take. A take that is too long throws from plaintext() before anything is sealed.
    return ClipCrypto(VoiceKey::derive(link.key)).sealBlob(plaintext(), id);
}

} // namespace pemzo
