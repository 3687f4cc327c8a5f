#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace pemzo {

class CheckOutput;
class Clock;
class TranscriptionBatchItem;

// The batch window's queue run from the command line over files and
// folders, twice: one combined document, then separate files, each time in
// every export format, with the installed stock voice model on an engine host
// of its own. The output folders under `out` are its product; everything
// else it makes is removed at its end. Main thread only.
namespace TranscribeBatchCheck {

inline const QString folderPrefix = QStringLiteral("pemzo-batch-check-");
inline const QString modelLabel = QStringLiteral("Original model");
// Seconds a pass may take, and a cancelled pass to end.
constexpr double passLimit = 600;
constexpr double cancelLimit = 10;

struct Seams {
    // None: the system's.
    Clock* clock = nullptr;
    // Given the runner over the engine host, the one the batches use (tests).
    std::function<TranscriptionRunner(TranscriptionRunner)> runner;
};

// True when each pass transcribed at least one file. `stockParts` are the
// stock model's files as the edition publishes them.
bool run(const QString& out, const QStringList& inputs, const QList<VoiceModelStore::Part>& stockParts);
bool run(const QString& out, const QStringList& inputs, const QList<VoiceModelStore::Part>& stockParts,
         const Seams& seams, CheckOutput& lines);

// One file's line after a pass: its name and its state.
QString itemLine(const TranscriptionBatchItem& item);

} // namespace TranscribeBatchCheck

} // namespace pemzo
