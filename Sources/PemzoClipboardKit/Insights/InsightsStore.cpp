#include "PemzoClipboardKit/Insights/InsightsStore.h"

#include "PemzoClipboardKit/Insights/InsightsLabels.h"
#include "PemzoPlatform/Files/BoundedFile.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace pemzo {

namespace {

const QString label = QString::fromLatin1(InsightsLabels::statsFile);

// A stat's JSON is about 200 bytes.
constexpr qsizetype bytesPerStat = 224;
constexpr qsizetype prefetchAhead = 32;

template<typename Record>
std::optional<QList<Record>> readList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue& item : array) {
        std::optional<Record> record = Record::fromJson(item);
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// Atomically, owner-only; a failure is left for the next save to mend.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    (void)file.commit();
}

void sortByTime(QList<DictationStat>& stats)
{
    std::stable_sort(stats.begin(), stats.end(),
                     [](const DictationStat& a, const DictationStat& b) { return a.at < b.at; });
}

} // namespace

std::optional<QByteArray> InsightsStore::Saved::toJson(QByteArray buffer) const
{
    JsonText text(std::move(buffer));
    text.reserve(stats.size() * bytesPerStat + models.size() * 96 + 32);
    text.begin('{');
    text.key("stats");
    text.begin('[');
    for (qsizetype i = 0; i < stats.size(); ++i) {
        // Each id has a buffer of its own somewhere on the heap: ask for it early.
        if (i + prefetchAhead < stats.size())
            __builtin_prefetch(stats[i + prefetchAhead].id.constData());
        if (!stats[i].write(text))
            return std::nullopt;
    }
    text.end(']');
    text.key("models");
    text.begin('[');
    for (const ModelSeen& model : models)
        model.write(text);
    text.end(']');
    text.end('}');
    return text.take();
}

std::optional<InsightsStore::Saved> InsightsStore::Saved::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    std::optional<QList<DictationStat>> stats = readList<DictationStat>(object.value(QLatin1String("stats")));
    std::optional<QList<ModelSeen>> models = readList<ModelSeen>(object.value(QLatin1String("models")));
    if (!stats || !models)
        return std::nullopt;
    return Saved{std::move(*stats), std::move(*models)};
}

InsightsStore::InsightsStore(const QString& directory, UserDefaults& defaults, LocalVault vault, Services services)
    : m_file(QDir(directory).filePath(fileName))
    , m_defaults(defaults)
    , m_vault(std::move(vault))
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
    , m_problems(services.problems ? *services.problems : ProblemLog::shared())
{
    m_disk.setMaxThreadCount(1);
    // No file, nothing to wait for: the first start, or after a clear.
    if (!QFileInfo::exists(m_file) && !QFileInfo(m_file).isSymLink())
        return;
    // On the disk thread, before any write: the main thread goes on meanwhile.
    QFuture<Read> reading = QtConcurrent::run(&m_disk, [file = m_file, vault = m_vault] { return readFile(file, vault); });
    m_loading = reading;
    reading.then(&m_home, [this](Read read) { loaded(std::move(read)); });
}

void InsightsStore::loaded(Read read)
{
    if (!m_loading)
        return;
    m_loading.reset();
    if (read.tooLarge) {
        // Set aside unread: nothing of it could be a real insights file.
        if (::rename(QFile::encodeName(m_file).constData(),
                     QFile::encodeName(QDir(QFileInfo(m_file).absolutePath()).filePath(asideName)).constData())
            == 0) {
            m_problems.add(problemArea, tooLargeProblem);
        } else {
            m_unread = true;
        }
    } else if (!read.saved) {
        m_unread = read.exists;
    } else if (m_stats.isEmpty() && m_models.isEmpty()) {
        // As stored: no sorting, trimming or check of ids here.
        m_stats = std::move(read.saved->stats);
        m_models = std::move(read.saved->models);
        for (DictationStat& stat : m_stats)
            share(stat);
        changed();
    } else {
        // What was recorded meanwhile is newer than the file.
        merge(*read.saved);
    }
    if (std::optional<QList<DictationRecord>> records = std::exchange(m_pendingBackfill, std::nullopt))
        backfill(*records);
}

