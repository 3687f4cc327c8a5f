/*
 * Runs the batch transcriber over the given files with the stock voice model, once per output
 * layout, and prints what became of each file. It first makes sure the model is there, then builds
 * a temporary work folder, a settings suite, an engine host and a runner, which both passes share.
 * Each pass has a batch of its own and an output subfolder of its own, and spins the event loop
 * until the batch has finished or its time is up. Tests can put their own clock and runner in
 * through the seams.
 */
#include "PemzoClipboardKit/SelfChecks/TranscribeBatchCheck.h"

#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoClipboardKit/Transcription/TranscriptionWorkers.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <QCoroFuture>

#include <memory>

namespace pemzo {

namespace {

using Item = TranscriptionBatch::Item;
using State = Item::State;

// How long one turn of the wait loop handles events before the batch's stage and the time limit
// are looked at again.
constexpr double poll = 0.2;

// The three prefixes are padded to the same nine characters, so whatever follows them starts in
// the same column. Keep the widths equal when one changes.
const QString skippedPrefix = QStringLiteral("skipped  ");
const QString failedPrefix = QStringLiteral("failed   ");
const QString donePrefix = QStringLiteral("done     ");

// Converted to double before dividing, so parts of a second survive: 1500 ms gives 1.5, not 1.
double secondsOf(const Clock& clock)
{
    return double(clock.nowMillis()) / 1000;
}

QString kindName(State::Kind kind)
{
    // No default case, so that a compiler can warn when a kind is added without a name. The empty
    // string below is only reached by a value outside the enumeration.
    switch (kind) {
    case State::waiting:
        return QStringLiteral("waiting");
    case State::opening:
        return QStringLiteral("opening");
    case State::downloading:
        return QStringLiteral("downloading");
    case State::loading:
        return QStringLiteral("loading");
    case State::transcribing:
        return QStringLiteral("transcribing");
    case State::done:
        return QStringLiteral("done");
    case State::failed:
        return QStringLiteral("failed");
    case State::skipped:
        return QStringLiteral("skipped");
    case State::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

// The runner's engine functions over the check's own host and the stock
// model. The host and the store live as long as any function holds them.
TranscriptionRunner stockRunner(std::shared_ptr<VoiceEngineHost> host, VoiceEngineHost::Request request,
                                const UserDefaults& suite)
{
    // Turns the host's callback into something that can be awaited. The captures live in the
    // lambda object and not in the coroutine's frame, so that object has to stay alive until the
    // task is done.
    auto load = [host, request]() -> QCoro::Task<std::pair<FileTranscriber::Engine, QString>> {
        using Answer = std::pair<VoiceEngineHost::Engine, std::exception_ptr>;
        // Taken before the load starts. A successful load keeps this hold until the release
        // function below gives it back.
        host->hold();
        // QPromise can only be moved; sharing it keeps the callback copyable and the promise alive
        // until the host has answered.
        auto promise = std::make_shared<QPromise<Answer>>();
        promise->start();
        QFuture<Answer> future = promise->future();
        host->load(request, [promise](VoiceEngineHost::Engine engine, std::exception_ptr error) {
            promise->addResult(Answer(std::move(engine), std::move(error)));
            promise->finish();
        });
        const Answer answer = co_await future;
        if (answer.first)
            co_return std::pair(answer.first, TranscribeBatchCheck::modelLabel);
        // A failed load gives its own hold back before the error leaves, which keeps holds paired.
        // The host must supply an exception whenever the engine is empty, since rethrowing a null
        // one is undefined.
        host->unhold();
        std::rethrow_exception(answer.second);
    };
    auto release = [host] { host->unhold(); };
    TranscriptionRunner::Extra extra = [host, request](int number) { return host->extra(request, number); };
    // The suite holds no setting: the machine alone decides.
    auto workers = [&suite] { return TranscriptionWorkers::current(suite); };
    // The workers function refers to the suite without owning it, so the caller's suite has to
    // outlive the runner. In run() it does, being declared first.
    return TranscriptionRunner::engine(std::move(load), std::move(release), std::move(extra), std::move(workers));
}

void printItems(const TranscriptionBatch& batch, CheckOutput& lines)
{
    for (const Item* item : batch.items())
        lines.line(TranscribeBatchCheck::itemLine(*item));
    lines.detail(batch.summary());
}

} // namespace

bool TranscribeBatchCheck::run(const QString& out, const QStringList& inputs,
                               const QList<VoiceModelStore::Part>& stockParts)
{
    CheckOutput lines;
    return run(out, inputs, stockParts, Seams{}, lines);
}

bool TranscribeBatchCheck::run(const QString& out, const QStringList& inputs,
                               const QList<VoiceModelStore::Part>& stockParts, const Seams& seams, CheckOutput& lines)
{
    // 1. The store would make a missing voice folder; there is no model in it anyway.
    const QString root = VoiceModelStore::defaultRoot();
    std::shared_ptr<VoiceModelStore> store;
    if (QFileInfo(root).isDir())
        store = std::make_shared<VoiceModelStore>(root, stockParts);
    // A missing voice folder leaves the store null, and the short circuit keeps stockReady() from
    // being called on it. Both cases end with the same message.
    if (!store || !store->stockReady()) {
        lines.line(CheckOutput::failPrefix + QStringLiteral("the original voice model isn't on this computer (")
                   + QDir(root).filePath(QStringLiteral("stock")) + u')');
        return false;
    }
    Clock& clock = seams.clock ? *seams.clock : Clock::system();

    // 2, 3. Only verified files are loaded, as the application's own host does.
    std::optional<WorkFolder> work;
    // The optional lets the folder be made inside the try and still live until the function
    // returns.
    try {
        work.emplace(folderPrefix);
    } catch (...) {
        lines.notRun(CheckOutput::describe(std::current_exception()));
        return false;
    }
    UserDefaults suite;
    auto host = std::make_shared<VoiceEngineHost>(work->path());
    // The check shares ownership of the store, so the store lasts as long as the host may ask it
    // about a folder.
    host->setCheck([store](const QString& dir) { return store->loadHealth(dir); });
    const VoiceEngineHost::Request request{store->stockDir(), {}, false};

    // 4, 5.
    TranscriptionRunner runner = stockRunner(host, request, suite);
    // The seam receives the finished runner and its answer takes the runner's place, so a test can
    // wrap the real one or drop it.
    if (seams.runner)
        runner = seams.runner(std::move(runner));
    QList<QUrl> urls;
    for (const QString& input : inputs)
        urls.append(QUrl::fromLocalFile(QFileInfo(input).absoluteFilePath()));
    const QString outFolder = QFileInfo(out).absoluteFilePath();

    // 6.
    bool passed = true;
    for (const auto& [name, layout] : {std::pair(QStringLiteral("combined"), BatchOptions::Layout::combined),
                                       std::pair(QStringLiteral("separate"), BatchOptions::Layout::separate)}) {
        TranscriptionBatch batch(runner, suite, clock);
        BatchOptions options;
        options.layout = layout;
        options.formats = TranscriptExport::Format::allCases();
        options.timestamps = true;
        options.subfolders = true;
        // With /tmp/x as the output, the passes write to /tmp/x/combined and /tmp/x/separate, so
        // their files don't mix.
        options.folder = QDir(outFolder).filePath(name);
        batch.setOptions(options);
        batch.add(urls);
        lines.line(name + QStringLiteral(": ") + batch.readyLine() + QStringLiteral(" \u2192 ")
                   + batch.outputFolderText());
        for (const Item* item : batch.skipped())
            lines.detail(skippedPrefix + item->url.fileName());

        const double t0 = secondsOf(clock);
        batch.start();
        // Nothing to transcribe, or no output folder: nothing will finish.
        if (batch.stage() == BatchQueue::Stage::ready) {
            lines.line(CheckOutput::failPrefix + QStringLiteral("the batch didn't start"));
            if (batch.note())
                lines.detail(*batch.note());
            printItems(batch, lines);
            passed = false;
            // The other layout is still tried, but the result stays false.
            continue;
        }
        while (batch.stage() != BatchQueue::Stage::finished) {
            // The batch's work comes back through this thread's event loop, so a plain sleep here
            // would keep it from ever finishing.
            RunLoop::spin(poll);
            if (secondsOf(clock) - t0 > passLimit) {
                lines.line(CheckOutput::failPrefix + QStringLiteral("took more than 10 minutes"));
                // The running file stops before its folders go.
                batch.cancel();
                // This wait has a limit too, so a file that doesn't stop can't hang the check. The
                // remaining layout is skipped.
                RunLoop::waitUntil(cancelLimit, [&batch] { return batch.stage() == BatchQueue::Stage::finished; });
                return false;
            }
        }
        printItems(batch, lines);
        // A pass needs at least one entry in finished(), and a false from an earlier pass sticks.
        passed = !batch.finished().isEmpty() && passed;
    }
    // 7: the suite, the host and the work folder go.
    return passed;
}

QString TranscribeBatchCheck::itemLine(const Item& item)
{
    // After the file name comes a form that depends on the state: a fraction of 0.5 gives
    // transcribing(0.5), a download with the text 40% gives downloading("40%"), and kinds with
    // nothing to add show their bare name.
    const State state = item.state();
    QString status;
    switch (state.kind) {
    case State::failed:
        status = failedPrefix + state.text;
        break;
    case State::done: {
        QStringList outputs;
        for (const QUrl& output : item.outputs())
            outputs.append(output.fileName());
        // An unknown duration is printed as a length of 0.
        status = donePrefix + TranscriptFormat::clock(item.duration().value_or(0)) + QStringLiteral(" \u00B7 ")
               + QString::number(item.words()) + QStringLiteral(" words \u2192 ") + outputs.join(QStringLiteral(", "));
        break;
    }
    case State::downloading:
    case State::skipped:
        status = kindName(state.kind) + QStringLiteral("(\"") + state.text + QStringLiteral("\")");
        break;
    case State::transcribing:
        status = kindName(state.kind) + u'(' + QString::number(state.fraction) + u')';
        break;
    default:
        status = kindName(state.kind);
        break;
    }
    return CheckOutput::detailPrefix + item.url.fileName() + QStringLiteral(": ") + status;
}

} // namespace pemzo
