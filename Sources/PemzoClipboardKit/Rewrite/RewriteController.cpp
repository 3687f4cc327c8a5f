/*
 * Rewrites the text selected in another app and puts the result back there. A style's hot key goes
 * through start(), the picker through openPicker() and picked(); both capture the text with
 * selection() and meet in run(), which has it polished and then delivered by finish(). m_busy is
 * set from the key press until end(), so one rewrite runs at a time, and m_running holds the stop
 * source while the polisher works. Every coroutine holds a QPointer to the controller and tests it
 * after each wait, since the controller may be gone by then.
 */
#include "PemzoClipboardKit/Rewrite/RewriteController.h"

#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Keyboard/HotKey.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerPanel.h"
#include "PemzoPlatform/Accessibility/Accessibility.h"
#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoPlatform/Keys/KeyEventSource.h"
#include "PemzoPlatform/Keys/XInputKeyEventSource.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace pemzo {

namespace {

// The messages carry character counts, app names and failure notes, not the selected text; keep it
// that way when adding one.
Q_LOGGING_CATEGORY(lcRewrite, "app.pemzo.mac.rewrite")

bool isUsable(const AIProfile& style)
{
    // An instruction made only of spaces or line breaks counts as missing.
    return !style.instruction.trimmed().isEmpty();
}

// The app by its desktop entry, else by the name its window gives.
QString bundleOf(const InsertTarget& target)
{
    if (target.context.bundleID)
        return *target.context.bundleID;
    // This name is used only in log lines, so a question mark will do when the window gives none.
    return target.context.app.isEmpty() ? QStringLiteral("?") : target.context.app;
}

QString resultText(const TextInserter::Result& result)
{
    switch (result.kind) {
    case TextInserter::Result::Kind::pasted: return QStringLiteral("pasted");
    case TextInserter::Result::Kind::copied: return QStringLiteral("copied");
    case TextInserter::Result::Kind::dropped: return QStringLiteral("dropped");
    }
    return {};
}

// Lets copySelection return a task without being a coroutine itself. A lambda that is a coroutine
// keeps its captures in the lambda object, not in the coroutine's frame, and they could be gone
// after a wait.
QCoro::Task<std::optional<QString>> noText()
{
    co_return std::nullopt;
}

// Turns a note such as "no answer" into "No answer" for the pill. Only the first character
// changes, and empty text is left alone because it has no first character to write to.
QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

// Services may leave any part empty, and a default takes its place. The ai, engine, pill and
// defaults are held by reference and must outlive the controller. No keys are bound here and no
// polisher is set: registerKeys() has to be called, and without a polisher run() stops at once.
RewriteController::RewriteController(AIController& ai, SyncEngine& engine, DictationPill& pill, UserDefaults& defaults,
                                     Services services)
    : m_ai(ai)
    , m_engine(engine)
    , m_pill(pill)
    , m_defaults(defaults)
    , m_hotKeys(services.hotKeys)
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
    , m_escSource(services.escSource ? services.escSource
                                     : std::shared_ptr<KeyEventSource>(std::make_shared<XInputKeyEventSource>()))
    , m_pasteboard(services.pasteboard)
{
    // m_ownPasteboard is filled only when the caller gave none. m_pasteboard is the pointer to use
    // in either case; one passed in stays the caller's and must outlive the controller.
    if (!m_pasteboard) {
        m_ownPasteboard = std::make_unique<QtPasteboard>();
        m_pasteboard = m_ownPasteboard.get();
    }
    // These function members are the places where the outside world is reached, and each can be
    // replaced after construction. The ones that need the controller hold it weakly.
    styles = [&ai] { return ai.profiles(); };
    trusted = [] { return DeliveryServices::current().accessibility->isAvailable(); };
    QPointer<RewriteController> weak(this);
    copySelection = [weak] {
        if (!weak)
            return noText();
        return TextInserter::copySelection(weak->captureHooks(), weak->m_pasteboard);
    };
    deliver = [](TextInserter::Request request) { return TextInserter::deliver(std::move(request)); };
    present = [weak](const QList<AIProfile>& rows, const QMap<QString, Shortcut>& shortcuts, const QString& preview,
                     std::function<void(const std::optional<AIProfile>&)> done) {
        if (!weak)
            return;
        // The panel is created on first use and then kept, so openPicker() has to allow for there
        // being none yet.
        if (!weak->m_picker)
            weak->m_picker = std::make_unique<RewritePickerPanel>();
        weak->m_picker->present(rows, shortcuts, preview, std::move(done));
    };
    // Queued, so the keys are bound again from the event loop and not in the middle of the
    // recorder's own change.
    m_recordingObserver = connect(&ShortcutRecording::instance(), &ShortcutRecording::changed, this,
                                  &RewriteController::registerKeys, Qt::QueuedConnection);
}

RewriteController::RewriteController(AIController& ai, SyncEngine& engine, DictationPill& pill, UserDefaults& defaults)
    : RewriteController(ai, engine, pill, defaults, Services{})
{
}

// Stops the key source if it is still watching, since the source may be shared and could otherwise
// go on running after the controller.
RewriteController::~RewriteController()
{
    disconnect(m_recordingObserver);
    stopWatchingEsc();
}

// ---- Settings

std::optional<Shortcut> RewriteController::pickerShortcut() const
{
    // Never set and switched off are different things: with no stored value the default applies,
    // while a stored value that isn't a JSON object, such as the "null" written by
    // setPickerShortcut(), means no shortcut.
    if (!m_defaults.contains(pickerShortcutKey))
        return Shortcut::rewriteDefault;
    const auto data = m_defaults.data(pickerShortcutKey);
    if (!data)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isObject())
        return std::nullopt;
    return Shortcut::fromJson(document.object());
}

