/*
 * Shows the sheet for making or changing a dictation mode. The controls write straight into the
 * editor's own copies of the mode, shortcut, hold setting and apps; nothing reaches AppState until
 * save() hands them to its actions, so cancelling simply drops them. Which rows appear depends on
 * the mode's kind. Saving and cancelling both end in done(), which runs the caller's callback
 * once. While the editor exists, a filter on the whole application turns Return into Save within
 * this window.
 */
#include "PemzoClipboardKit/SettingsPages/ModeEditor.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCheckBox.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSlider.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/SettingsPages/AppChips.h"

#include <QActionGroup>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr int margin = 24;
constexpr int partGap = 16;
constexpr qreal bodySize = 13;

// The icon menu's face: the current symbol and a small up-down chevron.
class IconMenuButton final : public DivuButton {
public:
    // The symbol is passed as a function, not a string, so a repaint is enough to show a new pick.
    // The menu is only pointed to and has to outlive the button's use of it.
    IconMenuButton(std::function<QString()> current, QMenu* menu, QWidget* parent)
        : DivuButton(QString(), Kind::secondary, false, parent)
        , m_current(std::move(current))
        , m_menu(menu)
    {
        // The button has no text of its own for a screen reader to say.
        setAccessibleName(QStringLiteral("Icon"));
    }

    static constexpr qreal symbolSide = 14;
    static constexpr qreal chevronSide = 8;
    static constexpr qreal chevronGap = 6;

protected:
    void activate() override
    {
        DivuButton::activate();
        // Opens at the button's lower left corner. popup() returns at once, so the pick arrives
        // later through the menu's actions.
        m_menu->popup(mapToGlobal(QPoint(0, height())));
    }

    QSize contentSize() const override
    {
        // 14 for the symbol, 6 for the gap and 8 for the chevron: 28 wide and 14 high.
        // paintContent() adds up the same constants, so the two stay in agreement.
        return {int(symbolSide + chevronGap + chevronSide), int(symbolSide)};
    }

    void paintContent(QPainter* p, const QRectF& content) override
    {
        const qreal group = symbolSide + chevronGap + chevronSide;
        // Centres the pair when there is room to spare: in a content area 40 wide, the 28 wide
        // group starts 6 in, and the chevron 20 after that.
        const qreal left = content.left() + (content.width() - group) / 2;
        const qreal middle = content.center().y();
        DivuSymbol::paint(p, m_current(), QRectF(left, middle - symbolSide / 2, symbolSide, symbolSide), labelColor(),
                          symbolSide, QFont::Medium);
        DivuSymbol::paint(p, QStringLiteral("chevron.up.chevron.down"),
                          QRectF(left + symbolSide + chevronGap, middle - chevronSide / 2, chevronSide, chevronSide),
                          DivuPalette::muted().resolve(this), chevronSide, QFont::Bold);
    }

private:
    std::function<QString()> m_current;
    QMenu* m_menu;
};

