#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoClipboardKit/VocabularyView/WordRow.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QLineEdit;
class QShortcut;

namespace pemzo {

class AppState;
class DivuButton;
class DivuCardRow;
class DivuEmptyState;
class DivuSettingsSection;
class Scheduler;
class WordEditor;
class WordListRow;

// The Vocabulary page: the merged words of the phone and this computer, with
// a search over the words and their heard-as spellings, and the sheets that
// add and edit a word. It keeps no words: it shows `AppState.words` as the
// controller hands them over and changes them only through `saveWord` (in
// the editor) and `removeWord`.
class VocabularySettings final : public DivuSettingsPage {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Vocabulary");
    static inline const QString sectionTitle = QStringLiteral("Your words");
    static inline const QString noWordsTitle = QStringLiteral("No words yet");
    static inline const QString noWordsMessage =
        QStringLiteral("Add names and terms you use; dictation writes them your way.");
    static inline const QString noMatchMessage = QStringLiteral("Try part of the word, or how it's heard.");

    // `scheduler` goes to the editors' Say-it models; none takes the main thread's.
    explicit VocabularySettings(AppState& state, QWidget* parent = nullptr, Scheduler* scheduler = nullptr);
    ~VocabularySettings() override;

    // The section's "i" text, with the phone's word.
    static QString info();
    // "Search 12 words", "Search 1 word", or "Search" for no words.
    static QString placeholder(qsizetype count);
    // "Nothing matches “query”", the query as typed.
    static QString noMatchTitle(const QString& query);
    // The rows the query keeps, in order: spaces and tabs at its ends don't
    // count, and case doesn't matter on either side.
    static QList<WordRow> matching(const QList<WordRow>& words, const QString& query);

    QString query() const;
    void setQuery(const QString& query);
    QLineEdit* searchField() const { return m_search; }
    DivuButton* addButton() const { return m_add; }
    // Null while there is no empty state.
    DivuEmptyState* emptyState() const { return m_empty; }
    const QList<WordListRow*>& rows() const { return m_rows; }
    DivuSettingsSection* wordsSection() const { return m_section; }
    QShortcut* addShortcut() const { return m_addShortcut; }

    // The sheets while they show.
    WordEditor* addSheet() const;
    WordEditor* editSheet() const;
    bool adding() const { return m_adding; }
    const std::optional<WordRow>& editing() const { return m_editing; }

    void add();
    void edit(const WordRow& row);

private:
    void syncWords();
    void showRows();
    WordEditor* openSheet(const std::optional<QString>& original, const QString& word, const QString& heard);

    AppState& m_state;
    Scheduler* m_scheduler;
    QList<WordRow> m_words;
    DivuSettingsSection* m_section = nullptr;
    QLineEdit* m_search = nullptr;
    DivuButton* m_add = nullptr;
    QShortcut* m_addShortcut = nullptr;
    DivuCardRow* m_emptyRow = nullptr;
    DivuEmptyState* m_empty = nullptr;
    QList<WordListRow*> m_rows;

    bool m_adding = false;
    std::optional<WordRow> m_editing;
    QPointer<WordEditor> m_addSheet;
    QPointer<WordEditor> m_editSheet;
};

} // namespace pemzo
