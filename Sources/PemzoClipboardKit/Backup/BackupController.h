#pragma once

#include "PemzoClipboardKit/Backup/BackupContents.h"
#include "PemzoPlatform/System/NetworkPath.h"
#include "PemzoSyncCore/Backup/BackupManifest.h"
#include "PemzoSyncCore/Backup/MacBackupService.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace pemzo {

class Clock;
class PowerSource;
class ProblemLog;
class ScheduledWork;
class Scheduler;
class SyncEngine;
class UserDefaults;

// Runs this computer's backups: a daily one when it is due (on mains power,
// on an unmetered network, while no dictation runs), one on demand, the
// offer of the newest backup to a computer with no data of its own, and a
// restore. Backups need a link code's link (version 1); with an account link
// it stays idle. Main thread only.
class BackupController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(BackupController)
public:
    // The line shown while a run goes; no fraction means no bar value.
    struct Progress {
        QString phase;
        std::optional<double> fraction;

        bool operator==(const Progress&) const = default;
    };

    // How a backup asked for ended.
    struct Outcome {
        enum class Kind { backedUp, alreadyRunning, failed };
        Kind kind = Kind::backedUp;
        QString message; // why it failed

        bool operator==(const Outcome&) const = default;
    };

    using Contents = std::function<BackupContents()>;

    struct Services {
        Clock* clock = nullptr;         // the system's when none
        Scheduler* scheduler = nullptr; // the main thread's timers when none
        const PowerSource* power = nullptr;
        NetworkPath* path = nullptr;
        ProblemLog* problems = nullptr;
        // Every server call goes through it; the sync client's shared one when none.
        QNetworkAccessManager* session = nullptr;
        // Where runs make their folders; the system's temporary folder when empty.
        QString temporaryFolder;
        // The identity written into each backup; macID() when none.
        std::optional<QString> mac;
        // The application's version; the bundle's when none.
        std::optional<QString> appVersion;
    };

    static constexpr double checkInterval = 1800;
    static constexpr double firstCheckDelay = 600;
    // An automatic backup runs at most once in this many seconds.
    static constexpr double spacing = 72'000;

    static const QString autoKey;          // "backup.auto", registered true
    static const QString recordingsKey;    // "backup.recordings", registered false
    static const QString lastSuccessKey;   // milliseconds, as a double
    static const QString lastBytesKey;
    static const QString lastClipsKey;
    static const QString lastErrorKey;     // absent after a success
    static const QString offerAnsweredKey; // the link's fingerprint
    static const QString backupFolderPrefix;  // "pemzo-backup-"
    static const QString restoreFolderPrefix; // "pemzo-restore-"
    static const QString archiveName;         // "backup.archive"
    static const QString notLinkedText;

    // Registers the defaults and starts watching the network path.
    BackupController(SyncEngine& engine, UserDefaults& defaults, QString name, Contents contents,
                     Services services);
    BackupController(SyncEngine& engine, UserDefaults& defaults, QString name, Contents contents);
    ~BackupController() override;

    // Removes what killed runs left, installs the schedule and, on a
    // computer without data, looks for a backup to offer. Once, at launch.
    void start();
    void backUpIfDue();
    [[nodiscard]] QCoro::Task<Outcome> backUpNow();
    // The newest backup's manifest. Throws MacBackup::Failure noBackup when
    // there is none or no service, and the server's errors.
    [[nodiscard]] QCoro::Task<MacBackup::Manifest> newest();
    // Offers the newest backup unless this link's offer was answered.
    QCoro::Task<> lookForBackup();
    void answered();
    // Waits for a run under way, then downloads and applies the backup. The
    // apply's heavy work runs off the main thread, which keeps turning.
    // Throws MacBackup::Failure noBackup without a service, and the errors
    // of the download, the archive and the apply; what was applied stays.
    [[nodiscard]] QCoro::Task<BackupContents::Restored> restore(MacBackup::Manifest manifest,
                                                                std::function<void(const Progress&)> progress);

    bool available() const;
    bool hasData() const;
    QString summary() const;
    bool running() const { return m_running; }
    const std::optional<Progress>& progress() const { return m_progress; }
    const std::optional<MacBackup::Manifest>& offer() const { return m_offer; }
    bool unmetered() const { return m_unmetered; }
    bool onPower() const;
    const QString& name() const { return m_name; }
    // A new service for the current link; none while backups can't work.
    std::optional<MacBackupService> service() const;

    // This computer's identity in its backups: 10 hexadecimal digits of the
    // SHA-256 of its machine id (of "mac" without one). Read once.
    static QString macID();
    static QString macIDOf(const std::optional<QString>& machineId);
    // A date as the summary words it: relative day, medium date, short time,
    // in the locale (ICU's wording) and the system's time zone.
    static QString dateText(qint64 millis, const QLocale& locale);

    std::function<void()> onChange = [] {};
    std::function<void(const MacBackup::Manifest&)> showOffer = [](const MacBackup::Manifest&) {};
    std::function<void(const BackupContents::Restored&)> onRestored = [](const BackupContents::Restored&) {};
    std::function<bool()> isDictating = [] { return false; };

Q_SIGNALS:
    // A backup or a restore ended; a restore waiting for it goes on.
    void runEnded();

private:
    void changed();
    void endRun();
    QString makeRunFolder(const QString& prefix) const;
    void sweep() const;
    QString temporaryFolder() const;

    SyncEngine& m_engine;
    UserDefaults& m_defaults;
    Contents m_contents;
    Services m_services;
    Clock& m_clock;
    Scheduler& m_scheduler;
    const PowerSource& m_power;
    ProblemLog& m_problems;
    QString m_name;
    bool m_running = false;
    std::optional<Progress> m_progress;
    std::optional<MacBackup::Manifest> m_offer;
    std::unique_ptr<ScheduledWork> m_timer;
    std::unique_ptr<ScheduledWork> m_firstCheck;
    std::unique_ptr<NetworkPath::Observation> m_pathWatch;
    bool m_unmetered = true;
    // Where a restore's heavy work runs; the controller goes only once it
    // has stopped.
    QThreadPool m_applying;
    std::stop_source m_stop;
};

} // namespace pemzo
