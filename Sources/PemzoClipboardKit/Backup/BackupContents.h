#pragma once

#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoSyncCore/Backup/BackupManifest.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace pemzo {

class BackupArchiveReader;
class DictationHistory;
class MacWords;
class SyncEngine;
class UserDefaults;

// What a computer's backup holds, and how a restore puts it back: the clip
// history, the dictations with their recordings if asked, this computer's
// words, the settings that travel and the AI service's key. One value per
// run, on the main thread; it neither seals nor sends.
class BackupContents {
public:
    // Runs blocking work away from the caller's thread and resumes there;
    // what the work throws is thrown where it is awaited.
    using Away = std::function<QCoro::Task<>(std::function<void()> work)>;

    // The counts a restore applied.
    struct Restored {
        int clips = 0;
        int dictations = 0;
        int recordings = 0; // stored, also for records here that lacked theirs
        int words = 0;      // put back, each once; deletions taken count none
        int settings = 0;

        bool operator==(const Restored&) const = default;
    };

    // The settings that travel, in order: an entry ending in "." takes every
    // key it begins, any other only itself.
    static const QStringList settings;
    // Keys a prefix would take that stay here (days a hint was last shown).
    static const QSet<QString> notBackedUp;
    // The shortcut settings, counted into the backup's stats.
    static const QSet<QString> shortcutKeys;

    // Archive entries besides the clip export's.
    static const QString audioPrefix;      // "dictation-audio/" + record id
    static const QString dictationsEntry;  // "dictations.json"
    static const QString wordsEntry;       // "words.json"
    static const QString settingsEntry;    // "settings.plist"
    static const QString keyEntry;         // "groq-key"
    static const QString statsEntry;       // "backup.json"
    // The most each entry may hold: far past any real backup, so a longer
    // one is refused unread as damaged ("The backup is damaged (words.json).").
    static constexpr qint64 mostRecordingBytes = qint64(256) << 20;
    static constexpr qint64 mostDictationsBytes = qint64(128) << 20;
    static constexpr qint64 mostWordsBytes = qint64(16) << 20;
    static constexpr qint64 mostSettingsBytes = qint64(16) << 20;
    static constexpr qint64 mostKeyBytes = qint64(64) << 10;

    // No key store: the AI service's key neither travels nor comes back.
    BackupContents(SyncEngine& engine, DictationHistory& dictations, MacWords& words, UserDefaults& defaults,
                   std::optional<GroqKeyStore> groq);

    // Writes a new archive at the path and gives what it holds. Throws the
    // archive's FileError, PropertyList::Unsupported; the caller removes
    // what a failed write left.
    MacBackup::Stats write(const QString& archive, bool recordings) const;
    // Merges an archive into this computer's data, all on the caller's
    // thread. Throws MacBackup::Failure damaged with the entry that can't be
    // read or parsed, the clip import's failure, and the FileError of a
    // recording the disk refused; what was applied before stays.
    Restored apply(const BackupArchiveReader& reader) const;
    // The same steps in the same order, with their heavy work (reading the
    // clips and sealing their files, storing the recordings and the records)
    // handed to `away`. The settings, the clip list, the words, the key and
    // the trace stay on the caller's thread. The reader is used by one
    // thread at a time. Throws as apply, and Cancelled once `stop` asks.
    [[nodiscard]] QCoro::Task<Restored> apply(const BackupArchiveReader& reader, Away away) const;

    // The settings stored here (never registered defaults) that travel.
    QVariantMap settingsToBackUp() const;
    // Clips, dictations or words (deleted ones too) to back up.
    bool hasData() const;

    [[nodiscard]] static bool backedUp(const QString& key);
    [[nodiscard]] static bool isShortcut(const QString& key);

    // Tests: told each finished step of a write or a restore.
    std::function<void(const QString& step)> trace;
    // A restore asked to stop ends at its next clip or recording.
    std::stop_token stop;

private:
    void step(const QString& name) const;
    void stopIfAsked() const;
    int applySettings(const BackupArchiveReader& reader) const;
    void applyDictations(const BackupArchiveReader& reader, Restored& restored) const;
    int applyWords(const BackupArchiveReader& reader) const;
    void applyKey(const BackupArchiveReader& reader) const;

    SyncEngine& m_engine;
    DictationHistory& m_dictations;
    MacWords& m_words;
    UserDefaults& m_defaults;
    std::optional<GroqKeyStore> m_groq;
};

} // namespace pemzo
