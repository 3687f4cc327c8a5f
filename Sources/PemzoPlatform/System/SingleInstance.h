#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace pemzo {

// One interactive copy per user and edition: a lock file in the runtime folder,
// and the same lock in the data folder, so that copies started with different
// runtime folders (another XDG_RUNTIME_DIR) over one data folder still meet.
// A lock left by a copy that died is taken over (QLockFile checks the owner's pid).
class SingleInstance {
    Q_DISABLE_COPY(SingleInstance)
public:
    // name: what tells the editions apart, e.g. the keychain service.
    // folder: the runtime folder instead of the user's own; dataFolder: the
    // folder the copy keeps its data in (none: the runtime lock alone).
    explicit SingleInstance(const QString& name, const QString& folder = {}, const QString& dataFolder = {});

    // True when this process now holds both locks; false when another copy
    // still holds either after waiting up to waitMs for it to go. A data
    // folder that can't hold a lock at all leaves the runtime lock to decide.
    [[nodiscard]] bool tryAcquire(int waitMs = 0);
    QString lockPath() const { return m_path; }
    QString dataLockPath() const { return m_dataPath; }
    // False when there is no private folder to keep the lock in.
    bool hasFolder() const { return !m_path.isEmpty(); }

private:
    QString m_path;
    QString m_dataPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLockFile> m_dataLock;
};

} // namespace pemzo
