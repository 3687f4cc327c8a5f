#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pemzo {

class CheckOutput;
class VoiceController;

// The end-to-end check of dictation: a private dictation controller, fed a
// recording in place of the microphone and driven by made-up key presses,
// types into a window of the check's own; every expectation prints a line,
// and the last line is the verdict. Everything it makes but the pictures in
// its output folder is removed at its end. Main thread only.
namespace DictationCheck {

class Run;

// A scenario prints its lines through the run it is given.
using Scenario = std::function<void(Run& run)>;

// The run's own names: the history key's keyring service, the prefix of
// its temporary folder and the title of its window.
inline const QString keychainService = QStringLiteral("app.pemzo.mac.dictation-check");
inline const QString folderPrefix = QStringLiteral("pemzo-dictation-check-");
inline const QString windowTitle = QStringLiteral("Pemzo dictation check");

inline const QString passedVerdict = QStringLiteral("Dictation check passed");
inline const QString overlapPassedVerdict = QStringLiteral("Overlap check passed");

struct Seams {
    // Called on the controller once it is wired (tests put faults in it).
    std::function<void(VoiceController&)> controller;
    // None: the full run's scenarios, in its order.
    std::optional<QList<Scenario>> scenarios;
};

// Reads the 16 kHz mono WAV, runs the scenarios (or only the overlap one)
// and prints to standard output; true when every line passed. The
// screenshots go into `into`, which is made first.
bool run(const QString& wav, const QString& into, const std::optional<QString>& expected, bool overlapOnly);
bool run(const QString& wav, const QString& into, const std::optional<QString>& expected, bool overlapOnly,
         const Seams& seams, CheckOutput& out);

// The full run, in its order.
QList<Scenario> fullRun();

// One dictation with a voice model whose files are garbage: nothing typed,
// kept with a clear error and its whole recording, and given its words when
// processed again with the model in use. The owner's model is left alone.
void brokenModel(Run& run);

// One hold-to-talk dictation with Right Alt alone: recording at the press,
// the pill once the key is clearly held alone, the text in the field, the
// clipboard given back, no clip kept, the dictation kept.
void holdToTalk(Run& run);

// The other ways in and out: a quick tap latches and a second press ends,
// the toggle key starts with the pill at once, a short cancel leaves no
// trace, a long one is kept with its recording and no spool, and Insert
// again types the last dictation.
void keyGestures(Run& run);

// One dictation in each after-dictating mode: what reaches the field, what
// is left on the clipboard, and that each is kept with its recording.
void afterDictating(Run& run);

// The run with `--overlap`, in place of the full run: the engine kept for
// ten idle minutes, then overlap() cold and warm.
void overlapRun(Run& run);

// A second dictation pressed right after stopping the first, while the
// first is still turned into text: it starts at once, both are kept with
// their text, and both are typed, the first first. Cold releases the engine
// first.
void overlap(Run& run, bool cold);

// The text's words for comparison: lower-cased, split at everything but
// letters (with their marks), digits and apostrophes (U+0027).
QStringList words(const QString& text);

} // namespace DictationCheck

} // namespace pemzo
