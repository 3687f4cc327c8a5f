#pragma once

#include "PemzoPlatform/Secrets/Keychain.h"

#include <QHash>
#include <QMutex>

namespace pemzo {

// An in-memory keychain for tests; it can play a locked or failing store.
class MemoryKeychain final : public Keychain {
public:
    ReadResult read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QByteArray& data) override;
    Status remove(const QString& service, const QString& account) override;

    // While locked, reads and deletes give error and writes fail; items stay.
    void setLocked(bool locked);
    void setWritesFail(bool fail);
    // Whether the item is held, locked or not.
    bool contains(const QString& service, const QString& account) const;

private:
    mutable QMutex m_lock;
    QHash<QString, QByteArray> m_items;
    bool m_locked = false;
    bool m_writesFail = false;
};

} // namespace pemzo
