/*
 * Decides which speech model files an installation uses, where each is fetched from and which
 * digest it must have. Both model variants start from one table of stock parts; the fine-tuned one
 * replaces the addresses and two digests in its own copy. The edition and the keys in the bundle
 * pick the variant, and the identifier, label, credit and hotword scale follow that same choice.
 */
#include "PemzoVoice/Models/SpeechBase.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Cloud/CloudConfig.h"
#include "PemzoSyncCore/Edition.h"

#include <QRegularExpression>

namespace pemzo {

namespace {

// The model hub and the account that publishes the export; the folder is
// pinned to one commit, so the digests below always match.
const QString hub = QStringLiteral("https://huggingface.co");
const QString hubOwner = QStringLiteral("csukuangfj/");
// The closing slash is needed, because Part::url() joins folder and file name without a separator.
const QString hubFolder =
    QStringLiteral("sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/resolve/1ab9323565ddb038682214b292f588070a538ce2/");

const QString encoderDigestKey = QStringLiteral("PemzoSpeechEncoderSHA256");
const QString joinerDigestKey = QStringLiteral("PemzoSpeechJoinerSHA256");

// The configured address, then "/" (a configured address that ends in "/"
// gives a doubled slash), then the model's folder.
QString serverFolder(const CloudConfig& config, const QString& model)
{
    return config.models.toString(QUrl::FullyEncoded) + u'/' + model + u'/';
}

// Gives an empty string when the value is missing, isn't a string or fails the pattern. Upper-case
// digits are accepted but lowered, to the form the stock table uses.
QString bundleDigest(const BundleInfo& bundle, const QString& key)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QJsonValue value = bundle.value(key);
    if (!value.isString() || !hex.match(value.toString()).hasMatch())
        return {};
    return value.toString().toLower();
}

} // namespace

QString ModelHub::base()
{
    // Another hub only by a whole address with a host, such as a loopback stand-in.
    const QString configured = qEnvironmentVariable("PEMZO_MODEL_HUB");
    if (configured.isEmpty())
        return hub;
    const QUrl url(configured, QUrl::StrictMode);
    // A host and port without a scheme, such as name:8080, parses as the scheme "name" with no
    // host, so it falls back to the default hub too.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return hub;
    QString address = url.toString(QUrl::FullyEncoded);
    // hubBase() adds its own slash, so all trailing ones go: "host//" becomes "host".
    while (address.endsWith(u'/'))
        address.chop(1);
    return address;
}

// A part without a base of its own gets the current edition's, looked up at each call rather than
// stored in the table.
QUrl ParakeetV2::Part::url() const
{
    return QUrl(base.value_or(ParakeetV2::base()) + name);
}

// The sizes and digests belong to the commit pinned in hubFolder, so they have to change together
// with it. Callers that adjust parts work on a copy of the list, which leaves this shared table as
// it is.
const QList<ParakeetV2::Part>& ParakeetV2::parts()
{
    static const QList<Part> table{
        {QStringLiteral("encoder.int8.onnx"), 652184296,
         QStringLiteral("a32b12d17bbbc309d0686fbbcc2987b5e9b8333a7da83fa6b089f0a2acd651ab"), std::nullopt},
        {QStringLiteral("decoder.int8.onnx"), 7257753,
         QStringLiteral("b6bb64963457237b900e496ee9994b59294526439fbcc1fecf705b31a15c6b4e"), std::nullopt},
        {QStringLiteral("joiner.int8.onnx"), 1739080,
         QStringLiteral("7946164367946e7f9f29a122407c3252b680dbae9a51343eb2488d057c3c43d2"), std::nullopt},
        {QStringLiteral("tokens.txt"), 9384,
         QStringLiteral("ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d"), std::nullopt},
    };
    return table;
}

// Goes by the running edition, not by one a caller passes in, which is why SpeechBase::parts()
// sets the base itself for a public edition.
QString ParakeetV2::base()
{
    if (Edition::current().isPublic())
        return serverFolder(CloudConfig::current(), id);
    return hubBase();
}

