#pragma once

#include <QByteArray>
#include <QList>

namespace pemzo {

// The canonical WAV of 16-bit mono PCM: a 44-byte header, then the samples,
// little-endian throughout.
struct PcmWav {
    static constexpr int headerBytes = 44;

    [[nodiscard]] static QByteArray mono16(const QList<qint16>& samples, int sampleRate);
};

} // namespace pemzo
