// The dictated-text rules as a whole: words per second through the builder on
// a seeded dictation, with and without a vocabulary in front of it; whether a
// long transcript costs more per piece as it grows; and eight dictations at
// once sharing one vocabulary fixer.
// After its figures it prints one "goal <name>: <value> <= <limit>" (or ">=") line per goal.

#include "Goal.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/VocabFixer.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

using pemzo::Dictation;
using pemzo::VocabEntry;
using pemzo::VocabFixer;

namespace {

constexpr int dictationWords = 10'000;
constexpr int vocabularySize = 500;
constexpr int transcriptPieces = 5'000;
constexpr int windowPieces = 500;
constexpr int threadCount = 8;
constexpr int rounds = 5;
// More rounds for the threads: on a shared machine a quiet moment is rarer.
constexpr int threadRounds = 10;

const QStringList plainWords = {
    "the", "and", "to", "of", "a", "in", "is", "it", "you", "that", "we", "for", "on", "with", "this", "be", "are",
    "have", "not", "at", "was", "but", "they", "so", "can", "will", "just", "from", "what", "all", "there", "would",
    "about", "if", "my", "our", "one", "get", "go", "me", "like", "know", "think", "time", "need", "want", "make",
    "see", "good", "really", "people", "meeting", "project", "email", "send", "call", "tomorrow", "today",
    "morning", "afternoon", "week", "team", "report", "update", "question", "please", "thanks", "review",
    "draft", "budget", "plan", "schedule", "client", "order", "price", "number", "change", "issue", "notes",
    "lunch", "dinner", "office", "home", "house", "car", "train", "flight", "ticket", "hotel", "weather",
    "great", "fine", "sure", "maybe", "probably", "actually", "before", "after", "again", "still", "because",
    "I", "I'm", "I'll", "we're", "don't", "can't", "it's", "let's", "Monday", "Friday", "March", "Sarah",
    "London", "Google", "NASA", "3", "five", "twenty", "10:30", "$40", "2pm"};

// Words the rules act on, each now and then.
const QStringList ruleWords = {
    "comma", "period", "question mark", "full stop", "new line", "um", "uh", "okay so", "dash", "open quote",
    "close quote", "no wait,", "I mean", "scratch that", "new paragraph", "thumbs up emoji", "all caps urgent",
    "john at gmail dot com", "example dot com slash docs", "never mind", "delete the last word"};

const QStringList syllables = {"van", "tor", "ix", "ka", "len", "zu", "mi", "ra", "pho", "qua", "dex", "lo",
                               "bri", "sta", "kel", "non", "gar", "vish", "tel", "ume", "ost", "pra", "dyn"};

QString capitalised(const QString& word)
{
    return word.left(1).toUpper() + word.mid(1);
}

// Made-up product and people names of two to four syllables, each heard as
// its syllables apart, some with a second heard-as form.
QList<VocabEntry> makeVocabulary(std::mt19937_64& random)
{
    std::uniform_int_distribution<qsizetype> syllable(0, syllables.size() - 1);
    std::uniform_int_distribution<int> length(2, 4);
    std::uniform_int_distribution<int> percent(0, 99);
    QList<VocabEntry> entries;
    QSet<QString> seen;
    while (entries.size() < vocabularySize) {
        QStringList parts;
        for (int i = length(random); i > 0; --i)
            parts.append(syllables[syllable(random)]);
        const QString text = capitalised(parts.join(QString()));
        if (seen.contains(text))
            continue;
        seen.insert(text);
        VocabEntry entry{text, {parts.join(u' ')}, true};
        if (percent(random) < 30)
            entry.heardAs.append(parts.first() + ' ' + parts.mid(1).join(QString()));
        entries.append(entry);
    }
    return entries;
}

// Pieces of 5 to 30 words as a recogniser writes them: mostly plain words,
// a capital and a full stop now and then, a rule's words, a vocabulary word
// heard as its parts.
QStringList makePieces(std::mt19937_64& random, const QList<VocabEntry>& vocabulary, int pieceCount, int wordCount)
{
    std::uniform_int_distribution<int> pieceLength(5, 30);
    std::uniform_int_distribution<int> percent(0, 999);
    std::uniform_int_distribution<qsizetype> plain(0, plainWords.size() - 1);
    std::uniform_int_distribution<qsizetype> rule(0, ruleWords.size() - 1);
    std::uniform_int_distribution<qsizetype> entry(0, vocabulary.size() - 1);
    QStringList pieces;
    int words = 0;
    while ((pieceCount > 0 && pieces.size() < pieceCount) || (pieceCount == 0 && words < wordCount)) {
        const int length = pieceLength(random);
        QStringList piece;
        bool sentenceStart = true;
        while (piece.size() < length) {
            const int roll = percent(random);
            QString word;
            if (roll < 40)
                word = ruleWords[rule(random)];
            else if (roll < 70)
                word = vocabulary[entry(random)].heardAs.first();
            else
                word = plainWords[plain(random)];
            if (sentenceStart)
                word = capitalised(word);
            sentenceStart = false;
            const int mark = percent(random);
            if (mark < 60) {
                word += '.';
                sentenceStart = true;
            } else if (mark < 110) {
                word += ',';
            }
            piece.append(word.split(u' '));
        }
        piece.resize(length);
        if (pieceCount == 0)
            piece = piece.mid(0, std::min<qsizetype>(piece.size(), wordCount - words));
        words += int(piece.size());
        pieces.append(piece.join(u' '));
    }
    return pieces;
}

int wordsIn(const QStringList& pieces)
{
    int words = 0;
    for (const QString& piece : pieces)
        words += int(piece.split(u' ', Qt::SkipEmptyParts).size());
    return words;
}

// One dictation: each piece fixed (when there is a fixer) and added, the text
// read after it as the session does.
qint64 dictate(const QStringList& pieces, const VocabFixer* fixer, qsizetype* typed = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    Dictation dictation({}, {}, true, true);
    qsizetype size = 0;
    for (const QString& piece : pieces) {
        dictation.add(fixer ? fixer->fix(piece) : piece);
        size = dictation.text().size();
    }
    if (typed)
        *typed = size;
    return timer.nsecsElapsed();
}

qint64 fastest(const QStringList& pieces, const VocabFixer* fixer)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round)
        best = std::min(best, dictate(pieces, fixer));
    return best;
}

