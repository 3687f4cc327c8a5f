#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Keyboard/Hotkey.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoSyncCore/AI/AIProfile.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QMessageBox;
class QShortcut;
class QVBoxLayout;

namespace pemzo {

class AppState;
class DivuButton;
class DivuMenuPicker;
class DivuMore;
class DivuSettingsRow;
class DivuSettingsSection;
class DivuText;
class DivuToggleRow;
class GroqSection;
class LocalModelSection;
class ModeEditor;
class PhoneStyleRow;
class ShortcutRecorder;
class StyleRow;

// The Styles page: the style dictation writes in, every style with its
// dictate and rewrite shortcuts, the phone's styles not yet added, the
// rewrite menu's key and the AI engine, with the key and local-model sections
// below while they are asked for or needed. It keeps no settings: it reads
// the state and calls its actions. Its own state (the style in the editor,
// the confirmations, whether the engine sections were asked for) lives only
// while the page shows.
class StylesPage final : public DivuSettingsPage {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Styles");
    static inline const QString writesInTitle = QStringLiteral("Dictation writes in");
    static inline const QString yourStylesTitle = QStringLiteral("Your styles");
    static inline const QString rewriteMenuTitle = QStringLiteral("Rewrite menu");
    static inline const QString engineTitle = QStringLiteral("AI engine");
    static inline const QString switchByAppText = QStringLiteral("Switch style by app");
    static inline const QString yourStylesInfo = QStringLiteral(
        "Dictate: press it to dictate in that style. Rewrite: select text anywhere and press it. The selection is "
        "rewritten in that style, and Ctrl+Z undoes it.");
    static inline const QString newStyleText = QStringLiteral("New Style\u2026");
    static inline const QString restoreButtonText = QStringLiteral("Restore Built-in Styles\u2026");
    static inline const QString restoreTitle = QStringLiteral("Restore the built-in styles?");
    static inline const QString restoreMessage = QStringLiteral(
        "Plain, Smart, Message, Email, Note, Prompt and Edit come back as they first were; changes you made to them "
        "are undone. Your own styles stay.");
    static inline const QString engineInfo = QStringLiteral(
        "Where styles run: Groq online, or a model on this computer that works offline. The defaults are fine; this "
        "is here if you need it.");
    static inline const QString setupHint =
        QStringLiteral("Styles other than Plain need a Groq key or this computer's model: add one below.");
    static inline const QString noKeyText = QStringLiteral("No key yet");
    static inline const QString showEngineText = QStringLiteral("Keys and Models\u2026");
    static inline const QString hideEngineText = QStringLiteral("Hide Keys and Models");

    // Who else has a shortcut, for the clash check.
    struct Owner {
        // Only to skip the one asking.
        QString id;
        QString name;
        // None when the owner has no keys, or none that can be compared.
        std::optional<Shortcut> keys;

        bool operator==(const Owner& other) const = default;
    };

    explicit StylesPage(AppState& state, QWidget* parent = nullptr);
    ~StylesPage() override;

    // No engine the styles could use: no key and no ready local model.
    static bool needsSetup(const AppState& state);
    // The phone's styles that no style here was made from, in order.
    static QList<AIProfile> fromPhone(const AppState& state);
    // The info of "Dictation writes in", naming the switch-style key.
    static QString switchStyleText(const DictationBindings& bindings);
    // A style's second line: what it does, and how many apps turn it on.
    static QString summary(const DictationMode& mode);
    // Why a style shows no rewrite field.
    static QString noRewriteText(const DictationMode& mode);
    // "1 more style to add: A", "5 more styles to add: A, B, C…".
    static QString moreStylesTitle(const QList<AIProfile>& styles);
    static QString fromPhoneTitle();
    static QString fromPhoneInfo(const QString& source);
    // A new, unnamed custom style under a fresh lower-case id.
    static DictationMode freshStyle();

    // A dictate key as a plain shortcut: none for a two-step or modifier-only key.
    static std::optional<Shortcut> comparableKeys(const std::optional<Hotkey>& hotkey);
    // Every owner of keys, in the order the clash check asks them.
    static QList<Owner> owners(const AppState& state);
    // The name of the first owner other than `except` with the same keys.
    static std::optional<QString> otherOwner(const QList<Owner>& owners, const std::optional<Shortcut>& keys,
                                             const QString& except);
    static std::optional<QString> otherOwner(const AppState& state, const std::optional<Shortcut>& keys,
                                             const QString& except);
    // The clash shown on a style's row; the dictate keys first.
    static std::optional<QString> clash(const AppState& state, const DictationMode& mode);
    // The clash shown under a phone style.
    static std::optional<QString> phoneClash(const AppState& state, const AIProfile& style);

    static QString deleteTitle(const DictationMode& mode);
    static QString deleteMessage(const DictationMode& mode);
    static QString deleteButtonText(const DictationMode& mode);

