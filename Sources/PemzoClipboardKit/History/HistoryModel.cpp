#include "PemzoClipboardKit/History/HistoryModel.h"

#include "PemzoClipboardKit/History/DictationPlayer.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoSyncCore/Edition.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <unordered_set>
#include <vector>
#include <cstring>

namespace pemzo {

namespace {

const QString dictationPrefix = QStringLiteral("dictation-");
const QString pinnedTitle = QStringLiteral("Pinned");
const QString oneMatch = QStringLiteral("1 match");
const QString matchesSuffix = QStringLiteral(" matches");
const QString imageWords = QStringLiteral("image picture photo screenshot ");
const QString fileWords = QStringLiteral(" file files");
const QString macWord = QStringLiteral("mac");
const QString dictatedState = QStringLiteral("Dictated · stays on this computer");
const QString filesState = QStringLiteral("This computer only. Files don't sync.");
const QString fromYour = QStringLiteral("From your ");
const QString pausedState = QStringLiteral("Not sent. Syncing is paused.");
const QString waitingState = QStringLiteral("Waiting to send");
const QString localState = QStringLiteral("This computer only");
const QString sentToYour = QStringLiteral("Sent to your ");
const QString imageSentToYour = QStringLiteral("Image sent to your ");
const QString deletedOpen = QStringLiteral("Deleted “");
const QString deletedClose = QStringLiteral("”");
constexpr int deletedTitleLimit = 28;
constexpr int pinnedBonus = 60;

constexpr int pageStep = 8;

} // namespace

HistoryModel::HistoryModel(const QString& me, Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_me(me)
    , m_phoneName(Edition::current().isPublic() ? QStringLiteral("Phone") : QStringLiteral("Dodu"))
    , m_clock(clock)
    , m_scheduler(scheduler)
    , m_appName([](const QString&) { return std::optional<QString>(); })
    , m_images(std::make_unique<ImageCache>(this))
    , m_player(std::make_unique<DictationPlayer>(DictationPlayer::OutputFactory(), scheduler))
{
    now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis());
}

HistoryModel::~HistoryModel() = default;

void HistoryModel::setReprocessing(const QString& id, bool on)
{
    if (reprocessing.contains(id) == on)
        return;
    if (on)
        reprocessing.insert(id);
    else
        reprocessing.remove(id);
    Q_EMIT reprocessingChanged();
}

// MARK: Inputs

void HistoryModel::setItems(const QList<HistoryItem>& items)
{
    // A few clips added, removed or changed touch only their rows.
    takeEdits(items, editsBetween(m_items, items));
}

void HistoryModel::setItems(const QList<HistoryItem>& items, const QList<HistoryVersions::Step>& steps)
{
    std::optional<QList<Edit>> edits = editsOf(m_items.size(), steps);
    qsizetype size = m_items.size();
    for (const HistoryVersions::Step& step : steps)
        size += step.kind == HistoryVersions::Step::Kind::insert ? 1 : -1;
    if (size != items.size() || items.isEmpty())
        edits.reset();
    takeEdits(items, edits);
}

void HistoryModel::takeEdits(const QList<HistoryItem>& items, const std::optional<QList<Edit>>& edits)
{
    QList<HistoryItem> previous = std::exchange(m_items, items);
    ++m_generation;
    if (edits) {
        applyEdits(previous, *edits);
    } else {
        m_itemSlots = carriedSlots(previous, m_itemSlots, m_items);
        pruneCache();
        refresh(true);
    }
    HistoryVersions::release(std::move(previous));
}

void HistoryModel::setDictations(const QList<HistoryItem>& dictations)
{
    const QList<HistoryItem> previous = std::exchange(m_dictations, dictations);
    ++m_generation;
    m_dictationSlots = carriedSlots(previous, m_dictationSlots, m_dictations);
    if (showsDictations(m_filter))
        refresh(true);
}

void HistoryModel::setDictationRecords(const QHash<QString, DictationRecord>& records)
{
    m_dictationRecords = records;
}

void HistoryModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    refresh(false);
}

void HistoryModel::setFilter(HistoryFilter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    ++m_generation;
    refresh(false);
}

void HistoryModel::setSelectedID(const std::optional<QString>& id)
{
    setSelection(id, false);
}

void HistoryModel::setSelection(const std::optional<QString>& id, bool announce)
{
    if (id == m_selectedID && !announce)
        return;
    m_selectedID = id;
    emit selectionChanged();
}

// MARK: The search cache

QString HistoryModel::cacheTag(const HistoryItem& item)
{
    // Clips carry a content fingerprint; dictation items have none, and their
    // text can change when a dictation is processed again.
    if (!item->fingerprint.isEmpty())
        return item->fingerprint;
    return u'#' + QString::number(qHash(item->kind.text), 16) + u'#'
        + QString::number(qHash(item->kind.paths.join(u'\n')), 16);
}

// A new history is mostly the old one shifted by the clips that arrived on
// top, so slots are carried over by aligning the two lists instead of looking
// every clip up again. A clip whose content changed keeps no slot.
QList<const HistoryModel::CacheEntry*> HistoryModel::carriedSlots(const QList<HistoryItem>& before,
                                                                  const QList<const CacheEntry*>& slotsBefore,
                                                                  const QList<HistoryItem>& after)
{
    QList<const CacheEntry*> carried(after.size(), nullptr);
    if (before.isEmpty() || slotsBefore.size() != before.size())
        return carried;
    constexpr qsizetype mostArrived = 64;
    qsizetype shift = -1;
    for (qsizetype k = 0; k < std::min(after.size(), mostArrived + 1); ++k) {
        if (after[k]->id == before[0]->id) {
            shift = k;
            break;
        }
    }
    if (shift < 0)
        return carried;
    for (qsizetype i = shift; i < after.size() && i - shift < before.size(); ++i) {
        const HistoryItem& item = after[i];
        const CacheEntry* slot = slotsBefore[i - shift];
        if (slot && item->id == before[i - shift]->id && cacheTag(item) == slot->tag)
            carried[i] = slot;
    }
    return carried;
}

