/*
 * Builds the diagnostics page from four stacked sections: checks, microphone test, recent
 * problems, and memory with logs. The constructor creates the fixed parts once, and sync() then
 * fills them from AppState. The check rows and problem rows vary in number, so they are deleted
 * and made again, but only when their list differs from the copy last shown. Buttons and the
 * shortcut change nothing on the page themselves: they call actions, and results appear when
 * sync() next reads the state.
 */
#include "PemzoClipboardKit/SettingsPages/DiagnosticsSections.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/LevelMeterBar.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

namespace pemzo {

namespace {
constexpr int checkVertical = 9;
constexpr int micVertical = 10;
constexpr int problemVertical = 7;
constexpr int betweenSections = 24;
constexpr qreal detailSize = 11.5;

// A card row whose content takes the row's whole width.
DivuCardRow* fullWidthRow(QWidget* content, int vertical)
{
    // Adding the content to this layout makes it a child of the row. Deleting the row therefore
    // deletes the content, and hiding the row hides the padding with it.
    auto* row = new DivuCardRow(nullptr, vertical);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(DivuCardRow::sideInset, vertical, DivuCardRow::sideInset, vertical);
    layout->addWidget(content);
    return row;
}
} // namespace

QString DiagnosticCheckRow::symbolFor(bool ok)
{
    return ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill");
}

QString DiagnosticCheckRow::markName(bool ok) { return ok ? QStringLiteral("OK") : QStringLiteral("Problem"); }

// Lays out the mark, the texts and an optional button from one check. The row is a snapshot: it
// has no way to update, so a changed check needs a new row. fix has to be callable whenever
// check.fix holds a label, since a press calls it without testing it.
DiagnosticCheckRow::DiagnosticCheckRow(const DiagnosticCheck& check, std::function<void(const QString& id)> fix,
                                       QWidget* parent)
    : DivuCardRow(nullptr, checkVertical, parent)
    , m_check(check)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(sideInset, checkVertical, sideInset, checkVertical);
    line->setSpacing(10);
    // The mark follows the title's size and sits on its line.
    m_mark = new DivuSymbolView(symbolFor(check.ok), 13, QFont::Normal,
                                check.ok ? DivuPalette::good() : DivuPalette::hot(), this);
    // The mark is only a symbol and a colour, so a screen reader needs this name to tell a passed
    // check from a failed one.
    m_mark->setAccessibleName(markName(check.ok));
    line->addWidget(m_mark, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new DivuText(check.title, DivuFont::system(13, QFont::Medium), DivuPalette::text(), this);
    texts->addWidget(m_title);
    m_detail = new DivuText(check.detail, DivuFont::system(detailSize), DivuPalette::muted(), this);
    m_detail->setWrap(DivuText::Wrap::wrap);
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(m_detail);
    // The texts take the spare width, so the detail wraps in the middle and a button sits at the
    // right edge.
    line->addLayout(texts, 1);

    if (check.fix) {
        // A failed check gets the prominent button; one that passed but still offers an action
        // gets the quieter kind.
        m_fix = new DivuButton(*check.fix, check.ok ? DivuButton::Kind::secondary : DivuButton::Kind::primary, true,
                               this);
        // The id is copied because check is a reference that may not outlive the constructor,
        // while the closure lives as long as the button.
        m_fix->onClick = [fix = std::move(fix), id = check.id] { fix(id); };
        line->addWidget(m_fix, 0, Qt::AlignTop);
    }
}

QString DiagnosticsSections::emptyMessage(const QString& appName)
{
    return QStringLiteral("Nothing has gone wrong since ") + appName + QStringLiteral(" started.");
}

QString DiagnosticsSections::logsInfo(const QString& appName)
{
    return QStringLiteral("Logs say what ") + appName
        + QStringLiteral(" did and when, never what you copied or said.");
}

DiagnosticsSections::DiagnosticsSections(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    using Actions = AppState::Actions;
    const QString appName = Edition::current().appName;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(betweenSections);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // 1. The checks.
    m_checkAgain = new DivuButton(checkAgainText, DivuButton::Kind::secondary, true);
    m_checkAgain->setSymbol(QStringLiteral("arrow.clockwise"));
    m_checkAgain->onClick = state.forwarding(&Actions::runChecks);
    m_checks = new DivuSettingsSection(QStringLiteral("Diagnostics"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                       m_checkAgain, this);
    column->addWidget(m_checks);
    // The page lives as long as it is shown, and so does its key.
    m_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    // Runs the same action as the "check again" button, looked up at the time of the key press.
    connect(m_shortcut, &QShortcut::activated, this, [this] { m_state.actions().runChecks(); });

    // 2. The running or the last microphone test.
    m_micTest = new DivuSettingsSection(QStringLiteral("Microphone test"), std::nullopt, std::nullopt,
                                        DivuPalette::muted(), nullptr, this);
    auto* test = new DivuCardRow(nullptr, micVertical);
    auto* testColumn = new QVBoxLayout(test);
    testColumn->setContentsMargins(DivuCardRow::sideInset, micVertical, DivuCardRow::sideInset, micVertical);
    testColumn->setSpacing(6);
    m_meter = new LevelMeterBar({}, test);
    testColumn->addWidget(m_meter);
    m_verdict = new DivuText(QString(), DivuFont::system(detailSize), DivuPalette::muted(), test);
    m_verdict->setWrap(DivuText::Wrap::wrap);
    m_verdict->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    testColumn->addWidget(m_verdict);
    m_micTest->addRow(test);
    column->addWidget(m_micTest);

    // 3. The problem log's newest lines.
    m_problems = new DivuSettingsSection(QStringLiteral("Recent problems"), std::nullopt, std::nullopt,
                                         DivuPalette::muted(), nullptr, this);
    m_empty = new DivuEmptyState(QStringLiteral("checkmark"), noProblemsTitle, emptyMessage(appName));
    // The empty message sits in a row of its own that is never deleted; syncProblems() only shows
    // or hides it.
    m_problems->addRow(fullWidthRow(m_empty, problemVertical));
    column->addWidget(m_problems);

    // 4. Memory and the support log.
    m_memory = new DivuSettingsSection(QStringLiteral("Memory and logs"), logsInfo(appName), std::nullopt,
                                       DivuPalette::muted(), nullptr, this);
    auto* value = new QWidget;
    auto* line = new QHBoxLayout(value);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // Qt 6.4 has no tabular-figures switch; the UI fonts' digits are of one width already.
    m_memoryText = new DivuText(QString(), DivuFont::system(13), DivuPalette::muted(), value);
    line->addWidget(m_memoryText, 0, Qt::AlignVCenter);
    m_free = new DivuButton(QStringLiteral("Free Memory"), DivuButton::Kind::secondary, false, value);
    m_free->onClick = state.forwarding(&Actions::freeMemory);
    line->addWidget(m_free, 0, Qt::AlignVCenter);
    m_export = new DivuButton(QStringLiteral("Export Logs\u2026"), DivuButton::Kind::secondary, false, value);
    m_export->onClick = state.forwarding(&Actions::exportLogs);
    line->addWidget(m_export, 0, Qt::AlignVCenter);
    m_memory->addRow(
        new DivuSettingsRow(QStringLiteral("Memory"), std::nullopt, std::nullopt, DivuPalette::muted(), value));
    column->addWidget(m_memory);

    new SettingsSync(state, this, [this] { sync(); });
    // Fills the page now. Both row lists are built here for the first time, so the sections they
    // go into must exist already.
    sync();
}

// Brings the whole page up to date. The microphone part has three cases: a refusal shows its
// reason alone, even if levels of an earlier test exist; levels without a refusal show the meter
// and their verdict; with neither, the section is hidden and its old text stays unseen.
void DiagnosticsSections::sync()
{
    syncChecks();

    const std::optional<InputLevels>& levels = m_state.lastMicTest();
    // A test that couldn't run gives its reason here too, where "Test" was pressed.
    const std::optional<QString>& refused = m_state.micTestVerdict();
    m_micTest->setVisible(levels.has_value() || refused.has_value());
    m_meter->setVisible(levels.has_value() && !refused);
    if (refused) {
        m_verdict->setText(*refused);
        m_verdict->setColor(DivuPalette::hot());
    } else if (levels) {
        m_meter->setLevels(*levels);
        m_verdict->setText(levels->verdict());
        // A clipped value of 1 or more turns the verdict to the warning colour; 0 keeps it muted.
        m_verdict->setColor(levels->clipped >= 1 ? DivuPalette::hot() : DivuPalette::muted());
    }

    syncProblems();
    m_memoryText->setText(m_state.memoryText());
}

void DiagnosticsSections::syncChecks()
{
    // The flag forces the first build. Without it an empty first list would equal the empty
    // default of m_checksShown, and the step that hides the empty card would be skipped.
    if (m_checksBuilt && m_checksShown == m_state.checks())
        return;
    m_checksBuilt = true;
    m_checksShown = m_state.checks();
    // The rows are deleted at once, which also takes them out of the section, so the pointers have
    // to be cleared before new rows are added.
    qDeleteAll(m_checkRows);
    m_checkRows.clear();
    // The closures hold a guarded pointer, so pressing a fix button after the AppState is gone
    // does nothing.
    const QPointer<AppState> state(&m_state);
    for (const DiagnosticCheck& check : std::as_const(m_checksShown)) {
        auto* row = new DiagnosticCheckRow(check, [state](const QString& id) {
            if (state)
                state->actions().fixCheck(id);
        });
        m_checks->addRow(row);
        m_checkRows << row;
    }
    // No checks: the title and its button alone, without an empty card.
    m_checks->card()->setVisible(!m_checkRows.isEmpty());
}

// Works like syncChecks(): compare with the copy last shown, then rebuild everything. Rows keep
// the order of lastErrors().
void DiagnosticsSections::syncProblems()
{
    if (m_problemsBuilt && m_problemsShown == m_state.lastErrors())
        return;
    m_problemsBuilt = true;
    m_problemsShown = m_state.lastErrors();
    qDeleteAll(m_problemRows);
    m_problemRows.clear();
    // These texts were children of the rows just deleted, so the list would otherwise hold
    // dangling pointers.
    m_problemTexts.clear();
    for (const QString& problem : std::as_const(m_problemsShown)) {
        auto* text = new DivuText(problem, DivuFont::system(detailSize, QFont::Normal, DivuFont::Design::monospaced),
                                  DivuPalette::muted());
        text->setWrap(DivuText::Wrap::wrap, problemLines);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        DivuCardRow* row = fullWidthRow(text, problemVertical);
        m_problems->addRow(row);
        m_problemRows << row;
        m_problemTexts << text;
    }
    // The parent is the row made by fullWidthRow(). Hiding it rather than the message also removes
    // the 7 pixels of padding above and below.
    m_empty->parentWidget()->setVisible(m_problemRows.isEmpty());
}

} // namespace pemzo
