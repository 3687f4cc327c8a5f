#pragma once

#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QString>
#include <QtGlobal>

#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pemzo {

class DictationSession;

// A one-shot gate on the main thread: awaiting it suspends until open() is
// called; once open, awaiting it goes straight on. Opening twice is harmless.
class TakeGate {
    Q_DISABLE_COPY(TakeGate)
public:
    TakeGate() = default;

    void open();
    bool isOpen() const { return m_open; }

    struct Awaiter {
        TakeGate& gate;
        bool await_ready() const noexcept { return gate.m_open; }
        void await_suspend(std::coroutine_handle<> handle) { gate.m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // co_await gate.wait();
    Awaiter wait() { return Awaiter{*this}; }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// A take's place in the spoken order: it may type once the take before it
// has opened `previous`; its own `done` lets the next take go.
struct TakeTurn {
    // None for the first take: it doesn't wait.
    std::shared_ptr<TakeGate> previous;
    std::shared_ptr<TakeGate> own = std::make_shared<TakeGate>();

    void done() const { own->open(); }
};

// One dictation after its key was let go, from decoding to typed text.
struct Take {
    QString id; // the record's
    std::shared_ptr<DictationSession> session;
    qint64 started = 0; // milliseconds since 1970
    std::optional<InsertTarget> target;
    DictationMode mode = DictationMode::plain();
    bool polish = true;
    // Set at the hand-off, or later by a cancel; read at each step of delivery.
    bool cancelled = false;
    std::optional<qint64> stoppedAt; // milliseconds since 1970
    TakeTurn turn;
    // Asks a polish under way to stop; a cancel requests it.
    std::stop_source work;
    std::optional<QString> clipboard;
    QString input;
    bool voiceProcessing = false;
    std::optional<double> micStart;
    QString model;
};

} // namespace pemzo
