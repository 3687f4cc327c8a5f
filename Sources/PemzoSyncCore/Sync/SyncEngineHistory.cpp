// The history operations the windows call, and the one way clips enter the list.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include "PemzoSyncCore/Clips/ClipSearcher.h"
#include "PemzoSyncCore/Clips/ImageFormat.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <limits>

// Carries out what the user does to the clip history: copying a clip back out, sending, deleting
// with undo, pinning, clearing, backup and restore, and the size limit. A sent clip, or one
// brought back by undo, goes through insert(), which takes one of three routes: a held list while
// the history loads, an in-place change when the index exists, or a full pass while it doesn't.
// The pinned and image counts and the index must follow m_history: small changes report to
// count(), and a list replaced as a whole calls recount(). Operations that look through the whole
// list call completeLoad() first.
Q_DECLARE_LOGGING_CATEGORY(lcSync)

namespace pemzo {

namespace {

int indexOfId(const QList<HistoryItem>& items, const QString& id)
{
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->id == id)
            return i;
    return -1;
}

// The clip's place: the lists handed out hold the very clips, so it is
// looked for by identity first, a pass that reads no clip; then by id.
int placeOf(const QList<HistoryItem>& items, const HistoryItem& item)
{
    const HistoryItem* data = items.constData();
    for (int i = 0; i < items.size(); ++i)
        if (data[i].sharesFieldsWith(item))
            return i;
    // A caller may hold a clip from a list handed out earlier. Its id still finds the entry that
    // has since taken its place, and -1 means the clip is gone.
    return indexOfId(items, item->id);
}

// A re-copied pinned clip stays pinned.
void keepPin(HistoryItem& item, const QList<HistoryItem>& replaced)
{
    // A clip that brings its own pin time keeps it, so undoing the delete of a pinned clip doesn't
    // change when it was pinned.
    if (item->pinnedAt)
        return;
    for (const HistoryItem& old : replaced) {
        if (old->pinnedAt) {
            item.edit().pinnedAt = old->pinnedAt;
            return;
        }
    }
}

// The server keeps a deleted clip otherwise; the answer doesn't matter.
QCoro::Task<> deleteRemotely(QCoro::Task<> request)
{
    // Callers start this task and don't wait for it, so a failure has to end here. The request is
    // awaited inside the try for that reason.
    try {
        co_await std::move(request);
    } catch (const std::exception& error) {
        qCInfo(lcSync) << "server delete failed:" << error.what();
    }
}

} // namespace

// ---- Reading ---------------------------------------------------------------

std::optional<HistoryItem> SyncEngine::lastDeleted() const
{
    if (m_trash.isEmpty())
        return std::nullopt;
    // deleteItem() appends, so the last entry is the newest, the same one undoDelete() would take.
    return m_trash.last().item;
}

qint64 SyncEngine::historyDiskUsage() const
{
    return m_historyStore ? m_historyStore->diskUsage() : 0;
}

std::optional<ClipContent> SyncEngine::content(const HistoryItem& item) const
{
    // Text comes from the item itself, image bytes from the store, and files as URLs built from
    // the saved paths, without a look at whether they still exist. An empty result means the clip
    // can't be rebuilt.
    switch (item->kind.type) {
    case HistoryItem::Kind::Case::text:
        return ClipContent::makeText(item->kind.text);
    case HistoryItem::Kind::Case::image: {
        if (!m_historyStore)
            return std::nullopt;
        const std::optional<QByteArray> data = m_historyStore->imageData(item->kind.file);
        if (!data)
            return std::nullopt;
        return ClipContent::makeImage(*data, item->kind.width, item->kind.height);
    }
    case HistoryItem::Kind::Case::files: {
        if (item->kind.paths.isEmpty())
            return std::nullopt;
        QList<QUrl> urls;
        for (const QString& path : item->kind.paths)
            urls.append(QUrl::fromLocalFile(path));
        return ClipContent::makeFiles(urls);
    }
    }
    // Each case above returns by itself, so this is reached only by a type that has no case.
    return std::nullopt;
}

