#pragma once

#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/AfterDictating.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoClipboardKit/Pill/PillModel.h"
#include "PemzoSyncCore/AI/AIProfile.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace pemzo {

class AIController;
class DictationPill;
class GlobalHotKeys;
class HotKey;
class KeyEventSource;
class Pasteboard;
class Polisher;
class RewritePickerPanel;
class ScheduledWork;
class Scheduler;
class SyncEngine;
class UserDefaults;

// Rewrites the text selected in any app: a style's shortcut rewrites it at
// once, the picker shortcut first lets the user choose the style. The
// selection is copied and the rewrite pasted over it on the delivery queue,
// so the app's own undo takes it back; whatever can't be pasted stays on the
// clipboard. Every outcome shows on the pill, and Esc cancels. Main thread only.
class RewriteController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(RewriteController)
public:
    using Row = QPair<AIProfile, std::optional<Shortcut>>;

    static inline const QString pickerShortcutKey = QStringLiteral("rewrite.pickerShortcut");
    static inline const QString profileShortcutsKey = QStringLiteral("rewrite.profileShortcuts");
    static inline const QString modeShortcutsKey = QStringLiteral("rewrite.modeShortcuts");
    static inline const QString modePrefix = QStringLiteral("mode:");

    static constexpr qsizetype maxUnits = 12000;
    static constexpr quint16 escapeKey = 53;
    static constexpr double pickDelay = 0.12;
    static constexpr double failHide = 4;
    static constexpr double cancelHide = 1.2;
    static constexpr double unchangedHide = 1.6;
    static constexpr double pastedHide = 2.2;
    static constexpr double copiedHide = 3;
    static constexpr double readWait = 2.5;
    static constexpr double minWait = 0.6;

    // The pill's texts.
    static inline const QString working = QStringLiteral("\u2026");
    static inline const QString needsAccessibility = QStringLiteral("Rewrites need Accessibility");
    static inline const QString needsAccessibilityDetail = QStringLiteral(
        "Allow it in Settings \u203a Clipboard \u203a Accessibility, so Pemzo can copy the selection and put the "
        "rewrite back.");
    static inline const QString passwordField = QStringLiteral("Not in a password field");
    static inline const QString selectFirst = QStringLiteral("Select some text first");
    static inline const QString selectFirstDetail = QStringLiteral("Then press the rewrite shortcut again.");
    static inline const QString tooLong = QStringLiteral("That's too long to rewrite at once");
    static inline const QString tooLongDetail = QStringLiteral("Select up to about 12k characters.");
    static inline const QString cancelled = QStringLiteral("Cancelled");
    static inline const QString nothingChanged = QStringLiteral("Nothing was changed.");
    static inline const QString couldNotRewrite = QStringLiteral("Couldn't rewrite");
    static inline const QString nothingChangedSuffix = QStringLiteral(". Nothing was changed.");
    static inline const QString noAnswerNote = QStringLiteral("no AI answered");
    static inline const QString nothingCameBack = QStringLiteral("Nothing came back");
    static inline const QString alreadyFine = QStringLiteral("Already fine. Nothing changed.");
    static inline const QString pasted = QStringLiteral("Rewritten and copied \u00b7 Ctrl+Z undoes it");
    static inline const QString copied = QStringLiteral("Rewrite copied");
    static inline const QString copiedPress = QStringLiteral("Copied. Press Ctrl+V.");
    static inline const QString selectionMoved = QStringLiteral("The selection moved. Press Ctrl+V to put the rewrite in.");

    struct Services {
        // The process's hot keys when null.
        GlobalHotKeys* hotKeys = nullptr;
        // The main thread's timers when null.
        Scheduler* scheduler = nullptr;
        // Where Esc is seen while a rewrite runs; none listens through XInput 2.
        std::shared_ptr<KeyEventSource> escSource;
        // The system clipboard when null.
        Pasteboard* pasteboard = nullptr;
    };

    RewriteController(AIController& ai, SyncEngine& engine, DictationPill& pill, UserDefaults& defaults,
                      Services services);
    RewriteController(AIController& ai, SyncEngine& engine, DictationPill& pill, UserDefaults& defaults);
    ~RewriteController() override;

    // Releases every rewrite hot key, then registers those in force, unless a
    // shortcut is being recorded.
    void registerKeys();

    // Absent: Ctrl+Alt+R; null or damaged: none.
    std::optional<Shortcut> pickerShortcut() const;
    void setPickerShortcut(const std::optional<Shortcut>& shortcut);
    // Style id to shortcut; damaged: empty.
    QMap<QString, Shortcut> profileShortcuts() const;
    void setProfileShortcuts(const QMap<QString, Shortcut>& shortcuts);
    // Mode id to shortcut; damaged: empty.
    QMap<QString, Shortcut> modeShortcuts() const;
    void setModeShortcuts(const QMap<QString, Shortcut>& shortcuts);
    // A style's mode keeps its shortcut under the style's id, any other mode under its own.
    void setShortcut(const std::optional<Shortcut>& shortcut, const DictationMode& mode);
    // Mode id to shortcut, for the settings page.
    QMap<QString, Shortcut> styleShortcuts() const;

    // Whether the mode can rewrite a selection, given the styles in use.
    static bool canRewrite(const DictationMode& mode, const QList<AIProfile>& phone);
    // A style as the mode that rewrites in it.
    static DictationMode foldStyle(const AIProfile& style);
    // The picker's rows: the usable styles, then the modes that can rewrite.
    QList<Row> menuStyles() const;
    // A picker row's mode; none when nothing has that id any more.
    std::optional<DictationMode> style(const QString& menuID) const;

    // The shortcut road: rewrites the selection in the mode.
    void start(const DictationMode& mode);
    // The picker road: captures the selection, then asks for the style.
    void openPicker();

    bool busy() const { return m_busy; }
    bool rewriting() const { return bool(m_running); }
    bool cancelRequested() const { return m_cancelRequested; }
    bool watchingEsc() const { return m_watchingEsc; }
    // The picker, made on first use; null before.
    RewritePickerPanel* picker() const { return m_picker.get(); }
    // The hot keys now registered.
    bool hasPickerKey() const { return bool(m_pickerKey); }
    int styleKeyCount() const { return int(m_profileKeys.size()); }

    // Whether the accessibility bus answers; the delivery services' by default.
    std::function<bool()> trusted;
    // The styles in use: the phone's, else the built-in ones; the AI controller's by default.
    std::function<QList<AIProfile>()> styles;
    std::function<AfterDictating()> after = [] { return AfterDictating::pasteAndKeep; };
    std::function<bool()> asClip = [] { return false; };
    std::function<QList<DictationMode>()> modes = [] { return QList<DictationMode>(); };
    std::shared_ptr<Polisher> polisher;
    // The focused field of the moment.
    std::function<InsertTarget()> snapshot = [] { return TextTarget::snapshot(); };
    // The selected text, copied on the delivery queue; the text inserter's by default.
    std::function<QCoro::Task<std::optional<QString>>()> copySelection;
    // Puts the rewrite in; the text inserter's by default.
    std::function<QCoro::Task<TextInserter::Result>(TextInserter::Request)> deliver;
    // Shows the picker; the panel by default.
    std::function<void(const QList<AIProfile>&, const QMap<QString, Shortcut>&, const QString&,
                       std::function<void(const std::optional<AIProfile>&)>)>
        present;

    // The texts around a selection's own: its leading and trailing white space kept.
    static QString framed(const QString& rewrite, const QString& original);

