#include "PemzoSyncCore/PcmWav.h"

#include <QtEndian>

namespace pemzo {

namespace {

void putLE32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putLE16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray PcmWav::mono16(const QList<qint16>& samples, int sampleRate)
{
    const quint32 dataBytes = quint32(samples.size()) * 2;
    QByteArray out;
    out.reserve(headerBytes + qsizetype(dataBytes));
    out.append("RIFF");
    putLE32(out, 36 + dataBytes);
    out.append("WAVE");
    out.append("fmt ");
    putLE32(out, 16); // format chunk size
    putLE16(out, 1);  // PCM
    putLE16(out, 1);  // one channel
    putLE32(out, quint32(sampleRate));
    putLE32(out, quint32(sampleRate) * 2); // bytes per second
    putLE16(out, 2);                       // bytes per frame
    putLE16(out, 16);                      // bits per sample
    out.append("data");
    putLE32(out, dataBytes);
    for (const qint16 sample : samples)
        putLE16(out, quint16(sample));
    return out;
}

} // namespace pemzo
