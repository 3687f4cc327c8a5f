#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QString>

#include <optional>

namespace pemzo {

class CheckOutput;
class MachineFacts;

// The transcription window's job run from the command line on one file with
// the owner's voice model, measured: wall time against the audio, CPU time
// and memory. With a comparison it proves that several decoders give what
// one gives. Its private environment shares only the voice models with the
// installed application, and is removed at its end. Main thread only.
namespace TranscribeCheck {

inline const QString keychainService = QStringLiteral("app.pemzo.mac.transcribe-check");
inline const QString folderPrefix = QStringLiteral("pemzo-transcribe-check-");

// The measurements of one transcription.
struct Run {
    OfflineTranscriber::Result result;
    // Wall seconds from the start of measuring until the job stopped working.
    double seconds = 0;
    // CPU seconds (user and system) of the whole process in the same span.
    double cpu = 0;
    // Footprints in bytes: just before, and the largest while the job ran.
    qint64 idle = 0;
    qint64 peak = 0;
};

// Transcribes `file` with `workers` decoders (none: as the user's settings
// and the machine decide), after one decoder for a comparison, and writes the
// result as SRT subtitles to `out`; prints to standard output. True when the
// run succeeded and, compared, was the same.
bool run(const QString& file, const std::optional<QString>& out, std::optional<int> workers, bool compare);
bool run(const QString& file, const std::optional<QString>& out, std::optional<int> workers, bool compare,
         const MachineFacts& machine, CheckOutput& lines);

// The comparison line of a run with `workers` decoders against the one-decoder
// reference, and where they first differ; true when segments (text and
// times) and transcripts are equal.
bool compare(const Run& reference, const Run& main, int workers, CheckOutput& lines);

// A phase as the progress lines print it: its case name, a failure as
// failed("<message>").
QString phaseText(const TranscriptionJob::Phase& phase);

} // namespace TranscribeCheck

} // namespace pemzo