void RewriteController::setPickerShortcut(const std::optional<Shortcut>& shortcut)
{
    // Clearing writes "null" and doesn't remove the key; without a stored value pickerShortcut()
    // would bring the default back.
    const QByteArray json =
        shortcut ? QJsonDocument(shortcut->toJson()).toJson(QJsonDocument::Compact) : QByteArrayLiteral("null");
    m_defaults.set(pickerShortcutKey, json);
    registerKeys();
}

QMap<QString, Shortcut> RewriteController::shortcutMap(const QString& key) const
{
    // A missing value, one that isn't an object and an empty map all read as an empty map.
    QMap<QString, Shortcut> map;
    const auto data = m_defaults.data(key);
    if (!data)
        return map;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isObject())
        return map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto shortcut = it.value().isObject() ? Shortcut::fromJson(it.value().toObject()) : std::nullopt;
        // One damaged entry makes the whole value undecodable.
        if (!shortcut)
            return {};
        map.insert(it.key(), *shortcut);
    }
    return map;
}

// Both maps are saved here, and the hot keys are bound again right after, so a change takes effect
// at once.
void RewriteController::writeShortcutMap(const QString& key, const QMap<QString, Shortcut>& shortcuts)
{
    QJsonObject object;
    for (auto it = shortcuts.cbegin(); it != shortcuts.cend(); ++it)
        object.insert(it.key(), it.value().toJson());
    m_defaults.set(key, QJsonDocument(object).toJson(QJsonDocument::Compact));
    registerKeys();
}

QMap<QString, Shortcut> RewriteController::profileShortcuts() const
{
    return shortcutMap(profileShortcutsKey);
}

void RewriteController::setProfileShortcuts(const QMap<QString, Shortcut>& shortcuts)
{
    writeShortcutMap(profileShortcutsKey, shortcuts);
}

QMap<QString, Shortcut> RewriteController::modeShortcuts() const
{
    return shortcutMap(modeShortcutsKey);
}

void RewriteController::setModeShortcuts(const QMap<QString, Shortcut>& shortcuts)
{
    writeShortcutMap(modeShortcutsKey, shortcuts);
}

// Modes that stand for a style are stored under the style's id, all others under their own id in a
// second map. A mode "profile:abc" with profileID "abc" is therefore saved as "abc" among the
// style shortcuts. Passing no shortcut removes the entry.
void RewriteController::setShortcut(const std::optional<Shortcut>& shortcut, const DictationMode& mode)
{
    const bool style = mode.kind == DictationMode::Kind::profile && mode.profileID;
    const QString id = style ? *mode.profileID : mode.id;
    QMap<QString, Shortcut> map = style ? profileShortcuts() : modeShortcuts();
    if (shortcut)
        map.insert(id, *shortcut);
    else
        map.remove(id);
    if (style)
        setProfileShortcuts(map);
    else
        setModeShortcuts(map);
}

