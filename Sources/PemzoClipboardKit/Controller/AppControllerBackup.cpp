// The controller's backup side: the schedule's wake check, the settings
// section's four actions, the state it reads, the restore window and the
// relaunch after a restore. All of it only where there are backups.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Backup/BackupController.h"
#include "PemzoClipboardKit/Backup/RestoreModel.h"
#include "PemzoClipboardKit/Backup/RestoreWindow.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/MenuBarApplication.h"
#include "PemzoPlatform/Process/ChildProcesses.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/DBusSystemEvents.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>

#include <QCoroTask>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcBackup, "app.pemzo.mac.backup")

const QString failedSymbol = QStringLiteral("exclamationmark.icloud");
const QString backedUpSymbol = QStringLiteral("checkmark.icloud");
const QString noBackupSymbol = QStringLiteral("icloud.slash");

} // namespace

// Builds the argument list for a shell that waits a second and then becomes the new copy. The
// program path is passed as its own argument and reaches the script as $0, so the shell never
// parses it: a path such as /opt/My App/run stays one word, and quotes in it do no harm. The
// variable is set in front of exec, so the new copy finds it in its environment.
QStringList AppController::relaunchArguments(const QString& program)
{
    return {QStringLiteral("-c"),
            QStringLiteral("sleep 1; ") + QString::fromLatin1(relaunchedVariable) + QStringLiteral("=1 exec \"$0\""),
            program};
}

void AppController::startBackups()
{
    // 1.
    if (!m_backup)
        return;
    // 2.
    QPointer<AppController> weak(this);
    // A controller that is gone counts as not dictating.
    m_backup->isDictating = [weak] { return weak && weak->m_voice->dictating(); };
    m_backup->onChange = [weak] {
        if (weak)
            weak->refreshBackup();
    };
    // The true marks the window as coming from an offer, so its "not now" is recorded as an
    // answer; the settings action passes false.
    m_backup->showOffer = [weak](const MacBackup::Manifest& manifest) {
        if (weak)
            weak->showRestore(manifest, true);
    };
    m_backup->onRestored = [weak](const BackupContents::Restored&) {
        if (weak)
            weak->restored();
    };
    // 3. Not at once: the network is often not back the moment the computer wakes.
    SystemEvents* events = m_services.systemEvents;
    // Events handed in by the services win. The controller makes its own D-Bus source only if it
    // may observe the system; with neither there is no wake check, but the backups below still
    // start.
    if (!events && m_services.observeSystem) {
        m_backupEvents = std::make_unique<DBusSystemEvents>();
        events = m_backupEvents.get();
    }
    if (events) {
        SystemEvents::Handlers handlers;
        handlers.systemWoke = [weak] {
            if (!weak)
                return;
            // The delayed check holds the backup controller weakly in its own right, since either
            // object may be gone by the time the delay ends.
            QPointer<BackupController> backup(weak->m_backup.get());
            weak->m_wakeCheck = weak->m_scheduler.after(wakeBackupDelay, [backup] {
                if (backup)
                    backup->backUpIfDue();
            });
        };
        m_wakeWatch = events->observe(std::move(handlers));
    }
    // 4.
    wireBackupSlots(m_state->actions());
    // 5.
    m_backup->start();
    // Publishes the first state by hand, so the settings section is filled even if start() reports
    // no change.
    refreshBackup();
}

// Fills the four settings actions. startBackups sets onChange before it calls this, and the two
// switches rely on that because they call onChange without testing it.
void AppController::wireBackupSlots(AppState::Actions& actions)
{
    QPointer<AppController> weak(this);
    /* 68 */ actions.setBackupAuto = [weak](bool on) {
        if (!weak || !weak->m_backup)
            return;
        // The setting is stored before onChange runs: onChange leads to refreshBackup, which reads
        // the value back from the defaults. The other way round, the section would show the old
        // one.
        weak->m_defaults.set(BackupController::autoKey, on);
        weak->m_backup->onChange();
    };
    /* 69 */ actions.setBackupRecordings = [weak](bool on) {
        if (!weak || !weak->m_backup)
            return;
        weak->m_defaults.set(BackupController::recordingsKey, on);
        weak->m_backup->onChange();
    };
    /* 70 */ actions.backUpNow = [weak] {
        // The pointer goes in as a parameter, not as a capture. Parameters are copied into the
        // coroutine's frame and last across the co_await, while the captures of this temporary
        // lambda would be gone at the first suspension.
        [](QPointer<AppController> self) -> QCoro::Task<> {
            if (!self || !self->m_backup)
                co_return;
            QCoro::Task<BackupController::Outcome> running = self->m_backup->backUpNow();
            const BackupController::Outcome outcome = co_await std::move(running);
            // The controller may have been destroyed while the backup ran, so the pointer is
            // tested again before it is used.
            if (!self)
                co_return;
            // One already under way tells of itself when it ends.
            if (outcome.kind == BackupController::Outcome::Kind::failed)
                self->showSettingsNotice(backupFailedNotice + outcome.message, failedSymbol, noticeSeconds);
            else if (outcome.kind == BackupController::Outcome::Kind::backedUp)
                self->showSettingsNotice(backedUpNotice, backedUpSymbol, noticeSeconds);
        }(weak);
    };
    /* 71 */ actions.restoreBackup = [weak] {
        [](QPointer<AppController> self) -> QCoro::Task<> {
            if (!self || !self->m_backup)
                co_return;
            // Either a manifest or a failure text comes out of the try block, and both are dealt
            // with after it, once the controller has been tested again.
            std::optional<MacBackup::Manifest> found;
            QString failure;
            try {
                QCoro::Task<MacBackup::Manifest> finding = self->m_backup->newest();
                found = co_await std::move(finding);
            } catch (...) {
                failure = SyncAPI::describe(std::current_exception());
            }
            if (!self)
                co_return;
            if (found)
                self->showRestore(*found, false);
            else
                self->showSettingsNotice(failure, noBackupSymbol, noticeSeconds);
        }(weak);
    };
}