QString ParakeetV2::hubBase()
{
    return ModelHub::base() + u'/' + hubOwner + hubFolder;
}

// The names and sizes stay those of the stock table, as do the digests of the decoder and the
// tokens. Only the encoder and the joiner take theirs from the bundle.
QList<ParakeetV2::Part> PemzoSpeech::parts(const CloudConfig& config, const BundleInfo& bundle)
{
    QList<ParakeetV2::Part> parts = ParakeetV2::parts();
    const QString folder = serverFolder(config, id);
    for (ParakeetV2::Part& part : parts) {
        part.base = folder;
        if (part.name == QLatin1String("encoder.int8.onnx"))
            part.sha256 = bundleDigest(bundle, encoderDigestKey);
        else if (part.name == QLatin1String("joiner.int8.onnx"))
            part.sha256 = bundleDigest(bundle, joinerDigestKey);
    }
    return parts;
}

QList<ParakeetV2::Part> PemzoSpeech::parts(const CloudConfig& config)
{
    return parts(config, BundleInfo::main());
}

// Tests presence, not validity: one of the two keys is enough, even with a value bundleDigest()
// turns down. Such a build still counts as fine-tuned and doesn't quietly fall back to the stock
// model.
bool PemzoSpeech::named(const BundleInfo& bundle)
{
    return !bundle.value(encoderDigestKey).isUndefined() || !bundle.value(joinerDigestKey).isUndefined();
}

// The one test behind the files, identifier, label, credit and scale, so these agree for the same
// edition and bundle. In an edition that isn't public the bundle's keys have no effect.
bool SpeechBase::fineTuned(const Edition& edition, const BundleInfo& bundle)
{
    return edition.isPublic() && PemzoSpeech::named(bundle);
}

bool SpeechBase::fineTuned(const Edition& edition)
{
    return fineTuned(edition, BundleInfo::main());
}

QList<ParakeetV2::Part> SpeechBase::parts(const Edition& edition, const BundleInfo& bundle)
{
    if (fineTuned(edition, bundle))
        return PemzoSpeech::parts(CloudConfig::current(), bundle);
    QList<ParakeetV2::Part> parts = ParakeetV2::parts();
    // The public edition's own base would be its server's mirror, which a
    // build without the fine-tuned model's digests can't count on.
    if (edition.isPublic()) {
        for (ParakeetV2::Part& part : parts)
            part.base = ParakeetV2::hubBase();
    }
    // In an edition that isn't public the bases are still unset here, so url() resolves them
    // through ParakeetV2::base().
    return parts;
}

QList<ParakeetV2::Part> SpeechBase::parts(const Edition& edition)
{
    return parts(edition, BundleInfo::main());
}

QString SpeechBase::id(const Edition& edition)
{
    return fineTuned(edition) ? PemzoSpeech::id : ParakeetV2::id;
}

QString SpeechBase::label(const Edition& edition)
{
    return fineTuned(edition) ? PemzoSpeech::name : QStringLiteral("Original model");
}

QString SpeechBase::credit(const Edition& edition)
{
    if (fineTuned(edition)) {
        return QStringLiteral(
            "Pemzo Speech is NVIDIA Parakeet TDT 0.6B v2 (CC-BY-4.0) fine-tuned by Pemzo on technical vocabulary, "
            "with LibriSpeech, LibriTTS (Piper voices) and DEMAND (CC-BY-4.0), Common Voice (CC0) and Kokoro and "
            "Kitten TTS voices (Apache-2.0);");
    }
    return QStringLiteral("NVIDIA Parakeet TDT 0.6B v2 is licensed CC-BY-4.0;");
}

// The fine-tuned model gets half the stock model's scale, by the same test that picks its files.
float SpeechBase::hotwordScale(const Edition& edition, const BundleInfo& bundle)
{
    return fineTuned(edition, bundle) ? 0.5f : 1.0f;
}

float SpeechBase::hotwordScale(const Edition& edition)
{
    return hotwordScale(edition, BundleInfo::main());
}

} // namespace pemzo
