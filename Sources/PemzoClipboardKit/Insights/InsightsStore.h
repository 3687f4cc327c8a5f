#pragma once

#include "PemzoClipboardKit/Insights/DictationStat.h"
#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class Clock;
class ProblemLog;
class ScheduledWork;
class Scheduler;
class UserDefaults;

// The statistics of every dictation and the voice-model versions seen in
// use, sealed with the local vault in "insights.bin" in the data folder.
// They outlive the dictation history: two years, at most 50,000 of them.
// Nothing in it leaves this computer. Main thread only; the file is read,
// opened and decoded, and a save encoded, sealed and written, on a thread of
// its own, so a large file doesn't hold up the windows.
class InsightsStore final {
    Q_DISABLE_COPY(InsightsStore)
public:
    // What the file holds.
    struct Saved {
        QList<DictationStat> stats;
        QList<ModelSeen> models;

        bool operator==(const Saved&) const = default;

        // Keys in this order; absent when a stat can't be written. Written
        // into `buffer` when one is given.
        [[nodiscard]] std::optional<QByteArray> toJson(QByteArray buffer = {}) const;
        // Both keys required; absent when any entry doesn't read.
        [[nodiscard]] static std::optional<Saved> fromJson(const QByteArray& json);
    };

    struct Services {
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        ProblemLog* problems = nullptr;
    };

    static inline const QString fileName = QStringLiteral("insights.bin");
    // Where a file that no key opens is kept instead of being overwritten.
    static inline const QString asideName = QStringLiteral("insights.bin.bad");
    static inline const QString typingWPMKey = QStringLiteral("insights.typingWPM");
    static constexpr qint64 keptMillis = 63'072'000'000; // 730 days
    static constexpr int mostStats = 50'000;
    static constexpr double saveDelay = 2;
    static constexpr int fallbackTypingWPM = 40;
    static constexpr int slowestTypingWPM = 10;
    static inline const QString problemArea = QStringLiteral("insights");
    static inline const QString movedAsideProblem = QStringLiteral(
        "The insights file couldn't be opened with this computer's key; it was kept as insights.bin.bad "
        "and counting goes on in a new one.");
    static inline const QString notMovedProblem =
        QStringLiteral("The insights file couldn't be opened or moved aside, so nothing new is saved in it.");
    static inline const QString tooLargeProblem = QStringLiteral(
        "The insights file was far larger than an insights file can be; it was kept as insights.bin.bad "
        "without being read, and counting goes on in a new one.");
    // 50,000 stats take about 12 MB.
    static constexpr qint64 mostFileBytes = qint64(64) << 20;

    // Begins to read the file on the disk thread; one that is missing or
    // doesn't open leaves the store empty. Until it is in, the store holds
    // what it was given meanwhile: a record made then replaces the file's
    // of the same id, a backfill waits for the file.
    InsightsStore(const QString& directory, UserDefaults& defaults, LocalVault vault, Services services);
    // On the system's clock, the main thread's timers and the shared problem log.
    InsightsStore(const QString& directory, UserDefaults& defaults, LocalVault vault);
    ~InsightsStore();

    // In ascending order of `at` after a backfill; a new record goes last.
    const QList<DictationStat>& stats() const { return m_stats; }
    // In the order first seen.
    const QList<ModelSeen>& models() const { return m_models; }
    const QString& file() const { return m_file; }
    const LocalVault& vault() const { return m_vault; }
    UserDefaults& defaults() const { return m_defaults; }
    bool savePending() const;
    // False until the file read at construction is in (on a later turn of the main loop).
    bool isLoaded() const { return !m_loading; }

    // Replaces the stat of the same id (the last one, where there are two),
    // else appends it; then trims and saves soon.
    void record(const DictationStat& stat);
    // Adds a stat for every record not counted yet, sorts, trims and saves
    // soon; nothing at all when every record is counted.
    void backfill(const QList<DictationRecord>& records);
    // Remembers when a version label was first in use; a known or empty
    // label changes nothing.
    void noteModel(const QString& label, const std::optional<QString>& gain, const QDateTime& now);
    // Saves now, in place of a save still pending: the disk thread encodes,
    // seals and writes what the store holds at this call, saves in order.
    void save();
    // Returns once the writes handed over are on disk.
    void waitForWrites();
    // Returns once the file read at construction is in the store.
    void waitForLoad();
    // Forgets everything and deletes the file; a save still pending writes the empty store.
    void clear();
    // "insights.typingWPM": 40 unless it holds an integer, never below 10.
    int typingWPM() const;

    // After each change of the stats.
    std::function<void()> onChange = [] {};

private:
    void trim();
    void scheduleSave();
    void changed();
    // What reading the file gave, on any thread.
    struct Read {
        std::optional<Saved> saved;
        bool exists = false;
        bool tooLarge = false;
    };
    static Read readFile(const QString& path, const LocalVault& vault);
    // Takes what the read at construction gave, once.
    void loaded(Read read);
    void settle();
    // Takes what a file that didn't open at first holds, by id and by label.
    void merge(const Saved& saved);
    bool moveAside();
    // One buffer for each label, however many stats carry it.
    void share(DictationStat& stat);
    // The file's bytes; none when a stat can't be written or no key can be had.
    std::optional<QByteArray> seal(const Saved& saved);

    QString m_file;
    UserDefaults& m_defaults;
    LocalVault m_vault;
    Clock& m_clock;
    Scheduler& m_scheduler;
    ProblemLog& m_problems;
    QList<DictationStat> m_stats;
    QList<ModelSeen> m_models;
    QSet<QString> m_labels;
    // The last save's text: its pages are reused, not faulted in anew. Used
    // by one save at a time, on the disk thread or before anything is sent there.
    QByteArray m_json;
    std::unique_ptr<ScheduledWork> m_saveWork;
    // One thread: the writes happen in the order they were handed over.
    QThreadPool m_disk;
    // The file was there but didn't open (a locked keyring, another key):
    // it is never overwritten before it was read again or moved aside.
    bool m_unread = false;
    bool m_toldNotMoved = false;
    // The read begun at construction, until it is in.
    std::optional<QFuture<Read>> m_loading;
    // The last backfill asked for while the file was read.
    std::optional<QList<DictationRecord>> m_pendingBackfill;
    // Where the read's result comes back: the main thread.
    QObject m_home;
};

} // namespace pemzo
