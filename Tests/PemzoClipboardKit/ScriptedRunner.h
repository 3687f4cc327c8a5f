#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QUrl>

#include <QCoroFuture>

#include <exception>
#include <memory>

namespace pemzo::test {

// A step the test lets go of: whoever awaits it waits until then.
struct Gate {
    std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
    Gate() { promise->start(); }
    QFuture<void> future() const { return promise->future(); }
    void open() const { promise->finish(); }
};

// A runner that reports what the test tells it to, and returns (or throws)
// when the test opens its gate. A run still waiting when it goes is let go
// first, so it never wakes up to a runner that is gone.
struct ScriptedRunner {
    ScriptedRunner() = default;
    ScriptedRunner(const ScriptedRunner&) = delete;
    ScriptedRunner& operator=(const ScriptedRunner&) = delete;
    ~ScriptedRunner()
    {
        gate.open();
        const QDeadlineTimer deadline(5000);
        while (busy && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    int runs = 0;
    bool busy = false;
    QUrl url;
    TranscriptionRunner::Events events;
    Gate gate;
    std::exception_ptr error;
    TranscriptionRunner::Output output;

    TranscriptionRunner runner()
    {
        return TranscriptionRunner{[this](QUrl given, TranscriptionRunner::Events events) {
            url = given;
            return play(this, events);
        }};
    }

    static QCoro::Task<TranscriptionRunner::Output> play(ScriptedRunner* self, TranscriptionRunner::Events given)
    {
        ++self->runs;
        self->busy = true;
        self->events = given;
        self->gate = Gate();
        QFuture<void> waiting = self->gate.future();
        co_await waiting;
        self->busy = false;
        if (self->error)
            std::rethrow_exception(self->error);
        co_return self->output;
    }
};

} // namespace pemzo::test
