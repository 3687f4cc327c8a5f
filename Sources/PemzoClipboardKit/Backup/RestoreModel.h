#pragma once

#include "PemzoClipboardKit/Backup/BackupContents.h"
#include "PemzoSyncCore/Backup/BackupManifest.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace pemzo {

// What the restore window shows: the offered backup and how far its restore
// has come. The window only reads it and calls the two actions; its owner
// moves the phase along. Main thread only.
class RestoreModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(RestoreModel)
public:
    struct Offer {
        bool operator==(const Offer&) const = default;
    };
    struct Running {
        QString status;
        std::optional<double> fraction; // none while unknown
        bool operator==(const Running&) const = default;
    };
    struct Done {
        QString message;
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    using Phase = std::variant<Offer, Running, Done, Failed>;

    static inline const QString noDeviceName = QStringLiteral("a computer");

    explicit RestoreModel(MacBackup::Manifest manifest, QObject* parent = nullptr);

    const MacBackup::Manifest& manifest() const { return m_manifest; }
    void setManifest(const MacBackup::Manifest& manifest);
    const Phase& phase() const { return m_phase; }
    void setPhase(const Phase& phase);

    // "1,204 clips and 37 images · 88 dictations (12 with recordings) · 3 styles · your settings".
    QString contents() const { return contentsOf(m_manifest.stats, QLocale()); }
    // "today at 3:15 PM", "December 16, 2026 at 9:02 AM".
    QString when() const { return whenOf(m_manifest.created, QLocale()); }
    // The parts' sizes together, in decimal units: "41.3 MB".
    QString size() const;
    // The device that made the backup, else "a computer".
    QString device() const { return m_manifest.device.value_or(noDeviceName); }

    static QString contentsOf(const MacBackup::Stats& stats, const QLocale& locale);
    // ICU's long relative date and short time in the locale and the system's time zone.
    static QString whenOf(qint64 millis, const QLocale& locale);
    // "Back: 1 clip, 3 words, your settings, shortcuts and styles. Pemzo Clipboard restarts …".
    static QString doneText(const BackupContents::Restored& restored, const QLocale& locale);

    std::function<void()> restore = [] {};
    std::function<void()> notNow = [] {};

Q_SIGNALS:
    void manifestChanged();
    void phaseChanged();

private:
    MacBackup::Manifest m_manifest;
    Phase m_phase = Offer{};
};

} // namespace pemzo
