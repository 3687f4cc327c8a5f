#pragma once

#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"

#include <QSize>
#include <QStringList>
#include <QWidget>

namespace pemzo {

class AppMark;
class AppState;
class DivuButton;
class DivuCodeField;
class DivuStatusDot;
class DivuText;
class LinkForm;
class Step;
class Tip;

// The link window's content: the three steps and the code field while the
// form isn't done, then the linked state with the first things to try. It acts
// only through the form and the state's actions.
class LinkView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize size{500, 600};
    // The code field grows to this many lines, enough for any link code.
    static constexpr int wholeCodeLines = 6;
    static inline const QString lockNote =
        QStringLiteral("Kept in your keyring. It holds your encryption key. Share it only with your own devices.");

    LinkView(AppState& state, LinkForm& form, QWidget* parent = nullptr);

    // The key cap of the history hot key.
    static QString hotKeyCap(HotKeyChoice choice);
    static QString replacesMessage(qint64 clipCount);

    bool showsLinked() const;
    QString title() const;
    // The status line under the code row; empty when none shows.
    QString status() const;
    QString statusSymbol() const { return m_statusSymbol; }
    DivuCodeField* codeField() const { return m_field; }
    DivuButton* pasteButton() const { return m_paste; }
    DivuButton* cancelButton() const { return m_cancel; }
    DivuButton* linkButton() const { return m_link; }
    QList<Step*> steps() const { return m_steps; }
    QList<Tip*> tips() const { return m_tips; }
    QString linkedStatus() const;
    DivuStatusDot* linkedDot() const { return m_dot; }
    QWidget* allowRow() const { return m_allowRow; }
    DivuButton* allowButton() const { return m_allow; }
    DivuButton* openHistoryButton() const { return m_openHistory; }
    DivuButton* doneButton() const { return m_done; }

    // Brings the view up to date at once (it also follows the state by itself).
    void sync();

private:
    QWidget* makeEntry();
    QWidget* makeLinked();
    void link();
    void confirm();

    AppState& m_state;
    LinkForm& m_form;
    QWidget* m_entry = nullptr;
    QWidget* m_linked = nullptr;
    DivuText* m_entryTitle = nullptr;
    QList<Step*> m_steps;
    DivuCodeField* m_field = nullptr;
    DivuButton* m_paste = nullptr;
    QList<QWidget*> m_statusLines;
    QString m_statusSymbol;
    DivuButton* m_cancel = nullptr;
    DivuButton* m_link = nullptr;
    DivuStatusDot* m_dot = nullptr;
    DivuText* m_linkedStatus = nullptr;
    QList<Tip*> m_tips;
    QWidget* m_allowRow = nullptr;
    DivuButton* m_allow = nullptr;
    DivuButton* m_openHistory = nullptr;
    DivuButton* m_done = nullptr;
};

} // namespace pemzo
