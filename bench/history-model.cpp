// The history list over seeded histories of 50,000 and 500,000 clips (the
// first is the start of the second): after each keystroke in the search field
// (the model's query in, its new rows out), beside the bare search over the
// same prepared texts and fzf over the same texts; and after a clip arrives,
// is pinned, is deleted or is used again while the window is open; and a copy
// of the user's from the clipboard through the engine into the open window,
// all the main thread does for it.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per goal.

#include "Clocks.h"
#include "Fzf.h"
#include "Goal.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoSyncCore/Clips/ClipSearch.h"
#include "PemzoSyncCore/Clips/ClipSearcher.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/SyncEngineRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace pemzo;

namespace {

constexpr int sizes[] = {50'000, 500'000};
constexpr int rounds = 5;
const QString me = QStringLiteral("Mac");

const QStringList words = {
    "the", "and", "for", "with", "from", "this", "that", "have", "meeting", "notes", "invoice", "order",
    "number", "address", "street", "please", "thanks", "project", "deadline", "monday", "friday", "today",
    "password", "reset", "link", "email", "phone", "review", "draft", "report", "budget", "client", "server",
    "deploy", "build", "error", "function", "return", "const", "struct", "class", "import", "kubectl",
    "docker", "github.com", "https://", "example", "merge", "branch", "commit", "issue", "coffee", "ticket",
    "flight", "hotel", "booking", "code", "2025", "12:30", "$19.99", "#1234", "привет", "会議", "café", "🎉"};

QList<HistoryItem> makeClips(int clipCount)
{
    std::mt19937_64 random(20'261'218);
    std::uniform_int_distribution<qsizetype> pick(0, words.size() - 1);
    std::geometric_distribution<int> length(1.0 / 60);
    std::uniform_int_distribution<int> percent(0, 99);
    const qint64 newest = 1'750'000'000'000;
    QList<HistoryItem> clips;
    clips.reserve(clipCount);
    for (int i = 0; i < clipCount; ++i) {
        HistoryItem item;
        item.edit().id = QStringLiteral("clip-%1").arg(i);
        const int kind = percent(random);
        if (kind < 5) {
            item.edit().kind = HistoryItem::Kind::makeImage(item->id + ".png", 100 + i % 900, 80 + i % 700);
        } else if (kind < 7) {
            item.edit().kind = HistoryItem::Kind::makeFiles({"/home/u/" + words[pick(random)] + ".txt"});
        } else {
            const qsizetype want = percent(random) == 0 ? 2000 : 4 + length(random);
            QString text;
            while (text.size() < want)
                text += words[pick(random)] + (percent(random) < 8 ? "\n" : " ");
            item.edit().kind = HistoryItem::Kind::makeText(text);
        }
        item.edit().device = percent(random) < 30 ? QStringLiteral("Pixel") : me;
        item.edit().created = newest - qint64(i) * 90'000;
        item.edit().fingerprint = QStringLiteral("fp-%1").arg(i);
        if (percent(random) == 0)
            item.edit().pinnedAt = newest - i;
        clips.append(item);
    }
    return clips;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QStringList keystrokes(const QString& query)
{
    QStringList out;
    for (qsizetype i = 1; i <= query.size(); ++i)
        out.append(query.first(i));
    return out;
}

// What the search alone costs for one keystroke: the words and the search
// over the prepared texts, as the model runs it.
int bareSearch(const QString& text, ClipSearcher& searcher, const QList<const ClipSearch::Haystack*>& haystacks)
{
    return int(searcher.search(ClipSearch::words(text), haystacks, 1).size());
}

// fzf over the clips' texts, the median of a few runs for each typed text.
std::optional<double> fzfKeystroke(const QList<HistoryItem>& clips, const QStringList& typed)
{
    const QString fzf = QStandardPaths::findExecutable("fzf");
    QTemporaryDir dir;
    if (fzf.isEmpty() || !dir.isValid())
        return std::nullopt;
    QFile file(dir.filePath("clips.txt"));
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    for (const HistoryItem& clip : clips) {
        QString text = clip->kind.type == HistoryItem::Kind::Case::text ? clip->kind.text
                                                                         : clip->kind.paths.join(u' ') + clip->id;
        text.replace('\n', ' ');
        file.write(text.toUtf8());
        file.write("\n");
    }
    file.close();
    QList<double> times;
    for (const QString& text : typed) {
        QList<double> runs;
        for (int run = 0; run < 3; ++run) {
            if (const auto ms = bench::fzfMs(fzf, file.fileName(), text))
                runs.append(*ms);
        }
        if (runs.isEmpty())
            return std::nullopt;
        times.append(median(runs));
    }
    return median(times);
}

struct SizeFigures {
    double keystroke = 0;
    double bare = 0;
    std::optional<double> fzf;
    double newBrowsing = 0;
    double newSearching = 0;
    double pin = 0;
    double remove = 0;
    double copyBrowsing = 0;
    double copySearching = 0;
};

HistoryItem newClip(int round)
{
    HistoryItem item;
    item.edit().id = QStringLiteral("new-%1").arg(round);
    item.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("meeting notes for friday %1").arg(round));
    item.edit().device = me;
    item.edit().created = 1'750'000'000'000 + round;
    item.edit().fingerprint = item->id;
    return item;
}

void waitFor(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Copies in another program with the window open, browsing and searching:
// the main thread's time (its CPU time, not its waits for the worker that
// reads the copy) from the poll that sees the copy until the model shows it,
// as the controller hands the engine's history to the model. The store
// writes between copies, as it does when a person copies.
std::pair<double, double> copiesThroughTheEngine(const QList<HistoryItem>& clips)
{
    test::SyncEngineRig rig(test::SyncEngineRig::EditionKind::publicEdition);
    rig.defaults.set(SyncEngine::historyLimitKey, int(clips.size()) + 1000);
    SyncEngine& engine = rig.start();
    SyncEngineProbe::insertAll(engine, clips);
    HistoryModel model(me);
    model.setItems(engine.history());
    engine.onChange = [&] {
        if (model.items() == engine.history())
            return;
        if (const auto* steps = engine.historyStepsAfter(model.items()))
            model.setItems(engine.history(), *steps);
        else
            model.setItems(engine.history());
    };
    waitFor([&] { return SyncEngineProbe::index(engine).has_value() && !model.isIndexing(); });
    engine.sharedImageStore()->flush();

    QList<double> browsing, searching;
    for (int round = 0; round < rounds * 4 + 2; ++round) {
        const bool search = round % 2;
        model.setQuery(search ? QStringLiteral("meeting") : QString());
        const QString text = QStringLiteral("meeting notes for friday, copy %1").arg(round);
        rig.copyText(text);
        const double start = bench::threadSeconds();
        rig.poll();
        waitFor([&] { return !model.items().isEmpty() && model.items().first()->kind.text == text; });
        const double took = (bench::threadSeconds() - start) * 1000;
        // The first copies make the engine's spare lists.
        if (round >= 2)
            (search ? searching : browsing).append(took);
        engine.sharedImageStore()->flush();
        QCoreApplication::processEvents();
    }
    engine.onChange = {};
    return {median(browsing), median(searching)};
}

SizeFigures measure(int clipCount)
{
    std::printf("== %d clips\n", clipCount);
    const QList<HistoryItem> clips = makeClips(clipCount);
    QList<ClipSearch::Haystack> haystacks;
    haystacks.reserve(clips.size());
    for (const HistoryItem& item : clips)
        haystacks.append(HistoryModel::makeHaystack(item, me, std::nullopt));
    QList<const ClipSearch::Haystack*> pointers;
    for (const ClipSearch::Haystack& haystack : std::as_const(haystacks))
        pointers.append(&haystack);

    QElapsedTimer timer;
    {
        // A load that streams: the first screen (the first rows and every
        // pinned clip), then the whole list in its place.
        QList<HistoryItem> first;
        for (qsizetype i = 0; i < clips.size(); ++i) {
            if (i < HistoryModel::page || clips[i].isPinned())
                first.append(clips[i]);
        }
        HistoryModel streamed(me);
        timer.start();
        streamed.setItems(first);
        std::printf("history-model-first-screen: %.2f ms (%lld clips)\n", timer.nsecsElapsed() / 1e6,
                    qlonglong(first.size()));
        timer.restart();
        streamed.setItems(clips);
        std::printf("history-model-whole-after-first-screen: %.2f ms\n", timer.nsecsElapsed() / 1e6);
        while (streamed.isIndexing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    HistoryModel model(me);
    timer.restart();
    model.setItems(clips);
    std::printf("history-model-first-list: %.2f ms\n", timer.nsecsElapsed() / 1e6);
    // The prepared texts reach the model in one event; how long it holds the
    // main thread is the longest of these.
    double arrival = 0;
    while (model.isIndexing()) {
        QElapsedTimer events;
        events.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        arrival = std::max(arrival, events.nsecsElapsed() / 1e6);
    }
    std::printf("history-model-index-arrival-main-thread: %.2f ms\n", arrival);

    const QStringList typed = keystrokes(QStringLiteral("meeting notes"));
    QList<double> modelTimes, bareTimes;
    volatile int sink = 0;
    ClipSearcher bare;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& text : typed) {
            timer.restart();
            sink = sink + bareSearch(text, bare, pointers);
            bareTimes.append(timer.nsecsElapsed() / 1e6);

            timer.restart();
            model.setQuery(text);
            sink = sink + int(model.visible().size());
            modelTimes.append(timer.nsecsElapsed() / 1e6);
        }
        model.setQuery(QString());
    }

    // Clips arriving, pinned and deleted while browsing and while a search is typed.
    QList<double> browseTimes, searchTimes, pinTimes, removeTimes;
    QList<HistoryItem> growing = clips;
    for (int round = 0; round < rounds * 4; ++round) {
        const bool searching = round % 2;
        model.setQuery(searching ? QStringLiteral("meeting") : QString());
        growing.prepend(newClip(round));
        timer.restart();
        model.setItems(growing);
        sink = sink + int(model.visible().size());
        (searching ? searchTimes : browseTimes).append(timer.nsecsElapsed() / 1e6);

        HistoryItem& pinned = growing[100 + round];
        pinned.edit().pinnedAt = 1'760'000'000'000 + round;
        timer.restart();
        model.setItems(growing);
        pinTimes.append(timer.nsecsElapsed() / 1e6);

        growing.remove(5000 + round);
        timer.restart();
        model.setItems(growing);
        removeTimes.append(timer.nsecsElapsed() / 1e6);
    }

    SizeFigures figures;
    std::tie(figures.copyBrowsing, figures.copySearching) = copiesThroughTheEngine(clips);
    figures.keystroke = median(modelTimes);
    figures.bare = median(bareTimes);
    figures.fzf = fzfKeystroke(clips, typed);
    figures.newBrowsing = median(browseTimes);
    figures.newSearching = median(searchTimes);
    figures.pin = median(pinTimes);
    figures.remove = median(removeTimes);
    std::printf("history-model-keystroke: %.2f ms\n", figures.keystroke);
    std::printf("history-model-keystroke-slowest: %.2f ms\n", *std::max_element(modelTimes.cbegin(), modelTimes.cend()));
    // The first search after the texts arrive finds every clip's slot in the cache.
    std::printf("history-model-first-search-after-indexing: %.2f ms\n", modelTimes.first());
    std::printf("clipsearch-keystroke: %.2f ms\n", figures.bare);
    std::printf("history-model-keystroke-vs-clipsearch: %.2f x\n", figures.keystroke / figures.bare);
    if (figures.fzf) {
        std::printf("fzf-keystroke: %.2f ms\n", *figures.fzf);
        std::printf("history-model-keystroke-vs-fzf: %.4f x\n", figures.keystroke / *figures.fzf);
    } else {
        std::printf("fzf: not run (fzf not found or failed)\n");
    }
    std::printf("history-model-new-clip-browsing: %.3f ms\n", figures.newBrowsing);
    std::printf("history-model-new-clip-searching: %.3f ms\n", figures.newSearching);
    std::printf("copy-through-engine-browsing: %.3f ms\n", figures.copyBrowsing);
    std::printf("copy-through-engine-searching: %.3f ms\n", figures.copySearching);
    std::printf("history-model-pin-clip: %.3f ms\n", figures.pin);
    std::printf("history-model-delete-clip: %.3f ms\n", figures.remove);
    std::fflush(stdout);
    if (sink == -1)
        std::printf("\n");
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const SizeFigures small = measure(sizes[0]);
    const SizeFigures large = measure(sizes[1]);
    std::printf("== goals\n");
    bench::goalAtMost("history_model_keystroke_vs_bare_search", small.keystroke / small.bare, 1.5);
    bench::goalAtMost("history_model_keystroke_vs_bare_search_500k", large.keystroke / large.bare, 1.5);
    // A new clip's whole main-thread path: the engine's capture and insert, and the model.
    bench::goalAtMost("new_clip_browsing_500k_ms", large.copyBrowsing, 2);
    bench::goalAtMost("new_clip_searching_500k_ms", large.copySearching, 2);
    return 0;
}
