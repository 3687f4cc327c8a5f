#pragma once
// A transcript of made-up talk for the reader's benchmarks: pieces of 4 to
// 16 common words, about one in ten ending a sentence, with short pauses.

#include "PemzoVoice/Transcript/TranscriptLayout.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <random>

namespace bench {

inline const QStringList spokenWords = {
    "the", "and", "so", "we", "I", "you", "it", "that", "was", "to", "of", "a", "in", "is", "have", "think",
    "know", "really", "going", "about", "what", "people", "time", "project", "meeting", "budget", "team",
    "quarter", "client", "report", "question", "because", "actually", "maybe", "right", "okay", "well",
    "London", "Monday", "Sarah", "café", "résumé", "naïve", "later", "first", "second", "twenty",
    "schedule", "review", "again", "before", "after", "still", "then", "there", "would", "could", "should"};

// `words` words over about `seconds` of recording.
inline QList<pemzo::TranscriptLayout::Segment> spokenTranscript(std::mt19937& random, int words, double seconds)
{
    std::uniform_int_distribution<qsizetype> word(0, spokenWords.size() - 1);
    std::uniform_int_distribution<int> length(4, 16);
    std::uniform_real_distribution<double> pause(0.1, 2.5);
    std::uniform_int_distribution<int> sentence(0, 9);
    QList<pemzo::TranscriptLayout::Segment> segments;
    int said = 0;
    double at = 0;
    while (said < words) {
        QStringList piece;
        const int n = std::min(length(random), words - said);
        for (int i = 0; i < n; ++i)
            piece.append(spokenWords[word(random)] + (sentence(random) == 0 ? "." : ""));
        said += n;
        const double spoken = n * (seconds / words) * 0.8;
        segments.append({at, at + spoken, piece.join(' ')});
        at += spoken + pause(random) * 0.2;
    }
    return segments;
}

} // namespace bench
