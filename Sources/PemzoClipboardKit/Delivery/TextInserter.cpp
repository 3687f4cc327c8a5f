/*
 * Delivers text to the app the user is typing in by writing the pasteboard and posting a paste
 * stroke, and fetches the user's selection through accessibility or a copy stroke. Both entry
 * points queue their work on DeliveryQueue. A delivery goes through job(), which holds incoming
 * clips, then deliverNow(), whose guards fall back to a plain copy with a sentence, and for the
 * restoring mode watchedPaste(). The pasteboard's change count tells our own last write from a
 * later one. Writes kept out of the history run between suspendCapture and resumeCapture, with
 * wroteWhileSuspended called after the write and before the resume.
 */
#include "PemzoClipboardKit/Delivery/TextInserter.h"

#include "PemzoClipboardKit/Delivery/DeliveryClock.h"
#include "PemzoClipboardKit/Delivery/DeliveryQueue.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Keyboard/SecureInput.h"
#include "PemzoPlatform/Accessibility/Accessibility.h"
#include "PemzoPlatform/Keys/KeySender.h"
#include "PemzoPlatform/Keys/Keyboard.h"
#include "PemzoPlatform/Accessibility/WindowSystem.h"
#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"

#include <QLoggingCategory>
#include <QSet>

#include <memory>

Q_LOGGING_CATEGORY(lcInserter, "app.pemzo.mac.inserter")

