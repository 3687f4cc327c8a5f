#pragma once

#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pemzo {

class CheckOutput;
class SpeechSynthesiser;

// Proves that the engine host gives the speech engine's memory back: four
// rounds of loading the owner's active model, decoding one spoken sentence
// and letting the host release the engine, with the process's footprint
// after each load and each release. The fourth round never says the work is
// done, so the host must release the engine on its own. Blocks the main
// thread while the host works on its queue.
namespace MemoryCheck {

inline const QString sentence =
    QStringLiteral("Remind me to call my mother tomorrow morning, then book the train to Manchester for Friday.");
inline const QString pauseVariable = QStringLiteral("PEMZO_MEMORY_CHECK_PAUSE");

constexpr int rounds = 4;
constexpr double idleRelease = 3;
constexpr double roundSleep = 4.5;
// A load that hasn't finished by then fails its round.
constexpr double loadLimit = 120;
constexpr double longestPause = 86'400;
// After a release: below 200 MiB, and within 40 MiB of the first round's.
constexpr qint64 mostAfterRelease = 209'715'199;
constexpr qint64 mostGrowth = 41'943'040;
// How much of the decoded text a round line shows, in characters.
constexpr qsizetype shownCharacters = 40;

// What the check asks of the engine host.
class Host {
public:
    virtual ~Host() = default;
    // The completion runs on the host's queue.
    virtual void load(const VoiceEngineHost::Request& request, VoiceEngineHost::Completion completion) = 0;
    // The work is done: the idle release may begin.
    virtual void idle() = 0;
    virtual bool isLoaded() const = 0;
};

// The application's engine host, which arms its idle release on every load too.
class EngineHost : public Host {
public:
    EngineHost(const QString& work, double idleRelease);
    void load(const VoiceEngineHost::Request& request, VoiceEngineHost::Completion completion) override;
    void idle() override;
    bool isLoaded() const override;

protected:
    VoiceEngineHost& host() { return m_host; }

private:
    VoiceEngineHost m_host;
};

struct Seams {
    SpeechSynthesiser* speech = nullptr; // none: the system's
    // The engine host over the work folder, releasing after `idleRelease`
    // seconds; none: an EngineHost.
    std::function<std::unique_ptr<Host>(const QString& work, double idleRelease)> host;
    double loadLimit = MemoryCheck::loadLimit;
};

bool run();
bool run(const Seams& seams, CheckOutput& out);

// Speaks the text into "say.wav" in the folder (made when missing) and gives
// its samples; none when the synthesiser fails or its file isn't a WAV the
// checks read.
std::optional<std::vector<float>> say(const QString& text, const QString& folder, SpeechSynthesiser& speech);

// The seconds to pause for the variable's value: none without one, for a
// value that isn't wholly a decimal number, or one outside 0 to 86,400.
std::optional<double> pause(const std::optional<QString>& value);

// How a round line quotes the decoded text: its first 40 characters and an
// ellipsis, in double quotes.
QString quoted(const QString& text);

} // namespace MemoryCheck

} // namespace pemzo
