#include "PemzoVoice/DictationHistory/CafWriter.h"

#include <QtEndian>

#include <algorithm>
#include <bit>

namespace pemzo {

namespace {

constexpr quint32 fourCC(const char (&code)[5])
{
    return quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 | quint32(quint8(code[2])) << 8
        | quint32(quint8(code[3]));
}

template <typename T> void appendBig(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

void appendChunk(QByteArray& out, const char (&type)[5], const QByteArray& body)
{
    out.append(type, 4);
    appendBig<qint64>(out, body.size());
    out.append(body);
}

// Base 128, most significant group first, the high bit set on every byte but
// the last: the packet table's sizes and the descriptors' lengths alike.
void appendVarint(QByteArray& out, quint64 value)
{
    char groups[10];
    int count = 0;
    do {
        groups[count++] = char(value & 0x7f);
        value >>= 7;
    } while (value);
    while (count-- > 0)
        out.append(char(groups[count] | (count ? 0x80 : 0)));
}

// One MPEG-4 descriptor with its length in the four-byte form CAF files use.
QByteArray descriptorOf(quint8 tag, const QByteArray& body)
{
    QByteArray out;
    out.append(char(tag));
    const auto size = quint32(body.size());
    out.append(char(0x80 | ((size >> 21) & 0x7f)));
    out.append(char(0x80 | ((size >> 14) & 0x7f)));
    out.append(char(0x80 | ((size >> 7) & 0x7f)));
    out.append(char(size & 0x7f));
    out.append(body);
    return out;
}

} // namespace

CafWriter::CafWriter(int sampleRate, int channels, QByteArray audioSpecificConfig)
    : m_sampleRate(sampleRate), m_channels(channels), m_config(std::move(audioSpecificConfig))
{
}

void CafWriter::addPacket(QByteArrayView packet)
{
    m_sizes.append(int(packet.size()));
    m_data.append(packet.data(), packet.size());
}

// The "esds" box's content: version and flags, then the ES descriptor with
// its decoder configuration (MPEG-4 audio, the largest packet, the peak and
// average bit rates, the AudioSpecificConfig) and the sync-layer descriptor.
QByteArray CafWriter::descriptor() const
{
    const int largest = m_sizes.isEmpty() ? 0 : *std::max_element(m_sizes.begin(), m_sizes.end());
    const qint64 frames = qint64(m_sizes.size()) * framesPerPacket;
    const qint64 average = frames ? qint64(m_data.size()) * 8 * m_sampleRate / frames : 0;
    QByteArray config;
    config.append(char(0x40)); // MPEG-4 audio
    config.append(char(0x15)); // audio stream
    config.append(char((largest >> 16) & 0xff));
    config.append(char((largest >> 8) & 0xff));
    config.append(char(largest & 0xff));
    appendBig<quint32>(config, quint32(qint64(largest) * 8 * m_sampleRate / framesPerPacket));
    appendBig<quint32>(config, quint32(average));
    config.append(descriptorOf(0x05, m_config));

    QByteArray stream;
    appendBig<quint16>(stream, 0); // ES id
    stream.append(char(0));        // no dependence, URL or stream priority
    stream.append(descriptorOf(0x04, config));
    stream.append(descriptorOf(0x06, QByteArray(1, char(0x02))));

    QByteArray box;
    appendBig<quint32>(box, 0);
    box.append(descriptorOf(0x03, stream));
    return box;
}

QByteArray CafWriter::finish(qint64 validFrames, qint32 primingFrames) const
{
    QByteArray out;
    out.append("caff", 4);
    appendBig<quint16>(out, 1); // version
    appendBig<quint16>(out, 0); // flags

    QByteArray desc;
    appendBig<quint64>(desc, std::bit_cast<quint64>(double(m_sampleRate)));
    appendBig<quint32>(desc, fourCC("aac "));
    appendBig<quint32>(desc, 0); // format flags
    appendBig<quint32>(desc, 0); // bytes per packet: variable
    appendBig<quint32>(desc, framesPerPacket);
    appendBig<quint32>(desc, quint32(m_channels));
    appendBig<quint32>(desc, 0); // bits per channel: compressed
    appendChunk(out, "desc", desc);

    appendChunk(out, "kuki", descriptor());

    const qint64 frames = qint64(m_sizes.size()) * framesPerPacket;
    QByteArray table;
    appendBig<qint64>(table, m_sizes.size());
    appendBig<qint64>(table, validFrames);
    appendBig<qint32>(table, m_sizes.isEmpty() ? 0 : primingFrames);
    appendBig<qint32>(table, qint32(std::max<qint64>(0, frames - primingFrames - validFrames)));
    for (const int size : m_sizes)
        appendVarint(table, quint64(size));
    appendChunk(out, "pakt", table);

    QByteArray data;
    appendBig<quint32>(data, 0); // edit count
    data.append(m_data);
    appendChunk(out, "data", data);
    return out;
}

} // namespace pemzo
