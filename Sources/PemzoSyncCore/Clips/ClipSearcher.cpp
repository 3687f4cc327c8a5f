#include "PemzoSyncCore/Clips/ClipSearcher.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <vector>

namespace pemzo {

namespace {

constexpr qsizetype slice = 1024;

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
        pool.start([&] {
            drain();
            done.release();
        });
    }
    drain();
    done.acquire(helpers);
}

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

QList<ClipSearcher::Hit> ClipSearcher::search(const QStringList& foldedWords,
                                              std::span<const ClipSearch::Haystack* const> haystacks,
                                              quint64 generation)
{
    const ClipSearch::Query query(foldedWords);
    const bool narrowing = m_known && m_generation == generation && narrows(m_words, foldedWords);
    const qsizetype count = narrowing ? m_candidates.size() : qsizetype(haystacks.size());
    const int* candidates = narrowing ? m_candidates.constData() : nullptr;

    // Each slice fills its own lists; joined in slice order they are in
    // haystack order.
    const qsizetype slices = (count + slice - 1) / slice;
    std::vector<QList<Hit>> hits(size_t(std::max<qsizetype>(slices, 1)));
    std::vector<QList<int>> kept(hits.size());
    const auto score = [&](qsizetype begin, qsizetype end) {
        QList<Hit>& found = hits[size_t(begin / slice)];
        QList<int>& keep = kept[size_t(begin / slice)];
        found.reserve(end - begin);
        keep.reserve(end - begin);
        for (qsizetype k = begin; k < end; ++k) {
            const qsizetype index = candidates ? candidates[k] : k;
            bool longer = false;
            if (const auto score = ClipSearch::scoreForNarrowing(query, *haystacks[size_t(index)], longer))
                found.append(Hit{index, *score});
            if (longer)
                keep.append(int(index));
        }
    };
    if (count > parallelAbove)
        parallelFor(count, slice, score);
    else
        for (qsizetype begin = 0; begin < count; begin += slice)
            score(begin, std::min(count, begin + slice));

    // Joined in slice order, many slices at once.
    std::vector<qsizetype> hitsAt(hits.size() + 1, 0), keptAt(hits.size() + 1, 0);
    for (size_t s = 0; s < hits.size(); ++s) {
        hitsAt[s + 1] = hitsAt[s] + hits[s].size();
        keptAt[s + 1] = keptAt[s] + kept[s].size();
    }
    QList<Hit> out(hitsAt.back());
    QList<int> candidatesNow(keptAt.back());
    Hit* outData = out.data();
    int* keptData = candidatesNow.data();
    const auto join = [&](qsizetype begin, qsizetype end) {
        for (qsizetype s = begin; s < end; ++s) {
            std::copy(hits[size_t(s)].cbegin(), hits[size_t(s)].cend(), outData + hitsAt[size_t(s)]);
            std::copy(kept[size_t(s)].cbegin(), kept[size_t(s)].cend(), keptData + keptAt[size_t(s)]);
        }
    };
    if (count > parallelAbove)
        parallelFor(qsizetype(hits.size()), 16, join);
    else
        join(0, qsizetype(hits.size()));
    m_words = foldedWords;
    m_generation = generation;
    m_known = !foldedWords.isEmpty();
    m_candidates = std::move(candidatesNow);
    m_lastScored = count;
    return out;
}

} // namespace pemzo
