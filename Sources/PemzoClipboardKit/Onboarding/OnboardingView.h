#pragma once

#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Onboarding/OnboardingModel.h"

#include <QMap>
#include <QSize>
#include <QWidget>

class QStackedWidget;

namespace pemzo {

class AccountModel;
class AppState;
class DivuButton;
class DivuCodeField;
class DivuText;
class FreshStartAlert;
class HotkeyRecorder;
class QRScannerView;
class SignInWaiting;

// The first-run window's content: the step indicator, the page of the current
// step and the account's problem line. It moves only forward, by the user's
// buttons and by the account signing in or pairing, and acts only through the
// model, the account's actions and the state's actions.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    using Step = OnboardingModel::Step;

    static constexpr QSize size{560, 520};
    static constexpr int scannerHeight = 180;
    static constexpr int inset = 28;
    static inline const QString pairPrompt = QStringLiteral("pemzop1:\u2026");
    static inline const QString scanTitle = QStringLiteral("Scan with Camera\u2026");
    static inline const QString stopTitle = QStringLiteral("Stop Scanning");
    static inline const QString noHoldKey = QStringLiteral("your dictation key");
    static inline const QString noMicrophone = QStringLiteral("No microphone");

    OnboardingView(OnboardingModel& model, AccountModel& account, AppState& state, QWidget* parent = nullptr);

    // "Welcome to" and the application's name.
    static QString windowTitle();
    // The closing page's text for the key bound to hold, if any.
    static QString closingText(const DictationBindings& bindings);
    static QString rowLabel(DictationAction action);
    static QString rowHint(DictationAction action);
    // The actions of the keys page, in order.
    static const QList<DictationAction>& keyActions();

    OnboardingModel& model() const { return m_model; }
    QWidget* page(Step step) const { return m_pages.value(step); }
    QWidget* currentPage() const;
    // The page's Return button; none on the welcome and pair pages.
    DivuButton* nextButton(Step step) const { return m_next.value(step); }

    DivuButton* googleButton() const { return m_google; }
    DivuButton* appleButton() const { return m_apple; }
    QWidget* sameAccountNote() const { return m_sameAccount; }
    QWidget* busyIndicator() const { return m_busy; }
    SignInWaiting* signInWaiting() const { return m_waiting; }
    // Why the page offers no sign-in, where the build has none.
    DivuText* noSignInNote() const { return m_noSignIn; }
    DivuButton* withoutAccountButton() const { return m_withoutAccount; }

    DivuCodeField* codeField() const { return m_field; }
    DivuButton* scanButton() const { return m_scan; }
    DivuButton* pasteButton() const { return m_paste; }
    DivuButton* pairButton() const { return m_pair; }
    DivuButton* freshButton() const { return m_fresh; }
    DivuButton* laterButton() const { return m_later; }
    // The camera area; null while not scanning.
    QWidget* scannerFrame() const { return m_scannerFrame; }
    QRScannerView* scanner() const { return m_scanner; }

    DivuButton* allowMicrophoneButton() const { return m_allowMic; }
    QWidget* micAllowedLabel() const { return m_micAllowed; }
    QWidget* micDeniedLabel() const { return m_micDenied; }
    QWidget* micMissingLabel() const { return m_micMissing; }
    DivuButton* allowAccessibilityButton() const { return m_allowAccess; }
    QWidget* accessAllowedLabel() const { return m_accessAllowed; }
    HotkeyRecorder* recorder(DictationAction action) const { return m_recorders.value(action); }
    DivuText* closingLabel() const { return m_closing; }
    // Shown while the account has a problem.
    DivuText* problemLine() const { return m_problem; }
    FreshStartAlert* freshStart() const { return m_freshStart; }

protected:
    // Closed or hidden, the window runs no camera.
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeWelcome();
    QWidget* makePair();
    QWidget* makeMicrophone();
    QWidget* makeAccessibility();
    QWidget* makeShortcuts();
    QWidget* makeDone();
    QWidget* nextRow(Step step, const QString& label, Step to);
    void accountChanged();
    void modelChanged();
    void showStep();
    void readPasteboard(bool onlyCode);
    void setScanner(bool on);
    void found(const QString& payload);
    void sync();

    OnboardingModel& m_model;
    AccountModel& m_account;
    AppState& m_state;
    bool m_signedIn;
    bool m_paired;
    bool m_accountQueued = false;
    Step m_shown;

    QWidget* m_indicator = nullptr;
    QStackedWidget* m_stack = nullptr;
    QMap<Step, QWidget*> m_pages;
    QMap<Step, DivuButton*> m_next;
    DivuText* m_problem = nullptr;
    FreshStartAlert* m_freshStart = nullptr;

    DivuButton* m_google = nullptr;
    DivuButton* m_apple = nullptr;
    QWidget* m_sameAccount = nullptr;
    QWidget* m_busy = nullptr;
    SignInWaiting* m_waiting = nullptr;
    DivuText* m_noSignIn = nullptr;
    DivuButton* m_withoutAccount = nullptr;

    DivuCodeField* m_field = nullptr;
    DivuButton* m_scan = nullptr;
    DivuButton* m_paste = nullptr;
    DivuButton* m_pair = nullptr;
    QWidget* m_scannerHolder = nullptr;
    QWidget* m_scannerFrame = nullptr;
    QRScannerView* m_scanner = nullptr;
    DivuButton* m_fresh = nullptr;
    DivuButton* m_later = nullptr;

    DivuButton* m_allowMic = nullptr;
    QWidget* m_micAllowed = nullptr;
    QWidget* m_micDenied = nullptr;
    QWidget* m_micMissing = nullptr;
    DivuButton* m_allowAccess = nullptr;
    QWidget* m_accessAllowed = nullptr;
    QWidget* m_accessNotAllowed = nullptr;
    QMap<DictationAction, HotkeyRecorder*> m_recorders;
    DivuText* m_closing = nullptr;
};

} // namespace pemzo
