#include "PemzoClipboardKit/Backup/BackupContents.h"

#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Backup/ArchiveFile.h"
#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/Backup/PropertyList.h"
#include "PemzoSyncCore/Cancelled.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <exception>
#include <utility>

namespace pemzo {

namespace {

const QString retentionKey = QStringLiteral("dictation.retention");
const QString retentionMigratedKey = QStringLiteral("dictation.retentionMigrated");
const QString modesKey = QStringLiteral("modes.list");
// Recordings imported at once in a restore; mostly they wait for the disk.
constexpr int maxImporters = 8;
// Recordings read at once for a backup; each is in memory until it is written.
constexpr qsizetype recordingsAtOnce = 16;

// The bound of each JSON entry, by its name.
qint64 mostBytes(const QString& name)
{
    if (name == BackupContents::wordsEntry)
        return BackupContents::mostWordsBytes;
    Q_ASSERT(name == BackupContents::dictationsEntry);
    return BackupContents::mostDictationsBytes;
}

// The entry's elements when it holds a JSON array; none when it is absent or
// holds anything else. One past its bound is damaged and never read.
std::optional<QJsonArray> jsonArray(const BackupArchiveReader& reader, const QString& name)
{
    const std::optional<QByteArray> data = reader.data(name, mostBytes(name));
    if (!data)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isArray())
        return std::nullopt;
    return document.array();
}

} // namespace

const QStringList BackupContents::settings = {
    QStringLiteral("appearance"),          QStringLiteral("dictation."),
    QStringLiteral("modes."),              QStringLiteral("polish."),
    QStringLiteral("rewrite."),            QStringLiteral("historyHotKey"),
    QStringLiteral("historyLimit"),        QStringLiteral("hotKey"),
    QStringLiteral("insights.typingWPM"),  QStringLiteral("pasteDirectly"),
    QStringLiteral("pastingTipDismissed"), QStringLiteral("voice.holdKey"),
    QStringLiteral("voice.toggleShortcut"), QStringLiteral("voice.useOriginal"),
    QStringLiteral("voice.downloadAllowed"), QStringLiteral("words.helpTrain"),
    QStringLiteral("ai.smartDictation"),   QStringLiteral("backup.auto"),
    QStringLiteral("backup.recordings"),
};

const QSet<QString> BackupContents::notBackedUp = {
    QStringLiteral("dictation.noisyHintDay"),
    QStringLiteral("dictation.closerHintDay"),
};

const QSet<QString> BackupContents::shortcutKeys = {
    QStringLiteral("hotKey"),
    QStringLiteral("historyHotKey"),
    QStringLiteral("dictation.bindings"),
    QStringLiteral("voice.holdKey"),
    QStringLiteral("voice.toggleShortcut"),
    QStringLiteral("rewrite.pickerShortcut"),
    QStringLiteral("rewrite.profileShortcuts"),
    QStringLiteral("rewrite.modeShortcuts"),
    QStringLiteral("modes.shortcuts"),
};

const QString BackupContents::audioPrefix = QStringLiteral("dictation-audio/");
const QString BackupContents::dictationsEntry = QStringLiteral("dictations.json");
const QString BackupContents::wordsEntry = QStringLiteral("words.json");
const QString BackupContents::settingsEntry = QStringLiteral("settings.plist");
const QString BackupContents::keyEntry = QStringLiteral("groq-key");
const QString BackupContents::statsEntry = QStringLiteral("backup.json");

BackupContents::BackupContents(SyncEngine& engine, DictationHistory& dictations, MacWords& words,
                               UserDefaults& defaults, std::optional<GroqKeyStore> groq)
    : m_engine(engine), m_dictations(dictations), m_words(words), m_defaults(defaults), m_groq(std::move(groq))
{
}

bool BackupContents::backedUp(const QString& key)
{
    if (notBackedUp.contains(key))
        return false;
    return std::any_of(settings.cbegin(), settings.cend(), [&key](const QString& entry) {
        return entry.endsWith(u'.') ? key.startsWith(entry) : key == entry;
    });
}

bool BackupContents::isShortcut(const QString& key)
{
    return shortcutKeys.contains(key);
}

QVariantMap BackupContents::settingsToBackUp() const
{
    QVariantMap kept = m_defaults.storedValues();
    kept.removeIf([](const QVariantMap::iterator& it) { return !backedUp(it.key()); });
    return kept;
}

bool BackupContents::hasData() const
{
    return !m_engine.history().isEmpty() || !m_dictations.records().isEmpty() || !m_words.all().isEmpty();
}

void BackupContents::step(const QString& name) const
{
    if (trace)
        trace(name);
}