std::optional<RichText> SyncEngine::richText(const HistoryItem& item) const
{
    if (!item->rich || !m_historyStore)
        return std::nullopt;
    return m_historyStore->rich(*item->rich);
}

// ---- Copy and send ---------------------------------------------------------

bool SyncEngine::copy(const HistoryItem& item, bool plain)
{
    // The content is read before anything is changed: a clip whose image can't be read returns
    // false and leaves the pasteboard and the history as they were.
    const std::optional<ClipContent> clip = content(item);
    if (!clip)
        return false;
    const std::optional<RichText> rich = plain ? std::nullopt : richText(item);
    const qint64 count = PasteboardBridge::write(*clip, rich, false, false, false, m_pasteboard);
    // The poll must not take the engine's own write for a copy.
    m_ownChangeCount = count;
    // Both counters take the number of this write. ingest() later compares m_ownChangeCount with
    // the pasteboard's count to tell whether this write is still the last one.
    m_lastChangeCount = count;
    m_lastFingerprint = item->fingerprint;
    // The clip's row is looked up next, and in a partly loaded list it could be missing or change.
    completeLoad();
    const qint64 usedAt = now();
    // ingest() compares incoming clips with this time, so one that came in before this copy
    // doesn't overwrite it on the pasteboard.
    m_lastLocalCopyAt = usedAt;
    const int index = placeOf(m_history, item);
    if (index >= 0) {
        // Indexing through as_const reads the list without detaching it from copies that share its
        // data.
        HistoryItem used = std::as_const(m_history)[index];
        used.edit().usedAt = usedAt;
        // Steps apply in order, so the insert row counts in the list after the removal: from row
        // 3, the clip leaves 3 and enters at 0. Its pin, kind, id and fingerprint stay the same,
        // so count() has nothing to change.
        changeHistory({{HistoryVersions::Step::Kind::remove, index, {}}, {HistoryVersions::Step::Kind::insert, 0, used}});
        saveHistory();
    }
    changed();
    return true;
}

void SyncEngine::send(const HistoryItem& item)
{
    // File clips are not sent. The caller isn't told when nothing is sent, here or when the
    // content can't be read.
    if (!m_link || item.isFiles() || !m_historyStore)
        return;
    const std::optional<ClipContent> clip = content(item);
    if (!clip)
        return;
    const std::optional<RichText> rich = item->rich ? m_historyStore->rich(*item->rich) : std::nullopt;
    // The id and time are fixed before the job runs, because the prepared files, the history item
    // and the queued upload must agree on them.
    const QString id = newClipId();
    const qint64 created = now();
    // Set at once, not when the job ends, so a clip received while this one is being prepared
    // already counts as older.
    m_lastLocalCopyAt = created;
    // A clip from the phone goes back as this machine's, without the phone's app.
    const std::optional<QString> app = item->device == m_deviceName ? item->app : std::nullopt;

    auto job = std::make_shared<CaptureJob>();
    // This step captures copies and works on the store it is given. Engine members are touched in
    // finish alone, and that split should stay.
    job->prepare = [clip = *clip, rich, id](HistoryStore& store) { return prepare(clip, rich, id, store); };
    job->finish = [this, id, created, app](const Prepared& prepared) {
        m_lastFingerprint = prepared.fingerprint;
        insert(makeItem(prepared, id, m_deviceName, created, app));
        // Asked when the job ends. If syncing has stopped by then, the clip still joins the
        // history but no upload is queued.
        if (syncing())
            queueUpload(id, created);
        changed();
    };
    chain(std::move(job));
}

// ---- Delete and undo -------------------------------------------------------