void HistoryModel::pruneCache()
{
    if (m_haystacks.size() <= size_t(2 * m_items.size() + 50))
        return;
    QSet<QString> ids;
    ids.reserve(m_items.size());
    for (const HistoryItem& item : std::as_const(m_items))
        ids.insert(item->id);
    for (auto it = m_haystacks.begin(); it != m_haystacks.end();) {
        if (ids.contains(it->first))
            ++it;
        else
            it = m_haystacks.erase(it);
    }
    forgetSlots();
}

void HistoryModel::forgetSlots()
{
    m_itemSlots.fill(nullptr);
    m_dictationSlots.fill(nullptr);
    ++m_generation;
}

std::optional<QString> HistoryModel::appName(const std::optional<QString>& bundleID) const
{
    if (!bundleID || bundleID->isEmpty())
        return std::nullopt;
    return m_appName(*bundleID);
}

const ClipSearch::Haystack& HistoryModel::haystackFor(const Ref& ref)
{
    const CacheEntry*& slot = ref.dictation ? m_dictationSlots[ref.index] : m_itemSlots[ref.index];
    if (slot)
        return slot->haystack;
    const HistoryItem& item = *ref.item;
    const QString tag = cacheTag(item);
    auto it = m_haystacks.find(item->id);
    if (it == m_haystacks.end())
        it = m_haystacks.emplace(item->id, CacheEntry{tag, makeHaystack(item, m_me, appName(item->app))}).first;
    else if (it->second.tag != tag)
        it->second = CacheEntry{tag, makeHaystack(item, m_me, appName(item->app))};
    slot = &it->second;
    return slot->haystack;
}

// The first search over a new base finds every clip's cache slot; the
// lookups run on the worker threads, and only clips not in the cache are
// prepared here.
void HistoryModel::lookUpBaseHaystacks()
{
    const QList<Ref>& base = m_base;
    m_baseHaystacks.resize(base.size());
    const ClipSearch::Haystack** out = m_baseHaystacks.data();
    // Detached here, so that the workers write each slot in place.
    const CacheEntry** itemSlots = m_itemSlots.data();
    const CacheEntry** dictationSlots = m_dictationSlots.data();
    const CacheMap& cache = m_haystacks;
    ClipSearcher::parallelFor(base.size(), 4096, [&](qsizetype begin, qsizetype end) {
        for (qsizetype k = begin; k < end; ++k) {
            const Ref& ref = base[k];
            const CacheEntry*& slot = ref.dictation ? dictationSlots[ref.index] : itemSlots[ref.index];
            if (!slot) {
                const HistoryItem& item = *ref.item;
                const auto it = cache.find(item->id);
                if (it != cache.end() && it->second.tag == cacheTag(item))
                    slot = &it->second;
            }
            out[k] = slot ? &slot->haystack : nullptr;
        }
    });
    for (qsizetype k = 0; k < base.size(); ++k) {
        if (!out[k])
            out[k] = &haystackFor(base[k]);
    }
}

// Background preparation hands over a map of its own. The smaller of the two
// is moved into the larger node by node, so no entry moves in memory and the
// slots pointing at entries stay valid; the entries not taken stay in
// `made`. Where the two disagree on a clip's
// content, either may be the stale one (the clip changed while the work ran,
// or it was stale before), so the slots are looked up again, checked against
// the clips themselves.
void HistoryModel::takeIndexed(CacheMap& made)
{
    bool disagree = false;
    // What `made` holds at the end: the entries not taken.
    CacheMap left;
    if (made.size() > m_haystacks.size()) {
        for (auto it = m_haystacks.begin(); it != m_haystacks.end();) {
            const auto fresh = made.find(it->first);
            if (fresh != made.end()) {
                if (fresh->second.tag != it->second.tag) {
                    it->second = std::move(fresh->second);
                    disagree = true;
                }
                left.insert(made.extract(fresh));
            }
            made.insert(m_haystacks.extract(it++));
        }
        std::swap(m_haystacks, made);
        made = std::move(left);
    } else {
        for (auto it = made.begin(); it != made.end();) {
            const auto known = m_haystacks.find(it->first);
            if (known == m_haystacks.end()) {
                m_haystacks.insert(made.extract(it++));
                continue;
            }
            if (known->second.tag != it->second.tag) {
                known->second = std::move(it->second);
                disagree = true;
            }
            ++it;
        }
    }
    if (disagree)
        forgetSlots();
}

ClipSearch::Haystack HistoryModel::makeHaystack(const HistoryItem& item, const QString& me,
                                                const std::optional<QString>& appName)
{
    QString text;
    switch (item->kind.type) {
    case HistoryItem::Kind::Case::text: text = item->kind.text; break;
    case HistoryItem::Kind::Case::image:
        text = imageWords + item->format.value_or(QStringLiteral("png")).toUpper() + u' '
            + QString::number(item->kind.width) + u'×' + QString::number(item->kind.height);
        break;
    case HistoryItem::Kind::Case::files: {
        QStringList names;
        for (const QString& path : item->kind.paths)
            names.append(QFileInfo(path).fileName());
        text = names.join(u' ') + fileWords;
        break;
    }
    }
    text += u" \n";
    text += item->device == me ? macWord : item->device;
    if (appName) {
        text += u' ';
        text += *appName;
    }
    return ClipSearch::Haystack(text);
}

// MARK: Building the list

HistoryItem HistoryModel::dictationItem(const DictationRecord& record, const QString& device)
{
    HistoryItem::Fields entry;
    entry.id = dictationPrefix + record.id;
    entry.kind = HistoryItem::Kind::makeText(
        !record.text.isEmpty()
            ? record.text
            : QStringLiteral("Failed: ") + record.error.value_or(QStringLiteral("nothing came out of it")));
    entry.device = device;
    entry.created = record.created;
    entry.app = record.app;
    return HistoryItem(std::move(entry));
}

bool HistoryModel::isDictation(const HistoryItem& item)
{
    return item->id.startsWith(dictationPrefix);
}