// Brings both stores together under the mode's id, whichever id the shortcut was saved under.
// Going through modes() leaves out shortcuts whose mode no longer exists.
QMap<QString, Shortcut> RewriteController::styleShortcuts() const
{
    const QMap<QString, Shortcut> styleKeys = profileShortcuts();
    const QMap<QString, Shortcut> modeKeys = modeShortcuts();
    QMap<QString, Shortcut> found;
    for (const DictationMode& mode : modes()) {
        const bool style = mode.kind == DictationMode::Kind::profile && mode.profileID;
        const QMap<QString, Shortcut>& map = style ? styleKeys : modeKeys;
        const auto it = map.constFind(style ? *mode.profileID : mode.id);
        if (it != map.cend())
            found.insert(mode.id, *it);
    }
    return found;
}

// ---- Styles

QList<AIProfile> RewriteController::stylesInUse() const
{
    return styles();
}

bool RewriteController::canRewrite(const DictationMode& mode, const QList<AIProfile>& phone)
{
    // Modes that edit the selection are turned away whatever their kind, so this test has to come
    // before the switch.
    if (mode.editsSelection())
        return false;
    switch (mode.kind) {
    case DictationMode::Kind::plain: return false;
    case DictationMode::Kind::smart: return true;
    case DictationMode::Kind::custom: return !mode.instructions.trimmed().isEmpty();
    case DictationMode::Kind::profile:
        if (!mode.profileID)
            return false;
        // The style must still be in the list and have an instruction; a profileID that points to
        // a removed style makes the mode unusable.
        for (const AIProfile& style : phone)
            if (style.id == *mode.profileID && isUsable(style))
                return true;
        return false;
    }
    return false;
}

// Wraps a style in a mode so that both roads can hand run() the same type. The mode's id gets the
// prefix, so "abc" becomes "profile:abc", while profileID keeps the bare id.
DictationMode RewriteController::foldStyle(const AIProfile& style)
{
    DictationMode mode;
    mode.id = QStringLiteral("profile:") + style.id;
    mode.name = style.name;
    mode.icon = AIProfiles::symbol(style);
    mode.kind = DictationMode::Kind::profile;
    // The style's instruction isn't copied over; the mode refers to the style through profileID
    // alone.
    mode.instructions.clear();
    mode.engine = PolishEngine::auto_;
    mode.temperature = style.temperature;
    mode.context = {};
    mode.format.clear();
    mode.apps.clear();
    mode.profileID = style.id;
    return mode;
}

// Styles come first, then the modes that can rewrite, dressed up as styles so the picker handles
// one kind of row.
QList<RewriteController::Row> RewriteController::menuStyles() const
{
    const QList<AIProfile> inUse = stylesInUse();
    const QMap<QString, Shortcut> styleKeys = profileShortcuts();
    const QMap<QString, Shortcut> modeKeys = modeShortcuts();
    const auto lookup = [](const QMap<QString, Shortcut>& map, const QString& id) -> std::optional<Shortcut> {
        const auto it = map.constFind(id);
        return it == map.cend() ? std::nullopt : std::optional<Shortcut>(*it);
    };
    QList<Row> rows;
    for (const AIProfile& style : inUse)
        if (isUsable(style))
            rows.append({style, lookup(styleKeys, style.id)});
    for (const DictationMode& mode : modes()) {
        // Modes that stand for a style are skipped, because the first loop has already listed the
        // usable styles.
        if (mode.kind == DictationMode::Kind::profile || !canRewrite(mode, inUse))
            continue;
        AIProfile row;
        // The prefix marks the row as a mode, so that style() knows which list to search when the
        // row is picked.
        row.id = modePrefix + mode.id;
        row.name = mode.name;
        row.emoji.clear();
        row.instruction = mode.instructions;
        row.temperature = mode.temperature;
        row.icon.reset();
        rows.append({row, lookup(modeKeys, mode.id)});
    }
    return rows;
}

// The way back from a row's id to a mode. It searches the current lists, so a style or mode
// removed while the picker was open gives nothing.
std::optional<DictationMode> RewriteController::style(const QString& menuID) const
{
    if (menuID.startsWith(modePrefix)) {
        for (const DictationMode& mode : modes())
            if (modePrefix + mode.id == menuID)
                return mode;
        return std::nullopt;
    }
    for (const AIProfile& style : stylesInUse())
        if (style.id == menuID)
            return foldStyle(style);
    return std::nullopt;
}

// ---- Hot keys

