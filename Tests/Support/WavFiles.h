#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstring>
#include <optional>
#include <span>

// RIFF/WAVE files put together chunk by chunk, for the tests of what reads
// them, broken ones included.
namespace pemzo::test::WavFiles {

inline QByteArray le16(quint16 value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

inline QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A chunk header declaring `size` (the body's length unless given), the
// body, and the pad byte an odd body needs when `pad` is set.
inline QByteArray chunk(const char* id, const QByteArray& body, std::optional<quint32> size = std::nullopt,
                        bool pad = true)
{
    QByteArray bytes = QByteArray(id, 4) + le32(size.value_or(quint32(body.size()))) + body;
    if (pad && body.size() % 2)
        bytes.append('\0');
    return bytes;
}

// The 16 bytes of a "fmt " body: tag, channels, rate, byte rate, block align, bits.
inline QByteArray fmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    const quint16 align = quint16(channels * bits / 8);
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

inline QByteArray fmt(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    return chunk("fmt ", fmtBody(tag, channels, rate, bits));
}

inline QByteArray riff(const QByteArray& chunks, const char* magic = "RIFF")
{
    return QByteArray(magic, 4) + le32(quint32(4 + chunks.size())) + QByteArray("WAVE", 4) + chunks;
}

inline QByteArray pcm16(const QList<qint16>& samples)
{
    QByteArray bytes;
    for (const qint16 sample : samples)
        bytes += le16(quint16(sample));
    return bytes;
}

inline QByteArray float32(std::span<const float> samples)
{
    QByteArray bytes(qsizetype(samples.size() * 4), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], bytes.data() + 4 * i);
    return bytes;
}

// A whole file of 32-bit float samples.
inline QByteArray floatWav(std::span<const float> samples, quint32 rate = 16000, quint16 channels = 1)
{
    return riff(fmt(3, channels, rate, 32) + chunk("data", float32(samples)));
}

} // namespace pemzo::test::WavFiles