void InsightsStore::settle()
{
    if (!m_loading)
        return;
    m_loading->waitForFinished();
    loaded(m_loading->result());
}

void InsightsStore::waitForLoad()
{
    settle();
}

void InsightsStore::share(DictationStat& stat)
{
    for (std::optional<QString>* text : {&stat.mode, &stat.engine, &stat.app, &stat.appName, &stat.model}) {
        if (!*text)
            continue;
        const auto known = m_labels.constFind(**text);
        if (known != m_labels.cend())
            **text = *known;
        else
            m_labels.insert(**text);
    }
}

InsightsStore::InsightsStore(const QString& directory, UserDefaults& defaults, LocalVault vault)
    : InsightsStore(directory, defaults, std::move(vault), Services{})
{
}

// A save still pending is dropped with its handle: releasing doesn't save.
// A write already handed over is finished.
InsightsStore::~InsightsStore()
{
    m_disk.waitForDone();
}

bool InsightsStore::savePending() const
{
    return m_saveWork && m_saveWork->isPending();
}

InsightsStore::Read InsightsStore::readFile(const QString& path, const LocalVault& vault)
{
    Read read;
    // Bound first: a file far past any real one is never read into memory.
    const BoundedFile file = BoundedFile::read(path, mostFileBytes);
    read.exists = file.problem() != BoundedFile::Problem::missing;
    read.tooLarge = file.problem() == BoundedFile::Problem::tooLarge;
    if (!file.ok())
        return read;
    if (const std::optional<QByteArray> opened = vault.open(file.bytes(), label))
        read.saved = Saved::fromJson(*opened);
    return read;
}

void InsightsStore::record(const DictationStat& given)
{
    DictationStat stat = given;
    share(stat);
    const auto same = std::find_if(m_stats.rbegin(), m_stats.rend(),
                                   [&](const DictationStat& stored) { return stored.id == stat.id; });
    if (same != m_stats.rend())
        *same = stat;
    else
        m_stats.append(stat);
    trim();
    scheduleSave();
    changed();
}

void InsightsStore::backfill(const QList<DictationRecord>& records)
{
    // Counted against the file once it is in.
    if (m_loading) {
        m_pendingBackfill = records;
        return;
    }
    QSet<QString> counted;
    counted.reserve(m_stats.size());
    for (const DictationStat& stat : std::as_const(m_stats))
        counted.insert(stat.id);
    QList<DictationStat> fresh;
    for (const DictationRecord& record : records) {
        if (!counted.contains(record.id)) {
            fresh.append(DictationStat::of(record));
            share(fresh.last());
        }
    }
    if (fresh.isEmpty())
        return;
    m_stats.append(fresh);
    sortByTime(m_stats);
    trim();
    scheduleSave();
    changed();
}

void InsightsStore::noteModel(const QString& label, const std::optional<QString>& gain, const QDateTime& now)
{
    if (label.isEmpty())
        return;
    if (std::any_of(m_models.cbegin(), m_models.cend(), [&](const ModelSeen& seen) { return seen.label == label; }))
        return;
    m_models.append(ModelSeen{label, gain, now.toMSecsSinceEpoch()});
    scheduleSave();
}

void InsightsStore::trim()
{
    const qint64 cutoff = m_clock.nowMillis() - keptMillis;
    m_stats.removeIf([cutoff](const DictationStat& stat) { return stat.at < cutoff; });
    if (m_stats.size() > mostStats)
        m_stats.remove(0, m_stats.size() - mostStats);
}

void InsightsStore::scheduleSave()
{
    // The handle is ours: once the store is gone the save doesn't run.
    m_saveWork = m_scheduler.after(saveDelay, [this] { save(); });
}

void InsightsStore::changed()
{
    onChange();
}