QList<HistoryItem> HistoryModel::merged(const QList<HistoryItem>& clips, const QList<HistoryItem>& dictations)
{
    if (dictations.isEmpty())
        return clips;
    QList<HistoryItem> out;
    out.reserve(clips.size() + dictations.size());
    qsizetype i = 0, j = 0;
    while (i < clips.size() && j < dictations.size()) {
        if (clips[i].sortTime() >= dictations[j].sortTime())
            out.append(clips[i++]);
        else
            out.append(dictations[j++]);
    }
    out.append(clips.mid(i));
    out.append(dictations.mid(j));
    return out;
}

QString HistoryModel::matchTitle(qsizetype count)
{
    if (count == 1)
        return oneMatch;
    return QLocale().toString(count) + matchesSuffix;
}

void HistoryModel::refresh(bool keepSelection)
{
    const QStringList words = ClipSearch::words(m_query);

    // The base list, as references so a rebuild copies no clip. Same merge
    // rule as merged(): on equal times the clip goes first. It stays while
    // the lists and the filter do, so the next keystroke reuses it.
    // Read through const references: indexing a shared list that is not
    // const would copy every clip.
    const QList<HistoryItem>& items = m_items;
    const QList<HistoryItem>& dictations = m_dictations;
    if (m_baseGeneration != m_generation) {
        m_base.clear();
        m_baseHaystacks.clear();
        m_base.reserve(items.size() + dictations.size());
        const bool withDictations = showsDictations(m_filter) && !dictations.isEmpty();
        if (m_filter == HistoryFilter::dictations) {
            for (int j = 0; j < dictations.size(); ++j)
                m_base.append(Ref{&dictations[j], true, j});
        } else {
            const bool everyClip = m_filter == HistoryFilter::all;
            int j = 0;
            for (int i = 0; i < items.size(); ++i) {
                const HistoryItem& clip = items[i];
                if (!everyClip && !HistoryFilters::passes(m_filter, clip, m_me))
                    continue;
                if (withDictations && j < dictations.size()) {
                    const qint64 t = clip.sortTime();
                    while (j < dictations.size() && dictations[j].sortTime() > t) {
                        m_base.append(Ref{&dictations[j], true, j});
                        ++j;
                    }
                }
                m_base.append(Ref{&clip, false, i});
            }
            if (withDictations) {
                for (; j < dictations.size(); ++j)
                    m_base.append(Ref{&dictations[j], true, j});
            }
        }
        // Each clip's pin and time, read once for the keystrokes to come: a
        // read of every clip, on the worker threads.
        Ref* refs = m_base.data();
        ClipSearcher::parallelFor(m_base.size(), 16'384, [refs](qsizetype begin, qsizetype end) {
            constexpr qsizetype ahead = 16;
            for (qsizetype k = begin; k < end; ++k) {
                if (k + ahead < end)
                    __builtin_prefetch(&(*refs[k + ahead].item)->pinnedAt);
                refs[k].pinned = refs[k].item->isPinned();
                refs[k].time = refs[k].item->sortTime();
            }
        });
        m_baseGeneration = m_generation;
    }
    const QList<Ref>& base = m_base;

    HistoryVersions::release(std::exchange(m_orderedItems, m_items));
    HistoryVersions::release(std::exchange(m_orderedDictations, m_dictations));
    m_placed.clear();
    m_lastChange = Change{};
    m_ordered.clear();
    m_scored.clear();
    m_pinnedRows = 0;
    m_nextTopBase = -1;
    m_searching = !words.isEmpty();
    if (m_searching) {
        if (m_baseHaystacks.size() != base.size())
            lookUpBaseHaystacks();
        const QList<ClipSearcher::Hit> hits = m_searcher.search(words, m_baseHaystacks, m_baseGeneration);
        m_scored.resize(hits.size());
        Scored* scored = m_scored.data();
        ClipSearcher::parallelFor(hits.size(), 8192, [&](qsizetype begin, qsizetype end) {
            for (qsizetype k = begin; k < end; ++k) {
                const Ref& ref = base[hits[k].index];
                scored[k] = Scored{hits[k].score + (ref.pinned ? pinnedBonus : 0), ref.time, hits[k].index, ref.item};
            }
        });
        m_matchTitle = matchTitle(m_scored.size());
    } else {
        m_ages.emplace(now, m_calendar);
        if (m_filter == HistoryFilter::pinned) {
            for (const Ref& ref : base)
                m_ordered.push_back(ref.item);
            m_pinnedRows = qsizetype(m_ordered.size());
        } else {
            QList<const HistoryItem*> pinned;
            for (const Ref& ref : base) {
                if (ref.pinned)
                    pinned.append(ref.item);
            }
            std::stable_sort(pinned.begin(), pinned.end(), [](const HistoryItem* a, const HistoryItem* b) {
                return *(*a)->pinnedAt < *(*b)->pinnedAt;
            });
            m_ordered.insert(m_ordered.end(), pinned.cbegin(), pinned.cend());
            m_pinnedRows = pinned.size();
            for (const Ref& ref : base) {
                if (!ref.pinned)
                    m_ordered.push_back(ref.item);
            }
        }
    }

    if (keepSelection) {
        keepOrChooseSelection();
    } else {
        m_shown = page;
        build();
        setSelection(defaultSelection(), true);
    }
    indexSoon();
}