    // A style's dictate key: writing a key keeps whether it is held.
    static DivuBinding<std::optional<Hotkey>> dictateBinding(AppState& state, const QString& modeID);
    static DivuBinding<std::optional<Shortcut>> rewriteBinding(AppState& state, const QString& modeID);

    // The page's own state.
    const std::optional<DictationMode>& editing() const { return m_editing; }
    const std::optional<DictationMode>& confirmDelete() const { return m_confirmDelete; }
    bool confirmRestore() const { return m_confirmRestore; }
    bool showEngine() const { return m_showEngine; }
    bool engineShown() const;

    // What the controls do.
    void newStyle();
    void edit(const DictationMode& mode);
    void askToDelete(const DictationMode& mode);
    void askToRestore();
    void toggleEngine();

    DivuSettingsSection* writesInSection() const { return m_writesIn; }
    DivuSettingsSection* yourStylesSection() const { return m_yourStyles; }
    // Null while every phone style has been added.
    DivuSettingsSection* fromPhoneSection() const { return m_fromPhone; }
    DivuSettingsSection* rewriteMenuSection() const { return m_rewriteMenu; }
    DivuSettingsSection* engineSection() const { return m_engine; }
    // Null while the engine sections are not shown.
    GroqSection* groqSection() const { return m_groq; }
    LocalModelSection* localModelSection() const { return m_local; }

    DivuMenuPicker* stylePicker() const { return m_stylePicker; }
    DivuToggleRow* switchByAppRow() const { return m_switchByApp; }
    DivuButton* newStyleButton() const { return m_newStyle; }
    QShortcut* newStyleShortcut() const { return m_newShortcut; }
    const QList<StyleRow*>& styleRows() const { return m_styleRows; }
    DivuButton* restoreButton() const { return m_restore; }
    DivuMore* phoneMore() const { return m_phoneMore; }
    const QList<PhoneStyleRow*>& phoneRows() const { return m_phoneRows; }
    ShortcutRecorder* rewriteMenuField() const { return m_menuField; }
    DivuSettingsRow* groqRow() const { return m_groqRow; }
    DivuText* aiKeyText() const { return m_aiKeyText; }
    // Null while no engine can be used.
    DivuButton* engineButton() const;
    DivuMore* whereMore() const { return m_whereMore; }
    DivuMenuPicker* polishPicker() const { return m_polishPicker; }

    // The sheet and alerts while they show.
    ModeEditor* editor() const;
    QMessageBox* deleteAlert() const;
    QMessageBox* restoreAlert() const;

private:
    void makeWritesIn();
    void makeYourStyles();
    void makeFromPhone();
    void makeRewriteMenu();
    void makeEngine();
    void sync();
    void syncStylePicker();
    void syncStyleRows();
    void syncPhoneRows();
    void syncEngine();
    void syncSections();
    void runDeletion(const DictationMode& mode);

    AppState& m_state;
    std::optional<DictationMode> m_editing;
    std::optional<DictationMode> m_confirmDelete;
    bool m_confirmRestore = false;
    bool m_showEngine = false;

    DivuSettingsSection* m_writesIn = nullptr;
    QVBoxLayout* m_pickerHolder = nullptr;
    DivuMenuPicker* m_stylePicker = nullptr;
    QList<QPair<QString, QString>> m_pickerChoices;
    DivuToggleRow* m_switchByApp = nullptr;

    DivuSettingsSection* m_yourStyles = nullptr;
    DivuButton* m_newStyle = nullptr;
    QShortcut* m_newShortcut = nullptr;
    QVBoxLayout* m_styleList = nullptr;
    QList<StyleRow*> m_styleRows;
    QList<QStringList> m_styleKeys;
    DivuButton* m_restore = nullptr;

    DivuSettingsSection* m_fromPhone = nullptr;
    DivuMore* m_phoneMore = nullptr;
    QVBoxLayout* m_phoneList = nullptr;
    QList<PhoneStyleRow*> m_phoneRows;
    QList<QStringList> m_phoneKeys;

    DivuSettingsSection* m_rewriteMenu = nullptr;
    ShortcutRecorder* m_menuField = nullptr;

    DivuSettingsSection* m_engine = nullptr;
    DivuSettingsRow* m_groqRow = nullptr;
    DivuText* m_aiKeyText = nullptr;
    DivuButton* m_engineButton = nullptr;
    DivuMore* m_whereMore = nullptr;
    DivuMenuPicker* m_polishPicker = nullptr;

    GroqSection* m_groq = nullptr;
    LocalModelSection* m_local = nullptr;

    QPointer<ModeEditor> m_editor;
    QPointer<QMessageBox> m_deleteAlert;
    QPointer<QMessageBox> m_restoreAlert;
};

} // namespace pemzo