void RewriteController::registerKeys()
{
    // The old keys go first, so a repeated call never binds anything twice. During a recording
    // nothing is bound again, which keeps a combination pressed for the recorder from starting a
    // rewrite; the change signal connected in the constructor leads back here.
    m_pickerKey.reset();
    m_profileKeys.clear();
    if (ShortcutRecording::active())
        return;

    QPointer<RewriteController> weak(this);
    if (const auto shortcut = pickerShortcut())
        m_pickerKey = HotKey::make(
            *shortcut,
            [weak] {
                if (weak)
                    weak->openPicker();
            },
            {}, m_hotKeys);

    const QList<AIProfile> inUse = stylesInUse();
    const QMap<QString, Shortcut> styleKeys = profileShortcuts();
    for (auto it = styleKeys.cbegin(); it != styleKeys.cend(); ++it) {
        const QString id = it.key();
        // A shortcut whose style is gone or has no instruction stays in the settings but isn't
        // bound.
        const bool usable = std::any_of(inUse.cbegin(), inUse.cend(),
                                        [&](const AIProfile& style) { return style.id == id && isUsable(style); });
        if (!usable)
            continue;
        auto key = HotKey::make(
            it.value(),
            [weak, id] {
                if (!weak)
                    return;
                // The key remembers only the id and looks the style up when pressed, so later
                // edits to its name or temperature count without binding again. If the style is
                // gone, the press does nothing.
                for (const AIProfile& style : weak->stylesInUse())
                    if (style.id == id) {
                        weak->start(foldStyle(style));
                        return;
                    }
            },
            {}, m_hotKeys);
        // make() can come back empty, and only real keys are kept.
        if (key)
            m_profileKeys.push_back(std::move(key));
    }

    // The same for modes with an instruction of their own. Their keys join m_profileKeys, so that
    // the clear above releases both sorts.
    const QList<DictationMode> all = modes();
    const QMap<QString, Shortcut> modeKeys = modeShortcuts();
    for (auto it = modeKeys.cbegin(); it != modeKeys.cend(); ++it) {
        const QString id = it.key();
        const auto mode = std::find_if(all.cbegin(), all.cend(), [&](const DictationMode& m) { return m.id == id; });
        if (mode == all.cend() || mode->kind == DictationMode::Kind::profile || !canRewrite(*mode, inUse))
            continue;
        auto key = HotKey::make(
            it.value(),
            [weak, id] {
                if (!weak)
                    return;
                for (const DictationMode& mode : weak->modes())
                    if (mode.id == id) {
                        weak->start(mode);
                        return;
                    }
            },
            {}, m_hotKeys);
        if (key)
            m_profileKeys.push_back(std::move(key));
    }
}

// ---- The two roads

void RewriteController::end()
{
    // Everything that marks a rewrite as under way is taken down here. A path that stops without
    // coming through here leaves m_busy set, and start() and openPicker() would then ignore every
    // key.
    m_busy = false;
    m_running.reset();
    stopWatchingEsc();
}

void RewriteController::start(const DictationMode& mode)
{
    // A second key press during a rewrite is dropped, not queued.
    if (m_busy || m_running)
        return;
    m_busy = true;
    m_cancelRequested = false;
    // Shown before the capture starts, so the key press gets an answer at once; with no hide time
    // it stays until the next state replaces it.
    show(PillModel::Phase::rewriting(mode.name), working, std::nullopt);
    m_ai.refresh(false);
    // The task begins at once and runs on after the returned object is dropped, so nothing needs
    // to hold it.
    [[maybe_unused]] auto capturing = startTask(mode);
}

// The mode is taken by value because the coroutine outlives the caller's reference.
QCoro::Task<> RewriteController::startTask(DictationMode mode)
{
    QPointer<RewriteController> self(this);
    QCoro::Task<std::optional<Capture>> capturing = selection();
    const std::optional<Capture> captured = co_await std::move(capturing);
    if (!self)
        co_return;
    // selection() has already told the user why it failed, so only the state needs clearing.
    if (!captured) {
        self->end();
        co_return;
    }
    self->run(mode, captured->first, captured->second);
}

void RewriteController::openPicker()
{
    if (m_busy || m_running)
        return;
    m_busy = true;
    m_cancelRequested = false;
    m_pill.model().action.reset();
    if (m_picker && m_picker->isVisible())
        return;
    m_ai.refresh(false);
    [[maybe_unused]] auto capturing = pickerTask();
}