// The kept selection stays shown, the page growing to it; when it is gone the
// default row is selected.
void HistoryModel::keepOrChooseSelection()
{
    if (m_selectedID) {
        // Most often it is among the rows shown; only otherwise is the rest looked through.
        const qsizetype near = std::min<qsizetype>(total(), m_shown + 64);
        qsizetype at = -1;
        for (qsizetype i = 0; i < near && at < 0; ++i) {
            if ((*orderedAt(i))->id == *m_selectedID)
                at = i;
        }
        if (at < 0 && near < total()) {
            if (m_searching) {
                const qsizetype sorted = qsizetype(m_ordered.size());
                const auto it = std::find_if(m_scored.cbegin() + sorted, m_scored.cend(),
                                             [&](const Scored& s) { return (*s.item)->id == *m_selectedID; });
                if (it != m_scored.cend()) {
                    const Scored found = *it;
                    at = sorted
                        + std::count_if(m_scored.cbegin() + sorted, m_scored.cend(),
                                        [&](const Scored& s) { return scoredBefore(s, found); });
                }
            } else {
                for (qsizetype i = near; i < qsizetype(m_ordered.size()) && at < 0; ++i) {
                    if ((*m_ordered[i])->id == *m_selectedID)
                        at = i;
                }
            }
        }
        if (at >= m_shown)
            m_shown = int(at + 1);
    }
    build();
    const bool stillShown = m_selectedID && std::any_of(m_visible.cbegin(), m_visible.cend(), [&](const HistoryItem& item) {
        return item->id == *m_selectedID;
    });
    if (!stillShown)
        setSelection(defaultSelection(), false);
}

bool HistoryModel::scoredBefore(const Scored& a, const Scored& b)
{
    if (a.score != b.score)
        return a.score > b.score;
    if (a.time != b.time)
        return a.time > b.time;
    return a.base < b.base;
}

// Only the rows about to be shown are sorted; the order is total, so the rows
// come out as one stable sort of every match would put them.
void HistoryModel::sortUpTo(qsizetype count)
{
    count = std::min(count, m_scored.size());
    const qsizetype sorted = qsizetype(m_ordered.size());
    if (count <= sorted)
        return;
    const qsizetype target = std::min(m_scored.size(), std::max(count, sorted + page));
    if (sorted > 0 || !selectFirst(target))
        std::partial_sort(m_scored.begin() + sorted, m_scored.begin() + target, m_scored.end(), scoredBefore);
    for (qsizetype i = sorted; i < target; ++i)
        m_ordered.push_back(m_scored[i].item);
}

// The first page of many matches, sorted on the worker threads: each part of
// the list sorts its own best, those are merged, and the chosen ones are
// swapped to the front. The rest stay unsorted, as after a partial sort.
bool HistoryModel::selectFirst(qsizetype target)
{
    const qsizetype n = m_scored.size();
    const qsizetype parts = std::min<qsizetype>(16, n / std::max<qsizetype>(target, 16'384));
    if (parts < 2)
        return false;
    const qsizetype length = n / parts;
    const auto partBegin = [&](qsizetype p) { return p * length; };
    const auto partEnd = [&](qsizetype p) { return p + 1 == parts ? n : (p + 1) * length; };
    Scored* scored = m_scored.data();
    ClipSearcher::parallelFor(parts, 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype p = begin; p < end; ++p) {
            Scored* first = scored + partBegin(p);
            Scored* last = scored + partEnd(p);
            std::partial_sort(first, first + std::min(target, qsizetype(last - first)), last, scoredBefore);
        }
    });

    std::vector<qsizetype> taken(size_t(parts), 0);
    std::vector<Scored> best;
    best.reserve(size_t(target));
    while (qsizetype(best.size()) < target) {
        qsizetype from = -1;
        for (qsizetype p = 0; p < parts; ++p) {
            const qsizetype at = partBegin(p) + taken[size_t(p)];
            if (taken[size_t(p)] < target && at < partEnd(p)
                && (from < 0 || scoredBefore(scored[at], scored[partBegin(from) + taken[size_t(from)]])))
                from = p;
        }
        best.push_back(scored[partBegin(from) + taken[size_t(from)]]);
        ++taken[size_t(from)];
    }
    // The first part holds the front; what of it was not chosen moves to the
    // places the chosen ones of the other parts leave.
    qsizetype displaced = taken[0];
    for (qsizetype p = 1; p < parts; ++p) {
        for (qsizetype k = 0; k < taken[size_t(p)]; ++k)
            scored[partBegin(p) + k] = scored[displaced++];
    }
    std::copy(best.cbegin(), best.cend(), scored);
    return true;
}

const HistoryItem* HistoryModel::orderedAt(qsizetype index)
{
    if (m_searching)
        sortUpTo(index + 1);
    return m_ordered[index];
}

QString HistoryModel::titleAt(qsizetype index) const
{
    if (m_searching)
        return m_matchTitle;
    if (index < m_pinnedRows)
        return pinnedTitle;
    return m_ages->title(m_ordered[index]->sortTime());
}

void HistoryModel::build()
{
    const int n = int(std::min<qsizetype>(total(), m_shown));
    if (m_searching)
        sortUpTo(n);
    QList<Section> sections;
    QList<HistoryItem> visible;
    visible.reserve(n);
    for (int i = 0; i < n; ++i) {
        const HistoryItem& item = *m_ordered[i];
        QString title = titleAt(i);
        if (sections.isEmpty() || sections.last().title != title)
            sections.append(Section{std::move(title), {}});
        sections.last().rows.append(Row{item, i});
        visible.append(item);
    }
    m_sections = std::move(sections);
    m_visible = std::move(visible);
    emit listChanged();
}

// MARK: Changes of a few clips

namespace {

// How many clips from the start two runs share the very same fields. A clip is
// one pointer to its fields, so long runs are compared as memory.
qsizetype sharedRun(const HistoryItem* a, const HistoryItem* b, qsizetype count)
{
    static_assert(sizeof(HistoryItem) == sizeof(void*));
    constexpr qsizetype block = 512;
    qsizetype k = 0;
    while (k + block <= count && std::memcmp(a + k, b + k, block * sizeof(HistoryItem)) == 0)
        k += block;
    while (k < count && a[k].sharesFieldsWith(b[k]))
        ++k;
    return k;
}

} // namespace

