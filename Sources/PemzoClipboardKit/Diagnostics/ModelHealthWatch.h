#pragma once

#include "PemzoVoice/Models/VoiceModelStore.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace pemzo {

// The health of the voice model folder for the windows that show it. A
// damaged model is hashed whole (hundreds of megabytes), so the check runs on
// a worker of its own, once for each state of the folder (its path and its
// files' sizes and times), and the windows read the last verdict. Main thread
// only; the check itself runs on the worker.
class ModelHealthWatch : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ModelHealthWatch)
public:
    using Check = std::function<VoiceModelStore::Health(const QString& folder)>;
    // What a change of the folder changes; read on the main thread, so cheap.
    using Fingerprint = std::function<QString(const QString& folder)>;

    // The store's files: their names, sizes and times.
    static QString fileStamp(const QString& folder);

    ModelHealthWatch(Check check, Fingerprint fingerprint = fileStamp, QObject* parent = nullptr);
    // Waits for a check under way.
    ~ModelHealthWatch() override;

    // The last verdict on the folder, none before its first check ends; a
    // folder that changed since is checked again, one check at a time.
    std::optional<VoiceModelStore::Health> verdict(const QString& folder);
    // How many checks have started.
    int checks() const { return m_checks; }

Q_SIGNALS:
    // A check ended with another verdict than the one read before.
    void changed();

private:
    void start(const QString& folder, const QString& state);
    void finish(const QString& folder, const QString& state, const VoiceModelStore::Health& health);

    Check m_check;
    Fingerprint m_fingerprint;
    QString m_folder;
    QString m_state;
    std::optional<VoiceModelStore::Health> m_verdict;
    // The folder state being checked, and the one asked for meanwhile.
    QString m_running;
    std::optional<std::pair<QString, QString>> m_next;
    int m_checks = 0;
    QThreadPool m_worker;
};

} // namespace pemzo