void SyncEngine::deleteItem(const HistoryItem& item)
{
    // The search needs the full list. A clip that is no longer found ends the call early, so
    // deleting it twice doesn't make a second trash entry.
    completeLoad();
    const int index = placeOf(m_history, item);
    if (index < 0)
        return;
    const HistoryItem removed = std::as_const(m_history)[index];
    changeHistory({{HistoryVersions::Step::Kind::remove, index, {}}});
    // changeHistory() moves clips but leaves the counts and the index alone, so that part falls to
    // its callers.
    count(removed, -1);
    // An upload still waiting for this clip must not go out after the delete.
    removePending({removed->id});
    savePending();
    saveHistory();
    // Its files stay for the window, so undo brings the clip back whole.
    const QString id = removed->id;
    // The work finds its entry again by id rather than by position, since other deletes and undos
    // may shift the trash before the window ends.
    std::shared_ptr<ScheduledWork> work = m_scheduler.after(m_undoWindow, [this, id] { finishDelete(id); });
    m_trash.append({removed, std::move(work)});
    changed();
}

void SyncEngine::finishDelete(const QString& id)
{
    // The entry may be gone already, taken by undo or finished by an earlier call. Then there is
    // nothing left to do.
    const auto it = std::find_if(m_trash.begin(), m_trash.end(),
                                 [&](const TrashEntry& entry) { return entry.item->id == id; });
    if (it == m_trash.end())
        return;
    // Copied out first, because erase() destroys the element while its item and its work are still
    // needed below.
    const TrashEntry entry = *it;
    m_trash.erase(it);
    // The timer may still be waiting when finishDeletes() comes here before the window ends.
    entry.work->cancel();
    if (m_historyStore) {
        if (entry.item.isImage())
            m_historyStore->removeImage(entry.item->kind.file);
        if (entry.item->rich)
            m_historyStore->removeRich(*entry.item->rich);
    }
    // The server is asked for text and images only, as send() never passes it file clips. The id
    // goes to the request here, and the delete runs on by itself.
    if (!entry.item.isFiles() && m_api)
        [[maybe_unused]] auto detached = deleteRemotely(m_api->deleteClip(id));
    changed();
}

void SyncEngine::finishDeletes()
{
    // The ids are gathered first because finishDelete() erases from m_trash, which would break a
    // loop running over it.
    QStringList ids;
    for (const TrashEntry& entry : std::as_const(m_trash))
        ids.append(entry.item->id);
    for (const QString& id : ids)
        finishDelete(id);
}

std::optional<HistoryItem> SyncEngine::undoDelete()
{
    if (m_trash.isEmpty())
        return std::nullopt;
    // Undo goes backwards, newest delete first. The timer is cancelled before the clip returns, as
    // finishing the delete would take the files it needs.
    const TrashEntry entry = m_trash.takeLast();
    entry.work->cancel();
    // insert() puts the clip back by its sort time, not at the top, and applies the duplicate rule
    // and the limit as for a new clip. It also counts the clip again, which evens out the -1 from
    // deleteItem().
    insert(entry.item);
    changed();
    return entry.item;
}

// ---- Pins and clearing -----------------------------------------------------

void SyncEngine::setPinned(const HistoryItem& item, bool pinned)
{
    completeLoad();
    const int index = placeOf(m_history, item);
    if (index < 0)
        return;
    HistoryItem clip = std::as_const(m_history)[index];
    // Counted out with the old pin state and back in with the new one, since count() reads the
    // state of the clip it is given. Pinning an image moves the image count by -1 and +1, and the
    // pinned count by 0 and +1.
    count(clip, -1);
    if (pinned)
        clip.edit().pinnedAt = now();
    else
        clip.edit().pinnedAt.reset();
    count(clip, 1);
    // The clip returns to its own row, so pinning doesn't reorder the list. If it is being
    // unpinned and lies beyond the limit, trimmed() below may take this very clip.
    changeHistory({{HistoryVersions::Step::Kind::remove, index, {}}, {HistoryVersions::Step::Kind::insert, index, clip}});
    // An unpinned clip counts against the limit again.
    if (!pinned)
        removeFiles(trimmed());
    saveHistory();
    changed();
}