// Captures first and opens the picker afterwards, so the text and target come from the app that
// was in front when the key was pressed.
QCoro::Task<> RewriteController::pickerTask()
{
    QPointer<RewriteController> self(this);
    QCoro::Task<std::optional<Capture>> capturing = selection();
    const std::optional<Capture> captured = co_await std::move(capturing);
    if (!self)
        co_return;
    if (!captured) {
        self->end();
        co_return;
    }
    self->m_pill.hide(0);
    QList<AIProfile> rows;
    QMap<QString, Shortcut> shortcuts;
    // The picker wants rows and shortcuts apart, so the pairs are split here, with the shortcuts
    // keyed by the same ids as the rows, mode prefix included.
    for (const Row& row : self->menuStyles()) {
        rows.append(row.first);
        if (row.second)
            shortcuts.insert(row.first.id, *row.second);
    }
    // Copied out of the coroutine, since the choice is made long after it has finished.
    const QString text = captured->first;
    const InsertTarget target = captured->second;
    self->present(rows, shortcuts, text, [self, text, target](const std::optional<AIProfile>& choice) {
        if (self)
            self->picked(choice, text, target);
    });
}

void RewriteController::picked(const std::optional<AIProfile>& choice, const QString& text, const InsertTarget& target)
{
    // No choice and a choice that no longer exists end the same way, with nothing changed. m_busy
    // has been set since the key press and has to be released here too.
    const std::optional<DictationMode> mode = choice ? style(choice->id) : std::nullopt;
    if (!mode) {
        end();
        return;
    }
    QPointer<RewriteController> self(this);
    // The picker is gone and the app has the keyboard again before the work starts.
    m_pickWork = m_scheduler.after(pickDelay, [self, mode = *mode, text, target] {
        if (self)
            self->run(mode, text, target);
    });
}

// ---- Capture, polish, delivery

QCoro::Task<std::optional<RewriteController::Capture>> RewriteController::selection()
{
    if (!trusted()) {
        show(PillModel::Phase::failed(needsAccessibility), needsAccessibilityDetail, failHide);
        co_return std::nullopt;
    }
    // Taken before the copy, so that it describes the place the text comes from; finish() delivers
    // to this same target.
    const InsertTarget target = snapshot();
    // This test must stay ahead of copySelection(), so that nothing is ever copied out of a
    // password field.
    if (target.context.secure) {
        show(PillModel::Phase::failed(passwordField), {}, failHide);
        co_return std::nullopt;
    }
    QPointer<RewriteController> self(this);
    QCoro::Task<std::optional<QString>> copying = copySelection();
    const std::optional<QString> text = co_await std::move(copying);
    if (!self)
        co_return std::nullopt;
    // A selection of blanks alone counts as none, which also means that framed() has real text to
    // work around.
    if (!text || text->trimmed().isEmpty()) {
        qCInfo(lcRewrite, "rewrite: no selection in %s", qUtf8Printable(bundleOf(target)));
        self->show(PillModel::Phase::failed(selectFirst), selectFirstDetail, failHide);
        co_return std::nullopt;
    }
    // The limit is in UTF-16 units, while the log counts whole characters; an emoji is one
    // character there but two units or more here.
    if (text->size() > maxUnits) {
        self->show(PillModel::Phase::failed(tooLong), tooLongDetail, failHide);
        co_return std::nullopt;
    }
    co_return Capture{*text, target};
}

void RewriteController::run(const DictationMode& mode, const QString& text, const InsertTarget& target)
{
    if (!polisher) {
        end();
        return;
    }
    qCInfo(lcRewrite, "rewrite: %lld characters in %s", qlonglong(Graphemes::count(text)),
           qUtf8Printable(bundleOf(target)));
    // Shown again because the picker road has hidden the pill by now.
    show(PillModel::Phase::rewriting(mode.name), working, std::nullopt);
    // Esc is watched only from here until end(), so it has no effect during the capture or while
    // the picker is open.
    watchEsc();
    // The stop source must exist before its token is taken. The task may also finish without
    // waiting, in which case end() has already cleared m_running when runTask() returns.
    m_running.emplace();
    [[maybe_unused]] auto polishing = runTask(mode, text, target, m_running->get_token());
}

