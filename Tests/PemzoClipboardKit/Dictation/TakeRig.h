#pragma once

// A dictation controller whose takes finish on the test's word: the session
// is real and fed by nobody, its recording is scripted, and the desktop it
// types into (windows, fields, keys, clipboard, time) lives in memory.

#include "PemzoClipboardKit/Delivery/DeliveryQueue.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Dictation/Take.h"
#include "PemzoClipboardKit/FakeDeliveryClock.h"
#include "PemzoClipboardKit/Keyboard/KeyState.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoPlatform/Accessibility/MemoryAccessibility.h"
#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Keys/MemoryKeySender.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "VoiceControllerRig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QTest>

#include <cmath>

namespace pemzo::test {

// Polishes by script: an input without an answer comes back upper-cased by
// the engine; a held input waits until it is released.
class ScriptedPolisher final : public Polisher {
public:
    std::optional<QString> engine = QStringLiteral("Groq");
    QHash<QString, Outcome> answers;
    QStringList asked;
    QList<Extras> extras;
    QList<bool> stopAsked;

    void hold(const QString& text) { m_held.insert(text, std::make_shared<TakeGate>()); }
    void release(const QString& text)
    {
        if (const std::shared_ptr<TakeGate> gate = m_held.value(text))
            gate->open();
    }

