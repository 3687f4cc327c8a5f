/*
 * Shows the words from `AppState` as a searchable list inside a settings page and opens a
 * `WordEditor` sheet to add or edit one. `m_words` is a snapshot of the state's list: `syncWords`
 * refreshes it when it differs, and `showRows` rebuilds the visible rows from the snapshot and the
 * search text. Edits never touch the snapshot directly. They go out through the state's actions or
 * the sheet, and come back as a changed list. The sheets are children of the window, so the page
 * tracks them through `QPointer` and deletes them itself.
 */
#include "PemzoClipboardKit/VocabularyView/VocabularySettings.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoClipboardKit/VocabularyView/WordEditor.h"
#include "PemzoClipboardKit/VocabularyView/WordListRow.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>

namespace pemzo {

namespace {

// The search field's capsule: control fill inside a one-point ring.
class SearchCapsule final : public QWidget {
public:
    explicit SearchCapsule(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedHeight(28);
        // The colours are resolved while painting, so a scheme change needs a repaint to show.
        connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        DivuShapes::paintControlPill(this);
    }
};

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Strips only spaces and tabs, so a line break at an end stays, unlike with `QString::trimmed`.
// "\t a b " gives "a b"; text of blanks alone brings `begin` up to `end` and gives an empty
// string.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString VocabularySettings::info()
{
    return QStringLiteral("Dictation listens for them and writes them your way; rewrites keep their spelling. "
                          "Shared with your ")
        + Edition::phone() + QStringLiteral("'s My words.");
}

QString VocabularySettings::placeholder(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("Search");
    return QStringLiteral("Search ") + QString::number(count)
        + (count == 1 ? QStringLiteral(" word") : QStringLiteral(" words"));
}

QString VocabularySettings::noMatchTitle(const QString& query)
{
    return QStringLiteral("Nothing matches \u201C") + query + QStringLiteral("\u201D");
}

// Looks for the query as one substring, in the word first and then in its heard-as spellings until
// one hits, so a row is kept at most once. The query " SIO " becomes "sio" and keeps "Siobhán". A
// query of blanks alone keeps the whole list, and blanks inside a query must match as typed.
QList<WordRow> VocabularySettings::matching(const QList<WordRow>& words, const QString& query)
{
    // 1.
    const QString needle = trimSpacesAndTabs(query).toLower();
    // 2.
    if (needle.isEmpty())
        return words;
    // 3.
    QList<WordRow> kept;
    for (const WordRow& row : words) {
        bool found = row.text.toLower().contains(needle);
        for (qsizetype i = 0; !found && i < row.heardAs.size(); ++i)
            found = row.heardAs.at(i).toLower().contains(needle);
        if (found)
            kept.append(row);
    }
    return kept;
}

VocabularySettings::VocabularySettings(AppState& state, QWidget* parent, Scheduler* scheduler)
    : DivuSettingsPage(title, parent), m_state(state), m_scheduler(scheduler)
{
    m_section = new DivuSettingsSection(sectionTitle, info(), std::nullopt, DivuPalette::muted());
    addSection(m_section);

    // 1. The search row.
    auto* search = new QWidget;
    auto* searchLine = new QHBoxLayout(search);
    searchLine->setContentsMargins(0, 0, 0, 0);
    searchLine->setSpacing(8);
    auto* capsule = new SearchCapsule;
    auto* inCapsule = new QHBoxLayout(capsule);
    inCapsule->setContentsMargins(10, 0, 10, 0);
    inCapsule->setSpacing(6);
    inCapsule->addWidget(new DivuSymbolView(QStringLiteral("magnifyingglass"), 11, QFont::Normal, DivuPalette::muted()),
                         0, Qt::AlignVCenter);
    auto* field = new SearchField(capsule);
    field->setFont(DivuFont::system(12.5));
    field->setAccessibleName(QStringLiteral("Search your words"));
    m_search = field;
    inCapsule->addWidget(m_search, 1, Qt::AlignVCenter);
    searchLine->addWidget(capsule, 1, Qt::AlignVCenter);
    m_add = DivuButton::primary(QStringLiteral("Add Word"));
    m_add->setSymbol(QStringLiteral("plus"));
    m_add->setToolTip(QStringLiteral("Ctrl+N"));
    m_add->onClick = [this] { add(); };
    searchLine->addWidget(m_add, 0, Qt::AlignVCenter);
    auto* searchRow = new DivuCardRow(nullptr, 10);
    auto* searchInset = new QHBoxLayout(searchRow);
    searchInset->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);
    searchInset->addWidget(search);
    m_section->addRow(searchRow);

    // Only while this page shows: it lives no longer than that.
    m_addShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    m_addShortcut->setContext(Qt::WindowShortcut);
    connect(m_addShortcut, &QShortcut::activated, this, &VocabularySettings::add);

