#include "PemzoSyncCore/AI/AISettingsStore.h"

#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoPlatform/Settings/DataPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcSettingsStore, "app.pemzo.mac.ai")

bool writePrivately(const QString& path, const QByteArray& bytes)
{
    if (!DataPaths::ensurePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void removeFile(const QString& path)
{
    if (QFile::exists(path) && !QFile::remove(path))
        qCWarning(lcSettingsStore) << "cannot delete the AI settings file" << path;
}

} // namespace

const QString AISettingsStore::fileName = QStringLiteral("ai-settings.bin");

struct AISettingsStore::State {
    QString file;
    Clock* clock = nullptr;
    mutable QMutex lock;
    std::optional<AISettings> settings;
    std::optional<qint64> fetched;
    bool missing = false;
};

AISettingsStore::AISettingsStore(const QString& directory, Clock& clock) : m_state(std::make_shared<State>())
{
    m_state->file = QDir(directory).filePath(fileName);
    m_state->clock = &clock;
}

AISettingsStore::~AISettingsStore() = default;

QString AISettingsStore::file() const { return m_state->file; }

std::optional<AISettings> AISettingsStore::settings() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->settings;
}

std::optional<qint64> AISettingsStore::fetched() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->fetched;
}

bool AISettingsStore::missing() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->missing;
}

void AISettingsStore::load(const std::optional<LinkCode>& link)
{
    std::optional<AISettings> loaded;
    if (link) {
        QFile file(m_state->file);
        if (file.open(QIODevice::ReadOnly)) {
            try {
                loaded = AISettings::open(file.readAll(), *link);
            } catch (const std::exception&) {
                // A damaged file or one of another link holds nothing for this one.
            }
        }
    }
    QMutexLocker locker(&m_state->lock);
    m_state->settings = std::move(loaded);
}

QCoro::Task<bool> AISettingsStore::refresh(SyncAPI& api, const LinkCode& link)
{
    return finishRefresh(m_state, api.optionalBlob(AISettings::blobID()), link);
}

QCoro::Task<bool> AISettingsStore::finishRefresh(std::shared_ptr<State> state,
                                                 QCoro::Task<std::optional<QByteArray>> fetch, LinkCode link)
{
    const std::optional<QByteArray> blob = co_await fetch;
    std::optional<AISettings> fresh;
    if (blob)
        fresh = AISettings::open(*blob, link);

    bool changed = false;
    {
        QMutexLocker locker(&state->lock);
        changed = state->settings != fresh;
        state->settings = std::move(fresh);
        state->fetched = state->clock->nowMillis();
        state->missing = !blob;
    }

    if (!blob)
        removeFile(state->file);
    else if (!writePrivately(state->file, *blob))
        qCWarning(lcSettingsStore) << "cannot write the AI settings file" << state->file;
    co_return changed;
}

void AISettingsStore::clear()
{
    {
        QMutexLocker locker(&m_state->lock);
        m_state->settings.reset();
        m_state->fetched.reset();
        m_state->missing = false;
    }
    removeFile(m_state->file);
}

} // namespace pemzo
