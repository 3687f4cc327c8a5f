// The reader window's transcript painted off screen at 1000 x 800: a
// 10-minute and a 3-hour transcript, each with 5,000 search matches spread
// through it and the middle one current, painted where the current match
// stands, at the top and at the end. The median paint of each, in ms,
// against a 60 Hz frame (the first paint, which also places the boxes of
// the matches it shows, is printed apart); then one
// "goal <name>: <value> <= <limit>" line per goal: the long one at most 1.2
// times the short one, and under a quarter of a frame.

#include "Goal.h"
#include "SpokenTranscript.h"
#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"
#include "PemzoClipboardKit/TranscriptionWindow/ReaderText.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoVoice/Transcript/TranscriptLayout.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLocale>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using pemzo::ReaderText;
using pemzo::TranscriptParagraph;
using pemzo::TranscriptSearch;

namespace {

constexpr int matchCount = 5000;
constexpr int rounds = 31;
constexpr double frameMs = 1000.0 / 60;
constexpr double longOverShort = 1.2;
constexpr double frameShare = 0.25;
// About 166 words a minute, as the search benchmark's three hours.
constexpr double wordsPerSecond = 30'000.0 / (3 * 3600);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Measure {
    qsizetype paragraphs = 0;
    qsizetype characters = 0;
    double showMs = 0;
    double paintMs = 0;
    // The first, which also places the boxes of the matches it shows.
    double firstPaintMs = 0;
};

Measure measure(double seconds)
{
    std::mt19937 random(75);
    const int words = int(seconds * wordsPerSecond);
    const QList<TranscriptParagraph> paragraphs =
        pemzo::TranscriptLayout::paragraphs(bench::spokenTranscript(random, words, seconds), true);

    TranscriptSearch search;
    ReaderText reader(search, pemzo::Clock::system(), pemzo::Scheduler::main());
    reader.resize(1000, 800);
    reader.show();
    QApplication::processEvents();

    Measure result;
    result.paragraphs = paragraphs.size();
    QElapsedTimer clock;
    clock.start();
    reader.showParagraphs(paragraphs, true);
    result.showMs = double(clock.nsecsElapsed()) / 1e6;
    const QString text = reader.toPlainText();
    result.characters = text.size();

    // Matches spread evenly, each a few characters long.
    QList<TranscriptSearch::Range> matches;
    const qsizetype step = std::max<qsizetype>(2, text.size() / matchCount);
    for (qsizetype at = 0; at + 1 < text.size() && matches.size() < matchCount; at += step)
        matches.append({at, std::min<qsizetype>(3, step - 1)});
    reader.highlight(matches, matches.size() / 2);

    QImage image(reader.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    const int middle = reader.verticalScrollBar()->value();
    const int places[] = {middle, 0, reader.verticalScrollBar()->maximum()};
    for (int round = 0; round < rounds; ++round) {
        reader.verticalScrollBar()->setValue(places[round % 3]);
        image.fill(Qt::white);
        clock.restart();
        reader.viewport()->render(&image);
        paints.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    result.firstPaintMs = paints.front();
    result.paintMs = median(paints);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    const Measure brief = measure(10 * 60);
    const Measure whole = measure(3 * 3600);
    for (const auto& [name, m] : {std::pair{"10 minutes", brief}, std::pair{"3 hours", whole}})
        std::printf("%s: %lld paragraphs, %lld characters, %d matches; text built and laid out %.1f ms; "
                    "first paint %.3f ms; a paint %.3f ms of a %.1f ms frame\n",
                    name, static_cast<long long>(m.paragraphs), static_cast<long long>(m.characters), matchCount,
                    m.showMs, m.firstPaintMs, m.paintMs, frameMs);
    bench::goalAtMost("reader-paint-3h-over-10min", whole.paintMs / brief.paintMs, longOverShort);
    bench::goalAtMost("reader-paint-frame-share", std::max(whole.paintMs, brief.paintMs) / frameMs, frameShare);
    return 0;
}
