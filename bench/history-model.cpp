// The history list rebuilt over 50,000 clips: after each keystroke in the
// search field (the model's query in, its new rows out) and after a new clip
// arrives, beside the bare search over the same prepared texts.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per goal.

#include "Goal.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoSyncCore/Clips/ClipSearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace pemzo;

namespace {

constexpr int clipCount = 50'000;
constexpr int rounds = 5;
const QString me = QStringLiteral("Mac");

const QStringList words = {
    "the", "and", "for", "with", "from", "this", "that", "have", "meeting", "notes", "invoice", "order",
    "number", "address", "street", "please", "thanks", "project", "deadline", "monday", "friday", "today",
    "password", "reset", "link", "email", "phone", "review", "draft", "report", "budget", "client", "server",
    "deploy", "build", "error", "function", "return", "const", "struct", "class", "import", "kubectl",
    "docker", "github.com", "https://", "example", "merge", "branch", "commit", "issue", "coffee", "ticket",
    "flight", "hotel", "booking", "code", "2025", "12:30", "$19.99", "#1234", "привет", "会議", "café", "🎉"};

QList<HistoryItem> makeClips()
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

// What the search alone costs for one keystroke: the words, the query and a score per clip.
int bareSearch(const QString& text, const QList<ClipSearch::Haystack>& haystacks)
{
    const ClipSearch::Query query(ClipSearch::words(text));
    int found = 0;
    for (const ClipSearch::Haystack& haystack : haystacks)
        found += query.score(haystack).has_value();
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QList<HistoryItem> clips = makeClips();
    QList<ClipSearch::Haystack> haystacks;
    haystacks.reserve(clips.size());
    for (const HistoryItem& item : clips)
        haystacks.append(HistoryModel::makeHaystack(item, me, std::nullopt));

    HistoryModel model(me);
    model.setItems(clips);
    while (model.isIndexing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const QStringList typed = keystrokes(QStringLiteral("meeting notes"));
    QList<double> modelTimes, bareTimes;
    volatile int sink = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& text : typed) {
            QElapsedTimer timer;
            timer.start();
            sink = sink + bareSearch(text, haystacks);
            bareTimes.append(timer.nsecsElapsed() / 1e6);

            timer.restart();
            model.setQuery(text);
            sink = sink + int(model.visible().size());
            modelTimes.append(timer.nsecsElapsed() / 1e6);
        }
        model.setQuery(QString());
    }

    // A new clip while browsing and while a search is typed.
    QList<double> browseTimes, searchTimes;
    QList<HistoryItem> growing = clips;
    for (int round = 0; round < rounds * 4; ++round) {
        const bool searching = round % 2;
        model.setQuery(searching ? QStringLiteral("meeting") : QString());
        HistoryItem item;
        item.edit().id = QStringLiteral("new-%1").arg(round);
        item.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("meeting notes for friday %1").arg(round));
        item.edit().device = me;
        item.edit().created = 1'750'000'000'000 + round;
        item.edit().fingerprint = item->id;
        growing.prepend(item);
        QElapsedTimer timer;
        timer.start();
        model.setItems(growing);
        sink = sink + int(model.visible().size());
        (searching ? searchTimes : browseTimes).append(timer.nsecsElapsed() / 1e6);
    }

    const double keystroke = median(modelTimes);
    const double bare = median(bareTimes);
    std::printf("history-model-keystroke: %.2f ms\n", keystroke);
    std::printf("clipsearch-keystroke: %.2f ms\n", bare);
    std::printf("history-model-keystroke-vs-clipsearch: %.2f x\n", keystroke / bare);
    bench::goalAtMost("history_model_keystroke_vs_bare_search", keystroke / bare, 1.5);
    std::printf("history-model-new-clip-browsing: %.2f ms\n", median(browseTimes));
    std::printf("history-model-new-clip-searching: %.2f ms\n", median(searchTimes));
    return sink == -1;
}
