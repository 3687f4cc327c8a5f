#pragma once

#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QMutex>
#include <QString>

#include <optional>

namespace pemzo {

class Keychain;

// Where the sync engine keeps its current link.
class LinkStoring {
public:
    virtual ~LinkStoring() = default;
    // The stored link, or nothing (also when it can't be read or parsed).
    [[nodiscard]] virtual std::optional<LinkCode> load() = 0;
    // Stores the link in place of any earlier one; true when it was stored.
    [[nodiscard]] virtual bool save(const LinkCode& link) = 0;
    // Forgets the link; false when it could not be removed and is still kept.
    [[nodiscard]] virtual bool remove() = 0;
};

// One keychain item holding the link's text form, so a loaded link has api 1.
// Keeps no state besides its address: every call goes to the keychain.
class LinkStore final : public LinkStoring {
public:
    LinkStore(QString service, QString account);
    LinkStore(QString service, QString account, Keychain& keychain);

    static const QString defaultAccount; // "link-code"

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    std::optional<LinkCode> load() override;
    bool save(const LinkCode& link) override;
    bool remove() override;

private:
    QString m_service;
    QString m_account;
    Keychain* m_keychain;
};

// A link held in memory; each call is atomic under its lock.
class MemoryLinkStore final : public LinkStoring {
    Q_DISABLE_COPY(MemoryLinkStore)
public:
    explicit MemoryLinkStore(std::optional<LinkCode> code = std::nullopt);

    std::optional<LinkCode> load() override;
    bool save(const LinkCode& link) override;
    bool remove() override;

private:
    mutable QMutex m_lock;
    std::optional<LinkCode> m_code;
};

} // namespace pemzo