int SyncEngine::clearImages(const QDateTime& before)
{
    completeLoad();
    const qint64 cutoff = before.toMSecsSinceEpoch();
    QList<HistoryItem> selected;
    QList<HistoryItem> kept;
    for (const HistoryItem& item : std::as_const(m_history)) {
        // The comparison is strict: an image whose sort time equals the cutoff to the millisecond
        // stays. Pinned images stay whatever their age.
        if (item.isImage() && !item.isPinned() && item.sortTime() < cutoff)
            selected.append(item);
        else
            kept.append(item);
    }
    // Leaving here spares a rebuild of the index and a save when no image matches.
    if (selected.isEmpty())
        return 0;
    // The list is replaced as a whole, so the counts and the index are made anew rather than
    // adjusted clip by clip.
    m_history = kept;
    recount();
    QSet<QString> ids;
    for (const HistoryItem& item : std::as_const(selected))
        ids.insert(item->id);
    removePending(ids);
    removeFiles(selected);
    saveHistory();
    savePending();
    changed();
    return int(selected.size());
}

void SyncEngine::clearHistory()
{
    // Pinned clips survive the clearing. The trash isn't touched, so a delete whose window is
    // still open can be undone afterwards.
    completeLoad();
    QList<HistoryItem> selected;
    QList<HistoryItem> kept;
    for (const HistoryItem& item : std::as_const(m_history))
        (item.isPinned() ? kept : selected).append(item);
    m_history = kept;
    recount();
    QSet<QString> ids;
    for (const HistoryItem& item : std::as_const(selected))
        ids.insert(item->id);
    removePending(ids);
    removeFiles(selected);
    saveHistory();
    savePending();
    changed();
}

void SyncEngine::copyWithoutSync(const QString& text)
{
    // This text never reaches insert(), so it stays out of the history. The counters set below
    // keep the poll from picking it up as a fresh copy.
    m_pasteboard.clearContents();
    PasteboardItem item;
    item.setData(PasteboardType::string, text.toUtf8());
    // The markers carry no data: what tells a reader something is that the type is present.
    item.setData(PasteboardBridge::syncedMarker, QByteArray());
    item.setData(PasteboardBridge::concealedType, QByteArray());
    // Transient too: clipboard managers that honour only that marker must not keep the key either.
    item.setData(PasteboardBridge::transientType, QByteArray());
    const qint64 count = m_pasteboard.setItems({item});
    m_ownChangeCount = count;
    m_lastChangeCount = count;
    // With this fingerprint and the change count, ingest() can see that the same text is already
    // on the pasteboard and leave it there.
    m_lastFingerprint = ClipContent::makeText(text).fingerprint();
}

// ---- Backup ----------------------------------------------------------------

SyncEngine::ExportCounts SyncEngine::backUpHistory(BackupArchiveWriter& writer)
{
    completeLoad();
    if (!m_historyStore)
        return {};
    const HistoryStore::ExportCounts counts = m_historyStore->exportClips(m_history, writer);
    return {counts.clips, counts.images};
}

int SyncEngine::restoreHistory(const BackupArchiveReader& reader)
{
    // The three steps in one go. They can also be called apart, with the history changing in
    // between, which is why finishRestore() checks for duplicates a second time.
    HistoryRestore restore = beginRestore();
    restore.read(reader);
    return finishRestore(std::move(restore));
}

SyncEngine::HistoryRestore SyncEngine::beginRestore()
{
    completeLoad();
    HistoryRestore restore;
    // The restore takes the store and its own sets of ids and fingerprints, so read() uses no
    // engine member.
    restore.m_store = m_historyStore;
    for (const HistoryItem& item : std::as_const(m_history)) {
        restore.m_ids.insert(item->id);
        restore.m_fingerprints.insert(item->fingerprint);
    }
    return restore;
}

