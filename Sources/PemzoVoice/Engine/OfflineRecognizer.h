#pragma once

#include "PemzoVoice/Engine/Recognition.h"
#include "PemzoVoice/Engine/Sherpa.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>

namespace pemzo {

class CStrings;

// The library's offline NeMo transducer recognizer: whole pieces of 16 kHz
// audio in, text with token times out. One thread decodes at a time.
class OfflineRecognizer final {
    Q_DISABLE_COPY(OfflineRecognizer)
public:
    static constexpr int32_t sampleRate = 16000;

    struct Config {
        Config(QString encoder, QString decoder, QString joiner, QString tokens)
            : encoder(std::move(encoder)), decoder(std::move(decoder)), joiner(std::move(joiner)),
              tokens(std::move(tokens))
        {
        }

        QString encoder;
        QString decoder;
        QString joiner;
        QString tokens;
        int32_t threads = 2;
        QString provider = QStringLiteral("cpu");
        // Set, it switches decoding to modified beam search.
        std::optional<QString> hotwordsFile;
        std::optional<QString> bpeVocab;
        float hotwordsScore = 1.5f;
        int32_t maxActivePaths = 4;

        bool operator==(const Config& other) const = default;
    };

    // Also what the detector and the denoiser throw when the library refuses them.
    struct Failure : std::exception {
        enum Kind { couldNotLoad };
        Kind kind = couldNotLoad;
        QString description() const { return QStringLiteral("The voice model couldn't be loaded."); }
        const char* what() const noexcept override { return "The voice model couldn't be loaded."; }
        bool operator==(const Failure&) const = default;
    };

    // Throws Failure when the library refuses the model.
    OfflineRecognizer(const Config& config, std::shared_ptr<const Sherpa> sherpa);
    ~OfflineRecognizer();

    // Never fails: a stream or result the library doesn't give is an empty recognition.
    Recognition decode(std::span<const float> samples) const;

    // The library's record for a config; its texts live in the holder.
    static sherpa_c::OfflineRecognizerConfig record(const Config& config, CStrings& strings);

    const std::shared_ptr<const Sherpa>& sherpa() const { return m_sherpa; }

private:
    std::shared_ptr<const Sherpa> m_sherpa;
    const sherpa_c::Recognizer* m_handle = nullptr;
};

} // namespace pemzo