void InsightsStore::save()
{
    m_saveWork.reset();
    // Nothing is written over the file before it was read.
    settle();
    if (m_unread) {
        Read read = readFile(m_file, m_vault);
        if (read.saved) {
            merge(*read.saved);
            m_unread = false;
        } else if (!read.exists) {
            m_unread = false;
        }
    }
    if (m_unread) {
        // Sealed here: the file that didn't open goes aside only once its
        // replacement is sure. Nothing is on its way to the disk meanwhile.
        const std::optional<QByteArray> sealed = seal(Saved{m_stats, m_models});
        if (!sealed || !moveAside())
            return;
        m_disk.start([file = m_file, bytes = *sealed] { write(file, bytes); });
        return;
    }
    // The lists are shared with the disk thread, not copied; a change made
    // meanwhile copies them first.
    m_disk.start([this, saved = Saved{m_stats, m_models}] {
        if (const std::optional<QByteArray> sealed = seal(saved))
            write(m_file, *sealed);
    });
}

std::optional<QByteArray> InsightsStore::seal(const Saved& saved)
{
    std::optional<QByteArray> json = saved.toJson(std::move(m_json));
    if (!json)
        return std::nullopt;
    std::optional<QByteArray> sealed = m_vault.seal(*json, label);
    m_json = std::move(*json);
    return sealed;
}

void InsightsStore::waitForWrites()
{
    m_disk.waitForDone();
}

void InsightsStore::merge(const Saved& saved)
{
    QSet<QString> ids;
    ids.reserve(m_stats.size());
    for (const DictationStat& stat : std::as_const(m_stats))
        ids.insert(stat.id);
    QList<DictationStat> merged;
    merged.reserve(saved.stats.size() + m_stats.size());
    for (const DictationStat& stat : saved.stats) {
        if (!ids.contains(stat.id)) {
            merged.append(stat);
            share(merged.last());
        }
    }
    merged.append(m_stats);
    sortByTime(merged);
    m_stats = std::move(merged);
    trim();

    // The file's versions were seen first.
    QList<ModelSeen> models = saved.models;
    for (const ModelSeen& model : std::as_const(m_models)) {
        if (std::none_of(models.cbegin(), models.cend(),
                         [&](const ModelSeen& seen) { return seen.label == model.label; }))
            models.append(model);
    }
    m_models = std::move(models);
    changed();
}

bool InsightsStore::moveAside()
{
    const QString aside = QDir(QFileInfo(m_file).absolutePath()).filePath(asideName);
    // Replaces an older one in the same step: rename(2), not QFile's.
    if (::rename(QFile::encodeName(m_file).constData(), QFile::encodeName(aside).constData()) != 0) {
        if (!m_toldNotMoved)
            m_problems.add(problemArea, notMovedProblem);
        m_toldNotMoved = true;
        return false;
    }
    m_unread = false;
    m_problems.add(problemArea, movedAsideProblem);
    return true;
}

void InsightsStore::clear()
{
    // A write still on its way would bring the file back; a read still on
    // its way is dropped with what it read.
    m_disk.waitForDone();
    m_loading.reset();
    m_pendingBackfill.reset();
    m_stats.clear();
    m_models.clear();
    m_labels.clear();
    m_json = QByteArray();
    QFile::remove(m_file);
    // The user asked for all of it to go, the unreadable copy too.
    QFile::remove(QDir(QFileInfo(m_file).absolutePath()).filePath(asideName));
    m_unread = false;
    changed();
}

int InsightsStore::typingWPM() const
{
    const QVariant value = m_defaults.object(typingWPMKey);
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return int(std::clamp<qint64>(value.toLongLong(), slowestTypingWPM, std::numeric_limits<int>::max()));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return int(std::clamp<qulonglong>(value.toULongLong(), slowestTypingWPM, std::numeric_limits<int>::max()));
    default:
        return fallbackTypingWPM;
    }
}

} // namespace pemzo
