#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QShortcut;
class QVBoxLayout;

namespace pemzo {

class AppState;
class DivuButton;
class DivuCheckBox;
class DivuField;
class DivuText;
class LevelMeter;
class SayItModel;
class Scheduler;

// The sheet that adds a vocabulary word or edits one: the word, its heard-as
// spellings as one comma-separated text, and the "Say it" box, where the user
// says the word and takes the spellings the voice model heard. It stores
// nothing itself: Save hands the word to `saveWord`. Open it with open(),
// window-modal over its parent; `done` runs once when it closes, however it
// closes, and a take still running then is stopped and dropped.
class WordEditor final : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    static inline const QString addTitle = QStringLiteral("Add a word");
    static inline const QString readyText =
        QStringLiteral("Say the word three times, with a pause between: Pemzo writes down how your voice model hears it.");
    static inline const QString listeningText = QStringLiteral("Listening to it\u2026");
    static inline const QString heardText = QStringLiteral("Your voice model heard:");
    static inline const QString heardPlaceholder = QStringLiteral("What dictation writes instead, with commas");

    // `scheduler` times the take's automatic stop; none takes the main thread's.
    WordEditor(AppState& state, std::optional<QString> original, const QString& word, const QString& heard,
               std::function<void()> done, QWidget* parent = nullptr, Scheduler* scheduler = nullptr);
    ~WordEditor() override;

    // "Edit “word”" when editing, "Add a word" when adding.
    static QString titleFor(const std::optional<QString>& original);
    // Not blank once spaces and tabs are trimmed.
    static bool hasWord(const QString& word);
    // The heard-as text cut at its commas, empty pieces dropped; spaces stay.
    static QStringList pieces(const QString& heard);
    // The text's trimmed pieces, then the ticked spellings in string order.
    static QString withChosen(const QString& heard, const QStringList& chosen);
    // "Say “word” three times…" and the other texts of the box.
    static QString recordingText(const QString& word);
    static QString alreadyRightText(const QString& word);
    static QString quoted(const QString& text);

    const std::optional<QString>& original() const { return m_original; }
    QString word() const;
    QString heard() const;
    SayItModel& say() const { return *m_say; }

    DivuText* titleText() const { return m_title; }
    DivuField* wordField() const { return m_word; }
    DivuField* heardField() const { return m_heard; }
    DivuButton* cancelButton() const { return m_cancel; }
    DivuButton* saveButton() const { return m_save; }
    // The Say-it box's content for the phase in view; null where the phase has none.
    QWidget* sayContent() const { return m_content; }
    DivuButton* recordButton() const { return m_record; }
    DivuButton* doneButton() const { return m_finish; }
    DivuButton* againButton() const { return m_again; }
    DivuButton* addTheseButton() const { return m_addThese; }
    LevelMeter* levelMeter() const { return m_meter; }
    const QList<DivuCheckBox*>& candidateBoxes() const { return m_boxes; }
    DivuText* beforeText() const { return m_before; }
    DivuText* afterText() const { return m_after; }
    // The texts of the Say-it box as shown, top to bottom.
    QStringList sayTexts() const;
    QShortcut* recordShortcut() const { return m_recordShortcut; }

    // What the buttons do.
    void save();
    void pressRecord();
    void addThese();
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeSayBox();
    void showPhase();
    QWidget* makeReady();
    QWidget* makeRecording();
    QWidget* makeListening();
    QWidget* makeDone();
    QWidget* makeFailed();
    void syncChosen();
    void wordChanged();
    void fitHeight();

    QPointer<AppState> m_state;
    std::optional<QString> m_original;
    std::function<void()> m_done;
    SayItModel* m_say = nullptr;
    bool m_prepared = false;
    bool m_finished = false;

    DivuText* m_title = nullptr;
    DivuField* m_word = nullptr;
    DivuField* m_heard = nullptr;
    DivuButton* m_cancel = nullptr;
    DivuButton* m_save = nullptr;
    QVBoxLayout* m_sayLayout = nullptr;
    QShortcut* m_recordShortcut = nullptr;

    // The content of the phase in view.
    QWidget* m_content = nullptr;
    DivuButton* m_record = nullptr;
    DivuButton* m_finish = nullptr;
    DivuButton* m_again = nullptr;
    DivuButton* m_addThese = nullptr;
    LevelMeter* m_meter = nullptr;
    QList<DivuCheckBox*> m_boxes;
    DivuText* m_before = nullptr;
    DivuText* m_after = nullptr;
};

} // namespace pemzo