// The runs where two lists differ, found by the clips' shared fields alone so
// that no clip is read: a list the engine changed by a few clips keeps every
// other clip's fields. None when the lists differ by more than a few clips.
std::optional<QList<HistoryModel::Edit>> HistoryModel::editsBetween(const QList<HistoryItem>& before,
                                                                     const QList<HistoryItem>& after)
{
    constexpr qsizetype mostChanged = 32;
    constexpr qsizetype lookAhead = 8;
    if (before.isEmpty() || after.isEmpty())
        return std::nullopt;
    const HistoryItem* a = before.constData();
    const HistoryItem* b = after.constData();
    const qsizetype n = before.size();
    const qsizetype m = after.size();
    QList<Edit> edits;
    qsizetype changed = 0;
    qsizetype i = 0, j = 0;
    while (i < n && j < m) {
        const qsizetype run = sharedRun(a + i, b + j, std::min(n - i, m - j));
        i += run;
        j += run;
        if (i == n || j == m)
            break;
        // The nearest place where the lists agree again.
        std::optional<Edit> edit;
        for (qsizetype d = 1; d <= lookAhead && !edit; ++d) {
            for (qsizetype skipA = 0; skipA <= d; ++skipA) {
                const qsizetype skipB = d - skipA;
                if (i + skipA < n && j + skipB < m && a[i + skipA].sharesFieldsWith(b[j + skipB])) {
                    edit = Edit{i, skipA, j, skipB};
                    break;
                }
            }
        }
        if (!edit)
            return std::nullopt;
        changed += std::max(edit->oldCount, edit->newCount);
        if (changed > mostChanged)
            return std::nullopt;
        edits.append(*edit);
        i += edit->oldCount;
        j += edit->newCount;
    }
    if (i < n || j < m) {
        changed += std::max(n - i, m - j);
        if (changed > mostChanged)
            return std::nullopt;
        edits.append(Edit{i, n - i, j, m - j});
    }
    return edits;
}

// The runs editsBetween() finds, from the steps that made the new list:
// the old list cut into the runs the steps kept, with the clips put in
// between. None when the lists differ by more than a few clips.
std::optional<QList<HistoryModel::Edit>> HistoryModel::editsOf(qsizetype before,
                                                               const QList<HistoryVersions::Step>& steps)
{
    constexpr qsizetype mostChanged = 32;
    if (before == 0 || steps.size() > mostChanged)
        return std::nullopt;
    // A run of the old list, or `count` clips put in (oldAt < 0).
    struct Piece {
        qsizetype oldAt;
        qsizetype count;
    };
    std::vector<Piece> pieces{{0, before}};
    for (const HistoryVersions::Step& step : steps) {
        const bool insert = step.kind == HistoryVersions::Step::Kind::insert;
        qsizetype start = 0;
        size_t i = 0;
        while (i < pieces.size() && (step.at > start + pieces[i].count - (insert ? 0 : 1)))
            start += pieces[i++].count;
        if (i == pieces.size()) {
            if (!insert)
                return std::nullopt;
            pieces.push_back({-1, 1});
            continue;
        }
        Piece& piece = pieces[i];
        const qsizetype offset = step.at - start;
        if (piece.oldAt < 0) {
            piece.count += insert ? 1 : -1;
            if (piece.count == 0)
                pieces.erase(pieces.begin() + qsizetype(i));
            continue;
        }
        const Piece head{piece.oldAt, offset};
        const Piece tail{piece.oldAt + offset + (insert ? 0 : 1), piece.count - offset - (insert ? 0 : 1)};
        std::vector<Piece> parts;
        if (head.count > 0)
            parts.push_back(head);
        if (insert)
            parts.push_back({-1, 1});
        if (tail.count > 0)
            parts.push_back(tail);
        pieces.erase(pieces.begin() + qsizetype(i));
        pieces.insert(pieces.begin() + qsizetype(i), parts.cbegin(), parts.cend());
    }
    QList<Edit> edits;
    qsizetype oldAt = 0, newAt = 0, added = 0, changed = 0;
    const auto close = [&](qsizetype keptFrom) {
        const qsizetype removed = keptFrom - oldAt;
        if (removed > 0 || added > 0) {
            edits.append(Edit{oldAt, removed, newAt - added, added});
            changed += std::max(removed, added);
        }
        added = 0;
    };
    for (const Piece& piece : pieces) {
        if (piece.oldAt < 0) {
            added += piece.count;
            newAt += piece.count;
            continue;
        }
        close(piece.oldAt);
        oldAt = piece.oldAt + piece.count;
        newAt += piece.count;
    }
    close(before);
    if (changed > mostChanged)
        return std::nullopt;
    return edits;
}