// The time of the first and of the last window of pieces of one long
// transcript. Each piece counts with its fastest time over the rounds, so a
// moment the machine gave to another program doesn't count as growth.
std::pair<qint64, qint64> windows(const QStringList& pieces, const VocabFixer* fixer)
{
    std::vector<qint64> fastest(pieces.size(), std::numeric_limits<qint64>::max());
    for (int round = 0; round < rounds; ++round) {
        Dictation dictation({}, {}, true, true);
        QElapsedTimer timer;
        for (qsizetype p = 0; p < pieces.size(); ++p) {
            timer.start();
            dictation.add(fixer ? fixer->fix(pieces[p]) : pieces[p]);
            (void)dictation.text();
            fastest[p] = std::min(fastest[p], timer.nsecsElapsed());
        }
    }
    const auto sum = [&](qsizetype from) {
        return std::accumulate(fastest.begin() + from, fastest.begin() + from + windowPieces, qint64(0));
    };
    return {sum(0), sum(pieces.size() - windowPieces)};
}

qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The context switches of the calling thread so far: those it asked for by
// waiting (a lock, a sleep) and those the scheduler forced on it.
std::pair<long, long> threadSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

struct Together {
    qint64 wall = 0;
    qint64 cpu = 0; // processor time of all threads
    long waited = 0; // switches of all threads while they waited
    long preempted = 0; // switches the scheduler forced on them
};

