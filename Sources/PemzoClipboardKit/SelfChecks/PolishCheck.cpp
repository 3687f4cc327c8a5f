/*
 * Takes one local model through the whole polishing path and reports a verdict. A Bench owns the
 * parts, and its polish call hands a dictation to AIPolisher and runs the event loop until the
 * outcome is there. The steps share that one Bench and depend on their order: the first needs no
 * model, the password step needs a server that hasn't started, the timed dictations use the one
 * started just before, and the Groq-only step relies on the stop ahead of it. A Bench that can't
 * be built, or a model that can't be adopted, ends the run without the closing PASS or FAIL line.
 */
#include "PemzoClipboardKit/SelfChecks/PolishCheck.h"

#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/Polish/LocalModelStatus.h"
#include "PemzoClipboardKit/Polish/PolishWith.h"
#include "PemzoClipboardKit/SelfChecks/LocalModelCheck.h"
#include "PemzoClipboardKit/SelfChecks/OfflineSync.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>

namespace pemzo {

namespace {

using Outcome = Polisher::Outcome;
using State = LocalModel::State;

// Steps 3, 5 and 13 count on no key being stored under this service.
const QString groqService = QStringLiteral("app.pemzo.mac.polish-check");
const QString groqAccount = QStringLiteral("groq-key");
// Has to match the beginning of the name the polisher gives its local engine in Outcome::by; steps
// 8 and 9 test for this prefix.
const QString localLabel = QStringLiteral("This computer");
// A line break in a typed text, with its continuation under the text.
const QString typedBreak = QStringLiteral("\n            ");

// Divides as a double to keep the fraction: 2,340,000,000 ns gives 2.34.
double secondsSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// The first entry as large as the file, else the catalog's first.
LocalLLM entryFor(const QString& model, const QList<LocalLLM>& catalog)
{
    const QFileInfo file(model);
    // A path with no file goes straight to the fallback, so there is still an entry to build the
    // Bench with; adopt deals with the path later.
    if (file.exists()) {
        for (const LocalLLM& entry : catalog) {
            // Size alone picks the entry. The contents are judged in step 4, when the file is
            // adopted.
            if (entry.bytes == file.size())
                return entry;
        }
    }
    return LocalLLM::named(std::nullopt, catalog);
}

// Step 6 sets secure to stand for a password field; the other steps leave it false.
TextTarget::Context contextIn(const QString& app, bool secure = false)
{
    TextTarget::Context context;
    context.app = app;
    context.secure = secure;
    return context;
}

// What the check and its parts live in, torn down in reverse.
struct Bench {
    // Declared first and so destroyed last: the engine and the model are given paths inside it and
    // are gone by then.
    WorkFolder folder{QStringLiteral("pemzo-polish-check-")};
    // The check's own settings, in memory: nothing is left behind.
    UserDefaults defaults;
    MemoryPasteboard pasteboard;
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<GroqClient> groq;
    std::unique_ptr<AIController> ai;
    std::unique_ptr<LocalModel> local;
    // Built from the controller, the model and the settings, so it is declared after them and
    // destroyed before them.
    std::unique_ptr<AIPolisher> polisher;

    // Builds the parts in the order they need one another. If one throws, the members already
    // built are destroyed, the destructor's body doesn't run, and the check reports itself as not
    // run.
    Bench(const LocalLLM& entry, const QList<LocalLLM>& catalog)
    {
        engine = OfflineSync::engine(defaults, pasteboard, folder.filePath(QStringLiteral("history")));
        groq = std::make_unique<GroqClient>(GroqClient::defaultEndpoint(defaults), SyncAPI::defaultSession());
        // No key is stored under the check's own service; the word list's
        // vault is the edition's, and with no word file it is never opened.
        ai = std::make_unique<AIController>(*engine, defaults, folder.path(),
                                            GroqKeyStore(groqService, groqAccount, Keychain::system()), *groq,
                                            Edition::current().keychainService);
        LocalModel::Services services;
        services.catalog = catalog;
        // A subfolder of the work folder, so what the model keeps there goes when the Bench does.
        local = std::make_unique<LocalModel>(entry, folder.filePath(QStringLiteral("LLM")), std::move(services));
        polisher = std::make_unique<AIPolisher>(*ai, *local, defaults);
    }

    // Ends the server before the members go, which matters when the check leaves early or by an
    // exception. After step 12 this is a second stop, so stop has to bear being called with
    // nothing running.
    ~Bench()
    {
        if (local)
            local->stop();
    }