void SyncEngine::HistoryRestore::read(const BackupArchiveReader& reader, const std::function<void()>& beforeEach)
{
    if (!m_store)
        return;
    // Only clips that will be added get side files: a clip already here keeps its own.
    m_read = m_store->importClips(reader, [&](const HistoryItem& item) {
        // Runs ahead of the test, so clips that are then refused get the call too.
        if (beforeEach)
            beforeEach();
        return !m_ids.contains(item->id) && !m_fingerprints.contains(item->fingerprint);
    });
}

int SyncEngine::finishRestore(HistoryRestore restore)
{
    completeLoad();
    if (!restore.m_store)
        return 0;
    // Its files went into a store that is gone; the next load sweeps them.
    if (restore.m_store != m_historyStore)
        throw HistoryClosed();
    // The history may have changed while the clips were read.
    QSet<QString> ids;
    QSet<QString> fingerprints;
    QSet<QString> images;
    QSet<QString> riches;
    // Notes what the history holds by now, and after each addition the new clip as well. Two clips
    // of the backup with the same content therefore give one entry.
    const auto take = [&](const HistoryItem& item) {
        ids.insert(item->id);
        fingerprints.insert(item->fingerprint);
        if (item.isImage())
            images.insert(item->kind.file);
        if (item->rich)
            riches.insert(*item->rich);
    };
    for (const HistoryItem& item : std::as_const(m_history))
        take(item);
    int added = 0;
    for (const HistoryItem& item : std::as_const(restore.m_read)) {
        if (ids.contains(item->id) || fingerprints.contains(item->fingerprint)) {
            // Taken meanwhile: its files go unless a clip here uses them.
            if (item.isImage() && !images.contains(item->kind.file))
                m_historyStore->removeImage(item->kind.file);
            if (item->rich && !riches.contains(*item->rich))
                m_historyStore->removeRich(*item->rich);
            continue;
        }
        m_history.append(item);
        take(item);
        ++added;
    }
    // The limit keeps clips from the top of the list, so the order has to be right before
    // trimmed() runs. The stable sort leaves clips already here ahead of restored ones with an
    // equal time.
    std::stable_sort(m_history.begin(), m_history.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.sortTime() > b.sortTime(); });
    // Must come before trimmed(), which relies on the pinned count, and the clips appended above
    // haven't been counted yet.
    recount();
    removeFiles(trimmed());
    saveHistory();
    changed();
    return added;
}

// ---- Insertion and the limit -----------------------------------------------

int SyncEngine::historyLimit() const
{
    // Zero and negative values stand for "not set" and give the default.
    const qint64 stored = m_defaults.integer(historyLimitKey);
    if (stored <= 0)
        return defaultHistoryLimit;
    // Capped before the cast: a stored 3,000,000,000 becomes 2,147,483,647 instead of wrapping to
    // a negative limit.
    return int(std::min<qint64>(stored, std::numeric_limits<int>::max()));
}

void SyncEngine::setHistoryLimit(int limit)
{
    completeLoad();
    // Stored first, because trimmed() reads the limit back through historyLimit().
    m_defaults.set(historyLimitKey, std::max(limit, minimumHistoryLimit));
    removeFiles(trimmed());
    saveHistory();
    changed();
}

// The side files of the clips a new one replaced or pushed out, unless the new one uses them.
void SyncEngine::removeReplacedFiles(const HistoryItem& item, const QList<HistoryItem>& removed) const
{
    if (!m_historyStore)
        return;
    for (const HistoryItem& old : removed) {
        // A new clip can name the same image file as the one it replaces, and removing that file
        // would leave the new clip without its picture.
        if (old.isImage() && !(item.isImage() && item->kind.file == old->kind.file))
            m_historyStore->removeImage(old->kind.file);
        // Two optionals are compared, so a new clip without rich text counts as different and the
        // old file goes.
        if (old->rich && item->rich != old->rich)
            m_historyStore->removeRich(*old->rich);
    }
}