    std::optional<QString> label(const DictationMode& mode) const override
    {
        return mode.kind == DictationMode::Kind::plain ? std::nullopt : engine;
    }
    void prepare(const DictationMode&) override {}
    QCoro::Task<Outcome> run(QString text, DictationMode, TextTarget::Context, Extras extras, Waits, bool,
                             std::stop_token cancel) override
    {
        asked.append(text);
        this->extras.append(extras);
        if (const std::shared_ptr<TakeGate> gate = m_held.value(text))
            co_await gate->wait();
        stopAsked.append(cancel.stop_requested());
        const auto found = answers.constFind(text);
        if (found != answers.constEnd())
            co_return *found;
        co_return Outcome{text.toUpper(), engine, std::nullopt, false};
    }

private:
    QHash<QString, std::shared_ptr<TakeGate>> m_held;
};

inline constexpr qint64 editorPid = 200;
inline constexpr qint64 otherPid = 300;
inline const AccessibleElement editorField{QStringLiteral(":1.5"), QStringLiteral("/field")};

inline DictationSession::State ended(const QString& text)
{
    return {DictationSession::State::Kind::done, text};
}
inline DictationSession::State failedWith(const QString& text)
{
    return {DictationSession::State::Kind::failed, text};
}

// Samples of a steady tone, or of digital silence.
inline DictationSession::Recording tone(qsizetype count, bool speech = false)
{
    DictationSession::Recording recording;
    recording.samples.resize(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        recording.samples[size_t(i)] = 0.05f * float(std::sin(double(i) * 0.2));
    recording.speech = speech;
    return recording;
}
inline DictationSession::Recording silence(qsizetype count, bool speech = false)
{
    DictationSession::Recording recording;
    recording.samples.assign(size_t(count), 0.0f);
    recording.speech = speech;
    return recording;
}

struct TakeRig : VoiceControllerRig {
    MemoryAccessibility ax;
    MemoryWindowSystem windows;
    MemoryKeySender keys;
    MemoryKeyboard keyboard;
    FakeDeliveryClock delivery;
    MemoryPasteboard board;
    std::shared_ptr<ScriptedPolisher> polisher = std::make_shared<ScriptedPolisher>();
    // What the controller's snapshot sees: the take's target at a start, the
    // focus when it types.
    InsertTarget focus;
    std::optional<RunningApp> keyHolder;
    // The recording and spool each session gives at its end; none: its own.
    QHash<const DictationSession*, DictationSession::Recording> recordings;
    QHash<const DictationSession*, std::shared_ptr<RecordingSpool>> spools;
    MemoryKeychain besideKeys;
    std::unique_ptr<DictationHistory> beside;
    // The clipboard's text at each paste stroke.
    QStringList presses;
    QList<std::pair<DictationRecord, double>> recorded;
    int historyChanges = 0;

    // The clock starts at the time given, else at a fixed one.
    explicit TakeRig(qint64 startMillis = 1'750'000'000'000) : VoiceControllerRig(startMillis)
    {
        startable = true;
        windows.addApp({editorPid, QStringLiteral("Editor"), QStringLiteral("org.example.Editor"), QStringLiteral("Editor")},
                       11);
        windows.addApp({otherPid, QStringLiteral("Other"), QStringLiteral("org.example.Other"), QStringLiteral("Other")}, 12);
        windows.setActive(editorPid);
        MemoryAccessibility::Element field;
        field.pid = editorPid;
        field.range = TextRange{4, 0};
        field.value = QStringLiteral("abcd");
        ax.add(editorField, field);
        ax.setFocused(editorPid, editorField);
        DeliveryServices::setForTesting({&ax, &windows, &keys, &delivery, &keyboard});
        focus = editorTarget();
        keyHolder = windows.application(editorPid);
    }

    ~TakeRig()
    {
        // A delivery left waiting on this rig's clock would hold the
        // process-wide queue for the next test.
        drive([] { return DeliveryQueue::depth() == 0; });
        controller.reset();
        DeliveryServices::resetForTesting();
        KeyState::simulatedFlags.reset();
    }

    InsertTarget editorTarget()
    {
        InsertTarget target;
        target.app = windows.application(editorPid);
        target.element = editorField;
        target.context = TextTargetContext::empty(QStringLiteral("Editor"), QStringLiteral("org.example.Editor"));
        target.context.selectedRange = TextRange{4, 0};
        return target;
    }

    // The controller, started, with every hook on the rig. Null when no
    // detector can be made (the speech library is missing).
    VoiceController* build()
    {
        if (!realVAD())
            return nullptr;
        VoiceController& c = make();
        c.runModelCheck = [](const VoiceController::ModelCheck&) {};
        c.modes().setSelectedID(DictationMode::plain().id);
        c.pasteboard = &board;
        c.polisher = polisher;
        c.canPaste = [] { return true; };
        c.snapshot = [this] { return focus; };
        c.frontmostApp = [this] { return keyHolder; };
        c.pressPaste = [this]() -> QCoro::Task<> {
            presses.append(board.string().value_or(QStringLiteral("<none>")));
            co_return;
        };
        c.onRecorded = [this](const DictationRecord& record, double seconds) { recorded.append({record, seconds}); };
        c.onHistoryChange = [this] { ++historyChanges; };
        c.takeRecording = [this](DictationSession& session) {
            std::shared_ptr<RecordingSpool> own = session.takeSpool();
            const auto spool = spools.constFind(&session);
            return std::pair(recordings.value(&session), spool != spools.constEnd() ? *spool : own);
        };
        c.start();
        return &c;
    }

    // A toggled dictation, live, whose end will give the recording.
    std::shared_ptr<DictationSession> startTake(const DictationSession::Recording& recording = {})
    {
        controller->begin(false, false);
        const std::shared_ptr<DictationSession> session = controller->session();
        if (session)
            recordings.insert(session.get(), recording);
        return session;
    }

    // Stops the live dictation and ends it with the state, as its session
    // would: the take, handed off and finished.
    std::shared_ptr<Take> endTake(const DictationSession::State& state, bool polish = true)
    {
        controller->perform(DictationKeys::Command::stop(polish));
        const std::shared_ptr<Take> take = controller->handOff(controller->session(), true);
        if (take)
            controller->finished(state, take);
        return take;
    }

    // A take that ends with text and a second of sound, with a spool of its
    // own made by a second history beside the controller's, over a keyring
    // that always answers (a refusing keyring gives the session none).
    struct Kept {
        std::shared_ptr<Take> take;
        QString spool;
    };
    Kept keep(const QString& text)
    {
        const auto session = startTake(tone(16000));
        if (!session)
            return {};
        if (!beside)
            beside = std::make_unique<DictationHistory>(dir.path(), QStringLiteral("app.pemzo.test"),
                                                        QStringLiteral("other"), besideKeys);
        std::shared_ptr<RecordingSpool> spool = beside->startSpool(controller->recordID());
        spools.insert(session.get(), spool);
        Kept kept{endTake(ended(text)), spool ? spool->path() : QString()};
        return kept;
    }

    std::shared_ptr<Take> dictate(const QString& text, const DictationSession::Recording& recording = tone(16000))
    {
        if (!startTake(recording))
            return nullptr;
        return endTake(ended(text));
    }

    std::optional<DictationRecord> record(const std::shared_ptr<Take>& take)
    {
        return take ? controller->history().record(take->id) : std::nullopt;
    }

    // Runs the event loop and the delivery clock until done() holds, jumping
    // from one pending sleep to the next up to the limit (virtual seconds).
    template<typename Done>
    bool drive(Done done, double limit = 3600)
    {
        QDeadlineTimer deadline(20000);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents();
            if (done())
                return true;
            if (delivery.hasPending() && delivery.nextMoment() <= limit)
                delivery.advanceTo(delivery.nextMoment());
            else
                QTest::qWait(2);
        }
        return true;
    }

    // Every delivery under way has ended.
    bool settle() { return drive([this] { return controller->delivering().isEmpty(); }); }
};

} // namespace pemzo::test
