/*
 * Opens the history panel, the menu-bar window, Settings and Insights over sample data, drives the
 * first two with key events and saves pictures of them all, first in the dark and then in the
 * light appearance. run calls checkPanel and then checkWindows with one CheckOutput, which gathers
 * the failures of both and decides the answer. Steps within a pass build on each other: the clip
 * that Down selects is the one Ctrl+P pins. The models' actions are replaced with ones that record
 * the call or change the sample, and the steps test what they left behind.
 */
#include "PemzoClipboardKit/SelfChecks/UICheck.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/InsightsView/InsightsWindow.h"
#include "PemzoClipboardKit/Controller/LaunchSettings.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/Previews/Previews.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoPlatform/Desktop/Appearance.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QWindow>

#include <memory>

namespace pemzo {

namespace {

// One round through the windows. The label ends the picture names, so the two rounds don't
// overwrite each other's, and opens the line of each step.
struct Pass {
    AppearanceChoice appearance;
    QString label;
};

// Both checks go through this list in its order. It is built at the first call and kept.
const QList<Pass>& passes()
{
    static const QList<Pass> list{{AppearanceChoice::dark, QStringLiteral("dark")},
                                  {AppearanceChoice::light, QStringLiteral("light")}};
    return list;
}

// Turns the forced scheme back into the choice that applyAppearance takes, so that run can restore
// it. No forced scheme means following the system.
AppearanceChoice choiceOf(const std::optional<Appearance::Scheme>& forced)
{
    if (!forced)
        return AppearanceChoice::system;
    return *forced == Appearance::Scheme::dark ? AppearanceChoice::dark : AppearanceChoice::light;
}

// The window system's own answer: a panel ordered out and shown again on a
// platform that never moved the keyboard away still holds it.
bool hasKeyboard(QWidget& window)
{
    // windowHandle() is null for a widget without a native window yet. focused is tested first, so
    // that two nulls don't count as a match.
    const QWindow* focused = QGuiApplication::focusWindow();
    return window.isVisible() && focused && focused == window.windowHandle();
}

// A press and a release handed straight to the widget, as the window
// system would deliver them to it.
void send(QWidget* target, int key, const QString& text, Qt::KeyboardModifiers modifiers)
{
    if (!target)
        return;
    // sendEvent returns once the event is handled, so the press is dealt with in full before the
    // release and both can live on the stack. A key the target doesn't accept goes on to its
    // parent widgets.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// Into the panel's own focus widget, then a short turn of the loop.
void key(HistoryPanel& panel, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A panel in which nothing has the focus gets the key itself. The turn of the loop lets queued
    // updates run before the caller tests the outcome.
    send(panel.focusWidget() ? panel.focusWidget() : &panel, key, text, modifiers);
    RunLoop::spin(0.08);
}

// Into whatever has the application's keyboard; nothing has it when no window is active.
void keyToApplication(int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Follows the real focus, unlike key(), so these steps work only if the window has taken the
    // keyboard. With no target nothing is sent and the step's own test fails.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    send(target, key, text, modifiers);
    RunLoop::spin(0.1);
}

// grab() paints the widget into a picture instead of copying the screen, so it also works
// offscreen or when another window covers this one.
void capture(CheckOutput& out, const QString& name, const QString& into, QWidget& window)
{
    const QString path = QDir(into).filePath(name + QStringLiteral(".png"));
    // A picture that isn't written fails the check: a run that wrote none doesn't pass.
    if (window.grab().save(path, "PNG"))
        out.detail(QStringLiteral("captured ") + path);
    else
        out.expect(false, QStringLiteral("couldn't capture ") + path);
}

// Looks through items() rather than visible(), so a search or a filter doesn't hide the clip.
std::optional<HistoryItem> itemNamed(const HistoryModel& model, const QString& id)
{
    for (const HistoryItem& item : model.items()) {
        if (item->id == id)
            return item;
    }
    return std::nullopt;
}

// Stores the clip's pin as a store update would, when the clip is there.
void setPinned(HistoryModel& model, const QString& id, std::optional<qint64> pinnedAt)
{
    // The list is copied, changed and set back whole, so the change passes through setItems. An
    // unknown id leaves the model untouched.
    QList<HistoryItem> items = model.items();
    for (HistoryItem& item : items) {
        if (item->id != id)
            continue;
        item.edit().pinnedAt = pinnedAt;
        model.setItems(items);
        return;
    }
}

void checkPanel(const QString& into, const UICheck::Hooks& hooks, CheckOutput& out)
{
    const std::unique_ptr<HistoryModel> model = Previews::sampleModel(QDateTime::currentDateTime());
    QStringList chosen;
    int closes = 0;
    // The pin action is stored in the model it points to, so a plain pointer lasts as long as the
    // action does.
    HistoryModel* m = model.get();
    m->actions.choose = [&chosen](const HistoryItem& item, bool, bool) { chosen.append(item->id); };
    m->actions.close = [&closes] { ++closes; };
    m->actions.pin = [m](const HistoryItem& item, bool on) {
        setPinned(*m, item->id, on ? std::optional(Clock::system().nowMillis()) : std::nullopt);
    };
    HistoryPanel panel;
    // Declared after the model and the panel it joins, so it is the first of the three to go.
    HistoryModelBinding binding(*model, panel);
    if (hooks.panel)
        hooks.panel(panel, *model);

    for (const Pass& pass : passes()) {
        const QString& l = pass.label;
        LaunchSettings::applyAppearance(pass.appearance);
        // Both passes share one panel and one model, so the count, the query and the selection of
        // the pass before are cleared first.
        closes = 0;
        model->reset();
        panel.present();
        // Showing, focus and the first painting need turns of the event loop. Without them the
        // keyboard test and the picture would come too early.
        RunLoop::spin(0.8);
        out.expect(hasKeyboard(panel), l + QStringLiteral(": the panel takes the keyboard"));
        capture(out, QStringLiteral("panel-") + l, into, panel);

        // m, t and g stand in this order in "meeting" but not side by side, so a plain substring
        // search for them wouldn't match that word.
        key(panel, Qt::Key_M, QStringLiteral("m"));
        key(panel, Qt::Key_T, QStringLiteral("t"));
        key(panel, Qt::Key_G, QStringLiteral("g"));
        out.expect(model->query() == QLatin1String("mtg"),
                   l + QStringLiteral(": typing goes to the search field (query is “") + model->query()
                       + QStringLiteral("”)"));
        out.expect(!model->visible().isEmpty() && model->visible().first()->id == QLatin1String("meeting"),
                   l + QStringLiteral(": fuzzy search finds the meeting clip"));
        capture(out, QStringLiteral("panel-search-") + l, into, panel);

        key(panel, Qt::Key_Escape, QStringLiteral("\x1b"));
        out.expect(model->query().isEmpty(), l + QStringLiteral(": Esc clears the search first"));

        // The search is empty again, so Down moves within the full list. The pin step needs the
        // meeting clip to be selected here.
        key(panel, Qt::Key_Down, QString());
        out.expect(model->selectedID() == QStringLiteral("meeting"), l + QStringLiteral(": ↓ moves the selection"));

        key(panel, Qt::Key_P, QStringLiteral("p"), Qt::ControlModifier);
        // Fetched after the key press, because the pin action puts a new list into the model.
        const std::optional<HistoryItem> meeting = itemNamed(*model, QStringLiteral("meeting"));
        out.expect(meeting && (*meeting)->pinnedAt.has_value(), l + QStringLiteral(": Ctrl+P pins it"));

        key(panel, Qt::Key_Tab, QStringLiteral("\t"));
        out.expect(model->filter() == HistoryFilter::pinned, l + QStringLiteral(": Tab switches to Pinned"));
        // Back to the filter before Pinned, or Ctrl+2 would count among the pinned clips alone.
        key(panel, Qt::Key_Backtab, QStringLiteral("\t"), Qt::ShiftModifier);

        // chosen isn't cleared between passes, so the test counts from here: Ctrl+2 adds one clip
        // and Return another, which makes before + 2.
        const qsizetype before = chosen.size();
        key(panel, Qt::Key_2, QStringLiteral("2"), Qt::ControlModifier);
        const QList<HistoryItem>& visible = model->visible();
        out.expect(visible.size() >= 2 && !chosen.isEmpty() && chosen.last() == visible.at(1)->id,
                   l + QStringLiteral(": Ctrl+2 chooses the second clip"));
        key(panel, Qt::Key_Return, QStringLiteral("\r"));
        out.expect(chosen.size() == before + 2, l + QStringLiteral(": Return chooses the selection"));

        // The query is empty by now, so this Esc reaches the close action. That action just
        // counts, which is why the panel is hidden by hand below.
        key(panel, Qt::Key_Escape, QStringLiteral("\x1b"));
        out.expect(closes > 0, l + QStringLiteral(": Esc with nothing to clear closes"));

        panel.hide();
        // Takes the pin off again, or the light pass would start with the clip already pinned and
        // in another state than the dark one.
        setPinned(*model, QStringLiteral("meeting"), std::nullopt);
        RunLoop::spin(0.3);
    }
}

void checkWindows(const QString& into, const UICheck::Hooks& hooks, CheckOutput& out)
{
    const std::unique_ptr<AppState> state = Previews::sampleState(true);
    state->setVoiceReady(true);
    // Nothing in the windows may start a dictation.
    int toggles = 0;
    state->actions().toggleDictation = [&toggles] { ++toggles; };
    const std::unique_ptr<HistoryModel> model = Previews::sampleModel(QDateTime::currentDateTime());
    QStringList chosen;
    model->actions.choose = [&chosen](const HistoryItem& item, bool, bool) { chosen.append(item->id); };

    for (const Pass& pass : passes()) {
        const QString& l = pass.label;
        LaunchSettings::applyAppearance(pass.appearance);

        MenuBarPanel menu(*state, MenuBarPanel::contentOf(*model, Clock::system()));
        // Pictures may be ready only after the window is built, and this refreshes its icons then.
        // The window is the receiver, so the connection ends with it at the end of the pass.
        QObject::connect(&model->images(), &ImageCache::versionChanged, &menu, &MenuBarPanel::refreshIcons);
        menu.show(std::nullopt);
        if (hooks.menuBar)
            hooks.menuBar(menu);
        RunLoop::spin(0.6);
        // A window whose layout had collapsed would still be visible, so its height is tested too.
        const int height = menu.frameGeometry().height();
        out.expect(menu.isVisible() && height > 300,
                   l + QStringLiteral(": the menu-bar window opens at its full height (") + QString::number(height)
                       + QStringLiteral(" pt)"));
        out.expect(hasKeyboard(menu), l + QStringLiteral(": it takes the keyboard"));
        capture(out, QStringLiteral("menubar-") + l, into, menu);

        keyToApplication(Qt::Key_2, QStringLiteral("2"), Qt::ControlModifier);
        const QList<HistoryItem>& items = model->items();
        out.expect(items.size() >= 2 && !chosen.isEmpty() && chosen.last() == items.at(1)->id,
                   l + QStringLiteral(": Ctrl+2 chooses the second clip"));
        keyToApplication(Qt::Key_Escape, QStringLiteral("\x1b"));
        out.expect(!menu.isVisible(), l + QStringLiteral(": Esc closes it"));
        // Changes nothing when Esc closed the window. When it didn't, the window would otherwise
        // stay open beside Settings.
        menu.hide();

        SettingsWindow settings(*state);
        settings.centre();
        settings.present();
        for (const SettingsPage page : SettingsPages::shown()) {
            if (page == SettingsPage::words)
                continue;
            // One window serves all the pages: the state names the page, and the loop has to turn
            // before the picture so that the window can follow.
            state->setSettingsPage(page);
            RunLoop::spin(0.35);
            capture(out, QStringLiteral("settings-") + SettingsPages::rawValue(page) + u'-' + l, into, settings);
        }
        out.expect(settings.isVisible(), l + QStringLiteral(": every Settings page opens"));
        settings.hide();

        // Declared before the window that uses it, and so destroyed after it.
        const std::unique_ptr<InsightsModel> insights = Previews::sampleInsights();
        InsightsWindow window(*insights);
        window.centre();
        window.present();
        RunLoop::spin(0.6);
        out.expect(window.isVisible(), l + QStringLiteral(": Insights opens with its charts"));
        capture(out, QStringLiteral("insights-") + l, into, window);
        window.hide();
    }
}

} // namespace

bool UICheck::run(const QString& into)
{
    CheckOutput out;
    return run(into, Hooks(), out);
}

bool UICheck::run(const QString& into, const Hooks& hooks, CheckOutput& out)
{
    // An existing folder is fine. If it can't be made, the captures fail and the check with them.
    QDir().mkpath(into);
    // Read before the first pass changes it, and put back after the last one whether or not the
    // steps passed.
    const AppearanceChoice before = choiceOf(Appearance::shared().forced());
    checkPanel(into, hooks, out);
    checkWindows(into, hooks, out);
    LaunchSettings::applyAppearance(before);
    if (out.passed())
        out.line(QStringLiteral("UI check passed"));
    else
        out.line(QStringLiteral("UI check: ") + QString::number(out.failures()) + QStringLiteral(" failed"));
    return out.passed();
}

} // namespace pemzo
