#include "PemzoClipboardKit/Diagnostics/ModelHealthWatch.h"

namespace pemzo {

QString ModelHealthWatch::fileStamp(const QString& folder)
{
    return VoiceModelStore::stamp(folder, VoiceModelStore::needed);
}

ModelHealthWatch::ModelHealthWatch(Check check, Fingerprint fingerprint, QObject* parent)
    : QObject(parent)
    , m_check(std::move(check))
    , m_fingerprint(std::move(fingerprint))
{
    m_worker.setMaxThreadCount(1);
    m_worker.setThreadPriority(QThread::LowPriority);
}

ModelHealthWatch::~ModelHealthWatch() { m_worker.waitForDone(); }

std::optional<VoiceModelStore::Health> ModelHealthWatch::verdict(const QString& folder)
{
    const QString state = folder + u'\n' + m_fingerprint(folder);
    if (state != m_state && state != m_running) {
        if (m_running.isEmpty())
            start(folder, state);
        else
            m_next = std::pair(folder, state);
    }
    return folder == m_folder ? m_verdict : std::nullopt;
}

void ModelHealthWatch::start(const QString& folder, const QString& state)
{
    m_running = state;
    ++m_checks;
    // The object outlives the worker: its destructor waits for it.
    m_worker.start([this, check = m_check, folder, state] {
        const VoiceModelStore::Health health = check(folder);
        QMetaObject::invokeMethod(
            this, [this, folder, state, health] { finish(folder, state, health); }, Qt::QueuedConnection);
    });
}

void ModelHealthWatch::finish(const QString& folder, const QString& state, const VoiceModelStore::Health& health)
{
    m_running.clear();
    const bool same = folder == m_folder && m_verdict == health;
    m_folder = folder;
    m_state = state;
    m_verdict = health;
    if (const std::optional<std::pair<QString, QString>> next = std::exchange(m_next, std::nullopt);
        next && next->second != m_state)
        start(next->first, next->second);
    if (!same)
        Q_EMIT changed();
}

} // namespace pemzo