    // Blocks the caller but not the event loop, which the polisher's own work needs to get on.
    // What the task throws is thrown again here.
    Outcome polish(const QString& text, const DictationMode& mode, const TextTarget::Context& context)
    {
        return PolishCheck::wait(polisher->run(text, mode, context, {}, Polisher::Waits::dictation(), false));
    }

    bool serverRuns() const { return local->isRunning(); }
};

// No text means the words are typed as they were heard, and the note says why. Otherwise a copy is
// changed, since replace works in place: a text of two lines gets its second one set twelve spaces
// in.
QString typedText(const Outcome& outcome)
{
    if (!outcome.text)
        return QStringLiteral("(as heard: ") + outcome.note.value_or(QString()) + u')';
    QString text = *outcome.text;
    return text.replace(u'\n', typedBreak);
}

} // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The texts
// hold things polishing has to deal with: fillers, a correction (three no wait four pm), a doubled
// word and a spoken file name (dot py). The check tests that a text came back from the local
// engine, not how it is worded; that is left to whoever reads the printed lines.
const QList<PolishCheck::Sample>& PolishCheck::samples()
{
    static const QList<Sample> table{
        {QStringLiteral("smart"), QStringLiteral("Notes"),
         QStringLiteral("um so basically the meeting is moved to uh thursday at three no wait four pm and we need the "
                        "the slides by then")},
        {QStringLiteral("message"), QStringLiteral("WhatsApp"),
         QStringLiteral("assalamu alaikum ammi I'll come over after jummah today inshallah let me know if you need "
                        "anything from the store")},
        {QStringLiteral("email"), QStringLiteral("Mail"),
         QStringLiteral("hi sarah um thanks for the update on the project could you send me the final numbers by "
                        "friday and uh let me know whether the client signed off thanks bilal")},
        {QStringLiteral("note"), QStringLiteral("Notes"),
         QStringLiteral("groceries we need milk eggs uh basmati rice and um the good dates for ramadan also call the "
                        "plumber about the kitchen sink")},
        {QStringLiteral("prompt"), QStringLiteral("Terminal"),
         QStringLiteral("in mode switcher dot py make a function that cycles through the modes and wraps around at "
                        "the end then add a test for it and run the test suite")},
    };
    return table;
}

bool PolishCheck::run(const QString& model)
{
    // Comes first, since the run below asks LocalModel for the server.
    LocalModelCheck::useServerFromEnvironment();
    CheckOutput out;
    return run(model, LocalLLM::catalog(), out);
}

bool PolishCheck::run(const QString& model, const QList<LocalLLM>& catalog, CheckOutput& out)
{
    const LocalLLM entry = entryFor(model, catalog);
    std::unique_ptr<Bench> bench;
    // The parts can throw while they are built. That is reported as not run instead of as a failed
    // step, but still gives false.
    try {
        bench = std::make_unique<Bench>(entry, catalog);
    } catch (...) {
        out.notRun(CheckOutput::describe(std::current_exception()));
        return false;
    }
    LocalModel& local = *bench->local;
    AIPolisher& polisher = *bench->polisher;
    const DictationMode& smart = DictationMode::smart();
    const QString hello = QStringLiteral("hello there");

    // 1, 2.
    const std::optional<QString> server = LocalModel::server();
    out.line(QStringLiteral("model: ") + entry.name + QStringLiteral(" (") + entry.sizeText()
             + QStringLiteral("); server: ") + server.value_or(QStringLiteral("missing")));
    // A missing server counts as a failure without ending the check, so the steps that need no
    // server still report.
    out.expect(server.has_value(), QStringLiteral("llama.cpp's server is there"));

    // 3.
    {
        // Has to come before the model is adopted: with neither model nor key there is no engine
        // to choose. The test looks for a fragment of the polisher's note, so a change to that
        // wording has to be made here too.
        const Outcome outcome = bench->polish(hello, smart, contextIn({}));
        const QString note = outcome.note.value_or(QString());
        out.expect(!outcome.text && note.contains(QStringLiteral("no AI")),
                   QStringLiteral("nothing set up: as heard (") + note + u')');
    }

    // 4. A file that isn't the entry's ends the check.
    try {
        // The adoption is a task, so its error surfaces from wait. The later steps are about this
        // model, which is why a failure returns at once.
        wait(local.adopt(model));
    } catch (...) {
        out.expect(false, QStringLiteral("the model file: ") + CheckOutput::describe(std::current_exception()));
        return false;
    }
    out.expect(local.isAvailable(), QStringLiteral("the model checks out (SHA-256) and is ready"));

    // 5.
    out.expect(polisher.engines(smart) == QList<PolishEngine>{PolishEngine::local},
               QStringLiteral("no Groq key: Auto polishes on this computer"));

    // 6.
    {
        // The server must not have been started by an earlier step, or the test of serverRuns
        // would say nothing about this one. Keep it ahead of step 7.
        const Outcome outcome = bench->polish(QStringLiteral("my password is walrus5"), smart, contextIn({}, true));
        out.expect(!outcome.text && !bench->serverRuns(),
                   QStringLiteral("a password field: nothing sent, the model isn't even started"));
    }

    // 7. The wait ends early once nothing can come of it: a failed start,
    // or no start at all.
    {
        // Started before prepare, so the time covers the launch as well as the loading.
        QElapsedTimer began;
        began.start();
        polisher.prepare(smart);
        // Running, failed, or never started (the state stays ready).
        RunLoop::waitUntil(60, [&local] { return local.state().type != State::Case::starting; }, 0.05);
        // Running alone passes; a failed start, a state that stayed ready and one still starting
        // after 60 s don't.
        out.expect(local.state().type == State::Case::running,
                   QString::asprintf("started when the dictation began: ready in %.1f s", secondsSince(began)));
    }

    // 8, 9.
    {
        // Read from the Bench's settings, so modes changed in the user's own settings play no
        // part.
        const ModeStore modes(bench->defaults);
        QList<double> times;
        for (const Sample& sample : samples()) {
            const std::optional<DictationMode> mode = modes.mode(sample.mode);
            // A mode the store doesn't know is passed over, and the median is taken over the
            // others.
            if (!mode)
                continue;
            QElapsedTimer timer;
            timer.start();
            // The wait looks at the task about every 20 ms, so a time can read that much too long.
            const Outcome outcome = bench->polish(sample.heard, *mode, contextIn(sample.app));
            const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
            times.append(milliseconds);
            out.expect(outcome.text && outcome.by.value_or(QString()).startsWith(localLabel),
                       mode->name + QString::asprintf(" in %.0f ms", milliseconds));
            out.detail(QStringLiteral("heard: ") + sample.heard);
            out.detail(QStringLiteral("typed: ") + typedText(outcome));
        }
        if (!times.isEmpty()) {
            // In a sorted list of five, index 5 / 2 = 2 is the third and so the median. With an
            // even count it is the upper of the middle two: four times also give index 2.
            std::sort(times.begin(), times.end());
            out.detail(QString::asprintf("median %.0f ms, slowest %.0f ms", times[times.size() / 2], times.last()));
        }
    }

    // 10.
    out.detail(QStringLiteral("server memory ") + LocalModelStatus::memorySize(local.footprint())
               + QStringLiteral(" (Pemzo's own ") + ProcessMemory::footprintText() + u')');

    // 11.
    out.expect(!DictationMode::accept(QStringLiteral("what's the capital of france"),
                                      QStringLiteral("Sure! The capital of France is Paris."), std::nullopt),
               QStringLiteral("an answer instead of a rewrite is refused"));

    // 12.
    {
        // Read while the server is still up; without a process the 0 fails the expectation below.
        const qint32 guard = local.processID().value_or(0);
        local.stop();
        // Gives the process a second to end, with the event loop running so that its end can be
        // taken note of.
        RunLoop::spin(1);
        // Signal 0 delivers nothing and just asks whether the process exists: 0 while it does, -1
        // once it is gone. A child that has ended but hasn't been reaped still counts as existing.
        // The test of guard comes first because kill takes 0 to mean the caller's own process
        // group.
        out.expect(guard >= 1 && ::kill(guard, 0) != 0, QStringLiteral("stopped: the server process is gone (its memory with it)"));
    }

    // 13.
    {
        // The polisher was built over these settings, so changing the value here is enough to
        // switch its choice.
        bench->defaults.set(PolishWithValues::key(), PolishWithValues::rawValue(PolishWith::groq));
        const Outcome outcome = bench->polish(hello, smart, contextIn({}));
        const QString note = outcome.note.value_or(QString());
        // The server was stopped in step 12, so finding it running now would mean that this polish
        // had started it.
        out.expect(!outcome.text && outcome.note && !bench->serverRuns(),
                   QStringLiteral("Polish with Groq but no key: as heard, the local model left alone (") + note + u')');
    }

    // 14.
    {
        bench->defaults.set(PolishWithValues::key(), PolishWithValues::rawValue(PolishWith::off));
        const Outcome outcome = bench->polish(hello, smart, contextIn({}));
        // Compares the whole note, unlike step 3, so the wording has to stay exactly the same in
        // the polisher.
        out.expect(!outcome.text && outcome.note == QStringLiteral("polishing is off"),
                   QStringLiteral("polishing off: as heard"));
    }

    // 15.
    out.line(out.passed() ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    return out.passed();
}

} // namespace pemzo
