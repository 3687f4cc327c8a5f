/*
 * Joins the AI settings fetched over the phone link with this computer's own words and pushes the
 * result into the shared chat client. The constructor loads the stored record for the current link
 * code; start() then begins the fetches, and a finished fetch updates the client, asks for the
 * words to be sent and calls onChange. Code that touches the controller again after a wait holds a
 * weak pointer to m_alive and stops once that has expired.
 */
#include "PemzoClipboardKit/Polish/AIController.h"

#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/WordMerge.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QLoggingCategory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcVoice, "app.pemzo.mac.voice")

} // namespace

const QString AIController::smartDictationKey = QStringLiteral("ai.smartDictation");

AIController::AIController(SyncEngine& engine, UserDefaults& defaults, const QString& directory, GroqKeyStore keys,
                           GroqClient& groq, const QString& vaultService, Services services)
    : m_groq(groq)
    , m_keys(std::move(keys))
    , m_engine(engine)
    , m_defaults(defaults)
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
    , m_session(services.session ? services.session : SyncAPI::defaultSession())
{
    Clock& clock = m_clock;
    Keychain& keychain = services.keychain ? *services.keychain : Keychain::system();
    // The store and the word file are declared before m_clock, so member initializers for them
    // would run before m_clock is bound; they are built in the body instead.
    m_store = std::make_unique<AISettingsStore>(directory, clock);
    m_macWords = std::make_unique<MacWords>(directory, defaults,
                                            LocalVault(vaultService, LocalVault::defaultAccount, keychain),
                                            MacWords::Services{&clock, &m_scheduler});
    m_store->load(m_engine.linkCode());
    updateClient();
    // m_alive is declared last and so destroyed first: a callback that comes while the other
    // members are going finds it expired.
    m_macWords->onChange = [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired())
            return;
        m_groq.setOwnWords(words());
        onChange();
    };
    m_macWords->send = [this, alive = std::weak_ptr<bool>(m_alive)](MacWordsBlob blob) -> QCoro::Task<bool> {
        // This lambda hands back a task and is no coroutine itself, so nothing it captured has to
        // live until the sending ends.
        if (alive.expired())
            return []() -> QCoro::Task<bool> { co_return false; }();
        return sendWords(std::move(blob));
    };
}

AIController::AIController(SyncEngine& engine, UserDefaults& defaults, const QString& directory, GroqKeyStore keys,
                           GroqClient& groq, const QString& vaultService)
    : AIController(engine, defaults, directory, std::move(keys), groq, vaultService, Services{})
{
}

AIController::~AIController()
{
    *m_alive = false;
}

// Has to run after the store's record changes, since the client holds whatever was set last.
// Without a record the rules are set to an empty list, so those of an earlier link don't stay in
// force.
void AIController::updateClient()
{
    m_groq.setOwnWords(words());
    const auto record = m_store->settings();
    m_groq.setNeverRules(record ? record->neverRules : QList<NeverRule>{});
}

void AIController::start()
{
    refresh(true);
    // The timer's refresh skips the freshness check but still gives way to a fetch in flight.
    m_timer = m_scheduler.every(refreshInterval, 0, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired())
            refresh(true);
    });
}

void AIController::refresh(bool force)
{
    const auto link = m_engine.linkCode();
    if (!link || m_refreshing)
        return;
    if (!force) {
        // A time in the future counts as fresh too.
        const auto fetched = m_store->fetched();
        // freshFor is in seconds, the clock in milliseconds: a record fetched 90 s ago gives 90000
        // < 120000 and is kept, one of 150 s ago is fetched again.
        if (fetched && double(m_clock.nowMillis() - *fetched) < freshFor * 1000)
            return;
    }
    // Set before the task starts: a QCoro task runs at once, and one that finished without waiting
    // would clear the flag before it was set, blocking later refreshes.
    m_refreshing = true;
    [[maybe_unused]] auto detached = runRefresh(*link);
}

