// Search over seeded histories of 50,000 and 500,000 clips (the first is the
// start of the second), one keystroke at a time, with `fzf --filter` over the
// same texts beside it in the same run.

#include "Fzf.h"
#include "Goal.h"
#include "PemzoSyncCore/Clips/ClipSearch.h"
#include "PemzoSyncCore/Clips/ClipSearcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

using pemzo::ClipSearch;
using pemzo::ClipSearcher;

namespace {

// Ascending order matters: main builds one corpus of sizes[1] clips and runSize takes the first
// sizes[0] of them, so the second entry must not be smaller than the first.
constexpr int sizes[] = {50'000, 500'000};
// Counted rounds only. The loop in runSize runs from 0 to this value inclusive, so 3 gives four
// passes, the first of which is thrown away.
constexpr int rounds = 3;

// Words are drawn by index, so adding, removing or moving an entry changes the corpus even under
// the same seed, and figures from before and after no longer compare. Most of the queries in main
// are made of words from here.
const QStringList asciiWords = {
    "the", "and", "for", "with", "from", "this", "that", "have", "will", "your", "about", "meeting", "notes",
    "invoice", "order", "number", "address", "street", "please", "thanks", "regards", "project", "deadline",
    "monday", "friday", "today", "tomorrow", "password", "reset", "link", "email", "phone", "call", "review",
    "draft", "final", "report", "budget", "quarter", "sales", "client", "server", "deploy", "build", "error",
    "warning", "function", "return", "const", "struct", "class", "import", "export", "kubectl", "docker",
    "github.com", "https://", "www", "example", "pull", "request", "merge", "branch", "commit", "issue",
    "fixed", "bug", "cafe", "menu", "dinner", "lunch", "coffee", "ticket", "flight", "hotel", "booking",
    "confirmation", "code", "2024", "2025", "12:30", "42", "$19.99", "#1234", "(see", "above)", "--force",
    "user@example.com", "TODO:", "FIXME", "Hello,", "World!", "party", "weekend", "photos", "shared",
    "document", "spreadsheet", "slides", "agenda", "minutes", "action", "items", "follow-up", "status"};

// Used only in clips flagged as "other", where about half of the words come from this list.
// Several entries are longer than one UTF-16 unit per visible sign, which is why makeClip has to
// look at where it cuts.
const QStringList otherWords = {
    // Cyrillic, Greek, CJK, Arabic, Hebrew, Devanagari, accented Latin
    "привет", "пароль", "встреча", "заметки", "счёт", "адрес", "спасибо", "завтра", "Москва", "ёлка",
    "γειά", "σας", "καλημέρα", "ευχαριστώ", "Αθήνα", "会議", "メモ", "ありがとう", "東京", "パスワード",
    "你好", "谢谢", "北京", "مرحبا", "شكرا", "שלום", "תודה", "नमस्ते", "धन्यवाद", "café", "naïve", "résumé",
    "über", "Straße", "ＦＵＬＬ", "ｗｉｄｔｈ", "한국어", "안녕하세요",
    // emoji, some with modifiers and joiners
    "🎉", "👍", "👍🏽", "❤️", "😂", "🙏", "🔥", "✅", "🚀", "👨‍👩‍👧", "🏳️‍🌈", "🐈‍⬛", "🇩🇪", "1️⃣"};

// The character count is in UTF-16 units and is not tied to the list: whoever fills texts must add
// it up as well, as makeCorpus and runSize both do.
struct Corpus {
    QStringList texts;
    qsizetype characters = 0;
};

// Draws one length in UTF-16 units. Of 5,000 rolls, 0 gives a huge clip and 1 to 49 a medium one,
// so 500,000 clips hold about 100 huge and 4,900 medium ones.
qsizetype pickLength(std::mt19937_64& random)
{
    std::uniform_int_distribution<int> oneIn(0, 4999);
    const int roll = oneIn(random);
    if (roll == 0)
        return std::uniform_int_distribution<qsizetype>(100'000, 1'000'000)(random);
    if (roll < 50)
        return std::uniform_int_distribution<qsizetype>(200, 10'000)(random);
    // Most clips are short: a word or two, a line, a short paragraph.
    std::geometric_distribution<int> shortLength(1.0 / 60);
    // The geometric draw averages 59, so a short clip averages roughly 60 units. The cap of 199
    // keeps this group out of the 200-and-over count in runSize.
    return std::clamp<qsizetype>(4 + shortLength(random), 4, 199);
}

// Adds words until the text reaches the length, then cuts it there. The result has exactly that
// many units, or one fewer when the cut falls inside a surrogate pair.
QString makeClip(std::mt19937_64& random, bool other, qsizetype length)
{
    std::uniform_int_distribution<qsizetype> ascii(0, asciiWords.size() - 1);
    std::uniform_int_distribution<qsizetype> foreign(0, otherWords.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    QString text;
    text.reserve(length + 32);
    // Starting with a foreign word makes even a very short flagged clip non-ASCII in nearly all
    // cases. An exception is "Straße" cut to 4 units, which leaves the plain "Stra"; this is one
    // reason runSize counts the non-ASCII clips afresh.
    if (other)
        text += otherWords[foreign(random)] + ' ';
    while (text.size() < length) {
        const QString& word = (other && percent(random) < 50) ? otherWords[foreign(random)] : asciiWords[ascii(random)];
        text += word;
        // One roll decides the separator: 0 to 7 gives a newline (8%), 8 to 11 a comma (4%), the
        // rest a space.
        const int separator = percent(random);
        text += separator < 8 ? QStringLiteral("\n") : separator < 12 ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    text.truncate(length);
    // A cut between the two halves of an emoji would leave a lone high surrogate, which has no
    // valid UTF-8 form, so the file written for fzf would differ from the text searched here.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// One generator with a fixed seed makes the clips in order, so runs of the same build search the
// same texts. An extra draw anywhere in the loop, pickLength or makeClip shifts all the clips
// after it.
Corpus makeCorpus(int clipCount)
{
    std::mt19937_64 random(20'261'218);
    std::uniform_int_distribution<int> percent(0, 99);
    Corpus corpus;
    corpus.texts.reserve(clipCount);
    for (int i = 0; i < clipCount; ++i) {
        const bool other = percent(random) < 20;
        corpus.texts.append(makeClip(random, other, pickLength(random)));
        corpus.characters += corpus.texts.back().size();
    }
    return corpus;
}

// For example, 100 bytes plus the 24 of the header make 124, rounded up to 128. An empty container
// counts as no allocation.
qsizetype allocation(qsizetype bytes)
{
    // Qt's array header plus malloc's rounding, roughly.
    return bytes == 0 ? 0 : ((bytes + 24 + 15) / 16) * 16;
}

// Adds up capacities rather than sizes, since spare room takes memory too. The first term is the
// list's own buffer; the loop then adds what each haystack holds outside it.
qsizetype cacheBytes(const QList<ClipSearch::Haystack>& haystacks)
{
    qsizetype total = haystacks.capacity() * qsizetype(sizeof(ClipSearch::Haystack));
    for (const auto& h : haystacks) {
        total += allocation(h.folded.capacity() * 2);
        total += allocation(h.bytes.capacity());
        total += allocation(h.head.capacity() * qsizetype(sizeof(char32_t)));
        if (h.filter)
            total += ((qsizetype(sizeof(ClipSearch::UnitFilter)) + 15) / 16) * 16;
    }
    return total;
}

// The second field of statm is the resident size in pages, hence the page size factor. A failed
// read gives 0.
qsizetype residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the middle
// two, as with two fzf rounds: 10 and 14 give 12. An empty list gives 0.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The texts the user has typed after each keystroke, one scalar at a time.
QStringList keystrokes(const QString& query)
{
    QStringList out;
    for (qsizetype i = 1; i <= query.size(); ++i) {
        // A prefix ending in half a pair is never on screen. "party 🎉" has 8 units but yields 7
        // keystrokes, because the one ending at unit 7 is skipped.
        if (query[i - 1].isHighSurrogate())
            continue;
        out.append(query.first(i));
    }
    return out;
}

struct Keystroke {
    double ms = 0;
    int matches = 0;
};

// One keystroke as the history window runs it: the words, then the search
// over worker threads, narrowing the last keystroke's matches when it can.
Keystroke searchOnce(const QString& typed, ClipSearcher& searcher, const QList<const ClipSearch::Haystack*>& haystacks)
{
    // Splitting the text into words is timed along with the search, as both happen on each
    // keystroke.
    QElapsedTimer timer;
    timer.start();
    const auto hits = searcher.search(ClipSearch::words(typed), haystacks, 1);
    return {double(timer.nsecsElapsed()) / 1e6, int(hits.size())};
}

// The same keystroke scored in one pass on one thread, for comparison.
Keystroke plainOnce(const QString& typed, const QList<ClipSearch::Haystack>& haystacks)
{
    QElapsedTimer timer;
    timer.start();
    const ClipSearch::Query query(ClipSearch::words(typed));
    int matches = 0;
    // Scores all the haystacks for each keystroke and only counts the hits, so its time does not
    // depend on what was typed before.
    for (const auto& haystack : haystacks) {
        if (query.score(haystack))
            ++matches;
    }
    return {double(timer.nsecsElapsed()) / 1e6, matches};
}

void line(const char* name, double value, const char* unit)
{
    std::printf("%s: %.3f %s\n", name, value, unit);
}


// Times are in milliseconds and bytesPerClip in bytes. Callers must check fzfMedian for 0 before
// dividing by it.
struct SizeResult {
    double median = 0;
    double slowest = 0;
    double fzfMedian = 0; // 0: not run
    double worstRatio = 0;
    double bytesPerClip = 0;
};

// Measures one history size: builds the haystacks, times the typed queries, then times fzf on the
// same texts. The corpus must hold at least clipCount texts, and queries must be a non-empty list
// of non-empty strings, because the slowest figures dereference max_element.
SizeResult runSize(const Corpus& all, int clipCount, const QStringList& queries, int fzfRounds)
{
    Corpus corpus;
    corpus.texts = all.texts.first(clipCount);
    for (const QString& text : std::as_const(corpus.texts))
        corpus.characters += text.size();
    qsizetype otherClips = 0, mediumClips = 0, hugeClips = 0;
    for (const QString& text : corpus.texts) {
        otherClips += !QtPrivate::isAscii(QStringView(text));
        mediumClips += text.size() >= 200 && text.size() < 100'000;
        hugeClips += text.size() >= 100'000;
    }
    std::printf("== %d clips\n", clipCount);
    std::printf("corpus_clips: %d clips\n", clipCount);
    std::printf("corpus_non_ascii_clips: %lld clips\n", qlonglong(otherClips));
    std::printf("corpus_clips_200_to_10000: %lld clips\n", qlonglong(mediumClips));
    std::printf("corpus_clips_over_100000: %lld clips\n", qlonglong(hugeClips));
    line("corpus_size", double(corpus.characters) / 1e6, "M UTF-16 units");

    // Read after the texts exist and before the haystacks do, so the difference leaves out the
    // corpus itself. It can still come out below the estimate, since memory the process already
    // holds may be reused; the goal therefore rests on the estimate.
    const qsizetype residentBefore = residentBytes();
    QElapsedTimer build;
    build.start();
    QList<ClipSearch::Haystack> haystacks;
    haystacks.reserve(corpus.texts.size());
    for (const QString& text : corpus.texts)
        haystacks.emplace_back(text);
    line("haystack_build", double(build.nsecsElapsed()) / 1e6, "ms");
    SizeResult result;
    result.bytesPerClip = double(cacheBytes(haystacks)) / clipCount;
    line("cache_memory_estimate", double(cacheBytes(haystacks)) / (1 << 20), "MiB");
    line("cache_memory_per_clip", result.bytesPerClip / 1024, "KiB");
    line("cache_rss_delta", double(residentBytes() - residentBefore) / (1 << 20), "MiB");
    QList<const ClipSearch::Haystack*> pointers;
    pointers.reserve(haystacks.size());
    // These pointers lead into the list's buffer, so haystacks must not grow or detach from here
    // on.
    for (const auto& haystack : std::as_const(haystacks))
        pointers.append(&haystack);

    // Each keystroke's time is the median of a few rounds, after one warm-up.
    ClipSearcher searcher;
    QList<QList<double>> perQuery(queries.size());
    QList<double> all_, plain;
    for (qsizetype q = 0; q < queries.size(); ++q) {
        const QStringList typed = keystrokes(queries[q]);
        QList<QList<double>> samples(typed.size());
        // Rounds are the outer loop so that the searcher sees each query typed from first letter
        // to last. With the loops swapped it would get the same text several times running, and
        // narrowing would not be timed as in real typing.
        for (int round = 0; round <= rounds; ++round) {
            for (qsizetype k = 0; k < typed.size(); ++k) {
                const Keystroke result = searchOnce(typed[k], searcher, pointers);
                if (round > 0)
                    samples[k].append(result.ms);
                if (round == 1 && k + 1 == typed.size())
                    std::printf("matches[%s]: %d clips\n", qPrintable(QString(queries[q]).replace(' ', '_')),
                                result.matches);
            }
        }
        // Each keystroke adds one median to both lists, so a long query weighs more in the overall
        // figures than a short one.
        for (const auto& s : samples) {
            perQuery[q].append(median(s));
            all_.append(median(s));
        }
        // One round scored plainly, for comparison; the same matches.
        for (const QString& t : typed) {
            const Keystroke once = plainOnce(t, haystacks);
            plain.append(once.ms);
            // This second search runs after the plain timer has been read. Only the counts are
            // compared, and a difference is printed without stopping the run.
            if (once.matches != int(searcher.search(ClipSearch::words(t), pointers, 2).size()))
                std::printf("mismatch[%s]: the plain search found %d clips\n", qPrintable(t), once.matches);
        }
    }

    const QString fzf = QStandardPaths::findExecutable("fzf");
    QTemporaryDir dir;
    // -1 marks a query without a successful fzf run; such queries are left out of the ratios
    // below.
    QList<double> fzfTimes(queries.size(), -1);
    if (!fzf.isEmpty() && dir.isValid()) {
        QFile file(dir.filePath("clips.txt"));
        if (file.open(QIODevice::WriteOnly)) {
            for (QString text : corpus.texts) {
                // fzf takes each line as one candidate, so line breaks inside a clip become spaces
                // to keep one clip to one line. The loop variable is a copy, which leaves the
                // corpus as it was.
                text.replace('\n', ' ').replace('\r', ' ');
                file.write(text.toUtf8());
                file.write("\n");
            }
            // Closing flushes the buffered writes before fzf opens the file by name.
            file.close();
            for (qsizetype q = 0; q < queries.size(); ++q) {
                QList<double> runs;
                for (int round = 0; round < fzfRounds; ++round) {
                    // fzf gets the whole query rather than its prefixes, so the ratios set a
                    // typical keystroke here against one full fzf run.
                    if (const auto ms = bench::fzfMs(fzf, file.fileName(), queries[q]))
                        runs.append(*ms);
                }
                if (!runs.isEmpty())
                    fzfTimes[q] = median(runs);
            }
        }
    }

    QList<double> fzfValid;
    for (qsizetype q = 0; q < queries.size(); ++q) {
        const QByteArray name = QString(queries[q]).replace(' ', '_').toUtf8();
        const double ours = median(perQuery[q]);
        const double slowest = *std::max_element(perQuery[q].cbegin(), perQuery[q].cend());
        std::printf("keystroke_median[%s]: %.3f ms\n", name.constData(), ours);
        std::printf("keystroke_slowest[%s]: %.3f ms\n", name.constData(), slowest);
        if (fzfTimes[q] > 0) {
            fzfValid.append(fzfTimes[q]);
            const double ratio = ours / fzfTimes[q];
            result.worstRatio = std::max(result.worstRatio, ratio);
            std::printf("fzf[%s]: %.3f ms\n", name.constData(), fzfTimes[q]);
            std::printf("ratio_median_vs_fzf[%s]: %.4f x\n", name.constData(), ratio);
        }
    }

    result.median = median(all_);
    result.slowest = *std::max_element(all_.cbegin(), all_.cend());
    std::printf("keystrokes: %lld keystrokes\n", qlonglong(all_.size()));
    line("keystroke_median", result.median, "ms");
    line("keystroke_slowest", result.slowest, "ms");
    line("keystroke_one_thread_unnarrowed_median", median(plain), "ms");
    line("keystroke_one_thread_unnarrowed_slowest", *std::max_element(plain.cbegin(), plain.cend()), "ms");
    // Returning here leaves fzfMedian at 0 and avoids dividing by it below.
    if (fzfValid.isEmpty()) {
        std::printf("fzf: not run (fzf not found or failed)\n");
        return result;
    }
    result.fzfMedian = median(fzfValid);
    line("fzf_median", result.fzfMedian, "ms");
    std::printf("ratio_median_vs_fzf_worst_query: %.4f x\n", result.worstRatio);
    std::printf("ratio_median_vs_fzf_median: %.4f x\n", result.median / result.fzfMedian);
    std::printf("ratio_slowest_vs_fzf_median: %.4f x\n", result.slowest / result.fzfMedian);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    const QStringList queries = {"meeting notes", "invoice 2024", "github.com pull", QString::fromUtf8("пароль"),
                                 "cafe menu", "kubectl", "xqzv", QString::fromUtf8("party 🎉"), "cnfrmtn"};
    // Made once at the larger size; both runs share it, and the smaller one uses its beginning.
    const Corpus corpus = makeCorpus(sizes[1]);
    const SizeResult small = runSize(corpus, sizes[0], queries, 3);
    const SizeResult large = runSize(corpus, sizes[1], queries, 2);

    std::printf("== goals\n");
    if (small.fzfMedian > 0) {
        bench::goalAtMost("keystroke_median_vs_fzf", small.median / small.fzfMedian, 0.1);
        bench::goalAtMost("keystroke_slowest_vs_fzf", small.slowest / small.fzfMedian, 0.25);
    }
    bench::goalAtMost("keystroke_median_500k_ms", large.median, 16.7);
    if (large.fzfMedian > 0)
        bench::goalAtMost("keystroke_median_500k_vs_fzf", large.median / large.fzfMedian, 0.02);
    else
        std::printf("goal keystroke_median_500k_vs_fzf: not measured (fzf not found or failed)\n");
    bench::goalAtMost("keystroke_slowest_500k_ms", large.slowest, 33);
    // Checks the computed estimate: 1.1 KiB per clip comes to about 537 MiB for 500,000 clips.
    bench::goalAtMost("search_cache_per_clip_kib_500k", large.bytesPerClip / 1024, 1.1);
    return 0;
}