    // Connected only once the field and the section exist, because `showRows` reads the search
    // text and adds rows to `m_section`. The snapshot is then taken before the first `showRows`,
    // which would otherwise show the empty state.
    connect(m_search, &QLineEdit::textChanged, this, &VocabularySettings::showRows);
    new SettingsSync(state, this, [this] { syncWords(); });
    m_words = m_state.words();
    showRows();
}

VocabularySettings::~VocabularySettings()
{
    // An open sheet belongs to the window, not to the page: it goes with the page.
    delete m_addSheet.data();
    // Either pointer is null when its sheet was never opened or is already gone, and deleting null
    // does nothing.
    delete m_editSheet.data();
}

WordEditor* VocabularySettings::addSheet() const
{
    return m_addSheet.data();
}

WordEditor* VocabularySettings::editSheet() const
{
    return m_editSheet.data();
}

QString VocabularySettings::query() const
{
    return m_search->text();
}

void VocabularySettings::setQuery(const QString& query)
{
    m_search->setText(query);
}

// Compares against the snapshot first, so a state change that leaves the words alone doesn't tear
// down and rebuild the rows.
void VocabularySettings::syncWords()
{
    if (m_state.words() == m_words)
        return;
    m_words = m_state.words();
    showRows();
}

// Rebuilds everything below the search row from `m_words` and the current query. The placeholder
// counts all the words, not the matches: with 12 words and 2 hits it still says 12.
void VocabularySettings::showRows()
{
    m_search->setPlaceholderText(placeholder(m_words.size()));
    // Old rows are hidden at once but deleted later, since the rebuild may have been set off by a
    // click that one of them is still handling.
    for (WordListRow* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    // The empty state lives inside its row, so deleting the row takes it along. Both pointers must
    // be cleared together: a leftover `m_empty` would be wrapped in a new row below and handed out
    // by `emptyState`.
    if (m_emptyRow) {
        m_emptyRow->hide();
        m_emptyRow->deleteLater();
        m_emptyRow = nullptr;
        m_empty = nullptr;
    }

    const QList<WordRow> shown = matching(m_words, query());
    // 2. The empty state: the list before the search, the rows after it.
    if (m_words.isEmpty())
        m_empty = new DivuEmptyState(QStringLiteral("character.book.closed"), noWordsTitle, noWordsMessage);
    else if (shown.isEmpty())
        m_empty = new DivuEmptyState(QStringLiteral("magnifyingglass"), noMatchTitle(query()), noMatchMessage);
    if (m_empty) {
        m_emptyRow = new DivuCardRow(nullptr, 7);
        auto* inset = new QHBoxLayout(m_emptyRow);
        inset->setContentsMargins(DivuCardRow::sideInset, 7, DivuCardRow::sideInset, 7);
        inset->addWidget(m_empty, 1);
        m_section->addRow(m_emptyRow);
    }

    // 3.
    for (const WordRow& word : shown) {
        // Each row's closures hold their own copies of the word, so they stay valid after
        // `m_words` is replaced.
        auto* row = new WordListRow(
            word, [this, word] { edit(word); }, [this, text = word.text] { m_state.actions().removeWord(text); });
        m_rows.append(row);
        m_section->addRow(row);
    }
}

// A second click or Ctrl+N while the add sheet exists does nothing. `m_adding` falls when the
// sheet finishes, while `m_addSheet` turns null only once the sheet is deleted.
void VocabularySettings::add()
{
    if (m_addSheet)
        return;
    m_adding = true;
    m_addSheet = openSheet(std::nullopt, QString(), QString());
}

// The word goes in twice: as the original, which marks the sheet as an edit, and as the field's
// starting text. The spellings become one line, so "Shivon" and "Shevawn" show as "Shivon,
// Shevawn", which `WordEditor::pieces` splits again at the commas.
void VocabularySettings::edit(const WordRow& row)
{
    if (m_editSheet)
        return;
    m_editing = row;
    m_editSheet = openSheet(row.text, row.text, row.heardAs.join(QStringLiteral(", ")));
}

// An absent `original` means adding, and that choice decides which of the page's two flags the
// finish callback clears. The sheet's parent is the window, so it isn't tied to the page's
// lifetime; the callback therefore checks `self` before touching the page.
WordEditor* VocabularySettings::openSheet(const std::optional<QString>& original, const QString& word,
                                          const QString& heard)
{
    const bool adding = !original;
    const QPointer<VocabularySettings> self(this);
    auto* sheet = new WordEditor(
        m_state, original, word, heard,
        [self, adding] {
            if (!self)
                return;
            if (adding)
                self->m_adding = false;
            else
                self->m_editing.reset();
        },
        window(), m_scheduler);
    // Closing deletes the sheet, which turns the page's `QPointer` null and lets the next `add` or
    // `edit` open a new one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

} // namespace pemzo
