#pragma once

#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"

#include <QList>
#include <QString>

#include <QCoroTask>

namespace pemzo {

class CheckOutput;

// Proves the local polishing path offline, in a private folder and
// settings: a dictation typed as heard with nothing set up, the model file
// verified and taken in, Auto falling back to this computer without a Groq
// key, a password field sent nowhere, the server started as a dictation
// begins, five dictations polished and timed, an answer refused, the
// server's memory freed by a stop, and Groq-only and Off leaving the text
// and the model alone.
namespace PolishCheck {

struct Sample {
    QString mode;
    QString app;
    QString heard;
};

// Five dictations as the recogniser gives them, one per mode.
const QList<Sample>& samples();

// Checks the GGUF file at `model` against the program's catalog.
bool run(const QString& model);
// The entry is the first of `catalog` whose size is the file's, else its first.
bool run(const QString& model, const QList<LocalLLM>& catalog, CheckOutput& out);

template <typename T>
T wait(QCoro::Task<T> task)
{
    return RunLoop::finish(std::move(task), 0.02);
}

} // namespace PolishCheck

} // namespace pemzo
