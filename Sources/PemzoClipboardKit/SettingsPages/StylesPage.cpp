/*
 * Builds the settings page for dictation styles and keeps it in step with the shared AppState. The
 * constructor makes the fixed sections once; after that sync() re-reads the state and updates
 * texts, pickers, rows and the set of sections. Rows are compared by keys made from their data, so
 * they are replaced only when that data changes and otherwise just re-read their bindings. Edits
 * go out through AppState's actions, and the page shows the result on a later sync. The static
 * functions work only from what they are passed: they word the page's texts and find shortcuts
 * that two owners share.
 */
#include "PemzoClipboardKit/SettingsPages/StylesPage.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecorder.h"
#include "PemzoClipboardKit/Polish/PolishWith.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoClipboardKit/SettingsPages/DictationShortcutsSection.h"
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"
#include "PemzoClipboardKit/SettingsPages/GroqSection.h"
#include "PemzoClipboardKit/SettingsPages/LocalModelSection.h"
#include "PemzoClipboardKit/SettingsPages/ModeEditor.h"
#include "PemzoClipboardKit/SettingsPages/PhoneStyleRow.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoClipboardKit/SettingsPages/StyleRow.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QUuid>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr int captionGap = 12;
const QString dot = QStringLiteral(" \u00B7 ");

// A button drawn as its label alone, in the accent ink.
class TextButton final : public DivuButton {
public:
    explicit TextButton(const QString& text, QWidget* parent = nullptr)
        : DivuButton(text, Kind::secondary, false, parent)
    {
        setCursor(Qt::PointingHandCursor);
    }

