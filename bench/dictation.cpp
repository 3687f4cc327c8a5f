// 50 dictations through the dictation controller, its microphone a stand-in
// playing espeak-ng speech at its real pace, on the generated "hello" model:
// how long a start takes from the key to the session with the engine
// unloaded by its idle release, the speech library closed with it (cold),
// and loaded (warm), each once the last take has ended and its pill has gone
// and after the same short pause, and how long from the stop to the paste
// stroke, beside its floor measured in the same run (the session's stop tail
// plus the engine decoding the last piece alone). No program on this system
// dictates into other apps to compare with: the floors stand for one.
// After its figures it prints one line per goal:
//   goal start-cold-over-warm: <cold median / warm median> <= 1.1
//   goal stop-to-text-over-floor: <stop-to-text median / floor median> <= 1.2

#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoPlatform/Accessibility/MemoryAccessibility.h"
#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"
#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"
#include "PemzoPlatform/Keys/MemoryKeySender.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Dictation/DictationSession.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/GeneratedStock.h"
#include "Support/PacedSpeaker.h"
#include "Support/VoiceAssets.h"

#include "Clocks.h"
#include "Goal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;
using pemzo::test::PacedSpeaker;

namespace {

constexpr int sampleRate = 16000;
constexpr int dictations = 50;

bool waitFor(const std::function<bool()>& done, double seconds)
{
    const double until = bench::wallSeconds() + seconds;
    while (!done()) {
        if (bench::wallSeconds() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Figures {
    QList<double> values;
    void add(double value) { values.append(value); }
    double median() const
    {
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted[sorted.size() / 2];
    }
    double worst() const { return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Decodes the samples with the host's engine for the request, timed alone.
double decodeSeconds(VoiceEngineHost& host, const VoiceEngineHost::Request& request, const std::vector<float>& piece)
{
    QSemaphore done;
    VoiceEngineHost::Engine engine;
    host.load(request, [&](VoiceEngineHost::Engine given, std::exception_ptr) {
        engine = std::move(given);
        done.release();
    });
    done.acquire();
    if (!engine)
        return 0;
    const double start = bench::wallSeconds();
    (void)engine->decode(piece, 0);
    return bench::wallSeconds() - start;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Edition::setCurrentForTesting(Edition::personal());

    QString failure;
    if (!VoiceAssets::ensureModel(QStringLiteral("hello"), &failure)) {
        std::fprintf(stderr, "dictation: no model: %s\n", qPrintable(failure));
        return 1;
    }
    const VoiceAssets::Speech speech = VoiceAssets::speak({QStringLiteral("please write this down for me")}, 0, 0.3, 0);
    if (!speech.ok()) {
        std::fprintf(stderr, "dictation: no speech: %s\n", qPrintable(speech.failure));
        return 1;
    }
    const auto [phraseStart, phraseEnd] = speech.phrases.first();
    const std::vector<float> lastPiece(speech.samples.begin() + ptrdiff_t(phraseStart * sampleRate),
                                       speech.samples.begin() + ptrdiff_t(std::min<double>(
                                                                    phraseEnd * sampleRate, speech.samples.size())));

    // The hello model as the verified stock model.
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Voice"));
    const QString stock = QDir(root).filePath(QStringLiteral("stock"));
    QDir().mkpath(stock);
    for (const QString& name : VoiceModelStore::needed)
        QFile::copy(VoiceAssets::modelFolder(QStringLiteral("hello")) + u'/' + name, stock + u'/' + name);
    VoiceModelStore::writeStamp(stock, VoiceModelStore::needed);

    // Delivery without a desktop: the paste stroke is timed, not sent.
    MemoryAccessibility accessibility;
    MemoryWindowSystem windows;
    MemoryKeySender keys;
    MemoryKeyboard keyboard;
    DeliveryServices::setForTesting({&accessibility, &windows, &keys, nullptr, &keyboard});
    MemoryPasteboard pasteboard;
    // An editor in front with the caret in an empty field: where the text goes.
    constexpr qint64 editorPid = 4242;
    windows.addApp({editorPid, QStringLiteral("Editor"), QStringLiteral("org.example.Editor"), QStringLiteral("Editor")},
                   11);
    windows.setActive(editorPid);
    const AccessibleElement field{QStringLiteral(":1.5"), QStringLiteral("/field")};
    MemoryAccessibility::Element fieldState;
    fieldState.pid = editorPid;
    fieldState.range = TextRange{0, 0};
    accessibility.add(field, fieldState);
    accessibility.setFocused(editorPid, field);
    InsertTarget editor;
    editor.app = windows.application(editorPid);
    editor.element = field;
    editor.context = TextTargetContext::empty(QStringLiteral("Editor"), QStringLiteral("org.example.Editor"));
    editor.context.selectedRange = TextRange{0, 0};

    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    MemoryKeychain keychain;
    MemorySystemEvents events;
    MemoryGlobalHotKeys hotKeys;
    MemoryAudioProcesses processes;
    MemoryIdleInhibitor inhibitor;
    VoiceController::Services services;
    services.systemEvents = &events;
    services.keychain = &keychain;
    services.hotKeys = &hotKeys;
    services.keySource = std::make_shared<MemoryKeyEventSource>();
    auto microphone = std::make_unique<MemoryAudioInput>();
    microphone->setSource({}, AudioFormat{double(sampleRate), 1});
    MemoryAudioInput* input = microphone.get();
    services.capture.input = std::move(microphone);
    services.capture.processes = &processes;
    services.capture.warmSeconds = 0;
    services.soundPlayers = [](const QByteArray&) { return std::unique_ptr<SoundPlayer>(); };
    services.pillWindows = std::make_unique<MemoryOverlayWindows>();
    services.stockParts = test::generatedStockParts(QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("hello"));
    services.idleInhibitor = &inhibitor;
    VoiceController controller(nullptr, defaults, root, std::nullopt, QStringLiteral("app.pemzo.bench"),
                               std::move(services));
    controller.frontmostApp = [&editor] { return editor.app; };
    controller.snapshot = [&editor] { return editor; };
    controller.canPaste = [] { return true; };
    controller.pasteboard = &pasteboard;
    std::atomic<double> pastedAt = 0;
    controller.pressPaste = [&pastedAt]() -> QCoro::Task<> {
        pastedAt = bench::wallSeconds();
        co_return;
    };
    controller.start();
    if (controller.engineProblem()) {
        std::fprintf(stderr, "dictation: %s\n", qPrintable(*controller.engineProblem()));
        return 1;
    }
    if (!controller.model().activeDir) {
        std::fprintf(stderr, "dictation: the stock model isn't ready\n");
        return 1;
    }
    const VoiceEngineHost::Request request{*controller.model().activeDir, {}, false};

    PacedSpeaker speaker(*input, speech.samples);
    Figures cold, warm, stopToText, floor;
    int closedStarts = 0;
    for (int i = 0; i < dictations; ++i) {
        const bool unloaded = i % 2 == 0;
        if (unloaded) {
            // The idle release, at once and again until the last take has
            // finished with the library: the engine goes, then the library.
            controller.host().setIdleRelease(0);
            for (int tries = 0; tries < 20 && Sherpa::isLoaded(); ++tries) {
                controller.host().idle();
                waitFor([] { return !Sherpa::isLoaded(); }, 1);
            }
            controller.host().setIdleRelease(VoiceEngineHost::defaultIdleRelease);
        } else {
            waitFor([&] { return controller.host().isLoaded(); }, 60);
        }
        // Every key comes after the same pause: a release still under way ends
        // before it, as minutes of idle would have it, and a warm start isn't
        // timed straight after the last take, its caches hot from that take.
        waitFor([] { return false; }, 0.3);
        controller.host().waitForQueue();
        if (unloaded && !Sherpa::isLoaded())
            ++closedStarts;
        speaker.rewind();
        const double pressed = bench::wallSeconds();
        controller.keys().fire(DictationAction::toggle);
        const double started = bench::wallSeconds();
        if (!controller.hasSession()) {
            std::fprintf(stderr, "dictation: dictation %d didn't start\n", i + 1);
            return 1;
        }
        (unloaded ? cold : warm).add((started - pressed) * 1000);
        if (!waitFor([&] { return speaker.played() >= qsizetype(speech.samples.size()); }, 60)) {
            std::fprintf(stderr, "dictation: the speech didn't play\n");
            return 1;
        }
        pastedAt = 0;
        const double stopped = bench::wallSeconds();
        controller.keys().fire(DictationAction::toggle);
        if (!waitFor([&] { return pastedAt.load() > 0; }, 60)) {
            std::fprintf(stderr, "dictation: dictation %d typed nothing\n", i + 1);
            return 1;
        }
        stopToText.add(pastedAt.load() - stopped);
        floor.add(DictationSession::stopTail + decodeSeconds(controller.host(), request, lastPiece));
        waitFor([&] { return !input->isOpen() && !controller.hasSession(); }, 30);
        // The take ends with its pill gone. A key while the text is still being
        // delivered, the pill still up, is a different start from one later.
        if (!waitFor([&] { return !controller.pill().panel()->isVisible(); }, 30)) {
            std::fprintf(stderr, "dictation: the pill of dictation %d stayed up\n", i + 1);
            return 1;
        }
    }

    std::printf("dictations: %d of %.2f s of speech\n", dictations, double(speech.samples.size()) / sampleRate);
    std::printf("cold starts with the speech library closed: %d of %lld\n", closedStarts, qint64(cold.values.size()));
    std::printf("start_cold_ms: median %.3f ms, worst %.3f ms\n", cold.median(), cold.worst());
    std::printf("start_warm_ms: median %.3f ms, worst %.3f ms\n", warm.median(), warm.worst());
    std::printf("stop_to_text_s: median %.3f s, worst %.3f s\n", stopToText.median(), stopToText.worst());
    std::printf("stop_to_text_floor_s: median %.3f s, worst %.3f s\n", floor.median(), floor.worst());
    std::printf("stop_to_text / floor: %.3fx\n", stopToText.median() / floor.median());
    bench::goalAtMost("start-cold-over-warm", cold.median() / warm.median(), 1.1);
    bench::goalAtMost("stop-to-text-over-floor", stopToText.median() / floor.median(), 1.2);
    DeliveryServices::resetForTesting();
    return 0;
}
