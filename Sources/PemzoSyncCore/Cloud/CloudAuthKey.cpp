/*
 * Reads, stores, registers and compares the account key, and lists the account's other devices.
 * The public calls that ask the server hand the shared state to a static coroutine, so a call in
 * flight doesn't depend on the client object. Key questions go through accountKey, which sends
 * them with authorized and turns the answer into a KeyReply. The vault may change during a wait,
 * so what was read before it is read again where it matters. Here pair and createKeyCall write the
 * key, and both announce it through changed.
 */
#include "PemzoSyncCore/Cloud/CloudAuth.h"

#include "PemzoSyncCore/Cloud/CloudAuthState.h"
#include "PemzoSyncCore/Records/FieldTable.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

// The account key and the device list.

namespace pemzo {

using namespace record;

// Either field may be missing from an answer: accountHasKeyCall reads a missing keyId as no key,
// and createKeyCall takes a missing matches as no match.
struct CloudAuth::KeyReply {
    std::optional<QString> keyId;
    std::optional<bool> matches;

    static std::optional<KeyReply> fromWire(const WireJson& json);
};

std::optional<CloudAuth::KeyReply> CloudAuth::KeyReply::fromWire(const WireJson& json)
{
    static constexpr auto table = fields(WireJson::Order::sorted,
        optional("keyId", &KeyReply::keyId),
        optional("matches", &KeyReply::matches));
    return table.read(json);
}

std::optional<PairingCode> CloudAuth::userKey() const { return m_state->ownKey(); }

std::optional<LinkCode> CloudAuth::link() const
{
    // userKey gives a key only when a session of the same user is stored, so this one test covers
    // both needs.
    const std::optional<PairingCode> key = userKey();
    if (!key)
        return std::nullopt;
    return LinkCode{m_state->config.api, QString(), key->key, 2};
}

// Every check comes before the write, so a refused code leaves the stored key as it was. A
// readable key already there is replaced without a question.
void CloudAuth::pair(const PairingCode& code)
{
    const std::optional<CloudSession> session = m_state->vault->session();
    if (!session)
        throw CloudError(CloudError::signedOut);
    if (code.userId != session->userId)
        throw CloudError(CloudError::wrongAccount);
    // What the keychain couldn't show may be a key: it is never written over.
    if (m_state->vault->readUserKey().unreadable)
        throw CloudError(CloudError::keychainUnreadable);
    m_state->vault->setUserKey(code);
    qCInfo(lcCloudAuth) << "paired with the account key";
    m_state->changed();
}

QCoro::Task<std::optional<CloudAuth::KeyReply>> CloudAuth::accountKey(std::shared_ptr<State> state,
                                                                      std::optional<QString> keyId, bool replace)
{
    // Starts as a GET without a body; a key id turns it into a PUT. Only the id goes out, not the
    // key.
    Outgoing outgoing{"GET", {QStringLiteral("v2"), QStringLiteral("key")}, {}, {}};
    if (keyId) {
        WireJson body = WireJson::object();
        body.insert(QStringLiteral("keyId"), WireJson::string(*keyId));
        // Left out when false, so a body without it never asks for another key to be replaced.
        if (replace)
            body.insert(QStringLiteral("replace"), WireJson::boolean(true));
        outgoing.method = "PUT";
        outgoing.json = body.serialize();
    }
    QCoro::Task<Reply> asking = authorized(state, outgoing);
    const Reply reply = co_await std::move(asking);
    // Not an error here: the empty result becomes false in accountHasKeyCall and none in
    // keyMatchesCall.
    if (reply.status == 404)
        co_return std::nullopt;
    if (reply.status != 200)
        throw CloudError::answered(reply.status, reply.message());
    const std::optional<KeyReply> answer = decode<KeyReply>(reply.body);
    if (!answer)
        throw CloudError(CloudError::badResponse);
    co_return answer;
}

QCoro::Task<bool> CloudAuth::accountHasKey() { return accountHasKeyCall(m_state); }

QCoro::Task<bool> CloudAuth::accountHasKeyCall(std::shared_ptr<State> state)
{
    QCoro::Task<std::optional<KeyReply>> asking = accountKey(state, std::nullopt, false);
    const std::optional<KeyReply> reply = co_await std::move(asking);
    co_return reply && reply->keyId.has_value();
}

QCoro::Task<std::optional<bool>> CloudAuth::keyMatches() { return keyMatchesCall(m_state); }

QCoro::Task<std::optional<bool>> CloudAuth::keyMatchesCall(std::shared_ptr<State> state)
{
    const std::optional<PairingCode> key = state->ownKey();
    if (!key)
        co_return std::nullopt;
    // The same request createKeyCall makes when replace is false: a PUT with the id alone. A
    // change to that request in accountKey touches both callers.
    QCoro::Task<std::optional<KeyReply>> asking = accountKey(state, key->keyId(), false);
    const std::optional<KeyReply> reply = co_await std::move(asking);
    co_return reply ? reply->matches : std::nullopt;
}

QCoro::Task<PairingCode> CloudAuth::createKey(bool replace) { return createKeyCall(m_state, replace); }

QCoro::Task<PairingCode> CloudAuth::createKeyCall(std::shared_ptr<State> state, bool replace)
{
    const std::optional<CloudSession> session = state->vault->session();
    if (!session)
        throw CloudError(CloudError::signedOut);
    // Read before the request for two reasons: an unreadable vault stops the call before the
    // account hears of a key that couldn't be stored, and the value is compared with a second read
    // after the wait.
    const CloudVault::KeyRead before = state->vault->readUserKey();
    if (before.unreadable)
        throw CloudError(CloudError::keychainUnreadable);
    const PairingCode code{PairingCode::newKey(), session->userId};

    QCoro::Task<std::optional<KeyReply>> asking = accountKey(state, code.keyId(), replace);
    const std::optional<KeyReply> reply = co_await std::move(asking);
    // Comparing the optional with true makes false and missing alike: both throw before the vault
    // is written.
    if (reply && reply->matches != true) {
        qCInfo(lcCloudAuth) << "the account keeps another key";
        throw CloudError(CloudError::keyExists);
    }
    // A sign-out or another user's sign-in may have happened during the wait, and the new key is
    // bound to the first user's id. Only the user is compared, so renewed tokens don't get in the
    // way.
    const std::optional<CloudSession> now = state->vault->session();
    if (!now || now->userId != session->userId)
        throw CloudError(CloudError::signedOut);
    // A pairing that landed while the server was asked stays.
    const CloudVault::KeyRead after = state->vault->readUserKey();
    if (after.unreadable)
        throw CloudError(CloudError::keychainUnreadable);
    // With no key before and key A now, the two differ and A stays. With A both times nothing came
    // in between, and A is overwritten below.
    if (after.key != before.key) {
        qCInfo(lcCloudAuth) << "a key arrived while a new one was made; the new one is dropped";
        throw CloudError(CloudError::keyExists);
    }
    state->vault->setUserKey(code);
    qCInfo(lcCloudAuth) << (replace ? "replaced the account key" : "made the account key");
    state->changed();
    co_return code;
}

QCoro::Task<QList<Device>> CloudAuth::otherDevices() { return otherDevicesCall(m_state); }

QCoro::Task<QList<Device>> CloudAuth::otherDevicesCall(std::shared_ptr<State> state)
{
    QCoro::Task<Reply> asking = authorized(
        state, {"GET", {QStringLiteral("v2"), QStringLiteral("devices")}, {}, {}, SyncAPI::maxDevicesBytes});
    const Reply reply = co_await std::move(asking);
    if (reply.status != 200)
        throw CloudError::answered(reply.status, reply.message());
    const std::optional<DevicesPage> page = DevicesPage::fromJson(reply.body);
    if (!page)
        throw CloudError(CloudError::badResponse);
    // A list of exactly maxDevices passes; one more refuses the whole list instead of cutting it
    // short.
    if (page->devices.size() > SyncAPI::maxDevices)
        throw CloudError(CloudError::tooLarge);
    const std::optional<CloudSession> session = state->vault->session();
    QList<Device> others;
    for (const Device& device : page->devices) {
        // Either sign is enough: a device without the current mark is still left out when its id
        // is the session's. If the session went during the wait, the mark alone decides.
        const bool thisOne = device.current.value_or(false) || (session && device.id == session->deviceId);
        if (!thisOne)
            others.append(device);
    }
    co_return others;
}

} // namespace pemzo