    // Measures with the same 13-point font that paintEvent draws with, plus 2 pixels each way. A
    // font changed in only one of the two would clip the label or leave a gap beside it.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(DivuFont::system(13));
        return {fm.horizontalAdvance(text()) + 2, fm.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Disabled is tested before pressed, so a disabled button stays at half opacity whatever
        // its pressed state.
        if (!isEnabled())
            p.setOpacity(0.5);
        else if (isPressed())
            p.setOpacity(0.7);
        p.setFont(DivuFont::system(13));
        p.setPen(DivuPalette::amberInk().resolve(this));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

// Returns a holder widget with no parent and hands its layout back through the pointer, so the
// caller can fill the row after placing the holder. The layout belongs to the holder; the caller
// must put the holder into something that owns it.
QWidget* hbox(QHBoxLayout** row, int spacing)
{
    auto* widget = new QWidget;
    *row = new QHBoxLayout(widget);
    (*row)->setContentsMargins(0, 0, 0, 0);
    (*row)->setSpacing(spacing);
    return widget;
}

// The upright twin of hbox. With no margins and no spacing, rows put in it sit flush. The page
// keeps the layout pointers as members and fills them during sync.
QWidget* vbox(QVBoxLayout** column)
{
    auto* widget = new QWidget;
    *column = new QVBoxLayout(widget);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(0);
    return widget;
}

DivuSettingsSection* plainSection(const QString& title, const std::optional<QString>& info,
                                  QWidget* accessory = nullptr)
{
    return new DivuSettingsSection(title, info, std::nullopt, DivuPalette::muted(), accessory);
}

std::optional<ModeShortcut> modeShortcut(const AppState& state, const QString& modeID)
{
    // The map is taken once, since an iterator can only be compared with the end of the map it
    // came from.
    const auto& map = state.modeShortcuts();
    const auto it = map.constFind(modeID);
    if (it == map.cend())
        return std::nullopt;
    // The entry is copied out, so the caller can keep it after the map has changed.
    return *it;
}

std::optional<Shortcut> lookup(const QMap<QString, Shortcut>& map, const QString& id)
{
    const auto it = map.constFind(id);
    if (it == map.cend())
        return std::nullopt;
    return *it;
}

// The style's key without its hold flag. Whoever saves a changed key has to read the whole entry
// to keep that flag, as dictateBinding does.
std::optional<Hotkey> dictateKey(const AppState& state, const QString& modeID)
{
    if (const std::optional<ModeShortcut> entry = modeShortcut(state, modeID))
        return entry->hotkey;
    return std::nullopt;
}

QString sameKeys(const QString& owner) { return QStringLiteral("Same keys as ") + owner; }

// What a row is made from; a row is made again only when this changes.
QStringList styleKey(const DictationMode& mode, bool inUse, const QString& summary, bool rewrites,
                     const std::optional<QString>& clash)
{
    // Rewriting and the clash each have a flag of their own. The clash's text alone could not tell
    // a missing clash from an empty one, as both give an empty string. Anything new that a row
    // shows must be added here, or the row keeps its old look when it changes.
    return {QString::fromUtf8(mode.toJson().value_or(QByteArray())), inUse ? QStringLiteral("1") : QString(), summary,
            rewrites ? QStringLiteral("1") : QString(), clash.value_or(QString()),
            clash ? QStringLiteral("1") : QString()};
}

} // namespace

// The pure parts.

bool StylesPage::needsSetup(const AppState& state) { return !state.aiKey() && !state.localModelReady(); }

// The phone's styles that no style on this page points to through profileID. With phone styles a
// and b, and one style whose profileID is b, the result is a alone. The order is that of
// aiProfiles().
QList<AIProfile> StylesPage::fromPhone(const AppState& state)
{
    QList<AIProfile> kept;
    for (const AIProfile& style : state.aiProfiles()) {
        const bool added = std::any_of(state.modes().cbegin(), state.modes().cend(), [&](const DictationMode& mode) {
            return mode.profileID && *mode.profileID == style.id;
        });
        if (!added)
            kept.append(style);
    }
    return kept;
}

QString StylesPage::switchStyleText(const DictationBindings& bindings)
{
    // With no key bound to switching, the sentence names the shortcut in words instead. sync()
    // builds this text again each time, since the binding can change while the page is open.
    const auto it = bindings.constFind(DictationAction::switchMode);
    const QString key = it == bindings.cend() ? QStringLiteral("the Switch style shortcut") : it->label();
    return QStringLiteral("Plain types exactly what you said. Every other style has AI write it first. Switch while "
                          "you talk with ")
        + key + QStringLiteral(", or by scrolling on the pill.");
}

QString StylesPage::summary(const DictationMode& mode)
{
    QString text;
    switch (mode.kind) {
    case DictationMode::Kind::plain:
        text = QStringLiteral("Exactly what you said, no AI");
        break;
    case DictationMode::Kind::smart:
        text = QStringLiteral("Tidied: fillers out, your corrections applied");
        break;
    case DictationMode::Kind::custom:
        // A custom style is summed up by its whole instructions, uncut.
        text = mode.instructions.isEmpty() ? QStringLiteral("No instructions yet") : mode.instructions;
        break;
    case DictationMode::Kind::profile:
        text = QStringLiteral("Your ") + Edition::phone() + QStringLiteral("'s style");
        break;
    }
    // The app count is added for every kind of style and left out at zero. A smart style with one
    // app ends in "applied · 1 app", with two in "applied · 2 apps".
    if (const qsizetype apps = mode.apps.size(); apps > 0)
        text += dot + QString::number(apps) + (apps == 1 ? QStringLiteral(" app") : QStringLiteral(" apps"));
    return text;
}

// The wording tells apart only plain styles and the rest, so it makes sense only for a style that
// can't rewrite. syncStyleRows fills it in for every style without checking that first.
QString StylesPage::noRewriteText(const DictationMode& mode)
{
    if (mode.kind == DictationMode::Kind::plain)
        return QStringLiteral("Plain changes nothing, so it has no rewrite");
    return QStringLiteral("Give it instructions to rewrite with it");
}

QString StylesPage::moreStylesTitle(const QList<AIProfile>& styles)
{
    const qsizetype count = styles.size();
    QStringList names;
    // At most three names are listed, and the ellipsis comes in from the fourth style on. Styles A
    // to E give "5 more styles to add: A, B, C…", while exactly three give all their names and no
    // ellipsis. An empty list gives a title with no names, but syncSections then leaves the
    // section off the page.
    for (qsizetype i = 0; i < std::min<qsizetype>(count, 3); ++i)
        names.append(styles.at(i).name);
    return QString::number(count) + (count == 1 ? QStringLiteral(" more style") : QStringLiteral(" more styles"))
        + QStringLiteral(" to add: ") + names.join(QStringLiteral(", "))
        + (count >= 4 ? QStringLiteral("\u2026") : QString());
}

QString StylesPage::fromPhoneTitle() { return QStringLiteral("From your ") + Edition::phone(); }

QString StylesPage::fromPhoneInfo(const QString& source)
{
    // The source text comes first and the sentence after it starts with a space, so the source
    // should read as a finished sentence.
    return source
        + QStringLiteral(" Give one a Rewrite shortcut to rewrite with it, or add it to your styles to dictate in it "
                         "too; it stays your ")
        + Edition::phone() + QStringLiteral("'s, so editing it there changes it here.");
}

// A style that exists only in memory: nothing here adds it to the state. Its name and instructions
// start empty, and newStyle passes it straight to the editor.
DictationMode StylesPage::freshStyle()
{
    DictationMode mode;
    // A fresh id keeps the new style apart from the others, since shortcuts, the picker and the
    // selected style all go by id. It is lower case and without braces.
    mode.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    mode.name.clear();
    mode.icon = QStringLiteral("sparkles");
    mode.kind = DictationMode::Kind::custom;
    mode.instructions.clear();
    mode.engine = PolishEngine::auto_;
    mode.temperature = 0.3;
    mode.context = {};
    mode.format.clear();
    mode.apps.clear();
    mode.profileID.reset();
    return mode;
}

// Reduces a dictation hotkey to a plain shortcut, so that it can be compared with the rewrite and
// history keys. A hotkey with a second part in then gives nothing, and so does a missing one;
// neither can be reported as a clash.
std::optional<Shortcut> StylesPage::comparableKeys(const std::optional<Hotkey>& hotkey)
{
    if (!hotkey || hotkey->then)
        return std::nullopt;
    return hotkey->first.shortcut();
}

// Everything that can hold a shortcut, in the order in which otherOwner looks for a match. Owners
// without keys are listed too and skipped there. Each id joins a prefix and the owner's own id, so
// a style's Dictate and Rewrite count as two owners and can clash with each other.
QList<StylesPage::Owner> StylesPage::owners(const AppState& state)
{
    QList<Owner> list;
    // 1. and 2.
    list.append({QStringLiteral("menu"), QStringLiteral("the rewrite menu"), state.rewriteShortcut()});
    list.append({QStringLiteral("history"), QStringLiteral("Clipboard history"), HotKeyChoices::shortcut(state.hotKey())});
    // 3. In the map's order, which is the actions' own.
    const DictationBindings& bindings = state.dictationBindings();
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
        list.append({QStringLiteral("dictation:") + DictationActions::rawValue(it.key()),
                     QStringLiteral("Dictation \u203A ") + DictationShortcutsSection::label(it.key()),
                     comparableKeys(it.value())});
    // 4.
    for (const DictationMode& mode : state.modes()) {
        list.append({QStringLiteral("dictate:") + mode.id, mode.name + QStringLiteral("'s Dictate"),
                     comparableKeys(dictateKey(state, mode.id))});
        // Phone styles are left out here because the last loop adds their Rewrite entry from
        // profileShortcuts. Listing them in both places would give two entries with one id.
        if (mode.kind != DictationMode::Kind::profile)
            list.append({QStringLiteral("rewrite:") + mode.id, mode.name + QStringLiteral("'s Rewrite"),
                         lookup(state.styleShortcuts(), mode.id)});
    }
    // 5. A style made from a phone style owns the phone style's keys under its own id.
    for (const AIProfile& style : state.aiProfiles()) {
        // The id depends on whether the phone style has been added. Phone style p1 is "fold:p1" on
        // its own, but "rewrite:m1" once style m1 points to it. That is the id clash() leaves out
        // for m1, so the style is not reported as clashing with itself.
        QString id = QStringLiteral("fold:") + style.id;
        for (const DictationMode& mode : state.modes()) {
            if (mode.profileID && *mode.profileID == style.id) {
                id = QStringLiteral("rewrite:") + mode.id;
                break;
            }
        }
        list.append({id, style.name + QStringLiteral("'s Rewrite"), lookup(state.profileShortcuts(), style.id)});
    }
    return list;
}

// Returns the name of the first owner in list order that has the same keys, leaving out the one
// asking. If three owners share keys, only the earliest of the other two is named. Missing keys
// never match, so two owners without a shortcut don't clash.
std::optional<QString> StylesPage::otherOwner(const QList<Owner>& owners, const std::optional<Shortcut>& keys,
                                              const QString& except)
{
    if (!keys)
        return std::nullopt;
    for (const Owner& owner : owners) {
        if (owner.id != except && owner.keys && *owner.keys == *keys)
            return owner.name;
    }
    return std::nullopt;
}

std::optional<QString> StylesPage::otherOwner(const AppState& state, const std::optional<Shortcut>& keys,
                                              const QString& except)
{
    // Tested here as well, to save building the whole owner list for a style without keys.
    if (!keys)
        return std::nullopt;
    return otherOwner(owners(state), keys, except);
}

// Looks at the Dictate key first and at the Rewrite key only if that one is free, so a row shows
// one clash at a time. If Clipboard history and a style's Dictate have the same keys, the style's
// row reads "Same keys as Clipboard history: only one of them works."
std::optional<QString> StylesPage::clash(const AppState& state, const DictationMode& mode)
{
    // Built once and used for both lookups, as it walks all styles and phone styles.
    const QList<Owner> all = owners(state);
    std::optional<QString> owner =
        otherOwner(all, comparableKeys(dictateKey(state, mode.id)), QStringLiteral("dictate:") + mode.id);
    // A style that can't rewrite has rewrite keys that do nothing: they are never compared.
    if (!owner && RewriteController::canRewrite(mode, state.aiProfiles()))
        owner = otherOwner(all, lookup(state.styleShortcuts(), mode.id), QStringLiteral("rewrite:") + mode.id);
    if (!owner)
        return std::nullopt;
    return sameKeys(*owner) + QStringLiteral(": only one of them works.");
}

// Meant for phone styles that have not been added, which are the ones syncPhoneRows passes. An
// added one is listed under its "rewrite:" id, so leaving out "fold:" would no longer keep it from
// matching itself.
std::optional<QString> StylesPage::phoneClash(const AppState& state, const AIProfile& style)
{
    const std::optional<QString> owner =
        otherOwner(state, lookup(state.profileShortcuts(), style.id), QStringLiteral("fold:") + style.id);
    if (!owner)
        return std::nullopt;
    return sameKeys(*owner);
}

QString StylesPage::deleteTitle(const DictationMode& mode)
{
    // For a phone style the title, message and button all speak of removing, since the style
    // itself stays on the phone; for other kinds they speak of deleting. The three functions must
    // agree on which kind gets which wording.
    if (mode.kind == DictationMode::Kind::profile)
        return QStringLiteral("Remove \u201C") + mode.name + QStringLiteral("\u201D from your styles?");
    return QStringLiteral("Delete \u201C") + mode.name + QStringLiteral("\u201D?");
}

QString StylesPage::deleteMessage(const DictationMode& mode)
{
    if (mode.kind == DictationMode::Kind::profile)
        return QStringLiteral("It stays on your ") + Edition::phone()
            + QStringLiteral(", with its Rewrite shortcut; add it back any time.");
    return QStringLiteral("Restore Built-in Styles brings the built-in ones back.");
}

QString StylesPage::deleteButtonText(const DictationMode& mode)
{
    return mode.kind == DictationMode::Kind::profile ? QStringLiteral("Remove") : QStringLiteral("Delete");
}

// Reads and writes one style's Dictate key by its id, looking it up anew on each call, so a row
// can keep the binding while the state changes under it. The state is held weakly: once it is
// gone, reading gives no key and writing does nothing.
DivuBinding<std::optional<Hotkey>> StylesPage::dictateBinding(AppState& state, const QString& modeID)
{
    const QPointer<AppState> weak(&state);
    return {
        [weak, modeID]() -> std::optional<Hotkey> { return weak ? dictateKey(*weak, modeID) : std::nullopt; },
        [weak, modeID](const std::optional<Hotkey>& hotkey) {
            if (!weak)
                return;
            std::optional<ModeShortcut> entry;
            if (hotkey) {
                // A new key never changes whether the style's key is held.
                const std::optional<ModeShortcut> current = modeShortcut(*weak, modeID);
                // A style with hold set to true keeps it when its key is replaced; one that had no
                // key starts with false. When the key is cleared, entry stays empty, and the hold
                // flag is not passed on either.
                entry = ModeShortcut{*hotkey, current ? current->hold : false};
            }
            weak->actions().setModeShortcut(modeID, entry);
        },
    };
}

// Works as dictateBinding does, but a rewrite shortcut has no hold flag to keep, so the value is
// passed on as it comes, empty or not.
DivuBinding<std::optional<Shortcut>> StylesPage::rewriteBinding(AppState& state, const QString& modeID)
{
    const QPointer<AppState> weak(&state);
    return {
        [weak, modeID]() -> std::optional<Shortcut> {
            return weak ? lookup(weak->styleShortcuts(), modeID) : std::nullopt;
        },
        [weak, modeID](const std::optional<Shortcut>& shortcut) {
            if (weak)
                weak->actions().setStyleShortcut(modeID, shortcut);
        },
    };
}

// The page.

StylesPage::StylesPage(AppState& state, QWidget* parent)
    : DivuSettingsPage(title, parent)
    , m_state(state)
{
    // The make functions must run before the first sync(), which uses the widgets they create
    // without checking for null. The style picker is the exception: sync makes it itself.
    makeWritesIn();
    makeYourStyles();
    makeFromPhone();
    makeRewriteMenu();
    makeEngine();

    // Only while this page shows: it lives no longer than that.
    m_newShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    // The key works from anywhere in the page's window, whichever widget has the focus. Pressing
    // it while an editor is open does nothing, because edit() returns early.
    m_newShortcut->setContext(Qt::WindowShortcut);
    connect(m_newShortcut, &QShortcut::activated, this, &StylesPage::newStyle);

    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

// The sheet and the alerts may be closed already; their pointers are then null, and deleting null
// does nothing.
StylesPage::~StylesPage()
{
    // An open sheet or alert belongs to the window, not to the page: it goes with the page.
    delete m_editor.data();
    delete m_deleteAlert.data();
    delete m_restoreAlert.data();
    // Off the page while it has no rows, and then nobody's child.
    if (!m_fromPhone->parent())
        delete m_fromPhone;
}

void StylesPage::makeWritesIn()
{
    using Actions = AppState::Actions;
    m_writesIn = plainSection(writesInTitle, switchStyleText(m_state.dictationBindings()));
    // The holder stays empty until syncStylePicker puts a picker in it. The layout is kept because
    // the picker is replaced whenever the styles' ids or names change.
    auto* pickerValue = vbox(&m_pickerHolder);
    m_writesIn->addRow(
        new DivuSettingsRow(QStringLiteral("Style"), std::nullopt, std::nullopt, DivuPalette::muted(), pickerValue));
    m_switchByApp = new DivuToggleRow(
        switchByAppText,
        QStringLiteral("Message in WhatsApp, Email in Mail, Prompt in Terminal\u2026 A style's own shortcut always wins."),
        std::nullopt, m_state.binding(&AppState::autoSwitchModes, &Actions::setAutoSwitchModes));
    m_writesIn->addRow(m_switchByApp);
}

void StylesPage::makeYourStyles()
{
    m_newStyle = new DivuButton(newStyleText, DivuButton::Kind::secondary, true);
    m_newStyle->setSymbol(QStringLiteral("plus"));
    m_newStyle->setToolTip(QStringLiteral("Ctrl+N"));
    m_newStyle->onClick = [this] { newStyle(); };
    m_yourStyles = plainSection(yourStylesTitle, yourStylesInfo, m_newStyle);

    // The captions over the rows' two fields.
    QHBoxLayout* captions = nullptr;
    QWidget* captionLine = hbox(&captions, captionGap);
    captions->addStretch(1);
    for (const QString& text : {QStringLiteral("Dictate"), QStringLiteral("Rewrite")}) {
        auto* caption = new DivuText(text, DivuFont::system(10.5, QFont::DemiBold), DivuPalette::faint());
        caption->setAlignment(Qt::AlignCenter);
        // The captions take the rows' own field width, so a change to StyleRow::fieldWidth carries
        // over to them.
        caption->setFixedWidth(StyleRow::fieldWidth);
        captions->addWidget(caption, 0, Qt::AlignVCenter);
    }
    auto* header = new DivuCardRow(nullptr);
    header->setMinimumHeight(0);
    auto* headerInset = new QHBoxLayout(header);
    headerInset->setContentsMargins(DivuCardRow::sideInset, 8, DivuCardRow::sideInset, 2);
    headerInset->addWidget(captionLine);
    m_yourStyles->addRow(header);

    // Style rows go into a column of their own, so syncStyleRows can replace them without touching
    // the captions above or the restore button below.
    m_yourStyles->addRow(vbox(&m_styleList));

    m_restore = new DivuButton(restoreButtonText, DivuButton::Kind::secondary, true);
    m_restore->onClick = [this] { askToRestore(); };
    QHBoxLayout* foot = nullptr;
    QWidget* footLine = hbox(&foot, 8);
    foot->addWidget(m_restore, 0, Qt::AlignVCenter);
    foot->addStretch(1);
    m_yourStyles->addRow(new DivuCardRow(footLine, 8));
}

void StylesPage::makeFromPhone()
{
    // Made even when there is nothing from the phone, so that sync can always fill it.
    // syncSections decides whether it is on the page, and while it is not, the destructor has to
    // free it.
    m_fromPhone = plainSection(fromPhoneTitle(), fromPhoneInfo(m_state.aiSource()));
    m_phoneMore = new DivuMore(QString(), false, vbox(&m_phoneList));
    m_fromPhone->addRow(m_phoneMore);
}

void StylesPage::makeRewriteMenu()
{
    m_rewriteMenu = plainSection(rewriteMenuTitle, std::nullopt);
    m_menuField = new ShortcutRecorder;
    m_menuField->setFixedWidth(StyleRow::fieldWidth);
    m_menuField->setAccessibleName(QStringLiteral("Choose a style for the selection"));
    connect(m_menuField, &ShortcutRecorder::shortcutEdited, this, [this](const std::optional<Shortcut>& shortcut) {
        m_state.forwarding(&AppState::Actions::setRewriteShortcut)(shortcut);
        // The field shows the saved key once the controller has written it back.
        QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
    });
    m_rewriteMenu->addRow(new DivuSettingsRow(
        QStringLiteral("Choose a style for the selection"),
        QStringLiteral(
            "Select text anywhere, press it, then pick a style with the arrow keys and Enter, or its number."),
        std::nullopt, DivuPalette::muted(), m_menuField));
}

void StylesPage::makeEngine()
{
    m_engine = plainSection(engineTitle, engineInfo);
    QHBoxLayout* value = nullptr;
    QWidget* valueLine = hbox(&value, 8);
    m_aiKeyText = new DivuText(QString(), DivuFont::system(13), DivuPalette::muted());
    value->addWidget(m_aiKeyText, 0, Qt::AlignVCenter);
    m_engineButton = new TextButton(showEngineText);
    m_engineButton->onClick = [this] { toggleEngine(); };
    value->addWidget(m_engineButton, 0, Qt::AlignVCenter);
    // An empty hint, shown only while no engine can be used.
    m_groqRow = new DivuSettingsRow(QStringLiteral("Groq"), std::nullopt, QString(), DivuPalette::hot(), valueLine);
    m_groqRow->hintText()->setText(setupHint);
    m_engine->addRow(m_groqRow);

    QList<DivuOption> options;
    for (const PolishWith with : PolishWithValues::allCases())
        options.append({QVariant::fromValue(with), PolishWithValues::label(with)});
    m_polishPicker =
        new DivuMenuPicker(QStringLiteral("Polish with"), options,
                           variantBinding(m_state.binding(&AppState::polishWith, &AppState::Actions::setPolishWith)));
    auto* polishRow = new DivuSettingsRow(QStringLiteral("Polish with"),
                                          QStringLiteral("Where styles run when a style says Auto. Plain never uses AI."),
                                          std::nullopt, DivuPalette::muted(), m_polishPicker);
    m_whereMore = new DivuMore(QStringLiteral("Where styles run"), false, polishRow);
    m_engine->addRow(m_whereMore);
}

ModeEditor* StylesPage::editor() const { return m_editor.data(); }

QMessageBox* StylesPage::deleteAlert() const { return m_deleteAlert.data(); }

QMessageBox* StylesPage::restoreAlert() const { return m_restoreAlert.data(); }

// The engine sections show when the user opened them, when there is neither a key nor a ready
// local model, or while a local model reports progress. The last case keeps them in place through
// that progress even if m_showEngine is false.
bool StylesPage::engineShown() const
{
    return m_showEngine || needsSetup(m_state) || m_state.localModelProgress().has_value();
}

// Asks isHidden rather than isVisible, since a button that was never hidden itself also counts as
// not visible while its window is closed.
DivuButton* StylesPage::engineButton() const { return m_engineButton->isHidden() ? nullptr : m_engineButton; }

void StylesPage::newStyle() { edit(freshStyle()); }

void StylesPage::edit(const DictationMode& mode)
{
    // One editor at a time: a second request is dropped, and the open sheet keeps its style. The
    // sheet deletes itself on closing, which clears m_editor and lets the next request through.
    if (m_editor)
        return;
    m_editing = mode;
    const std::optional<ModeShortcut> entry = modeShortcut(m_state, mode.id);
    const QPointer<StylesPage> self(this);
    auto* sheet = new ModeEditor(
        m_state, mode, entry ? std::optional<Hotkey>(entry->hotkey) : std::nullopt, entry ? entry->hold : false,
        mode.apps,
        [self] {
            // The sheet is a child of the window and could outlive the page, so its callback
            // checks that the page is still there.
            if (self)
                self->m_editing.reset();
        },
        window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = sheet;
    sheet->open();
}

void StylesPage::askToDelete(const DictationMode& mode)
{
    if (m_deleteAlert)
        return;
    m_confirmDelete = mode;
    // The style is copied into the confirm callback. The rows may be rebuilt while the alert is
    // open, and the deletion must still act on the style the question named.
    m_deleteAlert = SettingsAlert::open(
        this, deleteTitle(mode), deleteMessage(mode), deleteButtonText(mode), [this, mode] { runDeletion(mode); },
        [this] { m_confirmDelete.reset(); });
}

// Clears the style's shortcuts before deleting the style itself, so that no key is left stored
// under an id that no longer has a style.
void StylesPage::runDeletion(const DictationMode& mode)
{
    // 1. to 3.
    m_state.forwarding(&AppState::Actions::setModeShortcut)(mode.id, std::nullopt);
    // A phone style keeps its rewrite shortcut: it belongs to the phone style.
    if (mode.kind != DictationMode::Kind::profile)
        m_state.forwarding(&AppState::Actions::setStyleShortcut)(mode.id, std::nullopt);
    m_state.forwarding(&AppState::Actions::deleteMode)(mode.id);
    // 4.
    m_confirmDelete.reset();
}

void StylesPage::askToRestore()
{
    if (m_restoreAlert)
        return;
    // Set before the alert opens and cleared by its closing callback, so the flag follows the
    // alert whether or not the restore went ahead.
    m_confirmRestore = true;
    m_restoreAlert = SettingsAlert::open(this, restoreTitle, restoreMessage, QStringLiteral("Restore"),
                                         m_state.forwarding(&AppState::Actions::restoreModes),
                                         [this] { m_confirmRestore = false; });
}

void StylesPage::toggleEngine()
{
    // Opening or closing changes no saved state, so the page updates itself here: syncEngine for
    // the button's wording, syncSections to make or drop the two engine sections.
    m_showEngine = !m_showEngine;
    syncEngine();
    syncSections();
}

// Safe to repeat, since each step compares or simply sets values again. The sections come last, so
// the phone section already has its rows when it is put on the page.
void StylesPage::sync()
{
    m_writesIn->infoButton()->setText(switchStyleText(m_state.dictationBindings()));
    syncStylePicker();
    m_switchByApp->toggle()->sync();
    syncStyleRows();
    syncPhoneRows();
    // While the user is recording a new shortcut, the saved one must not overwrite the field.
    if (!m_menuField->recording())
        m_menuField->setShortcut(m_state.rewriteShortcut());
    syncEngine();
    syncSections();
}

void StylesPage::syncStylePicker()
{
    QList<QPair<QString, QString>> choices;
    for (const DictationMode& mode : m_state.modes())
        choices.append({mode.id, mode.name});
    // Only ids, names and their order count. Renaming or moving a style makes a new picker;
    // changing its instructions does not. On the first call there is no picker yet, so one is made
    // even for an empty list.
    if (!m_stylePicker || choices != m_pickerChoices) {
        // The options follow the styles.
        m_pickerChoices = choices;
        delete m_stylePicker;
        QList<DivuOption> options;
        for (const auto& [id, name] : std::as_const(choices))
            options.append({QVariant(id), name});
        m_stylePicker = new DivuMenuPicker(
            QStringLiteral("Style"), options,
            variantBinding(m_state.binding(&AppState::selectedModeID, &AppState::Actions::selectMode)));
        m_pickerHolder->addWidget(m_stylePicker, 0, Qt::AlignRight);
    }
    // Runs for an old picker as well as a new one, because the selected style can change while the
    // choices stay the same.
    m_stylePicker->sync();
}

void StylesPage::syncStyleRows()
{
    struct Made {
        StyleRow::Fields fields;
        QStringList key;
    };
    QList<Made> made;
    QList<QStringList> keys;
    // Fields and keys are worked out for every style before any row is touched. If the keys turn
    // out equal, the new fields are thrown away and the old rows stay.
    for (const DictationMode& mode : m_state.modes()) {
        StyleRow::Fields f;
        f.mode = mode;
        f.inUse = mode.id == m_state.selectedModeID();
        f.summary = summary(mode);
        f.dictate = dictateBinding(m_state, mode.id);
        const bool rewrites = RewriteController::canRewrite(mode, m_state.aiProfiles());
        if (rewrites)
            f.rewrite = rewriteBinding(m_state, mode.id);
        f.noRewrite = noRewriteText(mode);
        f.clash = clash(m_state, mode);
        const QString id = mode.id;
        f.use = [this, id] { m_state.forwarding(&AppState::Actions::selectMode)(id); };
        // The callback holds a copy of the style. That copy can't go stale, because the style's
        // JSON is part of the key: a saved change makes a new row with a new copy.
        if (mode.kind != DictationMode::Kind::profile)
            f.edit = [this, mode] { edit(mode); };
        if (mode.kind != DictationMode::Kind::plain)
            f.remove = [this, mode] { askToDelete(mode); };
        const QStringList key = styleKey(mode, f.inUse, f.summary, rewrites, f.clash);
        keys.append(key);
        made.append({std::move(f), key});
    }
    // The lists are compared whole, so one changed, added or moved style replaces all the rows.
    // Choosing another style does too, as the in-use flag is part of the key. Shortcut changes
    // that cause no clash leave the keys equal, and sync() on the rows picks them up.
    if (keys == m_styleKeys) {
        for (StyleRow* row : std::as_const(m_styleRows))
            row->sync();
        return;
    }
    m_styleKeys = keys;
    for (StyleRow* row : std::as_const(m_styleRows)) {
        // Deletion waits for the event loop, because a rebuild can start from a row's own click,
        // and that row must survive until its handler returns. Hiding it at once keeps old and new
        // rows from showing together.
        row->hide();
        row->deleteLater();
    }
    m_styleRows.clear();
    for (Made& m : made) {
        auto* row = new StyleRow(std::move(m.fields));
        m_styleRows.append(row);
        m_styleList->addWidget(row);
    }
}

void StylesPage::syncPhoneRows()
{
    const QList<AIProfile> styles = fromPhone(m_state);
    m_fromPhone->infoButton()->setText(fromPhoneInfo(m_state.aiSource()));
    m_phoneMore->setTitle(moreStylesTitle(styles));
    QList<QStringList> keys;
    // Runs in step with styles, index for index, so each clash is worked out once and serves both
    // the key and the row.
    QList<std::optional<QString>> clashes;
    for (const AIProfile& style : styles) {
        const std::optional<QString> clashText = phoneClash(m_state, style);
        clashes.append(clashText);
        keys.append({QString::fromUtf8(QJsonDocument(style.toJson()).toJson(QJsonDocument::Compact)), clashText.value_or(QString()),
                     clashText ? QStringLiteral("1") : QString()});
    }
    // The same scheme as in syncStyleRows: equal keys mean the rows only re-read their shortcut,
    // anything else replaces them all.
    if (keys == m_phoneKeys) {
        for (PhoneStyleRow* row : std::as_const(m_phoneRows))
            row->sync();
        return;
    }
    m_phoneKeys = keys;
    for (PhoneStyleRow* row : std::as_const(m_phoneRows)) {
        row->hide();
        row->deleteLater();
    }
    m_phoneRows.clear();
    for (qsizetype i = 0; i < styles.size(); ++i) {
        const AIProfile& style = styles.at(i);
        const QString id = style.id;
        const QPointer<AppState> weak(&m_state);
        PhoneStyleRow::Fields f{
            style,
            {[weak, id]() -> std::optional<Shortcut> { return weak ? lookup(weak->profileShortcuts(), id) : std::nullopt; },
             [weak, id](const std::optional<Shortcut>& shortcut) {
                 if (weak)
                     weak->actions().setProfileShortcut(id, shortcut);
             }},
            clashes.at(i),
            [this, id] { m_state.forwarding(&AppState::Actions::setProfileMode)(id, true); },
        };
        auto* row = new PhoneStyleRow(std::move(f));
        m_phoneRows.append(row);
        m_phoneList->addWidget(row);
    }
}

void StylesPage::syncEngine()
{
    const std::optional<QString>& key = m_state.aiKey();
    const bool setup = needsSetup(m_state);
    m_aiKeyText->setText(key.value_or(noKeyText));
    m_aiKeyText->setColor(key ? DivuPalette::good() : DivuPalette::muted());
    m_groqRow->hintText()->setVisible(setup);
    // While setup is needed, engineShown() is true whatever the button says, so the button is
    // hidden and the hint shows instead.
    m_engineButton->setVisible(!setup);
    m_engineButton->setText(m_showEngine ? hideEngineText : showEngineText);
    m_polishPicker->sync();
}

void StylesPage::syncSections()
{
    const bool phone = !fromPhone(m_state).isEmpty();
    const bool engine = engineShown();
    // The two engine sections are made and deleted together, so testing m_groq alone covers both.
    // Any change here must keep them paired.
    if (engine && !m_groq) {
        m_groq = new GroqSection(m_state);
        m_local = new LocalModelSection(m_state);
    } else if (!engine && m_groq) {
        // Their own state, a half-typed key with it, goes with them.
        delete m_groq;
        delete m_local;
        m_groq = nullptr;
        m_local = nullptr;
    }
    QList<QWidget*> list{m_writesIn, m_yourStyles};
    if (phone)
        list.append(m_fromPhone);
    list << m_rewriteMenu << m_engine;
    if (m_groq)
        list << m_groq << m_local;
    // The page is laid out again only when the sections or their order differ, so an ordinary sync
    // leaves the layout alone.
    if (list == sections())
        return;
    setSections(list);
    // Qt doesn't show a child added to a parent that is already visible, so sections that are new
    // or coming back need an explicit show.
    for (QWidget* section : std::as_const(list))
        section->show();
}

} // namespace pemzo
