/*
 * Records where the user is typing and brings the keyboard back there later. snapshot() finds the
 * active app and its focused element and fills a context with the field's hint, window title,
 * selection and the text before it, stopping early for password fields and hidden elements.
 * smartTarget() turns that context into what SmartDictation needs, selectionMoved() compares two
 * snapshots, and refocus() activates the app and then its field. The window system and
 * accessibility come from DeliveryServices::current().
 */
#include "PemzoClipboardKit/Delivery/TextTarget.h"

#include "PemzoClipboardKit/Delivery/DeliveryClock.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"

namespace pemzo {

namespace {

// Refocusing works on a copy: the caller's target may be gone before the sleeps end.
QCoro::Task<bool> refocusCopy(InsertTarget target)
{
    const DeliveryServices services = DeliveryServices::current();
    if (target.inPlace)
        co_return true;
    // A process that has ended can't be brought back, so the caller falls back to copying.
    if (!target.app || !services.windows->isRunning(target.app->pid))
        co_return false;
    const qint64 pid = target.app->pid;
    // Without accessibility the field can't be examined, and having the app in front is enough.
    const bool trusted = services.accessibility->isAvailable();
    // Only the owner's process id is compared here; naming it is not needed.
    const auto holds = [&] {
        const auto active = services.windows->activeWindow();
        return active && active->pid == pid;
    };
    // Activation takes effect some time after the call, so the active window is polled. An app
    // already in front skips both the polling and the settling time.
    if (!holds()) {
        services.windows->activate(pid);
        for (int poll = 0; poll < TextTarget::refocusPolls; ++poll) {
            if (holds())
                break;
            co_await services.clock->sleep(TextTarget::refocusPollSeconds);
        }
        // One more look, as the window may have come forward during the last sleep.
        if (!holds())
            co_return false;
        co_await services.clock->sleep(TextTarget::settleSeconds);
        if (!trusted)
            co_return true;
    } else if (!trusted) {
        co_return true;
    }

    // The application holds the keyboard; now its field.
    const auto active = services.windows->activeWindow();
    // The user may have switched away during the settling time, so the owner is checked again.
    if (!active || active->pid != pid)
        co_return false;
    // With no text field recorded, the app in front is all that can be restored.
    if (!target.element || !TextTarget::isTextInput(*target.element))
        co_return true;
    const auto focused = services.accessibility->focusedElement(pid);
    // An app that reports no focused element is accepted as it is.
    if (!focused || *focused == *target.element)
        co_return true;
    services.accessibility->focus(*target.element);
    co_await services.clock->sleep(TextTarget::settleSeconds);
    // The app may ignore the focus request, so success is judged by which element holds the focus
    // now.
    co_return services.accessibility->focusedElement(pid) == target.element;
}

} // namespace

SmartDictation::Target TextTargetContext::smartTarget() const
{
    // For a password field nothing about the app or its text is passed on.
    if (secure)
        return SmartDictation::Target::none();
    return {SmartDictation::appName(bundleID, app), field, SmartDictation::cutBefore(before),
            SmartDictation::styleFor(bundleID, hint + u' ' + windowTitle)};
}

QCoro::Task<bool> InsertTarget::refocus() const
{
    return refocusCopy(*this);
}

bool InsertTarget::selectionMoved(const InsertTarget& fresh) const
{
    // An app that appeared, vanished or changed its process counts as a move.
    if (app.has_value() != fresh.app.has_value() || (app && app->pid != fresh.app->pid))
        return true;
    // Ranges are compared first, because the same word selected in two places has equal text but
    // different ranges. The text decides only when a range is missing on either side, and with
    // neither to compare the selection counts as unmoved.
    if (context.selectedRange && fresh.context.selectedRange)
        return *context.selectedRange != *fresh.context.selectedRange;
    if (context.selected && fresh.context.selected)
        return *context.selected != *fresh.context.selected;
    return false;
}

std::optional<RunningApp> TextTarget::keyHolder()
{
    WindowSystem* windows = DeliveryServices::current().windows;
    const auto active = windows->activeWindow();
    if (!active)
        return std::nullopt;
    return windows->application(active->pid);
}

InsertTarget TextTarget::snapshot()
{
    const DeliveryServices services = DeliveryServices::current();
    Accessibility* ax = services.accessibility;
    InsertTarget target;
    target.app = keyHolder();
    if (target.app && ax->isAvailable())
        target.element = ax->focusedElement(target.app->pid);
    // This bare context, with just the app's name and id, is what callers get when no element has
    // the focus.
    target.context = Context::empty(target.app ? target.app->name : QString(),
                                    target.app ? target.app->appId : std::nullopt);
    if (!target.element)
        return target;
    const AccessibleElement& element = *target.element;
    const AccessibleRole role = ax->role(element).value_or(AccessibleRole::other);
    if (role == AccessibleRole::passwordField) {
        // Nothing else is read from a password field.
        target.context.secure = true;
        return target;
    }
    // The element stays in the target, so refocus() can still use it, but its context is left
    // empty.
    if (ax->isHidden(element))
        return target;

    Context& context = target.context;
    // The first one present wins: placeholder, then description, then title.
    context.hint = ax->placeholder(element)
                       .value_or(ax->description(element).value_or(ax->title(element).value_or(QString())));
    context.field = SmartDictation::fieldDescription(role, ax->subrole(element), context.hint);
    if (const auto window = ax->window(element))
        context.windowTitle = ax->title(*window).value_or(QString());
    // The active window's title is borrowed only if that window still belongs to the same process.
    if (context.windowTitle.isEmpty())
        if (const auto active = services.windows->activeWindow(); active && active->pid == target.app->pid)
            context.windowTitle = active->title;
    // An empty selection stays unset, so it isn't compared as text.
    if (const auto selected = ax->selectedText(element); selected && !selected->isEmpty())
        context.selected = selected;
    context.selectedRange = ax->selectedRange(element);
    if (context.selectedRange) {
        // The text read ends where the selection starts, so the selected part isn't in it. A caret
        // at 5 with a larger beforeUnits gives start 0 and length 5; a negative location counts as
        // 0.
        const qint64 end = std::max<qint64>(context.selectedRange->location, 0);
        const qint64 start = end < beforeUnits ? 0 : end - beforeUnits;
        QString before = ax->text(element, {start, end - start}).value_or(QString());
        // A window that starts inside a surrogate pair drops the lone half.
        if (!before.isEmpty() && before.front().isLowSurrogate())
            before.remove(0, 1);
        context.before = before;
    }
    return target;
}

bool TextTarget::isTextInput(const AccessibleElement& element)
{
    Accessibility* ax = DeliveryServices::current().accessibility;
    switch (ax->role(element).value_or(AccessibleRole::other)) {
    case AccessibleRole::textField:
    case AccessibleRole::textArea:
    case AccessibleRole::comboBox:
    case AccessibleRole::passwordField: return true;
    default: break;
    }
    // Elements with other roles, or none, count when they are editable and report a selection.
    return ax->isEditable(element) && ax->selectedRange(element).has_value();
}

bool TextTarget::isInWebArea(const AccessibleElement& element)
{
    Accessibility* ax = DeliveryServices::current().accessibility;
    std::optional<AccessibleElement> current = element;
    // The walk starts at the element itself, and the depth limit ends it even if the parents never
    // run out.
    for (int seen = 0; current && seen < webAreaDepth; ++seen) {
        if (ax->role(*current) == AccessibleRole::webArea)
            return true;
        current = ax->parent(*current);
    }
    return false;
}

} // namespace pemzo
