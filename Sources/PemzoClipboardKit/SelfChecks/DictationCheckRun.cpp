/*
 * Sets up a voice controller that the checks can drive without a keyboard or microphone, with its
 * own settings, pasteboard, offline sync engine and text window. Modifier changes pass through the
 * hot key matcher to the controller's key machine, while other actions go to it directly. When a
 * session asks for audio, a feeder supplies the current samples. Pasting puts the pasteboard's
 * text into the window, where the scenarios read it. The clean-up ends takes and deliveries before
 * it destroys what they use.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"

#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Keyboard/KeyState.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/SelfChecks/OfflineSync.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoPlatform/Audio/SpeechSynthesiser.h"
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Dictation/DictationSession.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>

namespace pemzo {

namespace {

constexpr double sampleRate = 16000;
constexpr QSize windowSize(640, 220);
constexpr int fontPoints = 15;
// How long the clean-up waits for a dictation still under way to end.
constexpr double endLimit = 5;

// Seconds on a steady clock, so a change of the system time can't distort a measured delay.
double uptime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The check's own window as the target of every dictation: the focus is
// already there, and nothing is read of it.
InsertTarget checkWindow()
{
    InsertTarget target;
    target.app = RunningApp{QCoreApplication::applicationPid(), DictationCheck::windowTitle, std::nullopt, {}};
    target.inPlace = true;
    target.context = TextTargetContext::empty(DictationCheck::windowTitle, std::nullopt);
    return target;
}

} // namespace

namespace DictationCheck {

// The services are filled in first because they are moved into the controller; the hooks that
// replace pasting, targeting and audio are set once it exists.
Run::Run(std::vector<float> samples, QString into, std::optional<QString> expected, const Seams& seams,
         CheckOutput& out)
    : m_out(out), m_speech(seams.speech ? *seams.speech : SpeechSynthesiser::system()),
      m_samples(std::move(samples)), m_into(std::move(into)), m_expected(std::move(expected)),
      m_work(folderPrefix)
{
    // The sync engine over the check's pasteboard and settings, offline.
    m_engine = OfflineSync::engine(m_suite, m_pasteboard, m_work.filePath(QStringLiteral("history")));
    m_engine->start();

    m_suite.set(QStringLiteral("dictation.sounds"), false);
    // Scenarios that expect the clipboard back as it was rely on this value, so one that changes
    // it has to put it back.
    m_suite.set(QStringLiteral("dictation.after"), QStringLiteral("pasteAndRestore"));

    // The controller is never started: the check drives its key machine, and
    // its hot keys and key listener are ones that reach no keyboard.
    VoiceController::Services services;
    // These services are borrowed members of this object, so they have to outlive the controller,
    // which cleanUp destroys while they still exist.
    services.systemEvents = &m_systemEvents;
    services.hotKeys = &m_hotKeys;
    services.keySource = std::make_shared<MemoryKeyEventSource>();
    services.idleInhibitor = &m_inhibitor;
    auto pillWindows = std::make_unique<MemoryOverlayWindows>();
    // The plain pointer is taken before ownership moves to the controller, so the checks can still
    // ask about the pill's window.
    m_pillWindows = pillWindows.get();
    services.pillWindows = std::move(pillWindows);
    services.engineWork = m_work.filePath(QStringLiteral("work"));
    if (seams.loadEngine) {
        // The controller doesn't exist yet when this lambda is made, so it is looked up through
        // the member at the time of the call.
        services.loadEngine = [this, load = seams.loadEngine](VoiceEngineHost::Request request,
                                                              VoiceEngineHost::Completion completion) {
            load(m_controller->host(), std::move(request), std::move(completion));
        };
    }
    m_controller = std::make_unique<VoiceController>(m_engine.get(), m_suite, VoiceModelStore::defaultRoot(),
                                                     m_work.path(), keychainService, std::move(services));
    m_controller->wire();
    // Ready as the application is soon after its start: the detector made,
    // the text rules warm.
    m_controller->preload();

    m_controller->canPaste = [] { return true; };
    m_controller->pasteboard = &m_pasteboard;
    makeWindow();
    // The text is read from the pasteboard at the moment of pasting, so a delivery has to put it
    // there first. The QPointer turns null with the text view, and a later paste then does
    // nothing.
    m_controller->pressPaste = [view = QPointer<QTextEdit>(m_textView), board = &m_pasteboard]() -> QCoro::Task<> {
        if (const std::optional<QString> text = board->string(); text && view)
            view->insertPlainText(*text);
        co_return;
    };
    m_controller->snapshot = &checkWindow;

    m_current = m_samples;
    m_controller->audioSource = [this](DictationSession& session) { feed(session); };

    m_matcher.setIsActive([](DictationAction) { return true; });
    m_matcher.use(m_controller->bindings());
    m_eventClock = uptime();
    // This state is shared beyond this object, so cleanUp has to reset it.
    KeyState::simulatedFlags = m_flags;

    // Runs last, so a caller can replace the hooks set above.
    if (seams.controller)
        seams.controller(*m_controller);
}

Run::~Run()
{
    cleanUp();
}

void Run::makeWindow()
{
    m_window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_window->setWindowTitle(windowTitle);
    m_window->resize(windowSize);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the text view as its child; m_textView only borrows it and is not valid once
    // the window is gone.
    m_textView = new QTextEdit(m_window.get());
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(fontPoints);
    m_textView->setFont(font);
    layout->addWidget(m_textView);
    // Half the window's size is taken off the centre: a centre of (960, 540) puts the top left
    // corner at (640, 430).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - QPoint(windowSize.width() / 2, windowSize.height() / 2));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_textView->setFocus();
}

void Run::cleanUp()
{
    // A dictation still under way (a scenario that threw) is let go of first.
    m_talking.store(false);
    m_feedings.clear();
    m_flags = startFlags;
    KeyState::simulatedFlags = m_flags;
    // The cancel goes through the key machine, and only when there is a session to end.
    if (m_controller->hasSession())
        m_controller->keys().fire(DictationAction::cancel);
    // Deliveries write to the check's pasteboard until they end.
    waitUntil(endLimit, [this] {
        return !m_controller->hasSession() && m_controller->delivering().isEmpty()
            && m_controller->typingAgain() == 0;
    });
    m_window->hide();

    // The history is reached through the controller, so it has to be destroyed before the
    // controller is.
    m_controller->history().destroy();
    m_engine->stop();
    // The controller was given a plain pointer to the engine, so it goes first.
    m_controller.reset();
    m_engine.reset();
    // A recording saved while the history went would have made its key again.
    (void)Keychain::system().remove(keychainService, QString(DictationHistory::keychainAccount));
    KeyState::simulatedFlags.reset();
    m_window.reset();
}

double Run::speechLength() const
{
    // For example, 40000 samples are 2.5 s.
    return double(m_samples.size()) / sampleRate;
}

QString Run::text() const
{
    return m_textView->toPlainText();
}

void Run::clearText()
{
    m_textView->clear();
}

bool Run::expect(bool ok, const QString& text)
{
    return m_out.expect(ok, text);
}

void Run::detail(const QString& text)
{
    m_out.detail(text);
}

void Run::remark(const QString& text)
{
    m_out.line(CheckOutput::okPrefix + text);
}

void Run::spin(double seconds)
{
    RunLoop::spin(seconds);
}

bool Run::waitUntil(double limit, const std::function<bool()>& condition)
{
    return RunLoop::waitUntil(limit, condition);
}

void Run::capture(const QString& name)
{
    QWidget* panel = m_controller->pill().panel();
    if (!panel)
        return;
    const QString path = QDir(m_into).filePath(name + QStringLiteral(".png"));
    // Draws the panel itself rather than copying the screen, so windows lying over it don't show
    // in the picture.
    const QPixmap picture = panel->grab();
    if (!picture.isNull() && picture.save(path, "PNG"))
        detail(QStringLiteral("captured ") + path);
    else
        detail(QStringLiteral("couldn't capture ") + name);
}

void Run::feed(DictationSession& session)
{
    m_talking.store(true);
    dropFinishedFeeders();
    // The feeder's session stays until the feeder is done with it.
    std::shared_ptr<DictationSession> held = m_controller->session();
    // Only the controller's current session gets a feeder, because that is the one whose shared
    // ownership can be held here.
    if (held.get() != &session)
        return;
    // Taken before held is moved from, which leaves it null. The feeder's callback uses this plain
    // pointer, and the session stored in the same Feeding keeps it valid.
    DictationSession* target = held.get();
    VoiceController* controller = m_controller.get();
    Feeding feeding{std::move(held), nullptr};
    feeding.feeder = std::make_unique<SampleFeeder>(
        SampleFeeder::pieces(m_current), m_talking,
        [target](std::vector<float> piece) { target->feed(std::move(piece)); },
        [controller](float level) {
            // Queued, so the pill's model is changed from the controller's event loop whichever
            // thread the feeder calls on. Calls still pending are dropped if the controller is
            // destroyed.
            QMetaObject::invokeMethod(
                controller, [controller, level] { controller->pill().model().push(level); }, Qt::QueuedConnection);
        });
    m_feedings.push_back(std::move(feeding));
}

// Each key has a bit of its own and shares a kind bit with its counterpart. Pressing sets both;
// letting go clears the key's own bit, and the kind bit only when no other key of that kind is
// down.
void Run::modifier(ModifierKey key, bool down)
{
    m_eventClock = uptime();
    const quint64 device = ModifierKeys::deviceMask(key);
    const quint64 kind = ModifierKeys::flagMask(key);
    if (down) {
        m_flags |= kind | device;
    } else {
        m_flags &= ~device;
        // The kind stays while the other key of the pair is down.
        const bool otherDown = std::any_of(ModifierKeys::allCases.begin(), ModifierKeys::allCases.end(),
                                           [&](ModifierKey other) {
                                               return other != key && ModifierKeys::flagMask(other) == kind
                                                   && (m_flags & ModifierKeys::deviceMask(other)) != 0;
                                           });
        if (!otherDown)
            m_flags &= ~kind;
    }
    // Set before the event is handled, so code that asks for the key state during handling sees
    // the same flags as the event carries.
    KeyState::simulatedFlags = m_flags;
    const RawKeyboardEvent event{RawKeyboardEvent::Kind::flagsChanged, ModifierKeys::keyCode(key), m_flags, false,
                                 m_eventClock};
    // One event can yield several triggers, which are passed on in the matcher's order.
    for (const KeyTrigger& trigger : m_matcher.handle(event).triggers)
        m_controller->keys().handle(trigger);
}

// The release comes from a precise timer, so 0.08 s becomes an 80 ms hold, and the short polling
// step notices it soon after. The shared flag stays valid for the timer even if the wait gives up
// first.
void Run::tap(ModifierKey key, double seconds)
{
    auto up = std::make_shared<bool>(false);
    modifier(key, true);
    QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000)), Qt::PreciseTimer, m_window.get(),
                       [this, key, up] {
                           modifier(key, false);
                           *up = true;
                       });
    RunLoop::waitUntil(endLimit + seconds, [&up] { return *up; }, 0.01);
}

// Skips the matcher and leaves the modifier flags alone; only a press is sent, with no release.
void Run::press(DictationAction action)
{
    m_controller->keys().handle(KeyTrigger::pressed(action));
}

Run::Said Run::holdAndSay(std::vector<float> samples, double tail)
{
    const double length = double(samples.size()) / sampleRate;
    setCurrentSamples(std::move(samples));
    clearText();
    modifier(ModifierKey::rightOption, true);
    spin(tail + length);
    modifier(ModifierKey::rightOption, false);
    // Read straight after the release, so the measured delay covers everything from letting go to
    // the first text seen.
    const double letGo = uptime();
    setTalking(false);
    Said said;
    // When no text comes, as with a broken model, this waits the full 20 s and stopToText is left
    // unset here.
    if (waitUntil(20, [this] { return !text().isEmpty(); }))
        said.stopToText = uptime() - letGo;
    waitUntil(4, [this] {
        return m_controller->keys().state == DictationKeys::State::idle && !m_controller->pill().isVisible();
    });
    // Read after the wait for the idle state, not when the first text appeared, so text that
    // arrived in between is included.
    said.text = text();
    // A session kept for its feeder would keep its engine in memory.
    dropFinishedFeeders();
    return said;
}

// A feeder still running calls its session through a plain pointer, so only finished ones may be
// dropped. Dropping one also lets go of its hold on the session.
void Run::dropFinishedFeeders()
{
    std::erase_if(m_feedings, [](const Feeding& feeding) { return feeding.feeder->isDone(); });
}

} // namespace DictationCheck

} // namespace pemzo