bool HistoryModel::applyEdits(const QList<HistoryItem>& before, const QList<Edit>& edits)
{
    const QList<HistoryItem>& after = m_items;
    // The search cache's slots follow the clips, edited in place from the last
    // run back (new clips on top cost no move); a clip changed in place keeps
    // its slot while its content does.
    if (m_itemSlots.size() != before.size()) {
        m_itemSlots = QList<const CacheEntry*>(after.size(), nullptr);
    } else {
        for (qsizetype e = edits.size() - 1; e >= 0; --e) {
            const Edit& edit = edits[e];
            const qsizetype same = std::min(edit.oldCount, edit.newCount);
            for (qsizetype k = 0; k < same; ++k) {
                const CacheEntry*& slot = m_itemSlots[edit.oldAt + k];
                const HistoryItem& item = after[edit.newAt + k];
                if (slot && (item->id != before[edit.oldAt + k]->id || cacheTag(item) != slot->tag))
                    slot = nullptr;
            }
            if (edit.oldCount > same)
                m_itemSlots.remove(edit.oldAt + same, edit.oldCount - same);
            else if (edit.newCount > same)
                m_itemSlots.insert(edit.oldAt + same, edit.newCount - same, nullptr);
        }
    }
    pruneCache();

    // The dictations filter shows no clip, so only the other filters place any.
    bool placed = true;
    const bool clipsShown = m_filter != HistoryFilter::dictations;
    Change change{false, {}, {}, {}};
    const auto rowOf = [&](const HistoryItem& old) -> qsizetype {
        if (m_searching) {
            for (qsizetype k = 0; k < m_scored.size(); ++k) {
                if (m_scored[k].item->sharesFieldsWith(old))
                    return k;
            }
            return -1;
        }
        for (qsizetype k = 0; k < qsizetype(m_ordered.size()); ++k) {
            if (m_ordered[k]->sharesFieldsWith(old))
                return k;
        }
        return -1;
    };
    const auto removeRow = [&](qsizetype row) {
        if (m_searching) {
            if (row < qsizetype(m_ordered.size()))
                m_ordered.erase(m_ordered.begin() + row);
            m_scored.remove(row);
            return;
        }
        m_ordered.erase(m_ordered.begin() + row);
        if (row < m_pinnedRows)
            --m_pinnedRows;
    };
    const auto keep = [&](const HistoryItem& item) {
        m_placed.push_back(item);
        return &m_placed.back();
    };

    for (const Edit& edit : edits) {
        if (!placed || !clipsShown)
            break;
        const bool inPlace = edit.oldCount == edit.newCount && edit.newAt > 0;
        if (inPlace) {
            for (qsizetype k = 0; k < edit.newCount && placed; ++k) {
                const HistoryItem& old = before[edit.oldAt + k];
                const HistoryItem& now = after[edit.newAt + k];
                if (old->id != now->id) {
                    placed = false;
                    break;
                }
                change.updated.append(now->id);
                const qsizetype row = rowOf(old);
                const bool passes = m_filter == HistoryFilter::all || HistoryFilters::passes(m_filter, now, m_me);
                // Among dictations a new time may move it.
                if (showsDictations(m_filter) && !m_dictations.isEmpty() && old.sortTime() != now.sortTime()) {
                    placed = false;
                    break;
                }
                if (m_searching) {
                    std::optional<qsizetype> base;
                    if (row >= 0) {
                        base = m_scored[row].base;
                        removeRow(row);
                    }
                    if (!passes)
                        continue;
                    const HistoryItem* kept = keep(now);
                    const qsizetype at = edit.newAt + k;
                    const std::optional<int> score = ClipSearch::Query(ClipSearch::words(m_query))
                                                         .score(haystackFor(Ref{&after[at], false, int(at)}));
                    if (!score)
                        continue;
                    if (!base) {
                        placed = false;
                        break;
                    }
                    placeInSearch(kept, *base, *score);
                    continue;
                }
                const bool wasRest = row >= m_pinnedRows;
                if (row >= 0 && wasRest && passes && !now.isPinned() && m_filter != HistoryFilter::pinned) {
                    m_ordered[row] = keep(now);
                    continue;
                }
                if (row >= 0)
                    removeRow(row);
                if (!passes)
                    continue;
                if (!now.isPinned() || m_filter == HistoryFilter::pinned) {
                    // Its place among the others is known only from the whole list.
                    placed = false;
                    break;
                }
                placed = placeInBrowsing(keep(now), false);
            }
            continue;
        }
        for (qsizetype k = 0; k < edit.oldCount; ++k) {
            const HistoryItem& old = before[edit.oldAt + k];
            change.removed.append(old->id);
            if (const qsizetype row = rowOf(old); row >= 0)
                removeRow(row);
        }
        if (edit.newCount == 0)
            continue;
        if (edit.newAt != 0) {
            placed = false;
            break;
        }
        // New clips on top: placed from the lowest, so the first ends first.
        for (qsizetype k = edit.newCount - 1; k >= 0 && placed; --k) {
            const HistoryItem& now = after[k];
            change.inserted.prepend(now->id);
            if (m_filter != HistoryFilter::all && !HistoryFilters::passes(m_filter, now, m_me))
                continue;
            if (m_searching) {
                const std::optional<int> score =
                    ClipSearch::Query(ClipSearch::words(m_query)).score(haystackFor(Ref{&after[k], false, int(k)}));
                if (score)
                    placeInSearch(keep(now), m_nextTopBase--, *score);
                continue;
            }
            placed = placeInBrowsing(keep(now), true);
        }
    }
    if (!placed) {
        refresh(true);
        return true;
    }
    if (m_searching)
        m_matchTitle = matchTitle(m_scored.size());
    else
        m_ages.emplace(now, m_calendar);
    m_lastChange = std::move(change);
    keepOrChooseSelection();
    return true;
}

// One clip into the rows shown while browsing: a pinned one by its pin time, a
// new one on top of the others. False when only the whole list can tell.
bool HistoryModel::placeInBrowsing(const HistoryItem* item, bool onTop)
{
    if (m_filter == HistoryFilter::pinned) {
        if (!onTop)
            return false;
        m_ordered.push_front(item);
        ++m_pinnedRows;
        return true;
    }
    if ((*item).isPinned()) {
        // Pinned rows go by pin time; a new clip goes before others of the same
        // time, a changed one would need its place in the list.
        const qint64 at = *(*item)->pinnedAt;
        qsizetype row = 0;
        while (row < m_pinnedRows && *(*m_ordered[row])->pinnedAt < at)
            ++row;
        if (!onTop && row < m_pinnedRows && *(*m_ordered[row])->pinnedAt == at)
            return false;
        m_ordered.insert(m_ordered.begin() + row, item);
        ++m_pinnedRows;
        return true;
    }
    if (!onTop)
        return false;
    qsizetype row = m_pinnedRows;
    const qint64 time = item->sortTime();
    while (row < qsizetype(m_ordered.size()) && isDictation(*m_ordered[row]) && m_ordered[row]->sortTime() > time)
        ++row;
    m_ordered.insert(m_ordered.begin() + row, item);
    return true;
}

// One match into the search's rows: among the sorted ones when it sorts
// before the last of them, else with the rest.
void HistoryModel::placeInSearch(const HistoryItem* item, qsizetype base, int score)
{
    const Scored scored{score + ((*item).isPinned() ? pinnedBonus : 0), item->sortTime(), base, item};
    const qsizetype sorted = qsizetype(m_ordered.size());
    if (sorted > 0 && scoredBefore(scored, m_scored[sorted - 1])) {
        const auto at = std::upper_bound(m_scored.begin(), m_scored.begin() + sorted, scored, scoredBefore);
        const qsizetype row = at - m_scored.begin();
        // The sorted rows grow by one: the first unsorted match moves to the
        // end, so only the sorted ones shift.
        const Scored moved = sorted < m_scored.size() ? m_scored[sorted] : scored;
        m_scored.append(moved);
        std::move_backward(m_scored.begin() + row, m_scored.begin() + sorted, m_scored.begin() + sorted + 1);
        m_scored[row] = scored;
        m_ordered.insert(m_ordered.begin() + row, item);
    } else {
        m_scored.append(scored);
    }
}

