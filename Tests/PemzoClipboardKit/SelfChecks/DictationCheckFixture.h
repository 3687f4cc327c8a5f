#pragma once

#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

// What the dictation check's tests share: the recordings, the lines each
// scenario prints when it passes, faults put into the check's controller and
// a run of the check in this process.

namespace pemzo::test::DictationCheckFixture {

using Command = DictationKeys::Command;
using Perform = std::function<void(const Command&)>;
using ControllerSeam = std::function<void(VoiceController&)>;

// The sentences the tests dictate, spoken by espeak-ng into WAV files: one
// of about 5 s and one under 3.4 s, the shortest that still keeps a cancel.
class Recordings {
public:
    Recordings()
    {
        if (!m_dir.isValid()) {
            m_failure = QStringLiteral("no temporary folder");
            return;
        }
        write(QStringLiteral("speech.wav"),
              QStringLiteral("Remind me to call my mother tomorrow morning, then book the train to Manchester."));
        write(QStringLiteral("short.wav"), QStringLiteral("Call my mother tomorrow."));
    }

    // Why there are no recordings (no espeak-ng or sox); empty when there are.
    const QString& failure() const { return m_failure; }
    QString speech() const { return m_dir.filePath(QStringLiteral("speech.wav")); }
    QString shortSpeech() const { return m_dir.filePath(QStringLiteral("short.wav")); }
    // A path beside them, for the check's pictures.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The length of the recording at the path.
    double seconds(const QString& path) const { return m_seconds.value(path); }

private:
    void write(const QString& name, const QString& sentence)
    {
        const VoiceAssets::Speech spoken = VoiceAssets::speak({sentence}, 0, 0.3, 0.3);
        if (!spoken.ok()) {
            m_failure = spoken.failure;
            return;
        }
        writeFile(m_dir.filePath(name), WavFiles::floatWav(spoken.samples));
        m_seconds.insert(m_dir.filePath(name), double(spoken.samples.size()) / 16000);
    }

