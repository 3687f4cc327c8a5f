/*
 * Scores clips against a query in slices of 1024, on a shared thread pool when there are more than
 * 4096, and joins the slices' results in haystack order. A search also records which haystacks a
 * longer query could still match; the next one goes over only those if the generation is the same
 * and its words extend the last ones. The slice lists, joined hits and candidates stay in the
 * object between searches, so searches on one object must run one at a time.
 */
#include "PemzoSyncCore/Clips/ClipSearcher.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <vector>

namespace pemzo {

namespace {

// Also the divisor that finds a range's own lists (begin / slice), so scoring ranges must start at
// multiples of it.
constexpr qsizetype slice = 1024;

// One pool for the process, made on first use and never deleted. With 8 hardware threads it gets 7
// workers; with one it still gets 1.
QThreadPool& workers()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        // The calling thread works too.
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 15));
        made->setExpiryTimeout(120'000);
        return made;
    }();
    return *pool;
}

} // namespace

// Threads claim slice numbers from a shared counter until none are left, so a slow slice doesn't
// hold up the others. A count of 10000 with a grain of 1024 makes 10 slices, the last one [9216,
// 10000).
void ClipSearcher::parallelFor(qsizetype count, qsizetype grain,
                               const std::function<void(qsizetype, qsizetype)>& work)
{
    if (count <= 0)
        return;
    grain = std::max<qsizetype>(1, grain);
    const qsizetype slices = (count + grain - 1) / grain;
    if (slices == 1) {
        work(0, count);
        return;
    }
    std::atomic<qsizetype> next{0};
    const auto drain = [&] {
        for (;;) {
            // Relaxed is enough: the counter only hands out distinct numbers, and the semaphore
            // makes the helpers' writes visible to the caller.
            const qsizetype s = next.fetch_add(1, std::memory_order_relaxed);
            if (s >= slices)
                return;
            work(s * grain, std::min(count, (s + 1) * grain));
        }
    };
    QThreadPool& pool = workers();
    const int helpers = int(std::min<qsizetype>(pool.maxThreadCount(), slices - 1));
    QSemaphore done;
    for (int h = 0; h < helpers; ++h) {
        // The task refers to locals of this call, so the call can't return before each helper has
        // released the semaphore. A helper that starts late finds no slice left and just releases.
        pool.start([&] {
            drain();
            done.release();
        });
    }
    drain();
    done.acquire(helpers);
}

// {"foo", "ba"} narrows to {"foo", "bar", "x"} but not to {"foo", "b"}. An unchanged query narrows
// too.
bool ClipSearcher::narrows(const QStringList& previous, const QStringList& next)
{
    if (previous.isEmpty() || next.size() < previous.size())
        return false;
    const qsizetype last = previous.size() - 1;
    for (qsizetype i = 0; i < last; ++i) {
        if (next[i] != previous[i])
            return false;
    }
    return next[last].startsWith(previous[last]);
}

void ClipSearcher::forget()
{
    m_known = false;
    m_words.clear();
    m_candidates.clear();
}