void HistoryModel::showMore(std::optional<int> upTo)
{
    const int count = total();
    if (m_shown >= count)
        return;
    m_shown = std::min(count, std::max(m_shown + page, upTo.value_or(0) + 1));
    build();
}

std::optional<QString> HistoryModel::defaultSelection() const
{
    if (m_query.isEmpty() && m_filter == HistoryFilter::all) {
        for (const HistoryItem& item : m_visible) {
            if (!item.isPinned())
                return item->id;
        }
    }
    if (m_visible.isEmpty())
        return std::nullopt;
    return m_visible.first()->id;
}

// MARK: Background preparation of search texts

void HistoryModel::indexSoon()
{
    // Clips lose their texts only with a new list or forgotten slots, both a
    // new generation: a keystroke over the same lists need not look again.
    if (m_indexing || m_indexCheckedAt == m_generation)
        return;
    QList<HistoryItem> missing;
    // Where each missing clip sits: in the clips or the dictations, at which place.
    QList<std::pair<bool, qsizetype>> places;
    auto collect = [&](const QList<HistoryItem>& list, const QList<const CacheEntry*>& known, bool dictation) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (known[i])
                continue;
            const auto it = m_haystacks.find(list[i]->id);
            if (it == m_haystacks.end() || it->second.tag != cacheTag(list[i])) {
                missing.append(list[i]);
                places.append({dictation, i});
            }
        }
    };
    collect(m_items, m_itemSlots, false);
    collect(m_dictations, m_dictationSlots, true);
    if (missing.size() <= indexInBackgroundAbove) {
        m_indexCheckedAt = m_generation;
        return;
    }

    m_indexing = true;
    emit indexingChanged();
    QHash<QString, QString> names;
    for (const HistoryItem& item : std::as_const(missing)) {
        if (item->app && !names.contains(*item->app)) {
            if (const std::optional<QString> name = appName(item->app))
                names.insert(*item->app, *name);
        }
    }

    QPointer<HistoryModel> self(this);
    const QString me = m_me;
    // The lists the clips came from, held so that the model can tell on
    // arrival whether the places still hold.
    auto lists = std::make_shared<std::pair<QList<HistoryItem>, QList<HistoryItem>>>(m_items, m_dictations);
    QThreadPool::globalInstance()->start(
        [self, missing = std::move(missing), places = std::move(places), names = std::move(names), me, lists] {
            QThread::currentThread()->setPriority(QThread::LowPriority);
            // A map made here costs the main thread nothing but the splice of
            // the few entries made meanwhile; room is left for those.
            auto made = std::make_shared<CacheMap>();
            made->reserve(size_t(missing.size()) + 4096);
            struct Slot {
                bool dictation;
                qsizetype index;
                const CacheEntry* entry;
            };
            auto placed = std::make_shared<std::vector<Slot>>();
            placed->reserve(size_t(missing.size()));
            for (qsizetype k = 0; k < missing.size(); ++k) {
                const HistoryItem& item = missing[k];
                const std::optional<QString> name =
                    item->app && names.contains(*item->app) ? std::optional(names.value(*item->app)) : std::nullopt;
                const auto [at, added] =
                    made->try_emplace(item->id, CacheEntry{cacheTag(item), makeHaystack(item, me, name)});
                if (added)
                    placed->push_back(Slot{places[k].first, places[k].second, &at->second});
            }
            QThread::currentThread()->setPriority(QThread::NormalPriority);
            // The model may be gone by now; only the main thread may ask, so
            // the result goes through the application object.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, made, placed, lists]() mutable {
                    const auto done = qScopeGuard([&] {
                        // What is left over is freed off the main thread.
                        QThreadPool::globalInstance()->start(
                            [made = std::move(made), placed = std::move(placed), lists = std::move(lists)]() mutable {
                                made.reset();
                                placed.reset();
                                lists.reset();
                            });
                    });
                    if (!self)
                        return;
                    self->takeIndexed(*made);
                    // While the lists are the ones the clips came from, each
                    // taken entry is its clip's slot, and the first search
                    // looks nothing up. A long list of entries not taken is
                    // left to the search's lookups.
                    const bool same = self->m_items.constData() == lists->first.constData()
                        && self->m_items.size() == lists->first.size()
                        && self->m_dictations.constData() == lists->second.constData()
                        && self->m_dictations.size() == lists->second.size()
                        && self->m_itemSlots.size() == self->m_items.size()
                        && self->m_dictationSlots.size() == self->m_dictations.size();
                    if (same && made->size() <= 4096) {
                        std::unordered_set<const CacheEntry*> notTaken;
                        for (const auto& [id, entry] : *made)
                            notTaken.insert(&entry);
                        const CacheEntry** itemSlots = self->m_itemSlots.data();
                        const CacheEntry** dictationSlots = self->m_dictationSlots.data();
                        for (const Slot& slot : *placed) {
                            const CacheEntry*& known = slot.dictation ? dictationSlots[slot.index] : itemSlots[slot.index];
                            if (!known && !notTaken.contains(slot.entry))
                                known = slot.entry;
                        }
                    }
                    self->m_indexing = false;
                    emit self->indexingChanged();
                },
                Qt::QueuedConnection);
        },
        -1);
}

// MARK: Single clips

QString HistoryModel::syncState(const HistoryItem& item) const
{
    if (isDictation(item))
        return dictatedState;
    if (item.isFiles())
        return filesState;
    if (item->device != m_me)
        return fromYour + item->device;
    if (pendingIDs.contains(item->id))
        return paused ? pausedState : waitingState;
    if (!linked)
        return localState;
    return sentToYour + m_phoneName;
}

