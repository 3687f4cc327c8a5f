#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace pemzo {

// Writes AAC packets into a Core Audio Format file: the "caff" header, then
// "desc", "kuki" (the MPEG-4 elementary-stream descriptor that carries the
// encoder's AudioSpecificConfig), "pakt" (packet count, valid, priming and
// remainder frames, each packet's size) and "data". Recordings are stored in
// this form; libavformat's CAF muxer refuses AAC.
class CafWriter {
    Q_DISABLE_COPY(CafWriter)
public:
    static constexpr int framesPerPacket = 1024;

    CafWriter(int sampleRate, int channels, QByteArray audioSpecificConfig);

    void addPacket(QByteArrayView packet);
    [[nodiscard]] qsizetype packetCount() const { return m_sizes.size(); }

    // The whole file. `validFrames` are the samples the packets stand for,
    // after the encoder's `primingFrames`; the rest of the last packet is the
    // remainder.
    [[nodiscard]] QByteArray finish(qint64 validFrames, qint32 primingFrames) const;

private:
    QByteArray descriptor() const;

    const int m_sampleRate;
    const int m_channels;
    const QByteArray m_config;
    QList<int> m_sizes;
    QByteArray m_data;
};

} // namespace pemzo
