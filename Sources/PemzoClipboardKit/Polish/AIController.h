#pragma once

#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoSyncCore/AI/AIProfile.h"
#include "PemzoSyncCore/AI/AISettingsStore.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoVoice/TextRules/VocabEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pemzo {

class Clock;
class GroqClient;
class Keychain;
class Scheduler;
class ScheduledWork;
class SyncEngine;
class UserDefaults;

// The one owner of the AI side on this computer: a fresh copy of the phone's
// AI settings, the merged vocabulary, the smart-dictation switch, a chat key
// saved here, and the sending of this computer's own words. It reaches the
// server only through the phone link. Main thread only.
class AIController final {
    Q_DISABLE_COPY(AIController)
public:
    static const QString smartDictationKey; // "ai.smartDictation"
    static constexpr double refreshInterval = 600;
    static constexpr double freshFor = 120;
    static constexpr double sendAfterRefresh = 0.5;
    static inline const QString pasteKeyFirst = QStringLiteral("Paste a key first.");
    static inline const QString keychainRefused = QStringLiteral("The keyring wouldn't store the key. Try again.");

    struct Services {
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        // Holds the vault of this computer's word file.
        Keychain* keychain = nullptr;
        // For the sync server; the sync client's default when null.
        QNetworkAccessManager* session = nullptr;
    };

    // `directory` is the data folder; the client stays the caller's and must
    // outlive the controller.
    AIController(SyncEngine& engine, UserDefaults& defaults, const QString& directory, GroqKeyStore keys,
                 GroqClient& groq, const QString& vaultService, Services services);
    AIController(SyncEngine& engine, UserDefaults& defaults, const QString& directory, GroqKeyStore keys,
                 GroqClient& groq, const QString& vaultService);
    ~AIController();

    void start();
    // Fetches the phone's record unless one is in flight or, unforced, the
    // last fetch is under two minutes old. Returns at once.
    void refresh(bool force);
    void linkChanged();

    QList<AIProfile> profiles() const;
    QStringList words() const;
    QList<VocabEntry> vocab() const;

    bool smartDictation() const;
    void setSmartDictation(bool on);

    // None on success, else the sentence to show.
    [[nodiscard]] QCoro::Task<std::optional<QString>> saveKey(QString text);

    AISettingsStore& store() { return *m_store; }
    const AISettingsStore& store() const { return *m_store; }
    MacWords& macWords() { return *m_macWords; }
    const GroqKeyStore& keys() const { return m_keys; }
    GroqClient& groq() { return m_groq; }
    bool refreshing() const { return m_refreshing; }

    std::function<void()> onChange = [] {};

private:
    void updateClient();
    QCoro::Task<> runRefresh(LinkCode link);
    QCoro::Task<bool> sendWords(MacWordsBlob blob);

    GroqClient& m_groq;
    std::unique_ptr<AISettingsStore> m_store;
    std::unique_ptr<MacWords> m_macWords;
    GroqKeyStore m_keys;
    SyncEngine& m_engine;
    UserDefaults& m_defaults;
    Clock& m_clock;
    Scheduler& m_scheduler;
    QNetworkAccessManager* m_session;
    std::unique_ptr<ScheduledWork> m_timer;
    bool m_refreshing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pemzo