std::optional<DictationRecord> HistoryModel::record(const HistoryItem& item) const
{
    if (!isDictation(item))
        return std::nullopt;
    const auto it = m_dictationRecords.constFind(item->id);
    if (it == m_dictationRecords.constEnd())
        return std::nullopt;
    return *it;
}

// MARK: Commands

std::optional<HistoryItem> HistoryModel::selected() const
{
    if (!m_selectedID)
        return std::nullopt;
    for (const HistoryItem& item : m_visible) {
        if (item->id == *m_selectedID)
            return item;
    }
    return std::nullopt;
}

bool HistoryModel::handle(const PanelKey& key)
{
    using T = PanelKey::Type;
    switch (key.type) {
    case T::up: move(-1); return true;
    case T::down: move(1); return true;
    case T::pageUp: move(-pageStep); return true;
    case T::pageDown: move(pageStep); return true;
    case T::top:
        setSelectedID(m_visible.isEmpty() ? std::nullopt : std::optional(m_visible.first()->id));
        return true;
    case T::bottom:
        if (m_shown < total()) {
            m_shown = total();
            build();
        }
        setSelectedID(m_visible.isEmpty() ? std::nullopt : std::optional(m_visible.last()->id));
        return true;
    case T::escape:
        if (!m_query.isEmpty())
            setQuery(QString());
        else if (m_filter != HistoryFilter::all)
            setFilter(HistoryFilter::all);
        else
            actions.close();
        return true;
    case T::nextFilter: stepFilter(1); return true;
    case T::previousFilter: stepFilter(8); return true;
    case T::pin:
        if (const std::optional<HistoryItem> item = selected())
            actions.pin(*item, !item->isPinned());
        return true;
    case T::send: sendSelected(); return true;
    case T::deleteClip: deleteSelected(); return true;
    case T::undo: return undoLast();
    case T::copy:
        if (const std::optional<HistoryItem> item = selected()) {
            choose(*item, false, true);
            return true;
        }
        return false;
    case T::open:
        if (const std::optional<HistoryItem> item = selected(); item && item->isLink()) {
            if (const std::optional<QUrl> url = item->link())
                actions.open(*url);
        }
        return true;
    case T::actions: actions.showActions(); return true;
    case T::settings: actions.openSettings(); return true;
    case T::number:
        if (key.number >= 1 && key.number <= m_visible.size())
            choose(std::as_const(m_visible)[key.number - 1], false, false);
        return true;
    case T::enter:
        if (const std::optional<HistoryItem> item = selected())
            choose(*item, key.plain, key.copyOnly);
        return true;
    }
    return false;
}

void HistoryModel::choose(const HistoryItem& item, bool plain, bool copyOnly)
{
    // Copying a dictation puts its text on the clipboard; choosing one would type it.
    if (copyOnly && isDictation(item)) {
        dictationActions.copy(item->kind.text);
        return;
    }
    actions.choose(item, plain, copyOnly);
}

void HistoryModel::stepFilter(int by)
{
    const QList<HistoryFilter>& all = HistoryFilters::allCases();
    const int i = std::max<int>(0, int(all.indexOf(m_filter)));
    setFilter(all[(i + by) % int(all.size())]);
}

void HistoryModel::sendSelected()
{
    const std::optional<HistoryItem> item = selected();
    if (!item || !linked || item->isFiles())
        return;
    actions.send(*item);
    if (isDictation(*item))
        return;
    flash((item->isImage() ? imageSentToYour : sentToYour) + m_phoneName, false);
}

void HistoryModel::deleteSelected()
{
    const std::optional<HistoryItem> item = selected();
    if (!item)
        return;
    const std::optional<QString> next = neighbour(*item);
    actions.deleteClip(*item);
    setSelectedID(next);
    // The engine's undo brings back clips only; offering it for a dictation
    // would restore some unrelated clip.
    flash(deletedOpen + title(*item, deletedTitleLimit) + deletedClose, !isDictation(*item));
}

bool HistoryModel::undoLast()
{
    if (!m_toast || !m_toast->undo)
        return false;
    if (!actions.undo())
        return false;
    m_toastWork.reset();
    m_toast.reset();
    emit toastChanged();
    return true;
}

std::optional<QString> HistoryModel::neighbour(const HistoryItem& item) const
{
    for (qsizetype i = 0; i < m_visible.size(); ++i) {
        if (m_visible[i]->id != item->id)
            continue;
        if (i + 1 < m_visible.size())
            return m_visible[i + 1]->id;
        if (i > 0)
            return m_visible[i - 1]->id;
        return std::nullopt;
    }
    return std::nullopt;
}

void HistoryModel::move(int by)
{
    if (m_visible.isEmpty())
        return;
    int target = 0;
    const auto it = m_selectedID ? std::find_if(m_visible.cbegin(), m_visible.cend(),
                                                [&](const HistoryItem& item) { return item->id == *m_selectedID; })
                                 : m_visible.cend();
    if (it != m_visible.cend())
        target = int(it - m_visible.cbegin()) + by;
    else
        target = by > 0 ? by - 1 : int(m_visible.size()) + by;

    if (target >= m_visible.size() && m_shown < total()) {
        m_shown = std::min(total(), std::max(m_shown + page, target + 1));
        build();
    }
    target = std::clamp(target, 0, int(m_visible.size()) - 1);
    setSelectedID(std::as_const(m_visible)[target]->id);
}

void HistoryModel::flash(const QString& text, bool undo)
{
    m_toast = Toast{text, undo};
    m_toastWork.reset();
    QPointer<HistoryModel> self(this);
    m_toastWork = m_scheduler.after(undo ? toastWithUndoSeconds : toastSeconds, [self] {
        if (!self)
            return;
        self->m_toast.reset();
        emit self->toastChanged();
    });
    emit toastChanged();
}

void HistoryModel::reset()
{
    now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis());
    setQuery(QString());
    setFilter(HistoryFilter::all);
    commandHeld = false;
    setSelectedID(defaultSelection());
    ++focusTick;
    emit listChanged();
}

} // namespace pemzo