void SyncEngine::insert(HistoryItem item)
{
    // During loading m_history holds part of the clips, so duplicates and the limit can't be
    // settled yet. The clip is kept in the held list and shown right away.
    if (m_loading) {
        m_loading->held.append(item);
        showInserted(std::move(item));
        return;
    }
    if (m_index) {
        // Read in a statement of its own, before the item is moved. Inside the call below, the
        // move could be evaluated first.
        const ClipIndex::Uses uses = m_index->uses(item);
        insertIndexed(std::move(item), uses);
        return;
    }
    QList<HistoryItem> removed;
    QList<HistoryItem> others;
    // One clip may match by id and another by content. Both are replaced, so the new clip can push
    // out more than one.
    for (const HistoryItem& existing : std::as_const(m_history)) {
        if (existing->id == item->id || existing->fingerprint == item->fingerprint)
            removed.append(existing);
        else
            others.append(existing);
    }
    keepPin(item, removed);
    const qint64 sortTime = item.sortTime();
    // Lands before the first clip that isn't newer. Among times 50, 40, 40, 10, a clip of time 40
    // goes to row 1, ahead of its equals.
    const auto at = std::find_if(others.begin(), others.end(),
                                 [&](const HistoryItem& other) { return other.sortTime() <= sortTime; });
    others.insert(at, item);
    m_history = std::move(others);
    count(item, 1);
    for (const HistoryItem& old : std::as_const(removed))
        count(old, -1);
    // Runs after the counts are updated, since trimmed() decides by the list's size less
    // m_pinnedCount.
    removed.append(trimmed());

    removeReplacedFiles(item, removed);
    saveHistory();
}

void SyncEngine::changeHistory(const QList<HistoryVersions::Step>& steps)
{
    QList<HistoryItem> next = m_versions.writable(m_history);
    HistoryVersions::apply(next, steps);
    // publish() is given the old list and the new one together, so it has to run before m_history
    // is replaced.
    m_versions.publish(m_history, next, steps);
    m_history = std::move(next);
}

// The same change as the pass above, made in place: the clips it replaces
// are looked for from the top only while the index says some may be left,
// and the limit takes the oldest unpinned clips from the end.
void SyncEngine::insertIndexed(HistoryItem item, const ClipIndex::Uses& uses)
{
    QList<HistoryItem> next = m_versions.writable(m_history);
    QList<HistoryVersions::Step> steps;
    QList<HistoryItem> removed;
    // The index tells how many clips share the id and how many the fingerprint, and the search
    // stops when both are found. If the top clip matches both, with 1 and 1, the loop ends after a
    // single row.
    int idsLeft = uses.ids;
    int fingerprintsLeft = uses.fingerprints;
    // The row advances only past a clip that stays: a removal brings the next clip into row k.
    for (qsizetype k = 0; k < next.size() && (idsLeft > 0 || fingerprintsLeft > 0);) {
        const HistoryItem& existing = std::as_const(next)[k];
        const bool sameID = existing->id == item->id;
        const bool sameFingerprint = existing->fingerprint == item->fingerprint;
        if (!sameID && !sameFingerprint) {
            ++k;
            continue;
        }
        idsLeft -= sameID ? 1 : 0;
        fingerprintsLeft -= sameFingerprint ? 1 : 0;
        // Copied before the removal, as `existing` refers into the list and is invalid after it.
        removed.append(existing);
        next.remove(k);
        // The row is the one at the time of the step. Matches at original rows 2 and 5 are
        // recorded as 2 and 4.
        steps.append({HistoryVersions::Step::Kind::remove, k, {}});
    }
    keepPin(item, removed);
    const qint64 sortTime = item.sortTime();
    const auto place = std::find_if(next.cbegin(), next.cend(),
                                    [&](const HistoryItem& other) { return other.sortTime() <= sortTime; });
    // Kept as a number because the step records it, and because the iterator wouldn't survive the
    // insert.
    const qsizetype at = place - next.cbegin();
    next.insert(at, item);
    steps.append({HistoryVersions::Step::Kind::insert, at, item});
    // The limit below subtracts m_pinnedCount, so the new clip and the replaced ones must be
    // counted before it is tested.
    count(item, 1);
    for (const HistoryItem& old : std::as_const(removed))
        count(old, -1);

    const int limit = historyLimit();
    QSet<QString> trimmedIDs;
    qsizetype k = next.size() - 1;
    // With a limit of 3 and five clips, the last of them pinned, 5 - 1 = 4 is too many. The pinned
    // clip is passed over, row 3 goes, and 4 - 1 = 3 ends the loop.
    while (next.size() - m_pinnedCount > limit && k >= 0) {
        if (std::as_const(next)[k].isPinned()) {
            --k;
            continue;
        }
        const HistoryItem old = std::as_const(next)[k];
        next.remove(k);
        steps.append({HistoryVersions::Step::Kind::remove, k, {}});
        count(old, -1);
        trimmedIDs.insert(old->id);
        removed.append(old);
        --k;
    }
    if (!trimmedIDs.isEmpty())
        removePending(trimmedIDs);
    m_versions.publish(m_history, next, std::move(steps));
    m_history = std::move(next);

    removeReplacedFiles(item, removed);
    saveHistory();
}

