#include "PemzoClipboardKit/History/HistoryModel.h"

#include "PemzoClipboardKit/History/DictationPlayer.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoSyncCore/Edition.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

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
    const QList<HistoryItem> previous = std::exchange(m_items, items);
    m_itemSlots = carriedSlots(previous, m_itemSlots, m_items);
    pruneCache();
    refresh(true);
}

void HistoryModel::setDictations(const QList<HistoryItem>& dictations)
{
    const QList<HistoryItem> previous = std::exchange(m_dictations, dictations);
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
    // rule as merged(): on equal times the clip goes first.
    // Read through const references: indexing a shared list that is not
    // const would copy every clip.
    const QList<HistoryItem>& items = m_items;
    const QList<HistoryItem>& dictations = m_dictations;
    QList<Ref> base;
    base.reserve(items.size() + dictations.size());
    const bool withDictations = showsDictations(m_filter) && !dictations.isEmpty();
    if (m_filter == HistoryFilter::dictations) {
        for (int j = 0; j < dictations.size(); ++j)
            base.append(Ref{&dictations[j], true, j});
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
                    base.append(Ref{&dictations[j], true, j});
                    ++j;
                }
            }
            base.append(Ref{&clip, false, i});
        }
        if (withDictations) {
            for (; j < dictations.size(); ++j)
                base.append(Ref{&dictations[j], true, j});
        }
    }

    m_ordered.clear();
    m_titles.clear();
    m_titleNames.clear();
    if (!words.isEmpty()) {
        const ClipSearch::Query query(words);
        struct Scored {
            int score;
            qint64 time;
            const HistoryItem* item;
        };
        QList<Scored> scored;
        scored.reserve(base.size());
        for (const Ref& ref : std::as_const(base)) {
            const std::optional<int> score = query.score(haystackFor(ref));
            if (!score)
                continue;
            const HistoryItem& item = *ref.item;
            scored.append(Scored{*score + (item.isPinned() ? pinnedBonus : 0), item.sortTime(), &item});
        }
        std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
            if (a.score != b.score)
                return a.score > b.score;
            return a.time > b.time;
        });
        m_ordered.reserve(scored.size());
        for (const Scored& s : std::as_const(scored))
            m_ordered.append(s.item);
        m_titleNames.append(matchTitle(m_ordered.size()));
        m_titles = QList<int>(m_ordered.size(), 0);
    } else {
        m_titleNames = {pinnedTitle, QStringLiteral("Today"), QStringLiteral("Yesterday"),
                        QStringLiteral("This week"), QStringLiteral("Earlier")};
        m_ordered.reserve(base.size());
        m_titles.reserve(base.size());
        if (m_filter == HistoryFilter::pinned) {
            for (const Ref& ref : std::as_const(base))
                m_ordered.append(ref.item);
            m_titles = QList<int>(m_ordered.size(), 0);
        } else {
            QList<const HistoryItem*> pinned;
            for (const Ref& ref : std::as_const(base)) {
                if (ref.item->isPinned())
                    pinned.append(ref.item);
            }
            std::stable_sort(pinned.begin(), pinned.end(), [](const HistoryItem* a, const HistoryItem* b) {
                return *(*a)->pinnedAt < *(*b)->pinnedAt;
            });
            for (const HistoryItem* item : std::as_const(pinned)) {
                m_ordered.append(item);
                m_titles.append(0);
            }
            const RelativeTime::Sections ages(now, m_calendar);
            for (const Ref& ref : std::as_const(base)) {
                if (ref.item->isPinned())
                    continue;
                m_ordered.append(ref.item);
                const QString title = ages.title(ref.item->sortTime());
                const qsizetype at = m_titleNames.indexOf(title, 1);
                if (at >= 0) {
                    m_titles.append(int(at));
                } else {
                    m_titleNames.append(title);
                    m_titles.append(int(m_titleNames.size() - 1));
                }
            }
        }
    }

    if (keepSelection) {
        if (m_selectedID) {
            const auto it = std::find_if(m_ordered.cbegin(), m_ordered.cend(),
                                         [&](const HistoryItem* item) { return (*item)->id == *m_selectedID; });
            const int at = int(it - m_ordered.cbegin());
            if (it != m_ordered.cend() && at >= m_shown)
                m_shown = at + 1;
        }
        build();
        const bool stillShown = m_selectedID && std::any_of(m_visible.cbegin(), m_visible.cend(), [&](const HistoryItem& item) {
            return item->id == *m_selectedID;
        });
        if (!stillShown)
            setSelection(defaultSelection(), false);
    } else {
        m_shown = page;
        build();
        setSelection(defaultSelection(), true);
    }
    indexSoon();
}

void HistoryModel::build()
{
    const int n = int(std::min<qsizetype>(m_ordered.size(), m_shown));
    QList<Section> sections;
    QList<HistoryItem> visible;
    visible.reserve(n);
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        const HistoryItem& item = *m_ordered[i];
        if (m_titles[i] != previous) {
            sections.append(Section{m_titleNames[m_titles[i]], {}});
            previous = m_titles[i];
        }
        sections.last().rows.append(Row{item, i});
        visible.append(item);
    }
    m_sections = std::move(sections);
    m_visible = std::move(visible);
    emit listChanged();
}

void HistoryModel::showMore(std::optional<int> upTo)
{
    const int count = int(m_ordered.size());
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
    if (m_indexing)
        return;
    QList<HistoryItem> missing;
    auto collect = [&](const QList<HistoryItem>& list, const QList<const CacheEntry*>& known) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (known[i])
                continue;
            const auto it = m_haystacks.find(list[i]->id);
            if (it == m_haystacks.end() || it->second.tag != cacheTag(list[i]))
                missing.append(list[i]);
        }
    };
    collect(m_items, m_itemSlots);
    collect(m_dictations, m_dictationSlots);
    if (missing.size() <= indexInBackgroundAbove)
        return;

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
    QThreadPool::globalInstance()->start(
        [self, missing = std::move(missing), names = std::move(names), me] {
            QThread::currentThread()->setPriority(QThread::LowPriority);
            auto made = std::make_shared<QList<std::pair<QString, CacheEntry>>>();
            made->reserve(missing.size());
            for (const HistoryItem& item : missing) {
                const std::optional<QString> name =
                    item->app && names.contains(*item->app) ? std::optional(names.value(*item->app)) : std::nullopt;
                made->append({item->id, CacheEntry{cacheTag(item), makeHaystack(item, me, name)}});
            }
            QThread::currentThread()->setPriority(QThread::NormalPriority);
            // The model may be gone by now; only the main thread may ask, so
            // the result goes through the application object.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, made] {
                    if (!self)
                        return;
                    for (auto& [id, entry] : *made) {
                        auto it = self->m_haystacks.find(id);
                        // An entry a search made meanwhile stays; a stale one is replaced.
                        if (it == self->m_haystacks.end())
                            self->m_haystacks.emplace(id, std::move(entry));
                        else if (it->second.tag != entry.tag)
                            it->second = std::move(entry);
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
        if (m_shown < m_ordered.size()) {
            m_shown = int(m_ordered.size());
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

    if (target >= m_visible.size() && m_shown < m_ordered.size()) {
        m_shown = int(std::min<qsizetype>(m_ordered.size(), std::max(m_shown + page, target + 1)));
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