// Copies the backup controller's state and the two stored switches into the app state. It runs on
// each onChange, so it only reads and sets; without a backup controller the state keeps what it
// had.
void AppController::refreshBackup()
{
    if (!m_backup)
        return;
    m_state->setBackupAvailable(m_backup->available());
    m_state->setBackupAuto(m_defaults.boolValue(BackupController::autoKey));
    m_state->setBackupRecordings(m_defaults.boolValue(BackupController::recordingsKey));
    m_state->setBackupSummary(m_backup->summary());
    m_state->setBackupRunning(m_backup->running());
    const std::optional<BackupController::Progress>& progress = m_backup->progress();
    // No progress at all and progress without a known fraction both come out as an empty value.
    m_state->setBackupProgress(progress ? progress->fraction : std::nullopt);
}

// Shows one manifest in a new restore window. The window owns the model, and the model's callbacks
// hold the model, the window and the backup controller weakly: strong references would form a
// cycle or keep a closed window alive.
void AppController::showRestore(const MacBackup::Manifest& manifest, bool fromOffer)
{
    // 1.
    if (!m_backup)
        return;
    // 2., 3.
    auto window = std::make_unique<RestoreWindow>(std::make_unique<RestoreModel>(manifest));
    RestoreModel& model = window->model();
    // 4. The close box records nothing: the offer stays open.
    QPointer<BackupController> backup(m_backup.get());
    QPointer<RestoreWindow> shown(window.get());
    // Only an offer is marked as answered, and that happens before the window closes. Opened from
    // the settings, the same button just closes the window.
    model.notNow = [backup, shown, fromOffer] {
        if (fromOffer && backup)
            backup->answered();
        if (shown)
            shown->close();
    };
    // 5.
    QPointer<RestoreModel> weakModel(&model);
    model.restore = [backup, weakModel] {
        if (!backup || !weakModel)
            return;
        // Set before the coroutine starts, so the window leaves its question at once and shows a
        // bar at zero until the first progress line arrives.
        weakModel->setPhase(RestoreModel::Running{QStringLiteral("Downloading\u2026"), 0.0});
        [](QPointer<BackupController> controller, QPointer<RestoreModel> model) -> QCoro::Task<> {
            auto progress = [model](const BackupController::Progress& line) {
                if (model)
                    model->setPhase(RestoreModel::Running{line.phase, line.fraction});
            };
            std::optional<BackupContents::Restored> restored;
            QString failure;
            try {
                // The controller is used untested here because the caller has just checked it and
                // a QCoro task runs at once up to its first suspension. The progress callback sits
                // in the coroutine's frame and so lasts as long as the await.
                QCoro::Task<BackupContents::Restored> restoring = controller->restore(model->manifest(), progress);
                restored = co_await std::move(restoring);
            } catch (...) {
                failure = SyncAPI::describe(std::current_exception());
            }
            // Without a model there is no window left to tell. The relaunch does not hang on this:
            // it is wired through onRestored on the controller.
            if (!model)
                co_return;
            if (restored)
                model->setPhase(RestoreModel::Done{RestoreModel::doneText(*restored, QLocale())});
            else
                model->setPhase(RestoreModel::Failed{failure});
        }(backup, weakModel);
    };
    // 6.
    if (m_restoreWindow)
        m_restoreWindow->close();
    // The earlier window is closed before its place is taken, so one restore window is kept at a
    // time.
    m_restoreWindow = std::move(window);
    // 7.
    m_restoreWindow->present();
    step(fromOffer ? QStringLiteral("showRestore offer") : QStringLiteral("showRestore"));
}

// Runs after a successful restore. The lists are refreshed first so that the restored content
// shows during the delay, then the relaunch is scheduled.
void AppController::restored()
{
    // 1.
    refresh();
    refreshDictations();
    // 2.
    QPointer<AppController> weak(this);
    m_relaunchWork = m_scheduler.after(relaunchDelay, [weak] {
        if (weak)
            weak->relaunch();
    });
}

// Starts the waiting shell first and ends this process second, as nothing could be launched after
// the end. The shell's one second of sleep gives this copy time to leave before the new one
// starts.
void AppController::relaunch()
{
    ChildProcesses& processes = m_services.processes ? *m_services.processes : ChildProcesses::system();
    const QString program = QCoreApplication::applicationFilePath();
    try {
        (void)processes.launch(QStringLiteral("/bin/sh"), relaunchArguments(program));
        step(QStringLiteral("relaunch"));
    } catch (const ChildProcesses::LaunchError& error) {
        qCWarning(lcBackup).noquote() << "can't start again after the restore:" << error.description();
    }
    // Whether or not the new copy starts: the restored settings take effect only in one.
    step(QStringLiteral("terminate"));
    if (m_services.terminate)
        m_services.terminate();
    else
        MenuBarApplication::terminate();
}

// Looks for a backup only when wasEmpty is true. The call's result is dropped, so nothing here
// waits for the lookup.
void AppController::linkedMac(bool wasEmpty)
{
    if (!wasEmpty || !m_backup)
        return;
    step(QStringLiteral("lookForBackup"));
    (void)m_backup->lookForBackup();
}

} // namespace pemzo
