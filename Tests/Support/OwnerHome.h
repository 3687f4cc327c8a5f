#pragma once

// For voice tests only: they link PemzoVoice, which the rest of the support
// code doesn't.

#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/GeneratedStock.h"
#include "Support/KeyringSession.h"
#include "Support/ModelFiles.h"
#include "Support/RunTask.h"
#include "Support/TrainedVersion.h"
#include "Support/VoiceAssets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pemzo::test {

// A made-up owner for the checks that read the owner's data. HOME, TMPDIR
// and the XDG folders of this process point into a temporary folder for the
// life of the object (child programs take them with environment()), a
// private keyring runs, and a generated model is the owner's active voice
// model: installed as the trained version `key`, so the snapshot has a key
// (without a variant, the owner has no voice model). Refused when the data
// folder would still be the real user's. keep() gives the owner kept
// dictations, written by the program's own history.
//
//     OwnerHome owner(QStringLiteral("tiny"));
//     if (!owner.isReady())
//         QSKIP(qPrintable(owner.failureReason()));
class OwnerHome {
    Q_DISABLE_COPY(OwnerHome)
public:
    inline static const QString key = QStringLiteral("k1");

    // One dictation to keep, with its recording unless there are no samples.
    struct Kept {
        DictationRecord record;
        std::vector<float> samples; // 16 kHz mono
        bool undecodable = false;   // its recording is stored as bytes no decoder takes
        bool lossless = false;      // stored as Apple Lossless: 16-bit samples come back as they were
    };

    explicit OwnerHome(const std::optional<QString>& variant = QStringLiteral("tiny"))
    {
        if (!m_root.isValid()) {
            m_reason = QStringLiteral("no temporary folder");
            return;
        }
        const QString realData = HistoryStore::defaultDirectory();
        for (const auto& [name, folder] : folders()) {
            const QString path = m_root.filePath(folder);
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
            qputenv(name, QFile::encodeName(path));
        }
        const QString data = HistoryStore::defaultDirectory();
        if (data == realData || !data.startsWith(m_root.path() + u'/')) {
            m_reason = QStringLiteral("the data folder would be the real user's: ") + data;
            return;
        }
        m_keyring.emplace();
        if (!m_keyring->isRunning()) {
            m_reason = m_keyring->failureReason();
            return;
        }
        if (variant)
            m_reason = installModel(*variant);
    }

    ~OwnerHome()
    {
        m_history.reset();
        m_keyring.reset();
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    bool isReady() const { return m_reason.isEmpty(); }
    QString failureReason() const { return m_reason; }

    QString home() const { return m_root.filePath(QStringLiteral("home")); }
    QString temporaryFolder() const { return m_root.filePath(QStringLiteral("tmp")); }
    QString dataFolder() const { return HistoryStore::defaultDirectory(); }
    // The installed version's folder.
    QString activeDir() const { return m_activeDir; }
    // This process's environment, as a child program takes it.
    QProcessEnvironment environment() const { return QProcessEnvironment::systemEnvironment(); }
    const KeyringSession& keyring() const { return *m_keyring; }

    // Stores the dictations as the program does: each recording encoded and
    // sealed by the history, then its record. The history stays open, as the
    // running program's does, until the object goes. The reason it couldn't,
    // or nothing.
    QString keep(const QList<Kept>& dictations)
    {
        const QString service = Edition::current().keychainService;
        if (!m_history)
            m_history = std::make_unique<DictationHistory>(dataFolder(), service, DictationHistory::keychainAccount);
        for (const Kept& kept : dictations) {
            DictationRecord record = kept.record;
            if (!kept.samples.empty()) {
                const QList<float> samples(kept.samples.cbegin(), kept.samples.cend());
                std::optional<DictationHistory::SavedAudio> saved;
                if (kept.undecodable) {
                    // A writer whose encoder gives no audio, and whose check of it passes.
                    const qsizetype length = samples.size();
                    DictationHistory writer(dataFolder(), service, DictationHistory::keychainAccount, Keychain::system(),
                                            Clock::system(),
                                            RecordingCodec{[](const QList<float>&, DictationAudio::Codec) {
                                                               return std::optional<QByteArray>("no audio here");
                                                           },
                                                           [length](const QByteArray&) {
                                                               return std::optional(QList<float>(length, 0.0f));
                                                           }});
                    saved = writer.saveAudio(samples, record.id, false);
                } else if (kept.lossless) {
                    DictationHistory writer(dataFolder(), service, DictationHistory::keychainAccount, Keychain::system(),
                                            Clock::system(),
                                            RecordingCodec{[](const QList<float>& samples, DictationAudio::Codec) {
                                                               return DictationAudio::encode(
                                                                   samples, DictationAudio::Codec::lossless());
                                                           },
                                                           &DictationAudio::decode});
                    saved = writer.saveAudio(samples, record.id, false);
                } else {
                    saved = m_history->saveAudio(samples, record.id, false);
                }
                if (!saved)
                    return QStringLiteral("the recording of %1 couldn't be stored").arg(record.id);
                record.audio = saved->file;
                record.peaks = saved->peaks;
                record.seconds = saved->seconds;
            }
            m_history->add(record);
        }
        return {};
    }

private:
    static QList<std::pair<const char*, QString>> folders()
    {
        return {{"HOME", QStringLiteral("home")},          {"TMPDIR", QStringLiteral("tmp")},
                {"XDG_DATA_HOME", QStringLiteral("data")}, {"XDG_CONFIG_HOME", QStringLiteral("config")},
                {"XDG_CACHE_HOME", QStringLiteral("cache")}, {"XDG_STATE_HOME", QStringLiteral("state")},
                {"XDG_RUNTIME_DIR", QStringLiteral("runtime")}};
    }

    // The reason it can't be installed, or nothing. The generated model is
    // the store's stock (a store of the edition's real parts would fetch
    // them first) and the version is made of it, its joiner rebuilt from
    // pieces as a trainer sends one.
    QString installModel(const QString& variant)
    {
        QString failure;
        if (!VoiceAssets::ensureModel(variant, &failure))
            return QStringLiteral("the generated model can't be made: ") + failure;
        const QString model = VoiceAssets::modelFolder(variant);
        VoiceModelStore store(VoiceModelStore::defaultRoot(),
                              generatedStockParts(QStringLiteral("http://127.0.0.1:9/"), variant));
        TrainedVersion version(key);
        try {
            runTask(store.ensureStock(model, nullptr));
            for (const QString& name : VoiceModelStore::needed) {
                if (name == QLatin1String(VoiceEngine::joinerFile))
                    version.addRebuilt(name, fileBytes(model + u'/' + name), std::nullopt, {1000});
                else
                    version.addStock(model, name);
            }
            m_activeDir = runTask(store.install(version.manifest, VoiceModelStore::needed, version.source()));
        } catch (...) {
            return QStringLiteral("the version can't be installed: ") + failureText(std::current_exception());
        }
        return {};
    }

    // Named apart from the test program: the private bus's socket lies several
    // folders below it, and a socket's path has at most 107 bytes.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/pemzo-owner-XXXXXX")};
    QList<std::pair<const char*, std::optional<QByteArray>>> m_saved;
    std::optional<KeyringSession> m_keyring;
    std::unique_ptr<DictationHistory> m_history;
    QString m_activeDir;
    QString m_reason;
};

} // namespace pemzo::test