// Candidates are indexes into `haystacks`, so the same generation must mean the same list in the
// same order.
QList<ClipSearcher::Hit> ClipSearcher::search(const QStringList& foldedWords,
                                              std::span<const ClipSearch::Haystack* const> haystacks,
                                              quint64 generation)
{
    const ClipSearch::Query query(foldedWords);
    const bool narrowing = m_known && m_generation == generation && narrows(m_words, foldedWords);
    const qsizetype count = narrowing ? qsizetype(m_candidates.size()) : qsizetype(haystacks.size());
    const int* candidates = narrowing ? m_candidates.data() : nullptr;
    const ClipSearch::Haystack* const* hay = haystacks.data();

    // Each slice fills its own lists; joined in slice order they are in
    // haystack order.
    const qsizetype slices = std::max<qsizetype>((count + slice - 1) / slice, 1);
    // The lists only grow in number, and must do so before any thread starts, as growing can move
    // them. Those past `slices` may hold old results and aren't read.
    if (qsizetype(m_sliceHits.size()) < slices) {
        m_sliceHits.resize(size_t(slices));
        m_sliceKept.resize(size_t(slices));
    }
    const auto score = [&](qsizetype begin, qsizetype end) {
        // The slices' lists lie side by side, several to a cache line: each
        // thread fills its own from its stack, and puts it back when done, so
        // that no two threads write to one line per clip.
        std::vector<Hit> found;
        std::vector<int> keep;
        found.swap(m_sliceHits[size_t(begin / slice)]);
        keep.swap(m_sliceKept[size_t(begin / slice)]);
        // Clearing keeps the capacity of the lists swapped in, which is what makes their reuse
        // worthwhile.
        found.clear();
        keep.clear();
        found.reserve(size_t(end - begin));
        keep.reserve(size_t(end - begin));
        const auto at = [&](qsizetype k) { return candidates ? qsizetype(candidates[k]) : k; };
        // The clips lie all over the heap: ask for each one's fields, then
        // for its text, a few clips before they are scored.
        constexpr qsizetype ahead = 6;
        // The fields scoring reads end with the filter; they may span two lines.
        const auto fields = [](const ClipSearch::Haystack* h) {
            __builtin_prefetch(h);
            __builtin_prefetch(reinterpret_cast<const char*>(&h->filter) + sizeof(h->filter) - 1);
        };
        // The main loop asks only for clips 12 places on, so the first 12 are asked for here.
        for (qsizetype k = begin; k < std::min(end, begin + 2 * ahead); ++k)
            fields(hay[at(k)]);
        for (qsizetype k = begin; k < end; ++k) {
            if (k + 2 * ahead < end)
                fields(hay[at(k + 2 * ahead)]);
            if (k + ahead < end) {
                const ClipSearch::Haystack* next = hay[at(k + ahead)];
                __builtin_prefetch(next->ascii ? static_cast<const void*>(next->bytes.constData())
                                               : static_cast<const void*>(next->folded.constData()));
            }
            const qsizetype index = at(k);
            bool longer = false;
            if (const auto score = ClipSearch::scoreForNarrowing(query, *hay[index], longer))
                found.push_back(Hit{index, *score});
            // A clip can be kept without being a hit: its last word fails now but may match once
            // lengthened. Indexes are stored as int, so they must fit one.
            if (longer)
                keep.push_back(int(index));
        }
        found.swap(m_sliceHits[size_t(begin / slice)]);
        keep.swap(m_sliceKept[size_t(begin / slice)]);
    };
    if (count > parallelAbove)
        parallelFor(count, slice, score);
    else
        for (qsizetype begin = 0; begin < count; begin += slice)
            score(begin, std::min(count, begin + slice));
    // With nothing to score no slice ran, yet `slices` is 1, and its lists would still hold an
    // earlier search's results.
    if (count == 0) {
        m_sliceHits[0].clear();
        m_sliceKept[0].clear();
    }

    // Joined in slice order, many slices at once.
    std::vector<qsizetype> hitsAt(size_t(slices) + 1, 0), keptAt(size_t(slices) + 1, 0);
    // Running totals give each slice its place: 3, 0 and 5 hits give 0, 3, 3, 8, the last being
    // the total. The joining threads thus write to separate stretches.
    for (size_t s = 0; s < size_t(slices); ++s) {
        hitsAt[s + 1] = hitsAt[s] + qsizetype(m_sliceHits[s].size());
        keptAt[s + 1] = keptAt[s] + qsizetype(m_sliceKept[s].size());
    }
    // The list handed out last time is reused when its holder let it go.
    if (!m_hits.isDetached())
        m_hits = QList<Hit>();
    m_hits.resize(hitsAt.back());
    m_nextCandidates.resize(size_t(keptAt.back()));
    // Taken once before the threads start, since a non-const data() may detach the list.
    Hit* outData = m_hits.data();
    int* keptData = m_nextCandidates.data();
    const auto join = [&](qsizetype begin, qsizetype end) {
        for (qsizetype s = begin; s < end; ++s) {
            const auto& found = m_sliceHits[size_t(s)];
            const auto& keep = m_sliceKept[size_t(s)];
            std::copy(found.cbegin(), found.cend(), outData + hitsAt[size_t(s)]);
            std::copy(keep.cbegin(), keep.cend(), keptData + keptAt[size_t(s)]);
        }
    };
    if (count > parallelAbove)
        parallelFor(slices, 16, join);
    else
        join(0, slices);
    m_words = foldedWords;
    m_generation = generation;
    m_known = !foldedWords.isEmpty();
    // Only now, after scoring, which reads m_candidates through a raw pointer. The old list
    // becomes the next search's buffer.
    std::swap(m_candidates, m_nextCandidates);
    m_lastScored = count;
    return m_hits;
}

} // namespace pemzo
