// The search of a reader window over a generated three-hour transcript
// (30,000 words): for five queries, one search of the text and one refresh
// of the window's search with the new query, in ms, against a 60 Hz frame.
// It also times the layout of the transcript's segments into paragraphs.
// After its figures it prints one "goal <name>: <value> <= <limit>" line.

#include "Goal.h"
#include "SpokenTranscript.h"
#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"
#include "PemzoVoice/Transcript/TranscriptLayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using pemzo::TranscriptLayout::Segment;
using pemzo::TranscriptParagraph;
using pemzo::TranscriptSearch;

namespace {

constexpr int transcriptWords = 30'000;
constexpr double transcriptSeconds = 3 * 3600;
constexpr int rounds = 7;
constexpr double frameMs = 1000.0 / 60;
constexpr double frameShare = 0.25;

const QStringList queries = {"the", "budget review", "resume", "Sarah", "zebra"};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    std::mt19937 random(74);
    const QList<Segment> segments = bench::spokenTranscript(random, transcriptWords, transcriptSeconds);

    QElapsedTimer clock;
    clock.start();
    const QList<TranscriptParagraph> paragraphs = pemzo::TranscriptLayout::paragraphs(segments, true);
    const double layoutMs = double(clock.nsecsElapsed()) / 1e6;
    QStringList lines;
    for (const TranscriptParagraph& paragraph : paragraphs)
        lines.append(paragraph.text);
    const QString text = lines.join('\n');
    std::printf("transcript: %lld segments, %d words, %lld paragraphs, %lld characters\n",
                static_cast<long long>(segments.size()), pemzo::TranscriptLayout::wordCount(paragraphs),
                static_cast<long long>(paragraphs.size()), static_cast<long long>(text.size()));
    std::printf("layout: %.1f ms\n", layoutMs);

    // The first search of a text weighs it; the searches while the query is
    // typed reuse that.
    TranscriptSearch::find(queries.first(), QStringLiteral("the locale's collator opens once"));
    clock.restart();
    TranscriptSearch::find(queries.first(), text);
    std::printf("first search of the text, weighing it: %.3f ms\n", double(clock.nsecsElapsed()) / 1e6);

    double worst = 0;
    for (const QString& query : queries) {
        std::vector<double> finds;
        std::vector<double> refreshes;
        qsizetype found = 0;
        for (int round = 0; round < rounds; ++round) {
            clock.restart();
            found = TranscriptSearch::find(query, text).size();
            finds.push_back(double(clock.nsecsElapsed()) / 1e6);
            TranscriptSearch search;
            search.refresh(text);
            search.setQuery(query);
            clock.restart();
            search.refresh(text);
            refreshes.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        const double findMs = median(finds);
        const double refreshMs = median(refreshes);
        worst = std::max(worst, findMs + refreshMs);
        std::printf("query \"%s\": %lld matches, find %.3f ms, refresh %.3f ms, together %.3f ms\n",
                    qPrintable(query), static_cast<long long>(found), findMs, refreshMs, findMs + refreshMs);
    }
    std::printf("slowest query, find and refresh: %.3f ms of a %.1f ms frame\n", worst, frameMs);
    bench::goalAtMost("search-frame-share", worst / frameMs, frameShare);
    return 0;
}