void SyncEngine::showInserted(HistoryItem item)
{
    // Changes what is shown during loading and no more: no files are removed, no limit is applied
    // and nothing is saved.
    std::optional<qint64> pinnedAt;
    m_history.removeIf([&](const HistoryItem& existing) {
        const bool same = existing->id == item->id || existing->fingerprint == item->fingerprint;
        // The first pinned match gives its pin time, as in keepPin().
        if (same && !pinnedAt)
            pinnedAt = existing->pinnedAt;
        return same;
    });
    if (!item->pinnedAt && pinnedAt)
        item.edit().pinnedAt = pinnedAt;
    const qint64 sortTime = item.sortTime();
    const auto place = std::find_if(m_history.cbegin(), m_history.cend(),
                                    [&](const HistoryItem& other) { return other.sortTime() <= sortTime; });
    m_history.insert(place - m_history.cbegin(), std::move(item));
    recount();
}

void SyncEngine::recount()
{
    m_pinnedCount = 0;
    m_imageCount = 0;
    // Dropped before the clips are read again. Moves noted for an index still being built belong
    // to the old list and mean nothing for the new one.
    m_index.reset();
    m_indexMoves.reset();
    // A history made anew (loaded, cleared, imported) keeps no older one in memory.
    m_versions.clear();
    // A read of every clip: on the worker threads for a long history.
    const QList<HistoryItem>& history = m_history;
    std::atomic<qsizetype> pinned = 0;
    std::atomic<qsizetype> images = 0;
    ClipSearcher::parallelFor(history.size(), 16'384, [&](qsizetype begin, qsizetype end) {
        // Each range sums into locals and adds to the shared atomics once, rather than once per
        // clip.
        qsizetype pinnedHere = 0;
        qsizetype imagesHere = 0;
        for (qsizetype k = begin; k < end; ++k) {
            pinnedHere += history[k].isPinned() ? 1 : 0;
            imagesHere += history[k].isImage() ? 1 : 0;
        }
        pinned += pinnedHere;
        images += imagesHere;
    });
    m_pinnedCount = pinned;
    m_imageCount = images;
    buildIndex();
}

void SyncEngine::count(const HistoryItem& item, int by)
{
    // `by` is +1 or -1. A clip must be passed in the state in which it was counted, or the pinned
    // count drifts.
    m_pinnedCount += item.isPinned() ? by : 0;
    m_imageCount += item.isImage() ? by : 0;
    // A ready index is changed at once. While one is being built, the change is noted and replayed
    // on it later.
    if (m_index)
        by > 0 ? m_index->add(item) : m_index->remove(item);
    else if (m_indexMoves)
        m_indexMoves->append({item, by});
}