// A multi-line editor drawn in the field look: a rounded box with a thin edge.
class InstructionsBox final : public QWidget {
public:
    explicit InstructionsBox(QPlainTextEdit* editor, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_editor(editor)
    {
        // With margins of 6 above and below, 84 of the 96 are left for the editor; longer text
        // scrolls inside it.
        setFixedHeight(96);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->addWidget(editor);
        editor->setFrameShape(QFrame::NoFrame);
        // The viewport must not paint a background of its own, or it would cover the rounded box
        // that paintEvent() draws behind it.
        editor->viewport()->setAutoFillBackground(false);
        editor->setFont(DivuFont::system(12.5));
        connect(&DivuScheme::shared(), &DivuScheme::changed, this, [this] { applyScheme(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The scheme may come from an ancestor set after construction (pictures).
        applyScheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.fillPath(DivuShapes::rounded(r, 8), DivuPalette::control().resolve(this));
        p.fillPath(DivuShapes::roundedRing(r, 8, 1), DivuPalette::controlEdge().resolve(this));
    }

private:
    void applyScheme()
    {
        QPalette pal = m_editor->palette();
        const QColor text = DivuPalette::text().resolve(this);
        // paintEvent() calls this, and setting a palette asks for another repaint. Returning when
        // the colours already match keeps that from going round without end.
        if (pal.color(QPalette::Text) == text && pal.color(QPalette::Base) == QColor(Qt::transparent))
            return;
        pal.setColor(QPalette::Text, text);
        pal.setColor(QPalette::Base, Qt::transparent);
        m_editor->setPalette(pal);
    }

    QPlainTextEdit* m_editor;
};

DivuText* label(const QString& text, const DivuColor& color = DivuPalette::muted())
{
    return new DivuText(text, DivuFont::system(bodySize), color);
}

// Wraps a layout in a widget, because addRow() takes one widget per cell. The margins are zeroed
// so the controls line up with rows that are a single widget.
QWidget* holder(QLayout* layout)
{
    auto* widget = new QWidget;
    layout->setContentsMargins(0, 0, 0, 0);
    widget->setLayout(layout);
    return widget;
}

// One decimal place: 0.68 reads "0.7". Only the label is rounded, not the stored temperature.
QString temperatureLabel(double value) { return QString::asprintf("%.1f", value); }

} // namespace

// The order here is the order in the icon menu. A mode may carry a symbol that isn't listed: the
// button still asks for that symbol, but no entry matches it.
const QStringList& ModeEditor::icons()
{
    static const QStringList list{
        QStringLiteral("sparkles"),      QStringLiteral("text.alignleft"),
        QStringLiteral("message"),       QStringLiteral("envelope"),
        QStringLiteral("list.bullet"),   QStringLiteral("chevron.left.forwardslash.chevron.right"),
        QStringLiteral("doc.text"),      QStringLiteral("briefcase"),
        QStringLiteral("graduationcap"), QStringLiteral("heart"),
        QStringLiteral("globe"),         QStringLiteral("bolt"),
        QStringLiteral("pencil.line"),   QStringLiteral("quote.opening"),
        QStringLiteral("checklist"),     QStringLiteral("book"),
    };
    return list;
}

QString ModeEditor::titleFor(const QString& name)
{
    // Tests for an empty name, not a blank one. A name of one space gets the "Edit" title, though
    // canSave() still refuses it.
    if (name.isEmpty())
        return newTitle;
    return QStringLiteral("Edit \u201C") + name + QStringLiteral("\u201D");
}

// A name needs at least one character other than a space or tab: " a" passes, while an empty name
// and " \t" don't.
bool ModeEditor::canSave(const QString& name)
{
    for (const QChar c : name) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return true;
    }
    return false;
}

ModeEditor::ModeEditor(AppState& state, DictationMode mode, std::optional<Hotkey> shortcut, bool hold,
                       QStringList apps, std::function<void()> done, QWidget* parent)
    : QDialog(parent)
    , m_state(&state)
    , m_mode(std::move(mode))
    , m_shortcut(std::move(shortcut))
    , m_hold(hold)
    , m_apps(std::move(apps))
    , m_done(std::move(done))
{
    DivuControl::installAccessibility();
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::WindowModal);
    // The width never changes; fitHeight() works out the height that goes with it.
    setFixedWidth(sheetWidth);

    auto* column = DivuBackground::fill(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(partGap);

    m_title = new DivuText(titleFor(m_mode.name), DivuFont::system(17, QFont::DemiBold), DivuPalette::text());
    m_title->setHeading(true);
    column->addWidget(m_title);

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(12);
    m_grid->setColumnStretch(1, 1);
    column->addLayout(m_grid);

    using Kind = DictationMode::Kind;
    // The kind decides the rows. A custom mode gets all seven, a plain one only Name, Dictate
    // shortcut and Turns on in, and other kinds get those three plus Runs on.
    const Kind kind = m_mode.kind;
    addRow(QStringLiteral("Name"), makeNameRow());
    if (kind == Kind::custom) {
        addRow(QStringLiteral("Instructions"), makeInstructions(), true);
        m_format = new DivuField;
        m_format->setPlaceholderText(QStringLiteral("Optional: \u201CMarkdown bullets\u201D, \u201Cone paragraph\u201D\u2026"));
        m_format->setAccessibleName(QStringLiteral("Format"));
        m_format->setText(m_mode.format);
        connect(m_format, &QLineEdit::textChanged, this, [this](const QString& text) { m_mode.format = text; });
        addRow(QStringLiteral("Format"), m_format);
    }
    if (kind != Kind::plain)
        addRow(QStringLiteral("Runs on"), makeRunsOn());
    if (kind == Kind::custom)
        addRow(QStringLiteral("Send along"), makeSendAlong());
    addRow(QStringLiteral("Dictate shortcut"), makeShortcutRow());
    // The chips read and write m_apps through these two functions, so the editor's list is the one
    // that counts until save() copies it into the mode.
    m_chips = new AppChips({[this] { return m_apps; }, [this](const QStringList& apps) { m_apps = apps; }});
    addRow(QStringLiteral("Turns on in"), m_chips, true);
    // The window's height is fixed, so it has to be worked out again when the chips change and may
    // need more or fewer lines.
    connect(m_chips, &AppChips::chipsChanged, this, &ModeEditor::fitHeight);

    const DivuButton::SheetButtons buttons = DivuButton::sheetButtons([this] { reject(); }, [this] { save(); });
    m_cancel = buttons.cancel;
    m_save = buttons.save;
    column->addLayout(buttons.row);

    // These calls need the finished sheet: nameChanged() uses the Save button, shortcutChanged()
    // the hold picker, and fitHeight() measures all the rows.
    nameChanged(m_mode.name);
    shortcutChanged();
    fitHeight();
    // Return saves from anywhere in the sheet but the instructions and a
    // recording shortcut field, which take it themselves.
    qApp->installEventFilter(this);
}

ModeEditor::~ModeEditor()
{
    // Stops the filter while the members that eventFilter() reads still exist.
    qApp->removeEventFilter(this);
}

void ModeEditor::addRow(const QString& text, QWidget* control, bool top)
{
    // Each call takes the next free row, so rows follow the order of the calls and a row left out
    // for some kind leaves no gap.
    const int row = m_grid->rowCount();
    DivuText* title = label(text);
    title->setAlignment(Qt::AlignRight | (top ? Qt::AlignTop : Qt::AlignVCenter));
    if (top) {
        // Level with the middle of the control's first line.
        title->setContentsMargins(0, 4, 0, 0);
        title->setFixedHeight(title->sizeHint().height() + 8);
    }
    m_grid->addWidget(title, row, 0, (top ? Qt::AlignTop : Qt::AlignVCenter) | Qt::AlignRight);
    m_grid->addWidget(control, row, 1, top ? Qt::AlignTop : Qt::AlignVCenter);
    m_rowLabels.append(text);
}

QWidget* ModeEditor::makeNameRow()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_name = new DivuField;
    m_name->setPlaceholderText(QStringLiteral("Email, Notes, Tweet\u2026"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    // Filled before the signal is connected. The other way round, nameChanged() would run while
    // m_save doesn't exist yet.
    m_name->setText(m_mode.name);
    connect(m_name, &QLineEdit::textChanged, this, &ModeEditor::nameChanged);
    row->addWidget(m_name, 1);

    m_iconMenu = new QMenu(this);
    m_iconMenu->setTitle(QStringLiteral("Icon"));
    auto* group = new QActionGroup(m_iconMenu);
    group->setExclusive(true);
    for (const QString& symbol : icons()) {
        QAction* action = m_iconMenu->addAction(DivuSymbol::icon(symbol, DivuPalette::text().resolve(this),
                                                                 devicePixelRatioF()),
                                                QString());
        // The actions have no text, so the symbol's name is kept as data; the check marks are
        // matched against it when the menu opens.
        action->setData(symbol);
        action->setToolTip(symbol);
        action->setCheckable(true);
        group->addAction(action);
        // m_iconButton is made only after this loop. That works because the lambda reads the
        // member when an icon is picked, not when it is connected.
        connect(action, &QAction::triggered, this, [this, symbol] {
            m_mode.icon = symbol;
            m_iconButton->update();
        });
    }
    // The check mark is set afresh from the mode each time the menu opens, so m_mode.icon alone
    // decides which icon counts as current.
    connect(m_iconMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : m_iconMenu->actions())
            action->setChecked(action->data().toString() == m_mode.icon);
    });
    m_iconButton = new IconMenuButton([this] { return m_mode.icon; }, m_iconMenu, nullptr);
    row->addWidget(m_iconButton, 0, Qt::AlignVCenter);
    return holder(row);
}

QWidget* ModeEditor::makeInstructions()
{
    m_instructions = new QPlainTextEdit;
    m_instructions->setAccessibleName(QStringLiteral("Instructions"));
    m_instructions->setPlainText(m_mode.instructions);
    // The signal doesn't carry the text, so the whole of it is read back on each change.
    // Connecting after setPlainText() keeps the first filling from counting as an edit.
    connect(m_instructions, &QPlainTextEdit::textChanged, this,
            [this] { m_mode.instructions = m_instructions->toPlainText(); });
    return new InstructionsBox(m_instructions);
}

QWidget* ModeEditor::makeRunsOn()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QList<DivuOption> engines;
    for (const PolishEngine engine : PolishEngines::allCases)
        engines.append({QVariant::fromValue(engine), PolishEngines::label(engine)});
    // The picker deals in QVariant values; variantBinding() lets the getter and setter keep
    // working with the engine type itself.
    m_engine = new DivuMenuPicker(QStringLiteral("Runs on"), engines,
                                  variantBinding(DivuBinding<PolishEngine>{
                                      [this] { return m_mode.engine; },
                                      [this](const PolishEngine& engine) { m_mode.engine = engine; }}));
    m_engine->setSmall(false);
    row->addWidget(m_engine, 0, Qt::AlignVCenter);
    row->addWidget(label(QStringLiteral("Temperature")), 0, Qt::AlignVCenter);
    // Runs from 0 to 1 and writes into the mode as it moves. The number beside it follows the
    // moved signal and uses the value sent with it, so it doesn't depend on whether the mode was
    // updated first.
    m_temperature = new DivuSlider(QStringLiteral("Temperature"), 0, 1,
                                   {[this] { return m_mode.temperature; },
                                    [this](const double& value) { m_mode.temperature = value; }});
    m_temperature->setFixedWidth(110);
    row->addWidget(m_temperature, 0, Qt::AlignVCenter);
    // Digits of equal width keep the number from shifting while the slider moves.
    m_temperatureText = new DivuText(temperatureLabel(m_mode.temperature),
                                     DivuFont::system(11, QFont::Normal, DivuFont::Design::monospaced),
                                     DivuPalette::muted());
    connect(m_temperature, &DivuSlider::moved, this,
            [this](double value) { m_temperatureText->setText(temperatureLabel(value)); });
    row->addWidget(m_temperatureText, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return holder(row);
}

QWidget* ModeEditor::makeSendAlong()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // Pairs each label with a pointer to the flag it switches, so one pair of functions serves all
    // the boxes.
    const struct {
        const char* text;
        bool DictationMode::Context::*flag;
    } boxes[] = {{"Selected text", &DictationMode::Context::selectedText},
                 {"Clipboard", &DictationMode::Context::clipboard},
                 {"App and window", &DictationMode::Context::app}};
    for (const auto& box : boxes) {
        // The flag is captured by value because boxes is gone once this method returns, while the
        // check box goes on using the functions.
        auto* check = new DivuCheckBox(QString::fromUtf8(box.text),
                                       {[this, flag = box.flag] { return m_mode.context.*flag; },
                                        [this, flag = box.flag](const bool& on) { m_mode.context.*flag = on; }});
        m_context.append(check);
        row->addWidget(check, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    return holder(row);
}

QWidget* ModeEditor::makeShortcutRow()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_shortcutField = new HotkeyRecorder;
    m_shortcutField->setAllowEscape(false);
    m_shortcutField->setAccessibleName(QStringLiteral("Dictate shortcut"));
    m_shortcutField->setHotkey(m_shortcut);
    // An empty value means that the shortcut was cleared. m_hold is left alone, so the earlier
    // choice between press and hold is still there when a new key is recorded.
    connect(m_shortcutField, &HotkeyRecorder::hotkeyEdited, this, [this](const std::optional<Hotkey>& hotkey) {
        m_shortcut = hotkey;
        shortcutChanged();
    });
    row->addWidget(m_shortcutField, 0, Qt::AlignVCenter);
    m_holdPicker = new DivuMenuPicker(QStringLiteral("How the shortcut works"),
                                      {{QVariant(false), pressText}, {QVariant(true), holdText}},
                                      variantBinding(DivuBinding<bool>{[this] { return m_hold; },
                                                                       [this](const bool& on) { m_hold = on; }}));
    m_holdPicker->setSmall(false);
    row->addWidget(m_holdPicker, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return holder(row);
}

// Runs on every edit and keeps the mode, both titles and the Save button together. Typing "Email"
// gives the title Edit “Email”; emptying the field brings back newTitle and disables Save.
void ModeEditor::nameChanged(const QString& name)
{
    m_mode.name = name;
    const QString title = titleFor(name);
    m_title->setText(title);
    setWindowTitle(title);
    m_save->setEnabled(canSave(name));
}

void ModeEditor::shortcutChanged()
{
    // Press or hold means nothing without a key, so the picker is off until there is one.
    m_holdPicker->setEnabled(m_shortcut.has_value());
}

void ModeEditor::fitHeight()
{
    // Drops the cached sizes and lays out again before measuring; otherwise the height could still
    // be that of the rows before the change. Fixing the height lets the sheet shrink as well as
    // grow.
    layout()->invalidate();
    layout()->activate();
    setFixedHeight(heightForWidth(sheetWidth));
}

void ModeEditor::save()
{
    // Checked here too, so the rule holds whoever calls save(), not just while the button is
    // disabled.
    if (!canSave(m_mode.name))
        return;
    // Until now the app list was kept apart from the mode; it has to be copied in before the mode
    // is handed over.
    m_mode.apps = m_apps;
    // The style first, so its key is stored for a style that exists.
    if (m_state)
        m_state->actions().saveMode(m_mode);
    // Stays empty when no shortcut is set. It is still passed on below, so a mode whose key was
    // cleared is reported as having none, and the hold setting is dropped with it.
    std::optional<ModeShortcut> key;
    if (m_shortcut)
        key = ModeShortcut{*m_shortcut, m_hold};
    if (m_state)
        m_state->actions().setModeShortcut(m_mode.id, key);
    // Closes the sheet through done(), as reject() does for Cancel, so the callback runs after the
    // actions have been called.
    accept();
}

void ModeEditor::done(int result)
{
    // The flag is set before the callback runs, so a callback that closes the sheet again can't
    // start itself a second time. It is called before QDialog::done() hides the window.
    if (!m_finished) {
        m_finished = true;
        if (m_done)
            m_done();
    }
    QDialog::done(result);
}

// Sees the events of the whole application, so each test lets go of what isn't meant for this
// sheet: returning false passes the event on untouched, and only a Return that is handled here is
// kept.
bool ModeEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // Events also reach objects that aren't widgets, for which the cast gives null. An open icon
    // menu is a window of its own, so Return still picks an icon there.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    // Return has to start a new line here. The key may arrive at the editor or at a child such as
    // its viewport, so both are tested; the pointer is null for kinds without instructions.
    if (m_instructions && (widget == m_instructions || m_instructions->isAncestorOf(widget)))
        return false;
    // While a shortcut is being recorded, Return belongs to the recorder; in the same field at
    // rest it saves.
    if (auto* field = qobject_cast<ShortcutField*>(widget); field && field->isRecordingLook())
        return false;
    if (m_save->isEnabled())
        save();
    // Return is swallowed even when Save is disabled. Passed on, it could press a focused button
    // or the dialog's default one.
    return true;
}

} // namespace pemzo