// Every thread runs the whole dictation with its own builder through the
// shared fixer; the wall time until the last one ends. The processor time the
// threads used tells threads that slow each other down (more time for the
// same work) from a machine too busy to run them all at once; so do their
// context switches: waiting on each other shows as switches they asked for,
// a busy machine as switches forced on them.
Together together(const QStringList& pieces, const VocabFixer& fixer, int threads)
{
    std::vector<std::thread> workers;
    std::vector<qint64> cpu(threads, 0);
    std::vector<std::pair<long, long>> switches(threads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    QElapsedTimer timer;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            const auto [waitedBefore, preemptedBefore] = threadSwitches();
            const qint64 start = threadCpuNanoseconds();
            dictate(pieces, &fixer);
            cpu[t] = threadCpuNanoseconds() - start;
            const auto [waitedAfter, preemptedAfter] = threadSwitches();
            switches[t] = {waitedAfter - waitedBefore, preemptedAfter - preemptedBefore};
        });
    }
    while (ready.load() < threads)
        std::this_thread::yield();
    timer.start();
    go = true;
    for (std::thread& worker : workers)
        worker.join();
    Together result{timer.nsecsElapsed(), std::accumulate(cpu.begin(), cpu.end(), qint64(0))};
    for (const auto& [waited, preempted] : switches) {
        result.waited += waited;
        result.preempted += preempted;
    }
    return result;
}

double perSecond(int words, qint64 nanoseconds)
{
    return words / (double(nanoseconds) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::mt19937_64 random(26);
    const QList<VocabEntry> vocabulary = makeVocabulary(random);
    const QStringList pieces = makePieces(random, vocabulary, 0, dictationWords);
    // The last pieces say again what the first said, so the two windows
    // differ only in what came before them.
    QStringList transcript = makePieces(random, vocabulary, transcriptPieces - windowPieces, 0);
    transcript += transcript.mid(0, windowPieces);
    const int words = wordsIn(pieces);

    const VocabFixer fixer(vocabulary, [](const QString& word) { return pemzo::WordLists::isLowercase(word); });
    // The tables and the word list are built once per process, as the
    // controller's warm-up does before the first dictation.
    qsizetype typed = 0;
    dictate(pieces, &fixer, &typed);

    std::printf("dictation: %d words in %lld pieces, %lld characters typed; vocabulary: %d entries\n", words,
                qlonglong(pieces.size()), qlonglong(typed), vocabularySize);
    const double plain = perSecond(words, fastest(pieces, nullptr));
    const double withVocabulary = perSecond(words, fastest(pieces, &fixer));
    std::printf("words_per_second_no_vocab: %.0f words/s\n", plain);
    std::printf("words_per_second_vocab500: %.0f words/s\n", withVocabulary);

    const auto [first, last] = windows(transcript, &fixer);
    std::printf("transcript: %d pieces, %d words\n", transcriptPieces, wordsIn(transcript));
    std::printf("first500_pieces: %.2f ms\n", first / 1e6);
    std::printf("last500_pieces: %.2f ms\n", last / 1e6);

    Together one{std::numeric_limits<qint64>::max(), 0};
    Together eight = one;
    for (int round = 0; round < threadRounds; ++round) {
        const Together single = together(pieces, fixer, 1);
        const Together all = together(pieces, fixer, threadCount);
        if (single.wall < one.wall)
            one = single;
        if (all.wall < eight.wall)
            eight = all;
    }
    const double scaling = threadCount * double(one.wall) / double(eight.wall);
    std::printf("one_thread_vocab500: %.0f words/s\n", perSecond(words, one.wall));
    std::printf("eight_threads_vocab500: %.0f words/s\n", perSecond(threadCount * words, eight.wall));
    std::printf("one_thread_cpu: %.2f ms\n", one.cpu / 1e6);
    std::printf("eight_threads_cpu_per_thread: %.2f ms\n", eight.cpu / 1e6 / threadCount);
    // What the threads would reach with a core each: eight times the work for
    // the processor time it took them. Not the goal, which is wall time.
    const double cpuPerThread = double(eight.cpu) / threadCount;
    std::printf("eight_thread_scaling_by_cpu: %.2f\n", threadCount * double(one.cpu) / cpuPerThread);
    std::printf("eight_threads_switches: %ld waiting, %ld preempted\n", eight.waited, eight.preempted);
    std::printf("hardware_threads: %u\n", std::thread::hardware_concurrency());
    double load = 0;
    if (getloadavg(&load, 1) == 1)
        std::printf("load_average: %.1f\n", load);

    bench::goalAtMost("last500_vs_first500", double(last) / double(first), 1.5);
    bench::goalAtLeast("words_per_second_vocab500", withVocabulary, 100'000);
    bench::goalAtLeast("eight_thread_scaling", scaling, 6);
    return 0;
}