namespace pemzo {

namespace {

void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

// Puts the text on the clipboard, as a clip of the history or past it.
void putOnClipboard(const QString& text, bool asClip, const CaptureHooks& engine, Pasteboard& pasteboard)
{
    // Capture stays on for this write, so the engine can pick the text up like any other copy.
    if (asClip) {
        PasteboardItem item;
        item.setData(PasteboardType::string, text.toUtf8());
        pasteboard.setItems({item});
        return;
    }
    // The order matters: the engine is suspended before the write and told of it before capture
    // resumes, so it can tell this change from a copy made by the user.
    call(engine.suspendCapture);
    PasteboardBridge::write(ClipContent::makeText(text), std::nullopt, false, false, false, pasteboard);
    call(engine.wroteWhileSuspended);
    call(engine.resumeCapture);
}

QString appName(const std::optional<InsertTarget>& target)
{
    return target ? target->context.app : QString();
}

QString promptSentence(const std::optional<InsertTarget>& target)
{
    // A missing target and a nameless app both give an empty name, and the sentence then starts
    // with "The app".
    const QString name = appName(target);
    return (name.isEmpty() ? TextInserter::theApp : name) + TextInserter::promptSuffix;
}

// A password prompt holds secure keyboard entry. X11 has no such state, so
// this stays false there; the checks of lastMomentProblem stand in for it.
bool passwordPromptHasKeyboard(const std::optional<InsertTarget>& target)
{
    const auto secure = SecureInput::pid();
    if (!secure)
        return false;
    std::optional<qint64> pid;
    std::optional<QString> appId;
    // The target's app is the one that will get the keys; without one it is whoever holds the
    // keyboard now.
    if (target && target->app) {
        pid = target->app->pid;
        appId = target->app->appId;
    } else if (const auto holder = TextTarget::keyHolder()) {
        pid = holder->pid;
        appId = holder->appId;
    }
    // Secure entry held by some other process doesn't block the paste. Nor does it when
    // isTerminalSetting accepts the app's id.
    return pid && *pid == *secure && !SecureInput::isTerminalSetting(appId);
}

// Just before the keys go down: the target's process must still own the
// active window, and the focused element must not be a password field.
std::optional<QString> lastMomentProblem(const std::optional<InsertTarget>& target)
{
    const DeliveryServices services = DeliveryServices::current();
    const auto active = services.windows->activeWindow();
    std::optional<qint64> pid = active ? std::optional<qint64>(active->pid) : std::nullopt;
    // In-place targets and targets without an app skip this comparison; the password field check
    // below then looks at whichever process is active.
    if (target && !target->inPlace && target->app) {
        if (!active || active->pid != target->app->pid) {
            const QString name = appName(target);
            return TextInserter::couldNotGoBack + (name.isEmpty() ? TextInserter::theAppLower : name);
        }
    }
    if (pid && services.accessibility->isAvailable())
        if (const auto focused = services.accessibility->focusedElement(*pid))
            if (services.accessibility->role(*focused) == AccessibleRole::passwordField)
                return TextInserter::passwordFieldSentence;
    return std::nullopt;
}

std::optional<TextRange> currentRange(const std::optional<InsertTarget>& target)
{
    // No range means "can't tell". Callers then rely on elapsed time instead of a moved selection.
    if (!target || !target->element)
        return std::nullopt;
    return DeliveryServices::current().accessibility->selectedRange(*target->element);
}

bool anyModifierDown()
{
    // Without a keyboard to ask, modifiers count as released, so waitForModifiers() succeeds at
    // once.
    Keyboard* keyboard = DeliveryServices::current().keyboard;
    if (!keyboard)
        return false;
    // Shift, Control, Alt and Super on either side (Mac codes: Shift, Control, Option, Command).
    static const QSet<quint16> modifiers{56, 60, 59, 62, 58, 61, 55, 54};
    return keyboard->pressedKeys().intersects(modifiers);
}

// Terminals that paste the primary selection with Shift+Insert and bind no
// Ctrl+Shift+V (where Ctrl+V quotes the next key at a shell prompt).
const QSet<QString>& selectionTerminalClasses()
{
    // Entries here and in terminalClasses() must be lower case, because pasteKeys() lowers the
    // window class before looking it up.
    static const QSet<QString> classes{QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"),
                                       QStringLiteral("rxvt")};
    return classes;
}

// Terminals that paste the clipboard with Ctrl+Shift+V.
const QSet<QString>& terminalClasses()
{
    static const QSet<QString> classes{
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("org.gnome.terminal"),
        QStringLiteral("org.gnome.console"), QStringLiteral("kgx"), QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"), QStringLiteral("xfce4-terminal"), QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"), QStringLiteral("qterminal"), QStringLiteral("terminator"),
        QStringLiteral("tilix"), QStringLiteral("com.gexperts.tilix"), QStringLiteral("alacritty"),
        QStringLiteral("kitty"), QStringLiteral("foot"), QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("st"), QStringLiteral("st-256color"),
        QStringLiteral("sakura"), QStringLiteral("terminology"), QStringLiteral("guake"), QStringLiteral("yakuake"),
        QStringLiteral("tilda"), QStringLiteral("cool-retro-term"), QStringLiteral("ghostty"),
        QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("blackbox"), QStringLiteral("ptyxis")};
    return classes;
}

// Releases the held incoming clips a while after a delivery, on its own.
QCoro::Task<> releaseLater(std::function<void()> release, DeliveryClock* clock)
{
    // Both parameters are taken by value, since this coroutine outlives the ReleaseWhenDone object
    // that starts it.
    co_await clock->sleep(TextInserter::releaseDelay);
    call(release);
}

// Its destructor runs on every way out of job(), early returns included, so a hold is always
// followed by a release. A destructor can't await, so it starts releaseLater() and drops the task,
// which goes on by itself; the delivery's result doesn't wait for it.
struct ReleaseWhenDone {
    std::function<void()> release;
    DeliveryClock* clock;
    ~ReleaseWhenDone() { releaseLater(release, clock); }
};

} // namespace

QString rawValue(AfterDictating value)
{
    switch (value) {
    case AfterDictating::pasteAndKeep: return QStringLiteral("pasteAndKeep");
    case AfterDictating::copyOnly: return QStringLiteral("copyOnly");
    case AfterDictating::pasteAndRestore: return QStringLiteral("pasteAndRestore");
    }
    // Reached only for a value outside the enum.
    return {};
}