QCoro::Task<> RewriteController::runTask(DictationMode mode, QString text, InsertTarget target, std::stop_token token)
{
    QPointer<RewriteController> self(this);
    // A copy of the shared pointer keeps this polisher alive through the wait, even if the member
    // is replaced meanwhile.
    std::shared_ptr<Polisher> polishing = polisher;
    QCoro::Task<Polisher::Outcome> asking =
        polishing->run(text, mode, target.context, {}, Polisher::Waits::rewrite(), true, token);
    const Polisher::Outcome outcome = co_await std::move(asking);
    if (!self)
        co_return;
    // Tested before the outcome, so an answer that arrives after Esc is thrown away and the text
    // stays as it was.
    if (token.stop_requested()) {
        qCInfo(lcRewrite, "rewrite: cancelled");
        self->show(PillModel::Phase::done(cancelled, false), nothingChanged, cancelHide);
    } else if (outcome.text) {
        QCoro::Task<> finishing = self->finish(*outcome.text, text, target, mode);
        co_await std::move(finishing);
        if (!self)
            co_return;
    } else if (outcome.unchanged) {
        self->show(PillModel::Phase::done(alreadyFine, true), {}, unchangedHide);
    } else {
        // The log and the pill each have their own fallback for an outcome without a note.
        qCCritical(lcRewrite, "rewrite failed: %s", qUtf8Printable(outcome.note.value_or(QStringLiteral("no answer"))));
        self->show(PillModel::Phase::failed(couldNotRewrite),
                   capitalized(outcome.note.value_or(noAnswerNote)) + nothingChangedSuffix, failHide);
    }
    self->end();
}

// Puts the original's outer whitespace around the rewrite, so that a selected line break or indent
// survives. With the original "  hi there\n" and the rewrite "Hi there.", lead is 2 and trail is
// 10, which gives "  Hi there.\n".
QString RewriteController::framed(const QString& rewrite, const QString& original)
{
    qsizetype lead = 0;
    while (lead < original.size() && original.at(lead).isSpace())
        ++lead;
    qsizetype trail = original.size();
    // Stopping at lead keeps an original made only of blanks from being counted from both ends and
    // doubled.
    while (trail > lead && original.at(trail - 1).isSpace())
        --trail;
    return original.left(lead) + rewrite.trimmed() + original.mid(trail);
}

QCoro::Task<> RewriteController::finish(QString rewrite, QString original, InsertTarget target, DictationMode)
{
    const QString trimmed = rewrite.trimmed();
    if (trimmed.isEmpty()) {
        show(PillModel::Phase::failed(nothingCameBack), nothingChanged, failHide);
        co_return;
    }
    // Compared without outer whitespace, since framed() would restore the original's anyway; a
    // rewrite that differs only there isn't delivered.
    if (trimmed == original.trimmed()) {
        show(PillModel::Phase::done(alreadyFine, true), trimmed, unchangedHide);
        co_return;
    }
    const QString text = framed(trimmed, original);
    const AfterDictating setting = after();
    const bool clip = asClip();
    const bool canPaste = trusted();

    TextInserter::Request request;
    request.text = text;
    // A rewrite never puts the old clipboard back: it stays there for another paste.
    request.mode = setting == AfterDictating::copyOnly ? AfterDictating::copyOnly : AfterDictating::pasteAndKeep;
    request.asClip = clip;
    request.target = target;
    request.canPaste = canPaste;
    request.engine = captureHooks();
    request.pasteboard = m_pasteboard;
    request.readWait = readWait;
    request.minWait = minWait;
    QPointer<RewriteController> self(this);
    const AfterDictating mode = request.mode;
    // The inserter calls this around its own waits, so it looks at the state at that moment. If
    // the controller has gone, the delivery is dropped.
    request.check = [self, mode, target] {
        if (!self)
            return TextInserter::Check::drop();
        return self->check(mode, target);
    };
    // The mode was read out of the request above because the request is moved away here.
    QCoro::Task<TextInserter::Result> delivering = deliver(std::move(request));
    const TextInserter::Result result = co_await std::move(delivering);
    if (!self)
        co_return;
    qCInfo(lcRewrite, "rewrite: %lld characters back, %s into %s", qlonglong(Graphemes::count(text)),
           qUtf8Printable(resultText(result)), qUtf8Printable(bundleOf(target)));
    switch (result.kind) {
    case TextInserter::Result::Kind::pasted:
        self->show(PillModel::Phase::done(pasted, true), trimmed, pastedHide);
        break;
    case TextInserter::Result::Kind::copied:
        // A reason means the paste was given up and the text left on the clipboard; the pill then
        // shows that reason in place of the rewrite.
        if (result.why)
            self->show(PillModel::Phase::done(copiedPress, false), *result.why, copiedHide);
        else
            self->show(PillModel::Phase::done(copied, true), trimmed, copiedHide);
        break;
    case TextInserter::Result::Kind::dropped:
        self->show(PillModel::Phase::done(cancelled, false), nothingChanged, cancelHide);
        break;
    }
}

