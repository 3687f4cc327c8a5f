/*
 * Has dictated or typed text rewritten by an AI, trying the usable engines one after another
 * within a shared deadline. run() turns down what mustn't be sent, gathers the request once in a
 * Call, and readies a client, key, model and time limit for each engine. attempt() builds the
 * prompt, asks, and either takes or refuses the answer. An exception from it leads to a retry or
 * the next engine, while a returned outcome ends the run. Failures become the outcome's note and
 * an entry in the problem log.
 */
#include "PemzoClipboardKit/Polish/AIPolisher.h"

#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/Polish/Within.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoPlatform/Process/ChildProcesses.h"
#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/GroqModels.h"
#include "PemzoSyncCore/AI/NeverRules.h"
#include "PemzoSyncCore/AI/SmartDictation.h"
#include "PemzoSyncCore/Cancelled.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <algorithm>

namespace pemzo {

namespace {

const QString area = QStringLiteral("polish");
const QString reasoning = QStringLiteral("low");
// run() recognises this failure by the words "ran out of room" in the message; with other wording
// the user would get the general note instead of the one about length.
const QString tooLongMessage = QStringLiteral("The model ran out of room.");

// The name for the problem log and the one worked into the note of an outcome.
struct EngineNames {
    QString log;
    QString note;
};

EngineNames namesOf(PolishEngine engine)
{
    if (engine == PolishEngine::local)
        return {QStringLiteral("this computer's model"), QStringLiteral("this computer's AI")};
    return {QStringLiteral("Groq"), QStringLiteral("the AI")};
}

Polisher::Outcome noted(const QString& note)
{
    Polisher::Outcome outcome;
    outcome.note = note;
    return outcome;
}

// Rethrows to sort the failure by its type, so it must not be given a null pointer. The types with
// their own description come before std::exception, and the last handler takes what isn't a
// standard exception.
QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AudioFileReader::Problem& problem) {
        return problem.description();
    } catch (const ChildProcesses::LaunchError& error) {
        return error.description();
    } catch (const SyncAPI::APIError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// What one run sends, the same for every engine.
struct AIPolisher::Call {
    QString text;
    DictationMode mode;
    TextTarget::Context context;
    Extras extras;
    // Typed text in smart mode goes through the general chat request instead of the dictation
    // tidy, and a refused answer gets a note.
    bool typed = false;
    // Set when the mode is a profile whose id was found; attempt() refuses a profile mode without
    // it.
    std::optional<AIProfile> style;
    QList<NeverRule> neverRules;
};

// Services left null fall back to the system clock, the main scheduler, the sync client's session
// and the shared problem log.
AIPolisher::AIPolisher(AIController& ai, LocalModel& local, UserDefaults& defaults, Services services)
    : m_ai(ai)
    , m_local(local)
    , m_defaults(defaults)
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
    , m_session(services.session ? services.session : SyncAPI::defaultSession())
    , m_problems(services.problems ? *services.problems : ProblemLog::shared())
{
}

AIPolisher::AIPolisher(AIController& ai, LocalModel& local, UserDefaults& defaults)
    : AIPolisher(ai, local, defaults, Services{})
{
}

AIPolisher::~AIPolisher()
{
    *m_alive = false;
}

// Goes with the requests to the local server and tells its chat template to leave out the thinking
// part. The shared Groq client doesn't get it.
QJsonObject AIPolisher::localExtraBody()
{
    return QJsonObject{{QStringLiteral("chat_template_kwargs"), QJsonObject{{QStringLiteral("enable_thinking"), false}}}};
}

PolishWith AIPolisher::setting() const
{
    return PolishWithValues::parse(m_defaults.string(PolishWithValues::key()).value_or(QString()));
}

void AIPolisher::setSetting(PolishWith value)
{
    m_defaults.set(PolishWithValues::key(), PolishWithValues::rawValue(value));
}

// A key saved on this computer wins over the one in the phone's record; an empty key counts as
// none in both places.
std::optional<QString> AIPolisher::groqKey() const
{
    if (const auto own = m_ai.keys().load(); own && !own->isEmpty())
        return own;
    if (const auto record = m_ai.store().settings(); record && record->groqKey && !record->groqKey->isEmpty())
        return record->groqKey;
    return std::nullopt;
}

// The order in which run() tries the engines. The global off beats everything, then the mode's own
// engine beats the global choice. A mode set to Groq without a key gives an empty list even if the
// local model is there; it doesn't fall back.
QList<PolishEngine> AIPolisher::engines(const DictationMode& mode) const
{
    const PolishWith global = setting();
    if (global == PolishWith::off)
        return {};
    const auto groq = [this]() -> QList<PolishEngine> {
        return groqKey() ? QList<PolishEngine>{PolishEngine::groq} : QList<PolishEngine>{};
    };
    const auto local = [this]() -> QList<PolishEngine> {
        return m_local.isAvailable() ? QList<PolishEngine>{PolishEngine::local} : QList<PolishEngine>{};
    };
    switch (mode.engine) {
    case PolishEngine::groq:
        return groq();
    case PolishEngine::local:
        return local();
    case PolishEngine::auto_:
        break;
    }
    if (global == PolishWith::groq)
        return groq();
    if (global == PolishWith::local)
        return local();
    // With a key and a local model the list is Groq, then local; whichever is missing drops out.
    return groq() + local();
}

// Names the engine that would be tried first. The outcome's own label may differ when that one
// fails and the next answers.
std::optional<QString> AIPolisher::label(const DictationMode& mode) const
{
    if (mode.kind == DictationMode::Kind::plain)
        return std::nullopt;
    const QList<PolishEngine> list = engines(mode);
    if (list.isEmpty())
        return std::nullopt;
    return list.first() == PolishEngine::groq ? QStringLiteral("Groq") : QStringLiteral("This computer");
}

void AIPolisher::prepare(const DictationMode& mode)
{
    if (mode.kind == DictationMode::Kind::plain)
        return;
    const QList<PolishEngine> list = engines(mode);
    if (list.isEmpty())
        return;
    if (list.first() == PolishEngine::groq) {
        m_ai.groq().warm();
        return;
    }
    // The server starts while the user talks; whatever comes of it is the
    // run's to find out.
    [[maybe_unused]] auto warming = [](LocalModel& local) -> QCoro::Task<> {
        // The model comes in as a parameter because the coroutine keeps its parameters, while the
        // lambda and its captures would be gone after this statement. No one awaits the task, so
        // its failures end here.
        try {
            auto starting = local.endpoint();
            co_await starting;
        } catch (...) {
        }
    }(m_local);
}

// The arguments are taken by value, as the coroutine goes on using them after the caller's own may
// be gone.
QCoro::Task<Polisher::Outcome> AIPolisher::run(QString text, DictationMode mode, TextTarget::Context context,
                                               Extras extras, Waits waits, bool typed, std::stop_token cancel)
{
    // Refusals, before anything is sent. There is no secure keyboard input
    // on this desktop: a password field is told by the context alone.
    if (mode.kind == DictationMode::Kind::plain)
        co_return Outcome{};
    if (context.secure)
        co_return noted(QStringLiteral("a password field: nothing was sent"));
    const QList<PolishEngine> list = engines(mode);
    // Also reached when the mode is tied to an engine that can't be used, so the note tells a
    // switched-off setting from an engine that isn't there.
    if (list.isEmpty()) {
        co_return noted(setting() == PolishWith::off ? QStringLiteral("polishing is off")
                                                     : QStringLiteral("no AI is set up yet (Settings › Styles)"));
    }

    // The polisher may go while the run waits. Before the run goes back to the members after a
    // wait, it checks this pointer and otherwise ends as cancelled.
    const std::weak_ptr<bool> alive = m_alive;
    Call call;
    call.text = text;
    call.mode = mode;
    call.context = context;
    call.extras = extras;
    call.typed = typed;
    const auto record = m_ai.store().settings();
    call.neverRules = record ? record->neverRules : QList<NeverRule>{};
    if (mode.kind == DictationMode::Kind::profile) {
        for (const AIProfile& style : m_ai.profiles()) {
            // The loop runs to the end, so with two profiles of the same id the later one counts.
            if (mode.profileID && style.id == *mode.profileID)
                call.style = style;
        }
    }

    // One deadline for all engines together, on the monotonic clock so that setting the computer's
    // time doesn't move it.
    const double deadline = m_clock.monotonicSeconds() + waits.deadline;
    // Holds the latest failure; this first text remains if the time runs out or an engine is
    // skipped before one has failed.
    QString note = QStringLiteral("no AI answered");
    for (const PolishEngine engine : list) {
        if (cancel.stop_requested())
            co_return noted(QStringLiteral("cancelled"));
        const double left = deadline - m_clock.monotonicSeconds();
        // Leaves the loop, since a later engine would have even less time, and keeps the note of
        // the one before.
        if (left < leastTime)
            break;
        const EngineNames names = namesOf(engine);

        // Owns the client made for this engine's turn; the plain pointer below refers either to it
        // or to the controller's shared client. It lives through both tries in this pass.
        std::unique_ptr<GroqClient> localClient;
        GroqClient* client = nullptr;
        QString key;
        QString model;
        QString label;
        double limit = 0;
        if (engine == PolishEngine::local) {
            QUrl url;
            try {
                auto starting = m_local.endpoint();
                // The start has its own limit but can't outlast the run: with 5 s left and 20 s
                // allowed for starting, it gets 5 s.
                auto bounded = within<QUrl>(m_scheduler, std::min(left, waits.localStart), std::move(starting), cancel);
                url = co_await bounded;
            } catch (const TookTooLong&) {
                if (alive.expired())
                    co_return noted(QStringLiteral("cancelled"));
                note = QStringLiteral("this computer's AI is still starting");
                m_problems.add(area, QStringLiteral("this computer's model took too long to start"));
                continue;
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                if (cancel.stop_requested() || alive.expired())
                    co_return noted(QStringLiteral("cancelled"));
                note = names.note + QStringLiteral(" didn't answer");
                m_problems.add(area, names.log + QStringLiteral(": ") + describe(failure));
                continue;
            }
            if (alive.expired())
                co_return noted(QStringLiteral("cancelled"));
            localClient = std::make_unique<GroqClient>(url, m_session, m_clock, m_scheduler);
            localClient->setExtraBody(localExtraBody());
            localClient->setGroqThinking(false);
            // The shared client gets its words and rules from the controller; this new one has to
            // be given them here.
            localClient->setOwnWords(m_ai.words());
            localClient->setNeverRules(call.neverRules);
            client = localClient.get();
            key = m_local.apiKey();
            model = m_local.model().id;
            label = QStringLiteral("This computer · ") + m_local.model().name;
            // The time is measured again because starting the server used some of it. With 3 s
            // left and 8 s allowed the answer gets 3 s; if the start took nearly everything it
            // still gets leastTime. std::clamp needs leastTime to be no more than localAnswer.
            limit = std::clamp(deadline - m_clock.monotonicSeconds(), leastTime, waits.localAnswer);
        } else {
            const auto found = groqKey();
            if (!found)
                continue;
            key = *found;
            model = record ? record->model : AISettings::defaultModel();
            client = &m_ai.groq();
            label = QStringLiteral("Groq · ") + model;
            limit = std::min(left, waits.chat);
        }

        // The shared client may go with the controller while a call runs;
        // the call keeps what it needs, so only the reference is checked.
        std::exception_ptr failure;
        try {
            // What attempt() returns ends the run, even a refused answer; the next engine gets its
            // turn after an exception.
            auto asking = attempt(call, *client, key, model, label, limit, cancel);
            co_return co_await asking;
        } catch (...) {
            // A handler can't contain co_await, so the failure is kept and the retry happens
            // outside of it.
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return noted(QStringLiteral("cancelled"));

        // A retired chat model gets one more try with the best one.
        std::optional<QString> retryLabel;
        const QString fallback = GroqModels::best();
        try {
            std::rethrow_exception(failure);
        } catch (const GroqError& error) {
            // Without the comparison, a failing best model would be asked the same thing twice.
            // The local engine is left out because the replacement is a Groq model.
            if (engine == PolishEngine::groq && error.modelUnavailable && model != fallback) {
                m_problems.add(area, QStringLiteral("Groq: ") + model + QStringLiteral(" couldn't take it (")
                                         + GroqClient::logText(error) + QStringLiteral("); used ") + fallback);
                retryLabel = QStringLiteral("Groq · ") + fallback + QStringLiteral(" (") + model
                    + QStringLiteral(" wasn't available)");
            }
        } catch (...) {
        }
        if (retryLabel) {
            try {
                auto again = attempt(call, *client, key, fallback, *retryLabel, limit, cancel);
                co_return co_await again;
            } catch (...) {
                // The retry's failure replaces the first, which is already in the problem log, so
                // the note below is about the last try.
                failure = std::current_exception();
            }
            if (alive.expired())
                co_return noted(QStringLiteral("cancelled"));
        }

        try {
            std::rethrow_exception(failure);
        } catch (const GroqError& error) {
            // The first match decides, so a timeout is reported as one whatever its message says.
            // A later engine's failure overwrites this note.
            if (error.timedOut)
                note = names.note + QStringLiteral(" took too long");
            else if (error.message.contains(QStringLiteral("offline"), Qt::CaseInsensitive))
                note = QStringLiteral("offline");
            else if (error.code == 401)
                note = QStringLiteral("your AI key was turned down (Settings › Styles)");
            else if (error.message.contains(QStringLiteral("ran out of room"), Qt::CaseInsensitive))
                note = QStringLiteral("it was too long for the AI");
            else
                note = names.note + QStringLiteral(" didn't answer");
            // The kind of failure only: the service's words may quote the text.
            m_problems.add(area, names.log + QStringLiteral(": ") + GroqClient::logText(error));
        } catch (const Cancelled&) {
            // Ends the run without trying another engine and without a problem entry, as the
            // user's cancel is no failure.
            co_return noted(QStringLiteral("cancelled"));
        } catch (...) {
            if (cancel.stop_requested())
                co_return noted(QStringLiteral("cancelled"));
            note = names.note + QStringLiteral(" didn't answer");
            m_problems.add(area, names.log + QStringLiteral(": ") + describe(std::current_exception()));
        }
    }
    co_return noted(note);
}

// Builds and sends one request. Failures of the service leave as exceptions for run() to sort. The
// call and the client are references into the frame of run(), which waits for this task, and no m_
// field is used here.
QCoro::Task<Polisher::Outcome> AIPolisher::attempt(const Call& call, GroqClient& client, QString key, QString model,
                                                   QString label, double limit, std::stop_token cancel)
{
    // An answer that can't be used is no error: dictated text is marked as unchanged, while typed
    // text gets a note saying why nothing came back.
    const auto refused = [&call]() {
        Outcome outcome;
        if (call.typed)
            outcome.note = QStringLiteral("the AI's answer wasn't a rewrite of it");
        else
            outcome.unchanged = true;
        return outcome;
    };
    // The rules are applied with all the user's words as the source: the text "make it short" with
    // the selection "Hello there" gives both, on two lines.
    const auto taken = [&](const QString& answer) {
        QString source = call.text;
        if (call.extras.selected)
            source += QLatin1Char('\n') + *call.extras.selected;
        Outcome outcome;
        outcome.text = NeverRules::enforce(answer, call.neverRules, source);
        outcome.by = label;
        return outcome;
    };
    const DictationMode& mode = call.mode;

    // Dictation in smart mode has its own request and its own check of the answer; an empty
    // optional from it means the answer was refused.
    if (mode.kind == DictationMode::Kind::smart && !call.typed) {
        auto tidying = SmartDictation::tidy(client, key, model, call.text, limit, call.context.smartTarget(), cancel);
        const std::optional<QString> answer = co_await tidying;
        if (!answer)
            co_return refused();
        co_return taken(*answer);
    }

    QString system;
    QString user;
    double temperature = mode.temperature;
    int maxTokens = 0;
    std::optional<QString> reference;
    if (mode.kind == DictationMode::Kind::smart) {
        system = mode.system(DictationMode::typedTidy(), true);
        user = DictationMode::user(call.text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2000,
                                   std::nullopt);
        temperature = 0.2;
        // Room grows with the text up to a ceiling: 300 characters give 1324 tokens, 10000 give
        // 8192.
        maxTokens = int(std::min<qsizetype>(call.text.size() + 1024, 8192));
    } else {
        std::optional<QString> instruction;
        if (mode.kind == DictationMode::Kind::profile) {
            // The profile isn't in the list any more, so the text is refused before anything is
            // sent.
            if (!call.style)
                co_return refused();
            instruction = call.style->instruction;
            temperature = call.style->temperature;
        }
        system = mode.system(instruction, call.typed);
        // Selection, app, window and clipboard go into the prompt just when the mode asks for
        // them, even if the caller supplied more.
        std::optional<QString> selection = mode.context.selectedText ? call.extras.selected : std::nullopt;
        std::optional<QString> subject;
        qsizetype length = call.text.size();
        if (mode.editsSelection()) {
            subject = selection.value_or(QString());
            // The selection is now the text to edit and mustn't appear a second time as context.
            // Without a selection the subject is an empty string.
            selection = std::nullopt;
            // Thrown rather than returned, so run() notes it as too long and goes on to the next
            // engine.
            if (subject->size() > maxSubject)
                throw GroqError(tooLongMessage);
            length += subject->size();
            // Lets the answer be checked against the edited text as well as the instruction, which
            // alone may have little in common with it.
            reference = subject;
        }
        const std::optional<QString> app = mode.context.app ? std::optional<QString>(call.context.app) : std::nullopt;
        const std::optional<QString> window =
            mode.context.app ? std::optional<QString>(call.context.windowTitle) : std::nullopt;
        const std::optional<QString> clipboard = mode.context.clipboard ? call.extras.clipboard : std::nullopt;
        user = DictationMode::user(call.text, app, window, selection, clipboard, mode.selectionLimit(), subject);
        // Typed requests and edits get twice the room. Dictating 5000 characters would need 6024
        // and is cut to 4096; a 40-character instruction on a 3000-character selection gets 4064.
        const qsizetype cap = (call.typed || mode.editsSelection()) ? 8192 : 4096;
        maxTokens = int(std::min<qsizetype>(length + 1024, cap));
    }
    auto asking = client.chat(key, model, system, user, {}, temperature, reasoning, maxTokens, limit, cancel);
    const QString answer = co_await asking;
    const std::optional<QString> accepted = DictationMode::accept(call.text, answer, reference);
    if (!accepted)
        co_return refused();
    co_return taken(*accepted);
}

// Runs a piece of a transcript as smart dictation with an empty context and no extras. The note is
// dropped: the result is empty both when no engine answered and when the answer was refused.
QCoro::Task<std::optional<QString>> AIPolisher::chunk(QString text)
{
    auto running = run(text, DictationMode::smart(), TextTarget::Context{}, Extras{}, Waits::transcript(), false);
    const Outcome outcome = co_await running;
    co_return outcome.text;
}

} // namespace pemzo