MacBackup::Stats BackupContents::write(const QString& archive, bool recordings) const
{
    ArchiveFileWriter writer(archive);
    MacBackup::Stats stats;

    const SyncEngine::ExportCounts clips = m_engine.backUpHistory(writer);
    stats.clips = clips.clips;
    stats.images = clips.images;
    step(QStringLiteral("clips written"));

    // Recordings are read and opened a few at once and written in order;
    // only the records stay in memory, as the JSON text of the entry.
    QByteArray records = "[";
    const QList<DictationRecord> dictations = m_dictations.records();
    for (qsizetype first = 0; first < dictations.size(); first += recordingsAtOnce) {
        const QList<DictationRecord> batch = dictations.mid(first, recordingsAtOnce);
        QList<std::optional<QByteArray>> audio(batch.size());
        if (recordings) {
            audio = QtConcurrent::blockingMapped(batch, [this](const DictationRecord& record) {
                return record.audio ? m_dictations.audioData(*record.audio) : std::nullopt;
            });
        }
        for (qsizetype i = 0; i < batch.size(); ++i) {
            DictationRecord record = batch[i];
            if (audio[i]) {
                writer.add(audioPrefix + record.id, *audio[i]);
                ++stats.recordings;
            }
            record.audio.reset();
            if (const std::optional<QJsonObject> json = record.toJson()) {
                if (stats.dictations++ > 0)
                    records += ',';
                records += QJsonDocument(*json).toJson(QJsonDocument::Compact);
            }
        }
    }
    records += ']';
    writer.add(dictationsEntry, records);
    step(QStringLiteral("dictations written"));

    QJsonArray words;
    for (const MacWord& word : m_words.all()) {
        words.append(word.toJson());
        if (!word.deleted)
            ++stats.words;
    }
    writer.add(wordsEntry, QJsonDocument(words).toJson(QJsonDocument::Compact));

    const QVariantMap kept = settingsToBackUp();
    writer.add(settingsEntry, PropertyList::toBinary(kept));
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        if (isShortcut(it.key()))
            ++stats.shortcuts;
    }
    if (const std::optional<QByteArray> modes = m_defaults.data(modesKey)) {
        const QJsonDocument list = QJsonDocument::fromJson(*modes);
        if (list.isArray())
            stats.modes = list.array().size();
    }

    // A keyring that can't be read sends no key, as one that holds none.
    if (m_groq) {
        if (const std::optional<QString> key = m_groq->load())
            writer.add(keyEntry, key->toUtf8());
    }
    writer.add(statsEntry, stats.toWire().serialize());
    // A close that fails may have lost the tail: the archive isn't whole.
    writer.close();
    return stats;
}

void BackupContents::stopIfAsked() const
{
    if (stop.stop_requested())
        throw Cancelled();
}

BackupContents::Restored BackupContents::apply(const BackupArchiveReader& reader) const
{
    // Work done where it is handed over: the task ends before this returns.
    const Away here = [](std::function<void()> work) -> QCoro::Task<> {
        work();
        co_return;
    };
    std::optional<Restored> restored;
    std::exception_ptr failure;
    const auto run = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<Restored> applying = apply(reader, here);
            restored = co_await std::move(applying);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::Task<> running = run();
    if (failure)
        std::rethrow_exception(failure);
    if (!restored)
        qFatal("a restore on the caller's thread waited for something");
    return *restored;
}

QCoro::Task<BackupContents::Restored> BackupContents::apply(const BackupArchiveReader& reader, Away away) const
{
    Restored restored;
    restored.settings = applySettings(reader);
    step(QStringLiteral("settings applied"));
    // The clips are read and their files sealed away; the list the program
    // shows takes them here.
    SyncEngine::HistoryRestore clips = m_engine.beginRestore();
    QCoro::Task<> reading = away([&] { clips.read(reader, [this] { stopIfAsked(); }); });
    co_await std::move(reading);
    // Whoever asked to stop may be gone, with what `away` runs on.
    stopIfAsked();
    restored.clips = m_engine.finishRestore(std::move(clips));
    step(QStringLiteral("clips applied"));
    // The dictation history guards itself.
    QCoro::Task<> storing = away([&] { applyDictations(reader, restored); });
    co_await std::move(storing);
    stopIfAsked();
    step(QStringLiteral("dictations applied"));
    restored.words = applyWords(reader);
    applyKey(reader);
    co_return restored;
}

int BackupContents::applySettings(const BackupArchiveReader& reader) const
{
    const std::optional<QByteArray> data = reader.data(settingsEntry, mostSettingsBytes);
    if (!data)
        return 0;
    const std::optional<QVariant> parsed = PropertyList::fromBinary(*data);
    if (!parsed)
        throw MacBackup::Failure::damaged(settingsEntry);
    if (parsed->typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariantMap values = parsed->toMap();
    // The retention travels only once it was chosen here, not migrated from
    // an older default, except in the public edition.
    const bool retentionChosen = values.contains(retentionMigratedKey) || Edition::current().isPublic();
    int written = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!backedUp(it.key()) || (it.key() == retentionKey && !retentionChosen))
            continue;
        m_defaults.set(it.key(), it.value());
        ++written;
    }
    return written;
}