TextInserter::Check RewriteController::check(AfterDictating mode, const InsertTarget& target)
{
    // Esc still counts during delivery. The polisher is done by then, so this flag is what stops
    // the paste.
    if (m_cancelRequested)
        return TextInserter::Check::drop();
    // Copying alone touches no window, so it doesn't matter where the keyboard is.
    if (mode == AfterDictating::copyOnly)
        return TextInserter::Check::go();
    const InsertTarget fresh = snapshot();
    // With no app or our own window holding the keyboard, the inserter brings
    // the target back first and asks again; only then does a change count.
    if (!fresh.app || fresh.app->pid == QCoreApplication::applicationPid())
        return TextInserter::Check::go();
    // If the selection is no longer where the text was taken from, a paste could overwrite
    // something else, so the rewrite is only copied.
    if (target.selectionMoved(fresh))
        return TextInserter::Check::copyOnly(selectionMoved);
    return TextInserter::Check::go();
}

// Gives the inserter the sync engine's hooks for capture and incoming items. Each one does nothing
// once the controller is gone, which is what makes the raw engine pointer usable: the engine has
// to outlive only the controller.
CaptureHooks RewriteController::captureHooks()
{
    QPointer<RewriteController> weak(this);
    SyncEngine* engine = &m_engine;
    const auto onEngine = [weak, engine](void (SyncEngine::*hook)()) -> std::function<void()> {
        return [weak, engine, hook] {
            if (weak)
                (engine->*hook)();
        };
    };
    CaptureHooks hooks;
    hooks.suspendCapture = onEngine(&SyncEngine::suspendCapture);
    hooks.wroteWhileSuspended = onEngine(&SyncEngine::wroteWhileSuspended);
    hooks.resumeCapture = onEngine(&SyncEngine::resumeCapture);
    hooks.holdIncoming = onEngine(&SyncEngine::holdIncoming);
    hooks.releaseIncoming = onEngine(&SyncEngine::releaseIncoming);
    return hooks;
}

// ---- The pill and Esc

void RewriteController::show(const PillModel::Phase& phase, const QString& detail, std::optional<double> hideAfter)
{
    // A button left over from an earlier message would otherwise stay on the pill beside the new
    // text.
    m_pill.model().action.reset();
    // An empty detail is passed as none. Without a hide time the pill stays up, as it does while a
    // rewrite is running.
    m_pill.show(phase, detail.isEmpty() ? std::nullopt : std::optional<QString>(detail), hideAfter);
}

void RewriteController::watchEsc()
{
    // Ends an earlier watch first, so the source is never started twice in a row.
    stopWatchingEsc();
    QPointer<RewriteController> weak(this);
    // The source calls from its own thread; the controller is reached on the main one.
    m_watchingEsc = m_escSource->start([weak](const KeyEventSource::Event& event) {
        if (!event.down || event.keyCode != escapeKey)
            return;
        // Posted to the main thread, where the weak pointer is tested; the source's thread only
        // passes it along.
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (weak)
                    weak->escapePressed();
            },
            Qt::QueuedConnection);
    });
    // Not a reason to stop: the rewrite goes on, it just can't be cancelled with Esc.
    if (!m_watchingEsc)
        qCInfo(lcRewrite, "rewrite: Esc can't be watched");
}

void RewriteController::stopWatchingEsc()
{
    // Makes repeated calls harmless; end(), watchEsc() and the destructor all call this without
    // asking first.
    if (!m_watchingEsc)
        return;
    m_watchingEsc = false;
    m_escSource->stop();
}

void RewriteController::escapePressed()
{
    // A press may still be waiting in the event queue when the rewrite ends; it is ignored, so it
    // can't mark anything as cancelled.
    if (!m_watchingEsc)
        return;
    // Both are needed: the stop request reaches the polisher's run, and the flag is read by
    // check() once delivery has begun.
    m_cancelRequested = true;
    if (m_running)
        m_running->request_stop();
}

} // namespace pemzo