void SyncEngine::buildIndex()
{
    constexpr qsizetype inline_ = 4096;
    // Raised before either route, so an index made right here also outdates a build still running
    // from an earlier call.
    const quint64 ticket = ++m_indexTicket;
    if (m_history.size() < inline_) {
        m_index = ClipIndex::of(m_history);
        return;
    }
    // From here until the result arrives, count() notes its changes in this list.
    m_indexMoves.emplace();
    QPointer<SyncEngine> weak(this);
    // The job works on its own copy of the list as it is now, so m_history may change meanwhile.
    QThreadPool::globalInstance()->start([items = m_history, weak, ticket]() mutable {
        auto index = std::make_shared<ClipIndex>(ClipIndex::of(items));
        // Lets go of the clips on the worker before the result is posted, so this job no longer
        // shares the list when the history is next changed.
        items = {};
        // Posted to the application object, so the engine pointer is looked at in the event loop
        // and not on the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, ticket, index] {
                // With tickets 7 and 8 both running, the result of 7 is dropped even if it arrives
                // last.
                if (!weak || weak->m_indexTicket != ticket || !weak->m_indexMoves)
                    return;
                // Replayed in the order they happened: if A was deleted and B inserted during the
                // build, the index loses A and gains B and matches the present list.
                for (const auto& [item, by] : std::as_const(*weak->m_indexMoves))
                    by > 0 ? index->add(item) : index->remove(item);
                // Both lines run in one turn of the event loop, so no change can fall between the
                // notes and the index.
                weak->m_indexMoves.reset();
                weak->m_index = std::move(*index);
            },
            Qt::QueuedConnection);
    });
}

QList<HistoryItem> SyncEngine::trimmed()
{
    const int limit = historyLimit();
    // Pinned clips don't count: with no more unpinned ones than the limit,
    // nothing goes and no clip is read.
    if (m_history.size() - m_pinnedCount <= limit)
        return {};
    QList<HistoryItem> kept;
    QList<HistoryItem> removed;
    int unpinned = 0;
    for (const HistoryItem& item : std::as_const(m_history)) {
        // A pinned clip ends the test before the counter moves. With a limit of 2 and the rows
        // unpinned, pinned, unpinned, unpinned, the first three stay and the last goes.
        if (item.isPinned() || ++unpinned <= limit)
            kept.append(item);
        else
            removed.append(item);
    }
    if (removed.isEmpty())
        return {};
    m_history = std::move(kept);
    for (const HistoryItem& item : std::as_const(removed))
        count(item, -1);
    QSet<QString> ids;
    for (const HistoryItem& item : std::as_const(removed))
        ids.insert(item->id);
    removePending(ids);
    // The side files are left to the caller, because a clip that has just been inserted may still
    // use one of them.
    return removed;
}

void SyncEngine::removeFiles(const QList<HistoryItem>& items) const
{
    if (!m_historyStore)
        return;
    for (const HistoryItem& item : items)
        m_historyStore->removeFiles(item);
}

void SyncEngine::removePending(const QSet<QString>& ids)
{
    // Changes the list in memory; savePending() writes it.
    m_pending.removeIf([&](const HistoryStore::PendingUpload& upload) { return ids.contains(upload.id); });
}

// Asks for a write and doesn't wait for it. commitAdvance() waits on written() where the result
// matters.
void SyncEngine::saveHistory()
{
    // A part of the list would delete the rest of it.
    if (m_historyStore && !m_loading)
        m_historyStore->saveSoon(m_history);
}

void SyncEngine::savePending()
{
    if (m_loading) {
        // Notes that a save was asked for while the history was still loading.
        m_loading->pendingHeld = true;
        return;
    }
    if (m_historyStore)
        m_historyStore->savePending(m_pending);
}

} // namespace pemzo
