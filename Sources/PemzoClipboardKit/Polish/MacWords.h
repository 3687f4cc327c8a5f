#pragma once

#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoSyncCore/AI/MacWord.h"
#include "PemzoSyncCore/AI/MacWordsBlob.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class Clock;
class Scheduler;
class ScheduledWork;
class UserDefaults;

// Cleans the heard-as spellings of a word typed here.
struct WordMergeClean {
    // Normalised, without blanks, each spelling once whatever its capitals;
    // the first form of each is kept, in order.
    [[nodiscard]] static QStringList clean(const QStringList& spellings);
};

// The words added, edited or removed on this computer, sealed in
// "words.bin" with the local vault, and sent whole to the phone after each
// change. A removed word stays as a deleted entry so the removal travels.
// Main thread only.
class MacWords final {
    Q_DISABLE_COPY(MacWords)
public:
    static const QString fileName;    // "words.bin"
    static const QString unsentKey;   // "words.unsent"
    static constexpr double changeDelay = 2;

    struct Services {
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
    };

    // Reads the file; one that is missing or doesn't open leaves the list empty.
    MacWords(const QString& directory, UserDefaults& defaults, LocalVault vault, Services services);
    MacWords(const QString& directory, UserDefaults& defaults, LocalVault vault);
    ~MacWords();

    QString file() const { return m_file; }
    const QList<MacWord>& all() const { return m_all; }

    void set(const QString& word, const QStringList& heardAs, const std::optional<QString>& replacing = {});
    void remove(const QString& word);
    // Takes the entries newer than the stored ones; gives how many words it
    // put back, each once (a deletion taken puts back none).
    int restore(const QList<MacWord>& entries);
    // Sends the list after the delay, in place of a send still pending;
    // nothing when no change waits or the list is empty.
    void sendSoon(double seconds);

    std::function<void()> onChange = [] {};
    // True when the phone's copy was updated.
    std::function<QCoro::Task<bool>(MacWordsBlob)> send;

private:
    void upsert(const MacWord& entry);
    void changed();
    void save() const;
    void sendNow();
    QCoro::Task<> deliver(MacWordsBlob blob, quint64 generation);

    QString m_file;
    UserDefaults& m_defaults;
    LocalVault m_vault;
    Clock& m_clock;
    Scheduler& m_scheduler;
    QList<MacWord> m_all;
    std::unique_ptr<ScheduledWork> m_sendWork;
    // Counts the changes, so a send knows whether one came while it ran.
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pemzo
