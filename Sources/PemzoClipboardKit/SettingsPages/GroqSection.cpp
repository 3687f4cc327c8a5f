/*
 * Builds the settings rows for the Groq key in use, a key typed on this computer and the model.
 * Two refresh paths keep the widgets current: sync() copies the app state into the rows, while
 * syncEntry() derives the Save button and the hint from the field, m_checking and m_keyProblem. A
 * save runs from save() through the coroutine runSave() and, once answered, to saved(). m_checking
 * stays set over that whole time, so a second save can't start beside the first.
 */
#include "PemzoClipboardKit/SettingsPages/GroqSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/TextTrim.h"

#include <QHBoxLayout>

namespace pemzo {

namespace {

// Returns the widget and, through row, the layout installed on it, so the caller can go on adding
// controls. The widget has no parent here; the constructor passes it to a DivuSettingsRow as its
// value.
QWidget* holder(QHBoxLayout** row)
{
    auto* widget = new QWidget;
    *row = new QHBoxLayout(widget);
    (*row)->setContentsMargins(0, 0, 0, 0);
    (*row)->setSpacing(8);
    return widget;
}

} // namespace

QString GroqSection::info()
{
    // The last words are the phone's own setting, named as the phone shows it.
    return QStringLiteral("A key saved here stays in this computer's keyring and wins over one your ")
        + Edition::phone()
        + QStringLiteral(" shares (Pemzo \u203A AI rewrite \u203A \u201CUse my AI key on my Mac\u201D).");
}

// Trims for the test only: two spaces give false, " k " gives true, and save() passes the text on
// as typed.
bool GroqSection::canSave(const QString& key) { return !TextTrim::spacesAndTabs(key).isEmpty(); }

GroqSection::GroqSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(sectionTitle, info(), std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    // 1. The key in use.
    QHBoxLayout* keyLine = nullptr;
    QWidget* keyValue = holder(&keyLine);
    m_inUse = new QWidget;
    auto* label = new QHBoxLayout(m_inUse);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(5);
    label->addWidget(new DivuSymbolView(QStringLiteral("checkmark.circle.fill"), 13, QFont::Normal, DivuPalette::good()),
                     0, Qt::AlignVCenter);
    m_inUseText = new DivuText(QString(), DivuFont::system(13), DivuPalette::good());
    label->addWidget(m_inUseText, 0, Qt::AlignVCenter);
    keyLine->addWidget(m_inUse, 0, Qt::AlignVCenter);
    m_remove = new DivuButton(removeText, DivuButton::Kind::destructive);
    m_remove->onClick = state.forwarding(&AppState::Actions::removeGroqKey);
    keyLine->addWidget(m_remove, 0, Qt::AlignVCenter);
    // Shares the line with the label of the key in use; sync() shows exactly one of the two.
    m_none = new DivuText(noneText, DivuFont::system(13), DivuPalette::muted());
    keyLine->addWidget(m_none, 0, Qt::AlignVCenter);
    m_keyRow = new DivuSettingsRow(QStringLiteral("Groq key"), QStringLiteral("For polishing online and for rewrites."),
                                   std::nullopt, DivuPalette::muted(), keyValue);
    addRow(m_keyRow);

    // 2. A key for this computer.
    QHBoxLayout* entryLine = nullptr;
    QWidget* entryValue = holder(&entryLine);
    m_field = new DivuField(true);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(placeholder);
    m_field->setAccessibleName(QStringLiteral("Groq key for this computer"));
    m_field->setFixedWidth(fieldWidth);
    // Typing re-evaluates Save but leaves m_keyProblem alone, so the last problem stays in view
    // until the next save.
    connect(m_field, &QLineEdit::textChanged, this, [this] { syncEntry(); });
    entryLine->addWidget(m_field, 0, Qt::AlignVCenter);
    m_save = new DivuButton(saveText);
    m_save->onClick = [this] { save(); };
    entryLine->addWidget(m_save, 0, Qt::AlignVCenter);
    // An empty hint, shown only while there is a problem.
    m_entryRow = new DivuSettingsRow(QStringLiteral("Key for this computer"), std::nullopt, QString(),
                                     DivuPalette::hot(), entryValue);
    addRow(m_entryRow);

    // 3. The service model.
    m_modelRow = new DivuSettingsRow(QStringLiteral("Model"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                     QString());
    addRow(m_modelRow);

    new SettingsSync(state, this, [this] { sync(); });
    sync();
    // sync() doesn't touch the Save button or the hint, so their first state is set here: disabled
    // for the empty field, and no hint.
    syncEntry();
}

// This body runs before the base class deletes the child widgets. That matters because clear() can
// emit textChanged, which runs syncEntry() on the button and the hint.
GroqSection::~GroqSection()
{
    // The typed key goes with the section.
    m_field->clear();
}

// Relies on the row's value being a DivuText, as sync() does too; with a widget of another type
// the cast would give null.
QString GroqSection::modelText() const { return qobject_cast<DivuText*>(m_modelRow->value())->text(); }

void GroqSection::save()
{
    // save() is public, so it repeats the button's conditions for callers that don't go through
    // the button.
    if (m_checking || !canSave(m_field->text()))
        return;
    // 1.
    m_checking = true;
    // The old problem goes before the check starts, so it isn't shown beside "Checking…".
    m_keyProblem.reset();
    syncEntry();
    // 2. The action trims the key itself and checks it with the service.
    [[maybe_unused]] auto detached = runSave(QPointer<GroqSection>(this),
                                             m_state.forwarding(&AppState::Actions::saveGroqKey), m_field->text());
}

// Static, with its arguments taken by value: the coroutine frame then owns the callable and the
// key across the await, and holds the section only through a QPointer that turns null when the
// section is destroyed.
QCoro::Task<> GroqSection::runSave(QPointer<GroqSection> self,
                                   std::function<QCoro::Task<std::optional<QString>>(QString)> saveKey, QString key)
{
    std::optional<QString> problem;
    bool answered = true;
    try {
        problem = co_await saveKey(std::move(key));
    } catch (...) {
        // Only noted here, because the section may be gone and self has to be tested before
        // anything is touched.
        answered = false;
    }
    // A section closed meanwhile hears nothing.
    if (!self)
        co_return;
    if (answered) {
        self->saved(problem);
    } else {
        // No answer is no success: the key stays for another try.
        self->m_checking = false;
        // save() has already cleared m_keyProblem, so after an exception Save comes back without a
        // hint.
        self->syncEntry();
    }
}

// An empty problem means the key was accepted and the field is emptied; a text is shown as the
// hint and the typed key stays for correction.
void GroqSection::saved(const std::optional<QString>& problem)
{
    // 3.
    m_keyProblem = problem;
    // Both members have their final values before clear(), which runs syncEntry() through
    // textChanged. The call at the end covers the case where the text is kept.
    m_checking = false;
    if (!problem)
        m_field->clear();
    syncEntry();
}

void GroqSection::sync()
{
    const std::optional<QString>& key = m_state.aiKey();
    m_inUse->setVisible(key.has_value());
    m_inUseText->setText(key.value_or(QString()));
    // A key can be in use without aiKeyOnMac() being true. It is then shown without Remove, and
    // the entry row stays open for a key of this computer's own.
    m_remove->setVisible(key.has_value() && m_state.aiKeyOnMac());
    m_none->setVisible(!key.has_value());
    m_entryRow->setVisible(!m_state.aiKeyOnMac());
    qobject_cast<DivuText*>(m_modelRow->value())->setText(m_state.aiModel());
}

void GroqSection::syncEntry()
{
    m_save->setText(m_checking ? checkingText : saveText);
    m_save->setEnabled(!m_checking && canSave(m_field->text()));
    DivuText* hint = m_entryRow->hintText();
    hint->setText(m_keyProblem.value_or(QString()));
    hint->setVisible(m_keyProblem.has_value());
}

} // namespace pemzo