QCoro::Task<> AIController::runRefresh(LinkCode link)
{
    const std::weak_ptr<bool> alive = m_alive;
    // The store and the sync client outlive this task's use of them: the
    // store keeps its state alive for a refresh in flight.
    auto api = std::make_shared<SyncAPI>(link, m_engine.deviceName(), m_session);
    try {
        auto fetching = m_store->refresh(*api, link);
        co_await fetching;
    } catch (...) {
        // The record in force stays; the next unforced refresh tries again.
    }
    if (alive.expired())
        co_return;
    // Reached after a failed fetch too, or one failure would stop all later refreshes.
    m_refreshing = false;
    updateClient();
    m_macWords->sendSoon(sendAfterRefresh);
    onChange();
}

// The old link's record goes first, then the one stored for the new code is loaded and handed to
// the client, so that onChange already finds the new state.
void AIController::linkChanged()
{
    m_store->clear();
    m_store->load(m_engine.linkCode());
    updateClient();
    onChange();
    refresh(true);
}

QList<AIProfile> AIController::profiles() const
{
    const auto record = m_store->settings();
    if (!record || record->profiles.isEmpty())
        return AIProfiles::defaults();
    return record->profiles;
}

QStringList AIController::words() const
{
    QStringList texts;
    for (const MergedWord& word : WordMerge::merge(m_store->settings(), m_macWords->all()))
        texts.append(word.text);
    return texts;
}

QList<VocabEntry> AIController::vocab() const
{
    QList<VocabEntry> entries;
    for (const MergedWord& word : WordMerge::merge(m_store->settings(), m_macWords->all()))
        entries.append(VocabEntry{word.text, word.heardAs, true});
    return entries;
}

// A value stored here wins over the phone's, even when it is false; the phone's switch counts
// while the key is absent.
bool AIController::smartDictation() const
{
    if (m_defaults.contains(smartDictationKey))
        return m_defaults.boolValue(smartDictationKey);
    const auto record = m_store->settings();
    return record && record->smartDictation.enabled;
}

// Stores a value just while it differs from the phone's. With the phone on, turning it off here
// stores false; turning it on again removes the key, and the switch follows the phone from then
// on. No record counts as off.
void AIController::setSmartDictation(bool on)
{
    const auto record = m_store->settings();
    const bool phone = record && record->smartDictation.enabled;
    if (on != phone)
        m_defaults.set(smartDictationKey, on);
    else
        m_defaults.remove(smartDictationKey);
    onChange();
}

// The key is tried against the service before it is stored, so a refused key leaves the saved one
// alone. If the controller goes during the check, nothing is stored.
QCoro::Task<std::optional<QString>> AIController::saveKey(QString text)
{
    const QString key = text.trimmed();
    if (key.isEmpty())
        co_return pasteKeyFirst;
    const std::weak_ptr<bool> alive = m_alive;
    try {
        auto verifying = m_groq.verify(key);
        co_await verifying;
    } catch (const GroqError& error) {
        co_return error.message;
    }
    if (alive.expired())
        co_return std::nullopt;
    if (!m_keys.save(key))
        co_return keychainRefused;
    onChange();
    co_return std::nullopt;
}

// Reads the members before the wait and uses its own locals after it, so it needs no check of
// m_alive. False means the words weren't sent.
QCoro::Task<bool> AIController::sendWords(MacWordsBlob blob)
{
    const auto link = m_engine.linkCode();
    if (!link)
        co_return false;
    QByteArray sealed;
    try {
        sealed = blob.seal(*link);
    } catch (const ClipCrypto::CryptoError&) {
        co_return false;
    }
    auto api = std::make_shared<SyncAPI>(*link, m_engine.deviceName(), m_session);
    try {
        auto putting = api->putBlob(MacWordsBlob::blobID(), sealed);
        co_await putting;
    } catch (const SyncAPI::APIError& error) {
        qCCritical(lcVoice).noquote() << "couldn't send the Mac's words:" << error.description();
        co_return false;
    } catch (const std::exception& error) {
        qCCritical(lcVoice).noquote() << "couldn't send the Mac's words:" << error.what();
        co_return false;
    }
    qCInfo(lcVoice).noquote() << "sent" << blob.words.size() << "Mac words to the phone";
    co_return true;
}

} // namespace pemzo
