/*
 * Two places to keep the current link behind one interface: a keychain item and a value in memory.
 * LinkStore writes what LinkCode::encoded() gives and runs what it reads back through
 * LinkCode::parse(), so a stored link meets the same checks as a pasted one.
 */
#include "PemzoSyncCore/Sync/LinkStore.h"

#include "PemzoPlatform/Secrets/Keychain.h"

#include <QMutexLocker>
#include <QStringDecoder>

namespace pemzo {

const QString LinkStore::defaultAccount = QStringLiteral("link-code");

LinkStore::LinkStore(QString service, QString account)
    : LinkStore(std::move(service), std::move(account), Keychain::system())
{
}

// The keychain is borrowed and must outlive the store.
LinkStore::LinkStore(QString service, QString account, Keychain& keychain)
    : m_service(std::move(service)), m_account(std::move(account)), m_keychain(&keychain)
{
}

std::optional<LinkCode> LinkStore::load()
{
    const Keychain::ReadResult item = m_keychain->read(m_service, m_account);
    if (!item.ok())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's result is lazy and the conversion to QString does the work, so hasError()
    // means something only after this line.
    const QString text = decoder(item.data);
    if (decoder.hasError())
        return std::nullopt;
    // An item that does not parse stays in place; the next save overwrites it.
    try {
        return LinkCode::parse(text);
    } catch (const LinkCode::ParseError&) {
        return std::nullopt;
    }
}

bool LinkStore::save(const LinkCode& link)
{
    return m_keychain->write(m_service, m_account, link.encoded().toUtf8());
}

bool LinkStore::remove()
{
    // No item at all is as good as a removed one.
    return m_keychain->remove(m_service, m_account) != Keychain::Status::error;
}

MemoryLinkStore::MemoryLinkStore(std::optional<LinkCode> code) : m_code(std::move(code)) {}

std::optional<LinkCode> MemoryLinkStore::load()
{
    QMutexLocker locker(&m_lock);
    // The copy is made while the lock is still held, so a save() on another thread cannot change
    // it halfway.
    return m_code;
}

bool MemoryLinkStore::save(const LinkCode& link)
{
    QMutexLocker locker(&m_lock);
    m_code = link;
    return true;
}

bool MemoryLinkStore::remove()
{
    QMutexLocker locker(&m_lock);
    m_code.reset();
    return true;
}

} // namespace pemzo
