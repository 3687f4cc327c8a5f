#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

const QString copiedBefore = QStringLiteral("WHAT WAS COPIED BEFORE");
const QByteArray copiedFormatting = QByteArrayLiteral("{\\rtf1 bold}");
// The delay printed when no recording started at or after the press.
constexpr double noRecording = 9000;
// How long a delivery may take after the text is in: the paste's wait for
// the clipboard to be read, then the restore.
constexpr double deliveryLimit = 3;
// Seconds from the press to the look at the pill.
constexpr double pillLook = 0.3;
// How much of the dictated text a clip would hold, in characters.
constexpr qsizetype clipProbe = 12;

// The first screen the window lies on, if any.
const QScreen* screenOf(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(frame))
            return screen;
    return nullptr;
}

// Qt's offscreen platform focuses every window it shows, whatever the window asks.
bool focusesEveryWindow()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// What the window system is told of the pill's window: it takes no focus,
// floats above other windows, shows on every workspace, and sits at the
// top middle of its screen.
void pillWindowLines(DictationCheck::Run& run)
{
    const QWidget* panel = run.controller().pill().panel();
    const QScreen* screen = panel ? screenOf(*panel) : nullptr;
    if (!screen) {
        run.detail(QStringLiteral("the pill has no window on a screen, so its window lines weren't checked"));
        return;
    }
    const Qt::WindowFlags flags = panel->windowFlags();
    const bool refuses =
        flags.testFlag(Qt::WindowDoesNotAcceptFocus) && panel->testAttribute(Qt::WA_ShowWithoutActivating);
    if (focusesEveryWindow()) {
        run.expect(refuses, QStringLiteral("the pill never takes focus"));
        run.detail(QStringLiteral("this window system gives every window it shows the focus, so only the pill's "
                                  "own refusal was checked"));
    } else {
        run.expect(refuses && !panel->isActiveWindow(), QStringLiteral("the pill never takes focus"));
    }
    if (run.window().isActiveWindow())
        run.remark(QStringLiteral("the text view kept the focus"));
    run.expect(flags.testFlag(Qt::WindowStaysOnTopHint), QStringLiteral("the pill floats above other windows"));
    run.expect(run.pillWindows().isMarkedAsOverlay(panel->windowHandle()),
               QStringLiteral("on every workspace and over full-screen apps"));
    const QRect frame = panel->frameGeometry();
    const double middle = frame.x() + frame.width() / 2.0;
    const QRect whole = screen->geometry();
    run.expect(std::abs(middle - (whole.x() + whole.width() / 2.0)) <= 1
                   && std::abs(frame.top() - screen->availableGeometry().top()) <= 1,
               QStringLiteral("top middle, just under the top panel"));
}

bool isClip(const SyncEngine& engine, const QString& text)
{
    const QString probe = Graphemes::prefix(text, clipProbe);
    if (probe.isEmpty())
        return false;
    return std::any_of(engine.history().cbegin(), engine.history().cend(), [&probe](const HistoryItem& item) {
        return item->kind.type == HistoryItem::Kind::Case::text && item->kind.text.contains(probe);
    });
}

} // namespace

void DictationCheck::holdToTalk(Run& run)
{
    VoiceController& controller = run.controller();
    DictationPill& pill = controller.pill();
    const double speech = run.speechLength();

    run.setCurrentSamples(run.samples());
    run.clearText();
    run.waitUntil(4, [&pill] { return !pill.isVisible(); });
    controller.lastTimings.reset();

    PasteboardItem before;
    before.setData(PasteboardType::string, copiedBefore.toUtf8());
    before.setData(PasteboardType::rtf, copiedFormatting);
    run.pasteboard().clearContents();
    run.pasteboard().setItems({before});

    run.expect(controller.bindings().value(DictationAction::hold) == Hotkey::modifier(ModifierKey::rightOption),
               QStringLiteral("hold to talk is Right Alt"));

    const qint64 pressed = Clock::system().nowMillis();
    QElapsedTimer sincePress;
    sincePress.start();
    run.modifier(ModifierKey::rightOption, true);
    const bool quiet = !pill.isVisible();
    // A late start is waited for, to show its delay, up to the moment the
    // pill is looked at; a start before the press is an earlier dictation's.
    const auto started = [&controller, pressed] {
        const std::optional<qint64>& at = controller.recordingStartedAt();
        return at && *at >= pressed ? at : std::optional<qint64>();
    };
    run.waitUntil(pillLook, [&started] { return started().has_value(); });
    const double delay = started() ? double(*started() - pressed) : noRecording;
    run.expect(delay < 50 && controller.dictating(),
               QString::asprintf("recording starts on the key press (%.1f ms from the key event to the recording)",
                                 delay));
    run.expect(quiet, QStringLiteral("quietly at first: Right Alt might be a modifier"));
    run.spin(std::max(0.0, pillLook - double(sincePress.elapsed()) / 1000.0));
    run.expect(pill.model().isListening(), QStringLiteral("after a moment held alone, the pill shows"));
    pillWindowLines(run);

    run.spin(std::min(speech, 1.2));
    run.capture(QStringLiteral("pill-live-listening"));
    run.spin(std::max(0.0, speech - 1.2) + 0.5);
    run.modifier(ModifierKey::rightOption, false);
    run.setTalking(false);
    run.spin(0.05);
    run.capture(QStringLiteral("pill-live-transcribing"));

    run.waitUntil(15, [&run] { return !run.text().isEmpty(); });
    const QString inserted = run.text();
    run.expect(!inserted.isEmpty(), QStringLiteral("the text goes into the focused field"));
    run.detail(QStringLiteral("heard: ") + inserted);
    // The timings come once the delivery is over, after the clipboard is back.
    run.waitUntil(deliveryLimit, [&controller] { return controller.lastTimings.has_value(); });
    if (const auto timings = controller.lastTimings) {
        run.detail(QString::asprintf("stop \u2192 text inserted: %.2f s (%.1f s of speech)", timings->second, speech));
        run.expect(timings->second < 2, QStringLiteral("text appears within 2 s of letting go"));
    }
    run.spin(0.15);
    run.capture(QStringLiteral("pill-live-inserted"));
    if (run.expected())
        run.expect(words(inserted) == words(*run.expected()), QStringLiteral("word for word what was said"));

    const bool restored = run.waitUntil(2, [&run] { return run.pasteboard().string() == copiedBefore; });
    run.expect(restored && run.pasteboard().data(PasteboardType::rtf).has_value(),
               QStringLiteral("the clipboard is back as it was (text and formatting)"));
    run.expect(!isClip(run.engine(), inserted), QStringLiteral("the dictation isn't a clip"));
    const std::optional<DictationRecord> last = controller.history().last();
    run.expect(last && last->text == inserted, QStringLiteral("it's in Recent dictations"));

    run.waitUntil(3, [&pill] { return !pill.isVisible(); });
    run.expect(controller.keys().state == DictationKeys::State::idle, QStringLiteral("ready for the next one"));
}

} // namespace pemzo