    QTemporaryDir m_dir;
    QString m_failure;
    QHash<QString, double> m_seconds;
};

// A line as a pattern: passed or failed, its text as it stands.
inline QString ok(const QString& text)
{
    return CheckOutput::okPrefix + QRegularExpression::escape(text);
}

inline QString failed(const QString& text)
{
    return CheckOutput::failPrefix + QRegularExpression::escape(text);
}

// The lines with the passing one of `text` failing instead.
inline QStringList failingAt(QStringList lines, const QString& text)
{
    lines.replace(lines.indexOf(ok(text)), failed(text));
    return lines;
}

inline QStringList withVerdict(QStringList lines, int failures)
{
    lines.append(failures == 0 ? DictationCheck::passedVerdict
                               : QStringLiteral("Dictation check: %1 failed").arg(failures));
    return lines;
}

// What each scenario prints when every expectation passes, as patterns.
inline const QStringList shots{QStringLiteral("pill-live-listening"), QStringLiteral("pill-live-transcribing"),
                               QStringLiteral("pill-live-inserted")};

inline QStringList holdToTalkLines()
{
    QStringList lines{
        ok(QStringLiteral("hold to talk is Right Alt")),
        QStringLiteral("ok   recording starts on the key press \\(\\d+\\.\\d ms from the key event to the recording\\)"),
        ok(QStringLiteral("quietly at first: Right Alt might be a modifier")),
        ok(QStringLiteral("after a moment held alone, the pill shows")),
        ok(QStringLiteral("the pill never takes focus")),
        QStringLiteral("     this window system gives every window it shows the focus, so only the pill's own refusal "
                       "was checked"),
        ok(QStringLiteral("the pill floats above other windows")),
        ok(QStringLiteral("on every workspace and over full-screen apps")),
        ok(QStringLiteral("top middle, just under the top panel")),
    };
    const auto captured = [](const QString& name) {
        return QStringLiteral("     captured /.+/") + name + QStringLiteral("\\.png");
    };
    lines << captured(shots[0]) << captured(shots[1]);
    lines << ok(QStringLiteral("the text goes into the focused field")) << QStringLiteral("     heard: \\S.*")
          << QStringLiteral("     stop \u2192 text inserted: \\d+\\.\\d\\d s \\(\\d+\\.\\d s of speech\\)")
          << ok(QStringLiteral("text appears within 2 s of letting go")) << captured(shots[2])
          << ok(QStringLiteral("the clipboard is back as it was (text and formatting)"))
          << ok(QStringLiteral("the dictation isn't a clip")) << ok(QStringLiteral("it's in Recent dictations"))
          << ok(QStringLiteral("ready for the next one"));
    return lines;
}

// The engine timings' lines when every expectation passes.
inline const QString unloadingGivesBack = QStringLiteral("unloading gives the memory back");
inline const QString sameText = QStringLiteral("cold and warm write the same text");

inline QStringList engineTimingLines()
{
    const QString times = QStringLiteral("cold \\d+\\.\\d\\d s, warm \\d+\\.\\d\\d s");
    return {
        ok(QStringLiteral("nothing is loaded at launch")),
        QStringLiteral("     stop \u2192 text, 0\\.9 s of speech let go at once: ") + times,
        QStringLiteral("     stop \u2192 text, \\d+\\.\\d s of speech: ") + times,
        QStringLiteral("     stop \u2192 text, 1\\.6 s of speech: ") + times,
        QStringLiteral("     memory: idle \\d+ MB, model loaded \\d+ MB, after unloading \\d+ MB"),
        ok(sameText),
        ok(QStringLiteral("a cold model is ready by the time a normal dictation ends")),
        ok(unloadingGivesBack),
    };
}

inline const QString threeUtterances = QStringLiteral("Say it: three utterances, each decoded on its own");

// What Say it prints for the texts heard, given as a pattern.
inline QString sayItHeard(const QString& texts)
{
    return QStringLiteral("     Say it \u201cPemzo\u201d: the model heard ") + texts;
}

inline QStringList sayItLines()
{
    const QString text = QStringLiteral("\u201c[^\u201d]*\u201d");
    return {sayItHeard(text + QStringLiteral(", ") + text + QStringLiteral(", ") + text), ok(threeUtterances)};
}

inline const QString processAgain = QStringLiteral("Process again with the real model brings it back: ");

inline QStringList brokenModelLines()
{
    return {
        ok(QStringLiteral("with a broken model nothing is inserted")),
        ok(QStringLiteral("the failed dictation is kept, with a clear error")),
        QStringLiteral("ok   its whole recording is kept \\(\\d+\\.\\d s of \\d+\\.\\d s\\)"),
        ok(processAgain) + QStringLiteral("\\S.*"),
    };
}

inline const QString keptCancel = QStringLiteral("Esc after 3 s of speech: nothing inserted, kept with its recording");
inline const QString noSpool = QStringLiteral("no spool left behind");

// With a long cancel only for a recording of 3.4 s or more.
inline QStringList keyGestureLines(bool longCancel)
{
    QStringList lines{
        ok(QStringLiteral("a quick tap keeps listening (latched)")),
        ok(QStringLiteral("pressing it again inserts")),
        ok(QStringLiteral("Alt+Space starts it, pill at once")),
        ok(QStringLiteral("Alt+Space again inserts")),
        ok(QStringLiteral("Esc cancels: nothing inserted or kept")),
        ok(QStringLiteral("and nothing is left listening")),
    };
    if (longCancel)
        lines << ok(keptCancel) << ok(noSpool);
    lines << ok(QStringLiteral("Insert again types the last dictation"));
    return lines;
}

inline QStringList afterDictatingLines()
{
    return {
        ok(QStringLiteral("paste and keep: pasted")),
        ok(QStringLiteral("paste and keep: still on the clipboard, an ordinary copy")),
        ok(QStringLiteral("pasteAndKeep: in Recent dictations, with its recording")),
        ok(QStringLiteral("copy only: nothing pasted")),
        ok(QStringLiteral("copy only: on the clipboard, an ordinary copy")),
        ok(QStringLiteral("copyOnly: in Recent dictations, with its recording")),
        ok(QStringLiteral("paste and restore: pasted")),
        ok(QStringLiteral("paste and restore: the clipboard as it was")),
        ok(QStringLiteral("pasteAndRestore: in Recent dictations, with its recording")),
    };
}

// The whole run's lines, scenario after scenario, for the 5 s recording.
inline QStringList fullRunLines()
{
    return engineTimingLines() + brokenModelLines() + holdToTalkLines() + keyGestureLines(true)
        + afterDictatingLines() + sayItLines();
}

// The key machine's commands changed on their way to the controller.
inline void changeCommands(VoiceController& controller, std::function<void(const Command&, const Perform&)> change)
{
    Perform perform = controller.keys().perform;
    controller.keys().perform = [perform, change](const Command& command) { change(command, perform); };
}

// What a run in this process printed, and its answer.
struct Outcome {
    QStringList lines;
    bool passed = false;
};

inline Outcome runInProcess(const QString& wav, const QString& into, const DictationCheck::Seams& seams)
{
    Outcome outcome;
    CheckOutput out([&outcome](const QString& line) { outcome.lines.append(line); });
    outcome.passed = DictationCheck::run(wav, into, std::nullopt, false, seams, out);
    return outcome;
}

inline Outcome runInProcess(const QString& wav, const QString& into, QList<DictationCheck::Scenario> scenarios,
                            const ControllerSeam& controller = {})
{
    DictationCheck::Seams seams;
    seams.controller = controller;
    seams.scenarios = std::move(scenarios);
    return runInProcess(wav, into, seams);
}

// The check's temporary folders left in the owner's temporary folder.
inline QStringList leftovers(const QString& temporary)
{
    return QDir(temporary).entryList({DictationCheck::folderPrefix + u'*'}, QDir::AllEntries | QDir::Hidden);
}

// Keyring items of the check's service.
inline int checkItems(const OwnerHome& owner)
{
    return owner.keyring().itemCount({{QStringLiteral("service"), DictationCheck::keychainService}});
}

// A finished run of the program: the lines it printed, the status it ended
// with, and nothing of it left behind.
inline void checkRun(const ProgramRun& run, const QStringList& lines, int status, const OwnerHome& owner)
{
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QString why;
    QVERIFY2(linesMatch(run.lines, lines, &why), qPrintable(why));
    QCOMPARE(run.status, status);
    QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
    QCOMPARE(checkItems(owner), 0);
}

// A whole run of the program takes about two minutes on an idle machine.
inline constexpr int programLimitMs = 240'000;

// The program's whole run over the 5 s recording, black box, for an owner
// with the generated model: the lines it prints and the status it ends
// with, and nothing of the run left behind.
inline void checkProgram(const Recordings& recordings, const QString& model, const QStringList& lines, int status)
{
    const OwnerHome owner(model);
    if (!owner.isReady())
        QSKIP(qPrintable(owner.failureReason()));

    const ProgramRun run =
        ProgramRun::of({QStringLiteral("--dictation-check"), recordings.speech(),
                        recordings.path(QStringLiteral("program-shots"))},
                       owner.environment(), programLimitMs);

    checkRun(run, lines, status, owner);
}

} // namespace pemzo::test::DictationCheckFixture
