#pragma once

// For voice tests only: they link PemzoVoice, which the rest of the support
// code doesn't.

#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include <QSemaphore>
#include <QString>

#include <vector>

namespace pemzo::test {

// Loads the request's folder in the host, waiting up to a minute, and gives
// what the engine hears in the samples; empty, with the reason in failure,
// when the load fails.
inline QString decodeWith(VoiceEngineHost& host, const VoiceEngineHost::Request& request,
                          const std::vector<float>& samples, QString* failure)
{
    QSemaphore done;
    VoiceEngineHost::Engine engine;
    std::exception_ptr error;
    host.load(request, [&](const VoiceEngineHost::Engine& given, std::exception_ptr loadError) {
        engine = given;
        error = loadError;
        done.release();
    });
    if (!done.tryAcquire(1, 60000)) {
        *failure = QStringLiteral("the load didn't finish");
        return {};
    }
    if (error) {
        *failure = VoiceEngineHost::describe(error);
        return {};
    }
    failure->clear();
    return engine->decode(samples, 0);
}

} // namespace pemzo::test
