#pragma once

#include "PemzoSyncCore/Clips/ClipSearch.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <span>
#include <vector>

namespace pemzo {

// Scores a whole history for one search at a time: the haystacks are split
// over worker threads and the matches come back in the haystacks' order, as
// one pass in order would give them. When the query only grew since the last
// search over the same haystacks (its last word lengthened, words added), only
// the clips that could still match are scored again.
class ClipSearcher {
public:
    struct Hit {
        qsizetype index = 0;
        int score = 0;
        bool operator==(const Hit&) const = default;
    };

    // Below this many haystacks a search runs on the calling thread alone.
    static constexpr qsizetype parallelAbove = 4096;

    // `generation` names the list of haystacks: a different one, or a query
    // that did not grow from the last one, scores every haystack.
    QList<Hit> search(const QStringList& foldedWords, std::span<const ClipSearch::Haystack* const> haystacks,
                      quint64 generation);
    // The next search scores every haystack.
    void forget();

    // How many haystacks the last search scored.
    qsizetype lastScored() const { return m_lastScored; }

    // Runs work(begin, end) over [0, count) in slices on the worker threads and
    // the calling thread, and returns when all have run.
    static void parallelFor(qsizetype count, qsizetype grain, const std::function<void(qsizetype, qsizetype)>& work);

    // Whether a query of `next` words matches only haystacks that the
    // narrowing of `previous` kept.
    static bool narrows(const QStringList& previous, const QStringList& next);

private:
    QStringList m_words;
    quint64 m_generation = 0;
    bool m_known = false;
    // What the last search kept: every haystack a grown query could match.
    std::vector<int> m_candidates;
    qsizetype m_lastScored = 0;
    // Kept from search to search so that a keystroke allocates nothing: each
    // slice's matches and candidates, the joined matches, the candidates being made.
    std::vector<std::vector<Hit>> m_sliceHits;
    std::vector<std::vector<int>> m_sliceKept;
    QList<Hit> m_hits;
    std::vector<int> m_nextCandidates;
};

} // namespace pemzo
