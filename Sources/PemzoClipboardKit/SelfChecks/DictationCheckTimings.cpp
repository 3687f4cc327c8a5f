/*
 * Times hold-to-talk dictations from letting go to the first text, each length once with the model
 * unloaded (cold) and once with it still in memory (warm), and reads the process's memory before,
 * between and after. The host is released ahead of each later pair, so that its first dictation is
 * cold again. The whole recording's times and texts and the memory drop are judged; the two
 * shorter lengths are just printed.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <algorithm>

namespace pemzo {

namespace {

constexpr size_t shortSpeech = 25'600; // 1.6 s
constexpr size_t atOnceSpeech = 14'400; // 0.9 s
// Long enough that the engine stays between the dictations until released.
constexpr double keptLoaded = 600;
constexpr double coldLimit = 2;
constexpr double warmLimit = 1.5;
// What the model must give back when it goes: 300 MiB.
constexpr qint64 givenBack = 314'572'800;

// A cold dictation of the samples, then a warm one.
DictationCheck::EngineFigures::Times coldThenWarm(DictationCheck::Run& run, const std::vector<float>& samples,
                                                  double tail)
{
    // The first time is cold only if the caller has released the host beforehand; that dictation
    // then leaves the engine loaded for the second.
    DictationCheck::EngineFigures::Times times;
    times.cold = run.holdAndSay(samples, tail).stopToText;
    times.warm = run.holdAndSay(samples, tail).stopToText;
    return times;
}

} // namespace

std::vector<float> DictationCheck::prefix(const std::vector<float>& samples, size_t count)
{
    // A recording shorter than the count comes back whole: asking for 25,600 of 20,000 samples
    // gives 20,000.
    return {samples.begin(), samples.begin() + std::min(count, samples.size())};
}

QStringList DictationCheck::figureLines(const EngineFigures& figures)
{
    return {
        QString::asprintf("stop \u2192 text, 0.9 s of speech let go at once: cold %.2f s, warm %.2f s",
                          figures.atOnce.cold, figures.atOnce.warm),
        QString::asprintf("stop \u2192 text, %.1f s of speech: cold %.2f s, warm %.2f s", figures.speechLength,
                          figures.whole.cold, figures.whole.warm),
        QString::asprintf("stop \u2192 text, 1.6 s of speech: cold %.2f s, warm %.2f s", figures.shortSpeech.cold,
                          figures.shortSpeech.warm),
        QStringLiteral("memory: idle ") + CheckOutput::megabytes(figures.idle) + QStringLiteral(", model loaded ")
            + CheckOutput::megabytes(figures.loaded) + QStringLiteral(", after unloading ")
            + CheckOutput::megabytes(figures.unloaded),
    };
}

bool DictationCheck::readyInTime(const EngineFigures::Times& whole)
{
    // A time of -1 means that no text came and would slip under the upper limits, hence the lower
    // bounds. A cold time of exactly 2 s fails.
    return whole.cold >= 0 && whole.cold < coldLimit && whole.warm >= 0 && whole.warm < warmLimit;
}

void DictationCheck::engineTimings(Run& run)
{
    VoiceEngineHost& host = run.controller().host();

    run.expect(!host.isLoaded(), QStringLiteral("nothing is loaded at launch"));
    host.setIdleRelease(keptLoaded);
    run.spin(1);
    EngineFigures figures;
    figures.speechLength = run.speechLength();
    figures.idle = ProcessMemory::footprint();

    const Run::Said cold = run.holdAndSay(run.samples(), Run::ordinaryTail);
    // Read while the engine is kept between the dictations; the release further down would hide
    // the model's share.
    figures.loaded = ProcessMemory::footprint();
    const Run::Said warm = run.holdAndSay(run.samples(), Run::ordinaryTail);
    figures.whole = {cold.stopToText, warm.stopToText};

    host.release();
    run.spin(1.5);
    figures.unloaded = ProcessMemory::footprint();

    figures.shortSpeech = coldThenWarm(run, prefix(run.samples(), shortSpeech), Run::ordinaryTail);
    host.release();
    run.spin(1.5);
    figures.atOnce = coldThenWarm(run, prefix(run.samples(), atOnceSpeech), Run::atOnceTail);

    for (const QString& line : figureLines(figures))
        run.detail(line);
    run.expect(!cold.text.isEmpty() && cold.text == warm.text, QStringLiteral("cold and warm write the same text"));
    run.expect(readyInTime(figures.whole), QStringLiteral("a cold model is ready by the time a normal dictation ends"));
    // With 900 MiB loaded, 599 MiB afterwards passes and 600 MiB fails.
    run.expect(figures.unloaded < figures.loaded - givenBack, QStringLiteral("unloading gives the memory back"));

    host.release();
    run.spin(1);
}

} // namespace pemzo
