/*
 * Keeps a list of word entries, deletions included, in memory and in a sealed file, and hands the
 * whole list to the send callback. Edits and restores end in changed(), which saves, marks the
 * list as unsent and schedules a send. The mark is cleared only when a send succeeds and the
 * generation counter shows that no change came meanwhile. A shared alive flag keeps delayed work
 * from touching a destroyed object.
 */
#include "PemzoClipboardKit/Polish/MacWords.h"

#include "PemzoClipboardKit/Polish/PolishLabels.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/AI/AISettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace pemzo {

const QString MacWords::fileName = QStringLiteral("words.bin");
const QString MacWords::unsentKey = QStringLiteral("words.unsent");

namespace {

const QString label = QString::fromLatin1(PolishLabels::wordsFile);

} // namespace

QStringList WordMergeClean::clean(const QStringList& spellings)
{
    QStringList kept;
    QStringList seen;
    for (const QString& spelling : spellings) {
        const QString normal = AISettings::normalize(spelling);
        if (normal.isEmpty() || seen.contains(normal.toLower()))
            continue;
        seen.append(normal.toLower());
        kept.append(normal);
    }
    return kept;
}

MacWords::MacWords(const QString& directory, UserDefaults& defaults, LocalVault vault, Services services)
    : m_file(QDir(directory).filePath(fileName))
    , m_defaults(defaults)
    , m_vault(std::move(vault))
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
{
    // Until a real sender is set, each send reports failure, so the unsent mark stays.
    send = [](MacWordsBlob) -> QCoro::Task<bool> { co_return false; };
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto opened = m_vault.open(file.readAll(), label);
    if (!opened)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(*opened);
    if (!document.isArray())
        return;
    // Entries are gathered aside, so one that can't be read leaves the list empty, not half
    // filled.
    QList<MacWord> entries;
    for (const QJsonValue& value : document.array()) {
        const auto entry = MacWord::fromJson(value);
        if (!entry)
            return;
        entries.append(*entry);
    }
    m_all = entries;
}

MacWords::MacWords(const QString& directory, UserDefaults& defaults, LocalVault vault)
    : MacWords(directory, defaults, std::move(vault), Services{})
{
}

// The scheduled send and a delivery under way hold this flag weakly and check it before using the
// object.
MacWords::~MacWords()
{
    *m_alive = false;
}

void MacWords::set(const QString& word, const QStringList& heardAs, const std::optional<QString>& replacing)
{
    const QString normalized = AISettings::normalize(word);
    if (normalized.isEmpty())
        return;
    const qint64 now = m_clock.nowMillis();
    const MacWord fresh{normalized, WordMergeClean::clean(heardAs), now, false};
    // A rename leaves a deleted entry under the old key. With equal keys that is needless, since
    // the fresh entry replaces the stored one.
    if (replacing) {
        const MacWord old{*replacing, {}, now, true};
        if (old.key() != fresh.key())
            upsert(old);
    }
    upsert(fresh);
}

// The deleted entry is added even when the list holds no such word.
void MacWords::remove(const QString& word)
{
    upsert(MacWord{word, {}, m_clock.nowMillis(), true});
}

// The new entry goes to the end, so a changed word moves behind the others.
void MacWords::upsert(const MacWord& entry)
{
    const QString key = entry.key();
    m_all.removeIf([&](const MacWord& stored) { return stored.key() == key; });
    m_all.append(entry);
    changed();
}

int MacWords::restore(const QList<MacWord>& entries)
{
    QSet<QString> taken;
    for (const MacWord& incoming : entries) {
        const QString key = incoming.key();
        const auto stored = std::find_if(m_all.cbegin(), m_all.cend(),
                                         [&](const MacWord& entry) { return entry.key() == key; });
        // A tie keeps the stored entry. With 100 stored and 120 then 110 coming in for the same
        // key, 120 is taken and 110 is then skipped against it.
        if (stored != m_all.cend() && stored->updated >= incoming.updated)
            continue;
        m_all.removeIf([&](const MacWord& entry) { return entry.key() == key; });
        m_all.append(incoming);
        taken.insert(key);
    }
    if (taken.isEmpty())
        return 0;
    changed();
    // What the list now shows of what was taken: a deletion puts back no word.
    return int(std::count_if(m_all.cbegin(), m_all.cend(),
                             [&](const MacWord& entry) { return !entry.deleted && taken.contains(entry.key()); }));
}

// The mark must be set before sendSoon, which does nothing without it.
void MacWords::changed()
{
    ++m_generation;
    save();
    m_defaults.set(unsentKey, true);
    onChange();
    sendSoon(changeDelay);
}

void MacWords::save() const
{
    QJsonArray array;
    for (const MacWord& entry : m_all)
        array.append(entry.toJson());
    const auto sealed = m_vault.seal(QJsonDocument(array).toJson(QJsonDocument::Compact), label);
    if (!sealed)
        return;
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // QSaveFile replaces the old file only on commit, so a failed write leaves that one whole.
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(*sealed);
    (void)file.commit();
}

void MacWords::sendSoon(double seconds)
{
    if (!m_defaults.boolValue(unsentKey) || m_all.isEmpty())
        return;
    // Replacing the pending work joins quick edits: changes at 0 and 1 seconds with a delay of 2
    // give one send, at 3 seconds.
    m_sendWork = m_scheduler.after(seconds, [this, alive = std::weak_ptr<bool>(m_alive)] {
        const auto flag = alive.lock();
        if (flag && *flag)
            sendNow();
    });
}

void MacWords::sendNow()
{
    const MacWordsBlob blob(m_clock.nowMillis(), m_all);
    // Dropping a QCoro task doesn't cancel it; the coroutine runs on to its end.
    [[maybe_unused]] auto detached = deliver(blob, m_generation);
}

QCoro::Task<> MacWords::deliver(MacWordsBlob blob, quint64 generation)
{
    // Taken before the wait, because the object may be gone when the coroutine resumes.
    const std::weak_ptr<bool> alive = m_alive;
    auto sending = send(std::move(blob));
    const bool sent = co_await sending;
    const auto flag = alive.lock();
    if (!flag || !*flag)
        co_return;
    // A change made while this list was on its way is not on the phone yet.
    if (sent && generation == m_generation)
        m_defaults.set(unsentKey, false);
}

} // namespace pemzo
