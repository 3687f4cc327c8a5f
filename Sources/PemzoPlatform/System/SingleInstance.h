#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace pemzo {

// One interactive copy per user and edition: a lock file in the runtime folder.
// A lock left by a copy that died is taken over (QLockFile checks the owner's pid).
class SingleInstance {
    Q_DISABLE_COPY(SingleInstance)
public:
    // name: what tells the editions apart, e.g. the keychain service.
    explicit SingleInstance(const QString& name, const QString& folder = {});

    // True when this process now holds the lock; false when another copy
    // still does after waiting up to waitMs for it to go.
    [[nodiscard]] bool tryAcquire(int waitMs = 0);
    QString lockPath() const { return m_path; }
    // False when there is no private folder to keep the lock in.
    bool hasFolder() const { return !m_path.isEmpty(); }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace pemzo
