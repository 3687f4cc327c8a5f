#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace pemzo {

struct LinkCode;

// One recording of the user saying one of their words, uploaded sealed for
// the training of their voice model.
struct TrainingTake {
    static constexpr int sampleRate = 16000;
    // The WAV's 32-bit size fields bound a take.
    static constexpr qint64 maxSamples = 2'147'483'629;

    QString id; // also its upload name and its associated data
    QString text;  // the sentence the user was asked to read
    QString heard; // what the recogniser heard
    QString model; // the voice model that heard it
    QList<float> samples; // mono, 16 kHz, nominally -1 to 1
    QString word;
    qint64 recordedAt = 0; // epoch milliseconds

    // The 15 entries the trainer reads.
    [[nodiscard]] QJsonObject header() const;
    // The header's length (big-endian 32 bits), the header as compact JSON
    // with sorted keys, then the WAV. Throws std::length_error for a take
    // beyond the WAV's bound.
    [[nodiscard]] QByteArray plaintext() const;
    // 16-bit PCM, mono, 16 kHz.
    [[nodiscard]] static QByteArray wav(const QList<float>& samples);
    // Sealed with the voice key derived from the link's key, never the link
    // key itself, with the id as associated data.
    [[nodiscard]] QByteArray seal(const LinkCode& link) const;
};

} // namespace pemzo