void BackupContents::applyDictations(const BackupArchiveReader& reader, Restored& restored) const
{
    const std::optional<QJsonArray> array = jsonArray(reader, dictationsEntry);
    if (!array)
        return;
    // A recording is stored only where its record will be taken, or where
    // the record here lacks its recording, so none lies unused.
    QHash<QString, bool> here; // id → its recording may be put back
    for (const DictationRecord& record : m_dictations.records())
        here.insert(record.id, DictationHistory::isRecoveredPlaceholder(record) || m_dictations.lacksRecording(record));

    // A record keeps its waveform only with its recording.
    QList<DictationRecord> records;
    QList<std::optional<QByteArray>> peaks;
    records.reserve(array->size());
    peaks.reserve(array->size());
    for (const QJsonValue& element : *array) {
        std::optional<DictationRecord> record = DictationRecord::fromJson(element.toObject());
        if (!record)
            continue;
        record->audio.reset();
        peaks.append(std::exchange(record->peaks, std::nullopt));
        records.append(std::move(*record));
    }

    // Recordings are checked, sealed and written a few at once, on threads
    // of their own. The entries are still read here, in order, so a damaged
    // one stops the restore at its record.
    struct Import {
        qsizetype record = 0;
        QByteArray audio;
        std::optional<DictationHistory::SavedAudio> saved;
        std::exception_ptr failure; // the disk refused it
    };
    QThreadPool importers;
    importers.setMaxThreadCount(maxImporters);
    QList<Import> batch;
    std::exception_ptr refused; // the first recording the disk refused, in record order
    const auto importBatch = [&] {
        QtConcurrent::blockingMap(&importers, batch, [&](Import& import) {
            try {
                import.saved = m_dictations.importAudio(import.audio, records[import.record].id,
                                                        peaks[import.record], DictationHistory::FolderSync::byCaller);
            } catch (...) {
                import.failure = std::current_exception();
            }
            import.audio = QByteArray();
        });
        for (const Import& import : std::as_const(batch)) {
            if (import.failure && !refused)
                refused = import.failure;
            if (!import.saved)
                continue;
            records[import.record].audio = import.saved->file;
            records[import.record].peaks = import.saved->peaks;
            ++restored.recordings;
        }
        batch.clear();
    };
    // The records go in once their recordings' names are on the device: one
    // sync of the folder for all of them. Asked to stop, or refused by the
    // disk, the records handled so far still go in, each with the recording
    // stored for it or none, so no stored recording lies without its record
    // and none names one that isn't there; a later restore puts back what
    // they lack.
    const auto takeRecords = [&](qsizetype count) {
        importBatch();
        if (restored.recordings > 0)
            m_dictations.syncAudioFolder();
        restored.dictations = m_dictations.restore(records.first(count));
    };
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (stop.stop_requested()) {
            takeRecords(i);
            throw Cancelled();
        }
        if (!here.value(records[i].id, true))
            continue;
        if (std::optional<QByteArray> audio = reader.data(audioPrefix + records[i].id, mostRecordingBytes)) {
            batch.append(Import{i, std::move(*audio), std::nullopt, nullptr});
            if (batch.size() == importers.maxThreadCount()) {
                importBatch();
                if (refused) {
                    takeRecords(i + 1);
                    std::rethrow_exception(refused);
                }
            }
        }
    }
    takeRecords(records.size());
    if (refused)
        std::rethrow_exception(refused);
}

int BackupContents::applyWords(const BackupArchiveReader& reader) const
{
    const std::optional<QJsonArray> array = jsonArray(reader, wordsEntry);
    if (!array)
        return 0;
    QList<MacWord> entries;
    for (const QJsonValue& element : *array) {
        if (std::optional<MacWord> entry = MacWord::fromJson(element))
            entries.append(std::move(*entry));
    }
    return m_words.restore(entries);
}

void BackupContents::applyKey(const BackupArchiveReader& reader) const
{
    if (!m_groq)
        return;
    const std::optional<QByteArray> key = reader.data(keyEntry, mostKeyBytes);
    if (!key)
        return;
    // Only into a keyring known to hold none: one that can't be read may hold the user's.
    const GroqKeyStore::Lookup stored = m_groq->lookup();
    if (stored.unreadable || stored.key)
        return;
    (void)m_groq->save(QString::fromUtf8(*key));
}

} // namespace pemzo
