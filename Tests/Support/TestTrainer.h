#pragma once

// For voice tests only: they link PemzoVoice, which the rest of the support
// code doesn't.

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Voice/TrainerStatus.h"
#include "PemzoSyncCore/Voice/VoiceKey.h"
#include "PemzoSyncCore/Voice/VoiceLabels.h"
#include "PemzoSyncCore/Voice/VoiceModelNames.h"

#include "Support/ModelFiles.h"
#include "Support/SyncTestServer.h"
#include "Support/TrainedVersion.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo::test {

// Plays the trainer for one link of a SyncTestServer: seals its status, the
// user's version names and the objects of trained versions, each under its
// label, and puts them where the server serves them.
//
//     TestTrainer trainer(server, link);
//     const TrainedVersion version = TestTrainer::version("k1", stockFolder);
//     trainer.publishVersion(version);
//     trainer.publishStatus(TestTrainer::status("1", {trainer.report(version, "1")}), "\"e1\"");
class TestTrainer {
public:
    // The voice key derived from the link key, the link key itself, or a
    // key the computer doesn't have.
    enum class Seal { voiceKey, linkKey, otherKey };

    // The link's token must be known to the server; its blobs live under
    // the token's link name.
    TestTrainer(SyncTestServer& server, LinkCode link) : m_server(server), m_link(std::move(link)) {}

    const LinkCode& link() const { return m_link; }

    QByteArray seal(const QByteArray& plaintext, const QString& label, Seal seal = Seal::voiceKey) const
    {
        const QByteArray key = seal == Seal::voiceKey ? VoiceKey::derive(m_link.key)
                               : seal == Seal::linkKey ? m_link.key
                                                       : QByteArray(32, '\x5a');
        return ClipCrypto(key).sealBlob(plaintext, label);
    }

    void publishStatus(const TrainerStatus& status, const std::optional<QByteArray>& etag, Seal how = Seal::voiceKey)
    {
        m_server.setTrainerStatus(seal(status.toJson(), QLatin1String(VoiceLabels::trainerStatus), how), etag);
    }

    void publishNames(const VoiceModelNames& names, Seal how = Seal::voiceKey)
    {
        m_server.setBlob(m_server.linkOf(m_link.token), QLatin1String(VoiceLabels::modelNamesBlob),
                         seal(names.toJson(), QLatin1String(VoiceLabels::modelNames), how));
    }

    // The manifest as "manifest" and every piece by its name; gives the
    // sealed bytes put up.
    qint64 publishVersion(const TrainedVersion& version, Seal how = Seal::voiceKey)
    {
        const QString& key = version.manifest.key;
        qint64 bytes = 0;
        const auto put = [&](const QString& object, const QByteArray& plaintext) {
            const QByteArray sealed = seal(plaintext, VoiceLabels::modelObject(key, object), how);
            m_server.setModelObject(key, object, sealed);
            bytes += sealed.size();
        };
        put(QStringLiteral("manifest"), version.manifest.toJson());
        for (auto it = version.pieces.cbegin(); it != version.pieces.cend(); ++it)
            put(it.key(), it.value());
        return bytes;
    }

    // A version of the stock model in `stockFolder`: encoder, decoder and
    // tokens as in stock, the joiner rebuilt from three pieces of its delta
    // against the stock joiner. The joiner is `joiner`, or else a changed
    // copy of the stock one, different for each stride.
    static TrainedVersion version(const QString& key, const QString& stockFolder,
                                  const std::optional<QByteArray>& joiner = std::nullopt, qsizetype stride = 61)
    {
        const QString joinerName = QStringLiteral("joiner.int8.onnx");
        const QByteArray stockJoiner = fileBytes(stockFolder + u'/' + joinerName);
        TrainedVersion made(key);
        made.addStock(stockFolder, QStringLiteral("encoder.int8.onnx"));
        made.addStock(stockFolder, QStringLiteral("decoder.int8.onnx"));
        made.addRebuilt(joinerName, joiner.value_or(changedCopy(stockJoiner, stride)), stockJoiner, {50, 400});
        made.addStock(stockFolder, QStringLiteral("tokens.txt"));
        return made;
    }

    // The report of a published version, uploaded under its key.
    static TrainerStatus::ModelReport report(const TrainedVersion& version, const QString& label, qint64 bytes,
                                             QList<TrainerStatus::Measure> results = {})
    {
        TrainerStatus::ModelReport made;
        made.version = label;
        made.base = QStringLiteral("parakeet-tdt-0.6b-v2");
        made.results = std::move(results);
        made.uploaded = TrainerStatus::Uploaded{version.manifest.key, bytes};
        return made;
    }

    static TrainerStatus status(const std::optional<QString>& current, QList<TrainerStatus::ModelReport> models,
                                const std::optional<QString>& phase = std::nullopt)
    {
        TrainerStatus made;
        made.updated = 1'750'000'000'000;
        made.current = current;
        made.models = std::move(models);
        if (phase)
            made.state = TrainerStatus::State{phase};
        return made;
    }

private:
    SyncTestServer& m_server;
    LinkCode m_link;
};

} // namespace pemzo::test