std::optional<AfterDictating> afterDictatingFromRaw(const QString& raw)
{
    // Searching through rawValue() keeps both directions in step, but a new case must be added to
    // this list too. The match is exact: "copyonly" gives none.
    for (AfterDictating value : {AfterDictating::pasteAndKeep, AfterDictating::copyOnly,
                                 AfterDictating::pasteAndRestore})
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

ReadWatcher::ReadWatcher(const QString& text, DeliveryClock* clock) : m_text(text), m_clock(clock) {}

std::optional<QByteArray> ReadWatcher::provideData(const QString&)
{
    // The text is handed out on every read, but only the first one at or after `since` is noted.
    // As `since` starts at infinity, a program that reads the pasteboard before the keys go down
    // isn't taken for the target app.
    const double now = m_clock->now();
    if (now >= since && !readAt)
        readAt = now;
    return m_text.toUtf8();
}

Paster::PasteKeys Paster::pasteKeys(const QString& windowClass)
{
    // The whole class must match: "XTerm" becomes "xterm" and gets Shift+Insert, "kitty" gets
    // Ctrl+Shift+V, and an unknown or empty class gets Ctrl+V.
    const QString name = windowClass.toLower();
    if (selectionTerminalClasses().contains(name))
        return PasteKeys::shiftInsert;
    if (terminalClasses().contains(name))
        return PasteKeys::controlShiftV;
    return PasteKeys::controlV;
}

void Paster::pasteIntoFrontApp(Pasteboard* pasteboard)
{
    const DeliveryServices services = DeliveryServices::current();
    const auto active = services.windows->activeWindow();
    bool posted = false;
    // With no active window the class is empty, which selects Ctrl+V. The two flags of press() are
    // Control and then Shift.
    switch (pasteKeys(active ? active->windowClass : QString())) {
    case PasteKeys::controlV: posted = services.keys->press(keyV, true, false); break;
    case PasteKeys::controlShiftV: posted = services.keys->press(keyV, true, true); break;
    case PasteKeys::shiftInsert:
        // Shift+Insert pastes whatever the selection holds: without our clip
        // there, nothing is pressed and the clip stays on the clipboard.
        if (!pasteboard || !pasteboard->mirrorToSelection()) {
            qCInfo(lcInserter) << "could not offer the clip as the selection";
            return;
        }
        posted = services.keys->press(keyInsert, false, true);
        break;
    }
    // Nothing is returned to the caller. In watchedPaste() a stroke that failed shows up as a read
    // that never comes.
    if (!posted)
        qCInfo(lcInserter) << "could not post the key stroke";
}

void Paster::copyInFrontApp()
{
    const DeliveryServices services = DeliveryServices::current();
    const auto active = services.windows->activeWindow();
    const PasteKeys keys = pasteKeys(active ? active->windowClass : QString());
    // The xterm family has no copy key (there Ctrl+Shift+C is Ctrl+C, which
    // would interrupt the program); its selection is already the primary one.
    if (keys == PasteKeys::shiftInsert)
        return;
    if (!services.keys->press(keyC, true, keys == PasteKeys::controlShiftV))
        qCInfo(lcInserter) << "could not post the key stroke";
}

bool Paster::isTrusted()
{
    return DeliveryServices::current().keys->isAvailable();
}

bool Paster::isTerminal(const QString& windowClass)
{
    return pasteKeys(windowClass) != PasteKeys::controlV;
}

TextInserter::Saved TextInserter::save(Pasteboard& pasteboard)
{
    // The adapters show one item; it keeps every readable type in order.
    Saved saved;
    // An empty pasteboard gives an empty list, which restore() turns back into an empty
    // pasteboard.
    const QStringList types = pasteboard.types();
    if (types.isEmpty())
        return saved;
    SavedItem item;
    // A type whose data can't be read is left out.
    for (const QString& type : types)
        if (const auto data = pasteboard.data(type))
            item.append({type, *data});
    saved.append(item);
    return saved;
}

void TextInserter::restore(const Saved& saved, Pasteboard& pasteboard)
{
    // Clearing comes first so that an empty `saved` also removes the text that was pasted.
    pasteboard.clearContents();
    QList<PasteboardItem> items;
    for (const SavedItem& pairs : saved) {
        PasteboardItem item;
        for (const auto& [type, data] : pairs)
            item.setData(type, data);
        // The history skips content carrying this type.
        item.setData(PasteboardBridge::transientType, {});
        items.append(item);
    }
    if (!items.isEmpty())
        pasteboard.setItems(items);
}

QCoro::Task<bool> TextInserter::waitForModifiers()
{
    // A modifier still held would join the synthetic stroke: with Alt down, Ctrl+V arrives as
    // Ctrl+Alt+V.
    DeliveryClock* clock = DeliveryServices::current().clock;
    const double start = clock->now();
    while (anyModifierDown() && clock->now() - start < keyWaitLimit)
        co_await clock->sleep(keyPollSeconds);
    // The keys are asked once more, because the loop also ends at the time limit; false means
    // something is still held after it.
    co_return !anyModifierDown();
}

QCoro::Task<TextInserter::Result> TextInserter::deliver(Request request)
{
    // job() dereferences this pointer, so the caller must set it and keep the pasteboard alive
    // until the delivery ends.
    Q_ASSERT(request.pasteboard);
    // Built outside the awaited expression: GCC 12 mishandles temporaries inside co_await.
    std::function<QCoro::Task<Result>()> work = [request]() { return job(request); };
    // The work captured its own copy of the request, as it may wait in the queue behind other
    // deliveries.
    QCoro::Task<Result> queued = DeliveryQueue::run<Result>(std::move(work));
    const Result result = co_await std::move(queued);
    co_return result;
}

QCoro::Task<TextInserter::Result> TextInserter::job(Request request)
{
    // The guard is created right after the hold, before any return. job() also owns the request
    // that deliverNow() and watchedPaste() take by reference; it awaits them, so its frame
    // outlives theirs.
    call(request.engine.holdIncoming);
    const ReleaseWhenDone release{request.engine.releaseIncoming, DeliveryServices::current().clock};
    // A drop here leaves the pasteboard untouched, and copyOnly hands the caller's own sentence
    // back as the reason.
    if (request.check) {
        const Check answer = request.check();
        if (answer.kind == Check::Kind::drop)
            co_return Result::dropped();
        if (answer.kind == Check::Kind::copyOnly) {
            putOnClipboard(request.text, request.asClip, request.engine, *request.pasteboard);
            co_return Result::copied(answer.sentence);
        }
    }
    QCoro::Task<Result> now = deliverNow(request);
    const Result result = co_await std::move(now);
    co_return result;
}

QCoro::Task<TextInserter::Result> TextInserter::deliverNow(const Request& request)
{
    Pasteboard& pasteboard = *request.pasteboard;
    // Every fallback below ends here: the text goes on the clipboard and the result carries the
    // reason.
    const auto copy = [&](const std::optional<QString>& why) {
        putOnClipboard(request.text, request.asClip, request.engine, pasteboard);
        return Result::copied(why);
    };
    const auto& target = request.target;

    // Copying is what was asked for here, so no sentence explains it.
    if (request.mode == AfterDictating::copyOnly)
        co_return copy(std::nullopt);
    if (!request.canPaste)
        co_return copy(accessibilitySentence);
    if (target && target->context.secure)
        co_return copy(passwordFieldSentence);
    // Checked before the waits so that a prompt already open is reported at once, and again after
    // them because one may open meanwhile.
    if (passwordPromptHasKeyboard(target))
        co_return copy(promptSentence(target));

    // A caller's own wait replaces the default one and must answer true only when no modifier is
    // held.
    QCoro::Task<bool> keyWait = request.waitForKeys ? request.waitForKeys() : waitForModifiers();
    const bool keysFree = co_await std::move(keyWait);
    if (!keysFree)
        co_return copy(keysHeldSentence);
    // Without a target there is nothing to go back to, and the paste goes wherever the focus is.
    if (target) {
        QCoro::Task<bool> refocusing = target->refocus();
        const bool back = co_await std::move(refocusing);
        if (!back) {
            const QString name = appName(target);
            co_return copy(couldNotGoBack + (name.isEmpty() ? theAppLower : name));
        }
    }
    // The waits above can take seconds, so the caller may have changed its mind since job() asked.
    if (request.check) {
        const Check answer = request.check();
        if (answer.kind == Check::Kind::drop)
            co_return Result::dropped();
        if (answer.kind == Check::Kind::copyOnly)
            co_return copy(answer.sentence);
    }
    if (passwordPromptHasKeyboard(target))
        co_return copy(promptSentence(target));
    // No co_await lies between this check and the press, in either mode. Adding one would give the
    // focus more time to move to another window or a password field.
    if (const auto problem = lastMomentProblem(target))
        co_return copy(problem);

    if (request.mode == AfterDictating::pasteAndKeep) {
        // The text must be on the clipboard before the keys, since the app reads it in answer to
        // them.
        putOnClipboard(request.text, request.asClip, request.engine, pasteboard);
        DeliveryClock* clock = DeliveryServices::current().clock;
        // The baseline is taken before the press. Pasting five letters at a caret on 10 would move
        // it to 15, and that change is the sign that the paste landed.
        const std::optional<TextRange> before = currentRange(target);
        const double start = clock->now();
        if (request.press)
            request.press();
        else
            Paster::pasteIntoFrontApp(&pasteboard);
        // The app reads the clipboard some time after the keys: the next
        // delivery must not replace the text before then.
        while (clock->now() < start + request.minWait) {
            // A moved selection ends the wait early, after a short settling time. Without a
            // baseline the loop runs for the full minWait.
            if (before) {
                const auto now = currentRange(target);
                if (now && *now != *before) {
                    co_await clock->sleep(selectionSettle);
                    break;
                }
            }
            co_await clock->sleep(pollSeconds);
        }
        co_return Result::pasted();
    }
    // Only pasteAndRestore gets this far.
    QCoro::Task<Result> watched = watchedPaste(request);
    const Result result = co_await std::move(watched);
    co_return result;
}

QCoro::Task<TextInserter::Result> TextInserter::watchedPaste(const Request& request)
{
    DeliveryClock* clock = DeliveryServices::current().clock;
    Pasteboard& pasteboard = *request.pasteboard;
    // Saved before our own write replaces the contents. Capture then stays suspended until the
    // end, so both exits below must resume it.
    const Saved saved = save(pasteboard);
    call(request.engine.suspendCapture);

    const auto watcher = std::make_shared<ReadWatcher>(request.text, clock);
    PasteboardItem item;
    // The string is only promised: the pasteboard asks the watcher for it when someone reads,
    // which is how the paste is noticed.
    item.promisedTypes = {PasteboardType::string};
    item.provider = watcher;
    item.setData(PasteboardBridge::transientType, {});
    // While the change count still equals this value, nobody has written after us.
    const qint64 ours = pasteboard.setItems({item});
    call(request.engine.wroteWhileSuspended);

    const std::optional<TextRange> before = currentRange(request.target);
    const auto selectionMoved = [&] {
        if (!before)
            return false;
        const auto now = currentRange(request.target);
        return now && *now != *before;
    };

    const double start = clock->now();
    // Set just before the press, so that only reads from here on count.
    watcher->since = start;
    if (request.press)
        request.press();
    else
        Paster::pasteIntoFrontApp(&pasteboard);
    const double deadline = start + request.readWait;

    while (true) {
        const double now = clock->now();
        if (now >= deadline)
            break;
        // With the defaults, a read at 0.1 s ends the loop as soon as the selection moves, or at
        // 0.6 s if it doesn't. Without a read the loop lasts until 2.5 s, and a moved selection
        // alone doesn't end it.
        if (watcher->readAt && (selectionMoved() || now >= start + request.minWait))
            break;
        co_await clock->sleep(pollSeconds);
    }

    // The old contents must not return while the app may still be reading. With the defaults and
    // no moved selection, a read at 0.55 s gives max(0.6, 0.55 + 0.12) = 0.67 s after the start.
    // With no read it is 2.5 + 0.12 = 2.62 s, a last chance for a slow app.
    const double restoreAt = selectionMoved()
        ? clock->now() + selectionSettle
        : std::max(start + request.minWait, watcher->readAt.value_or(deadline) + readSlack);
    if (restoreAt > clock->now())
        co_await clock->sleep(restoreAt - clock->now());

    // Looked at again after the sleep, so a late read still counts. Otherwise the real text
    // replaces the promised item, unless someone else has written since.
    if (!watcher->readAt) {
        if (pasteboard.changeCount() == ours)
            putOnClipboard(request.text, request.asClip, request.engine, pasteboard);
        call(request.engine.resumeCapture);
        co_return Result::copied(notTakenSentence);
    }
    // Someone else's copy made meanwhile wins over the saved clipboard.
    if (pasteboard.changeCount() == ours) {
        restore(saved, pasteboard);
        call(request.engine.wroteWhileSuspended);
    }
    call(request.engine.resumeCapture);
    co_return Result::pasted();
}

QCoro::Task<std::optional<QString>> TextInserter::copySelection(CaptureHooks engine, Pasteboard* pasteboard)
{
    // Captured by value, as the work may run after the caller's arguments are gone. The pasteboard
    // itself must live until then.
    std::function<QCoro::Task<std::optional<QString>>()> work = [engine, pasteboard]() {
        return copySelectionNow(engine, pasteboard);
    };
    QCoro::Task<std::optional<QString>> queued = DeliveryQueue::run<std::optional<QString>>(std::move(work));
    const std::optional<QString> text = co_await std::move(queued);
    co_return text;
}

QCoro::Task<std::optional<QString>> TextInserter::copySelectionNow(CaptureHooks engine, Pasteboard* pasteboard)
{
    const DeliveryServices services = DeliveryServices::current();
    const InsertTarget target = TextTarget::snapshot();
    if (target.element) {
        // A known empty range settles it: no keys are pressed and the clipboard isn't touched.
        if (const auto range = services.accessibility->selectedRange(*target.element)) {
            if (range->length == 0)
                co_return std::nullopt;
            // Text that accessibility already gave avoids the stroke, except inside a web area,
            // where the copy stroke is used instead.
            if (target.context.selected && !target.context.selected->isEmpty()
                && !TextTarget::isInWebArea(*target.element))
                co_return target.context.selected;
        }
    }
    const Saved saved = save(*pasteboard);
    // The count is taken before the stroke; a different one later means that a copy arrived.
    const qint64 old = pasteboard->changeCount();
    call(engine.suspendCapture);
    QCoro::Task<bool> keyWait = waitForModifiers();
    const bool keysFree = co_await std::move(keyWait);
    if (!keysFree) {
        // Capture was suspended above, so this early exit must resume it as well.
        call(engine.resumeCapture);
        co_return std::nullopt;
    }
    Paster::copyInFrontApp();
    bool changed = false;
    // Waits at most 40 × 0.05 = 2 seconds. In the xterm family copyInFrontApp() presses nothing,
    // so without another write the loop runs out and the result is none.
    for (int poll = 0; poll < copyPolls && !changed; ++poll) {
        co_await services.clock->sleep(copyPollSeconds);
        changed = pasteboard->changeCount() != old;
    }
    std::optional<QString> text;
    if (changed) {
        // The text is read before restore(), which clears it. With no change there is nothing to
        // put back, and the clipboard is left alone.
        text = pasteboard->string();
        restore(saved, *pasteboard);
        call(engine.wroteWhileSuspended);
    }
    call(engine.resumeCapture);
    // An empty copy is reported as none, so callers have a single case for "nothing selected".
    if (text && text->isEmpty())
        text.reset();
    co_return text;
}

} // namespace pemzo
