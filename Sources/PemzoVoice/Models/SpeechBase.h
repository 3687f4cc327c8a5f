#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace pemzo {

class BundleInfo;
struct CloudConfig;
struct Edition;

// The public model hub that published models are downloaded from.
namespace ModelHub {

// "https://huggingface.co", or the address in PEMZO_MODEL_HUB (http or
// https with a host), without a trailing "/".
QString base();

} // namespace ModelHub

// The published Parakeet TDT 0.6B v2 int8 export: the personal edition's
// stock model, and the public edition's when its bundle names no digest of
// the fine-tuned one.
namespace ParakeetV2 {

// One file of a model.
struct Part {
    QString name;
    qint64 size = 0;
    QString sha256; // 64 lower-case hexadecimal characters
    std::optional<QString> base; // the address prefix, ending in "/"; none: ParakeetV2::base()

    // The base directly followed by the name.
    QUrl url() const;
    bool operator==(const Part&) const = default;
};

inline const QString id = QStringLiteral("parakeet-tdt-0.6b-v2-int8");
inline const QString name = QStringLiteral("Parakeet TDT 0.6B v2");
// The four files in download order, without a base of their own.
const QList<Part>& parts();
constexpr qint64 totalBytes = 661'190'513;
// The personal edition's pinned download folder on the public model hub; the
// public edition's mirror on the model download server of CloudConfig::current().
QString base();
// The pinned download folder on the public model hub, in either edition.
QString hubBase();

} // namespace ParakeetV2

// The public edition's fine-tuned model, served by the model download server.
namespace PemzoSpeech {

inline const QString id = QStringLiteral("pemzo-speech-0.6b-int8-v1");
inline const QString name = QStringLiteral("Pemzo Speech");
// The fine-tuned encoder's and joiner's digests come from the bundle keys
// "PemzoSpeechEncoderSHA256" and "PemzoSpeechJoinerSHA256"; a key without a
// 64-hex digest leaves that part's digest empty, and the part is never
// downloaded.
QList<ParakeetV2::Part> parts(const CloudConfig& config, const BundleInfo& bundle);
QList<ParakeetV2::Part> parts(const CloudConfig& config);
// The bundle has either digest key, whatever its value.
bool named(const BundleInfo& bundle);

} // namespace PemzoSpeech

// The stock model of each edition. The public edition's is the fine-tuned
// model only when its bundle names a digest of it; a build without them
// takes the published export from the model hub, exactly as the personal
// edition does, in the same folder.
namespace SpeechBase {

bool fineTuned(const Edition& edition, const BundleInfo& bundle);
bool fineTuned(const Edition& edition);
QList<ParakeetV2::Part> parts(const Edition& edition, const BundleInfo& bundle);
QList<ParakeetV2::Part> parts(const Edition& edition);
QString id(const Edition& edition);
QString label(const Edition& edition);
// Ends with a semicolon: the About section goes on after it.
QString credit(const Edition& edition);
// The factor of the speech engine's hotword scores.
float hotwordScale(const Edition& edition, const BundleInfo& bundle);
float hotwordScale(const Edition& edition);

} // namespace SpeechBase

} // namespace pemzo