private:
    using Capture = std::pair<QString, InsertTarget>;

    QList<AIProfile> stylesInUse() const;
    QMap<QString, Shortcut> shortcutMap(const QString& key) const;
    void writeShortcutMap(const QString& key, const QMap<QString, Shortcut>& shortcuts);
    void end();
    QCoro::Task<> startTask(DictationMode mode);
    QCoro::Task<> pickerTask();
    QCoro::Task<std::optional<Capture>> selection();
    void run(const DictationMode& mode, const QString& text, const InsertTarget& target);
    QCoro::Task<> runTask(DictationMode mode, QString text, InsertTarget target, std::stop_token token);
    QCoro::Task<> finish(QString rewrite, QString original, InsertTarget target, DictationMode mode);
    TextInserter::Check check(AfterDictating mode, const InsertTarget& target);
    void picked(const std::optional<AIProfile>& choice, const QString& text, const InsertTarget& target);
    void show(const PillModel::Phase& phase, const QString& detail, std::optional<double> hideAfter);
    void watchEsc();
    void stopWatchingEsc();
    void escapePressed();
    CaptureHooks captureHooks();

    AIController& m_ai;
    SyncEngine& m_engine;
    DictationPill& m_pill;
    UserDefaults& m_defaults;
    GlobalHotKeys* m_hotKeys;
    Scheduler& m_scheduler;
    std::shared_ptr<KeyEventSource> m_escSource;
    Pasteboard* m_pasteboard;
    std::unique_ptr<Pasteboard> m_ownPasteboard;

    std::unique_ptr<HotKey> m_pickerKey;
    std::vector<std::unique_ptr<HotKey>> m_profileKeys;
    // The polish in flight; stopping it cancels.
    std::optional<std::stop_source> m_running;
    std::unique_ptr<RewritePickerPanel> m_picker;
    QMetaObject::Connection m_recordingObserver;
    std::unique_ptr<ScheduledWork> m_pickWork;
    bool m_busy = false;
    bool m_cancelRequested = false;
    bool m_watchingEsc = false;
};

} // namespace pemzo
