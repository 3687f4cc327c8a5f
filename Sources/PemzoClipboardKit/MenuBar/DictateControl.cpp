/*
 * Draws the dictation control: one capsule holding a start or finish button and a chip that opens
 * the menu of modes. The control paints the capsule, the separator and the ring, and its two
 * children paint their labels on top. The state's signals lead through scheduleSync() to one
 * queued sync(), which copies the state into texts, hint, chip and menu. Clicks only call the
 * state's actions, so the look changes when the state does. The recording value, 0 at rest and 1
 * while dictating, blends the colours and the shadow between the two looks.
 */
#include "PemzoClipboardKit/MenuBar/DictateControl.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/MenuBar/ChipMenuStyle.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int separatorHeight = 18;
// Counted in both the layout's right margin and sizeHint(), which must agree.
constexpr int chipTrailing = 4;

// Blends each channel, alpha included, in a straight line: from 0.2 to 0.6 at t = 0.25 gives 0.3.
// Clamping t keeps the channels within the range of the two colours even if an animation runs past
// its ends.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    t = std::clamp<qreal>(t, 0, 1);
    auto lerp = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

QColor black(qreal opacity)
{
    return QColor::fromRgbF(0, 0, 0, float(opacity));
}

// The colour and the pixel ratio are passed in when the icon is made, which is why the menu is
// rebuilt when the scheme changes.
QIcon symbolIcon(const QString& name, const QWidget* on)
{
    return DivuSymbol::icon(name, on->palette().color(QPalette::WindowText), on->devicePixelRatioF());
}

// Measuring and painting take their fonts from these same functions, so the widths reckoned in the
// size hints fit the text as drawn.
QFont titleFont() { return DivuFont::system(13, QFont::DemiBold); }
QFont hintFont() { return DivuFont::system(11, QFont::Medium); }
QFont modeFont() { return DivuFont::system(12, QFont::Medium); }

// The left part: starts dictation, or finishes it while it runs.
class DictateButton final : public QAbstractButton {
public:
    // Both sizeHint() and paintEvent() lay the button out from these, so a new gap must be added
    // in both.
    static constexpr int leading = 14;
    static constexpr int trailing = 10;
    static constexpr int spacing = 8;
    static constexpr int minimumGap = 4;

    // The button asks its owner for the dictation state and the colours while painting. The owner
    // is also its parent, so the reference holds as long as the button does.
    DictateButton(const DictateControl& owner, QWidget* parent)
        : QAbstractButton(parent)
        , m_owner(owner)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(DictateControl::controlHeight);
    }

    void setHint(const std::optional<QString>& hint)
    {
        m_hint = hint;
        // The hint's width is part of sizeHint(), so the layout has to measure again as well as
        // repaint.
        updateGeometry();
        update();
    }
    const std::optional<QString>& hint() const { return m_hint; }

    QSize sizeHint() const override
    {
        // At rest the fixed parts come to 14 + 14 + 8 + 4 + 10 = 50, so a title of 50 and a hint
        // of 30 ask for 130. The minimum gap is counted even when there is no hint.
        int width = leading + iconWidth() + spacing + QFontMetrics(titleFont()).horizontalAdvance(text()) + minimumGap
            + trailing;
        if (m_hint)
            width += QFontMetrics(hintFont()).horizontalAdvance(*m_hint);
        return {width, DictateControl::controlHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dictating = m_owner.isDictating();
        if (m_hover && isEnabled() && !dictating) {
            // Inside the capsule's ring, so the border stays on top.
            const QRectF capsule = QRectF(m_owner.rect()).translated(-pos()).adjusted(1, 1, -1, -1);
            // The control's whole capsule, moved into the button's coordinates, is the clip: the
            // highlight gets a round left end and a straight edge at the separator. Restoring
            // lifts the clip before the label is drawn.
            p.save();
            p.setClipPath(DivuShapes::pill(capsule));
            p.fillRect(rect(), DivuPalette::raised().resolve(this));
            p.restore();
        }
        // Set after the highlight, so it dims the icon, the hint and the title alike when the
        // button is disabled.
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        qreal x = leading;
        const qreal middle = height() / 2.0;
        if (dictating) {
            p.setPen(Qt::NoPen);
            p.setBrush(black(0.85));
            // A dot 7 across, centred by starting 3.5 above the middle; iconWidth() returns the
            // same 7 while dictating.
            p.drawEllipse(QRectF(x, middle - 3.5, 7, 7));
        } else {
            DivuSymbol::paint(&p, QStringLiteral("mic.fill"), QRectF(x, 0, iconWidth(), height()),
                              DivuPalette::amberInk().resolve(this), 12, QFont::DemiBold);
        }
        // The title starts at 14 + 14 + 8 = 36 at rest and at 14 + 7 + 8 = 29 while dictating.
        x += iconWidth() + spacing;

        // The hint is placed from the right first and the title gets what remains. In a width of
        // 200 with a hint of 40, the hint starts at 150 and the title runs from 36 to 146.
        qreal right = width() - trailing;
        if (m_hint) {
            const QFontMetricsF metrics(hintFont());
            const qreal w = metrics.horizontalAdvance(*m_hint);
            p.setFont(hintFont());
            p.setPen(DivuPalette::muted().resolve(this));
            // The extra 1 leaves room for rounding, so the last letter isn't cut off.
            p.drawText(QRectF(right - w, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       *m_hint);
            right -= w + minimumGap;
        }
        p.setFont(titleFont());
        p.setPen(m_owner.foreground());
        const QFontMetrics metrics(titleFont());
        // In a button narrower than its hint the title is shortened with an ellipsis, and the
        // lower bound of 0 keeps the rectangle from getting a negative width.
        p.drawText(QRectF(x, 0, std::max<qreal>(0, right - x), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(text(), Qt::ElideRight, int(right - x)));
    }

    void enterEvent(QEnterEvent* event) override
    {
        m_hover = true;
        update();
        QAbstractButton::enterEvent(event);
    }

    void leaveEvent(QEvent* event) override
    {
        m_hover = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    // The width depends on the dictation state, so the size hint changes when dictation starts or
    // ends, even with the same text.
    int iconWidth() const { return m_owner.isDictating() ? 7 : 14; }

    const DictateControl& m_owner;
    std::optional<QString> m_hint;
    bool m_hover = false;
};

// The chip of the selected mode: its symbol, its name and a chevron.
class ModeChip final : public ChipMenuStyle {
public:
    static constexpr int spacing = 5;
    static constexpr int symbolWidth = 11;
    static constexpr int chevronWidth = 8;

    ModeChip(const DictateControl& owner, QWidget* parent)
        : ChipMenuStyle(parent)
        , m_owner(owner)
    {
        // The name stays fixed and the selected mode is given as the value, so assistive tools can
        // tell the two apart.
        setAccessibleName(QStringLiteral("Style"));
    }

    QString accessibleValueText() const override { return m_owner.modeName(); }

protected:
    // The fixed parts add up to 11 + 5 + 5 + 8 = 29, so a name 40 wide gives a label of 69, and
    // the base class's padding makes the chip 87. paintLabel() must step through the same widths.
    QSize labelSize() const override
    {
        const QFontMetrics metrics(modeFont());
        return {symbolWidth + spacing + metrics.horizontalAdvance(m_owner.modeName()) + spacing + chevronWidth,
                metrics.height()};
    }

    void paintLabel(QPainter* p, const QRectF& label) override
    {
        const QColor ink = m_owner.chipForeground();
        qreal x = label.left();
        DivuSymbol::paint(p, m_owner.modeSymbol(), QRectF(x, label.top(), symbolWidth, label.height()), ink, 10.5,
                          QFont::DemiBold);
        x += symbolWidth + spacing;
        const QFontMetricsF metrics(modeFont());
        const qreal nameWidth = metrics.horizontalAdvance(m_owner.modeName());
        p->setFont(modeFont());
        p->setPen(ink);
        p->drawText(QRectF(x, label.top(), nameWidth + 1, label.height()),
                    Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_owner.modeName());
        x += nameWidth + spacing;
        p->save();
        // Multiplies the painter's present opacity instead of replacing it, so any dimming already
        // set still counts. The painter belongs to the base class's paintEvent(), hence the save
        // and restore.
        p->setOpacity(p->opacity() * 0.7);
        DivuSymbol::paint(p, QStringLiteral("chevron.down"), QRectF(x, label.top(), chevronWidth, label.height()), ink,
                          7.5, QFont::Bold);
        p->restore();
    }

private:
    const DictateControl& m_owner;
};

} // namespace

// Starting from the state's present value means a control made during dictation is amber at once,
// and the first sync() sees no change to animate. m_recording reads m_dictating, so m_dictating
// has to be declared first in the class.
DictateControl::DictateControl(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_dictating(state.dictating())
    , m_recording(m_dictating ? 1 : 0)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(controlHeight);

    m_button = new DictateButton(*this, this);
    m_chip = new ModeChip(*this, this);
    m_menu = new QMenu(this);
    m_modeGroup = new QActionGroup(this);
    // None is checked when the selected id names no mode.
    m_modeGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, chipTrailing, 0);
    row->setSpacing(0);
    row->addWidget(m_button, 1);
    row->addSpacing(1); // the separator, drawn by the capsule
    row->addWidget(m_chip, 0, Qt::AlignVCenter);

    // The effect gets its colour, blur and offset from setRecording(), not here.
    m_shadow = new QGraphicsDropShadowEffect(this);
    setGraphicsEffect(m_shadow);

    connect(m_button, &QAbstractButton::clicked, this, [this] { m_state.actions().toggleDictation(); });
    // popup() returns at once, so events go on being handled while the menu is open. It opens at
    // the chip's lower left corner.
    connect(m_chip, &ChipMenuStyle::clicked, this,
            [this] { m_menu->popup(m_chip->mapToGlobal(QPoint(0, m_chip->height()))); });

    // The signals come before the fields change: the control reads them on the next turn.
    connect(&state, &AppState::dictatingWillChange, this, &DictateControl::scheduleSync);
    connect(&state, &AppState::voiceReadyWillChange, this, &DictateControl::scheduleSync);
    connect(&state, &AppState::dictationBindingsWillChange, this, &DictateControl::scheduleSync);
    connect(&state, &AppState::modesWillChange, this, &DictateControl::scheduleSync);
    connect(&state, &AppState::selectedModeIDWillChange, this, &DictateControl::scheduleSync);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, [this] {
        update();
        m_button->update();
        // The entries' icons were made with the old colours, so repainting alone would not renew
        // them.
        rebuildMenu();
    });

    // sync() doesn't touch the shadow, so this first call sets it up. It needs the button, the
    // chip and the effect to exist.
    setRecording(m_recording);
    sync();
}

DictateControl::~DictateControl() = default;

// The first mode with the id wins, the same rule checkSelectedMode() follows. An unknown id gives
// nullopt, and sync() then falls back to the plain symbol and name.
std::optional<DictationMode> DictateControl::selectedMode(const QList<DictationMode>& modes, const QString& id)
{
    for (const DictationMode& mode : modes) {
        if (mode.id == id)
            return mode;
    }
    return std::nullopt;
}

// A hold binding goes before a toggle binding. With hold on F5 the hint is "hold F5", whatever
// toggle is bound to; with toggle alone on F5 it is just "F5"; with neither there is no hint.
std::optional<QString> DictateControl::dictationKey(const DictationBindings& bindings)
{
    if (const auto hold = bindings.constFind(DictationAction::hold); hold != bindings.constEnd())
        return QStringLiteral("hold ") + hold->label();
    if (const auto toggle = bindings.constFind(DictationAction::toggle); toggle != bindings.constEnd())
        return toggle->label();
    return std::nullopt;
}

QAbstractButton* DictateControl::dictateButton() const
{
    return m_button;
}

std::optional<QString> DictateControl::keyHint() const
{
    // The cast holds because the constructor makes m_button as a DictateButton and nothing else
    // here assigns it.
    return static_cast<const DictateButton*>(m_button)->hint();
}

ChipMenuStyle* DictateControl::modeChip() const
{
    return m_chip;
}

// Joins signals that arrive in the same turn: if dictating and the modes both change, the second
// call finds the flag set and a single sync() runs.
void DictateControl::scheduleSync()
{
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the sync, so that a signal raised during it queues another one
            // instead of being lost.
            m_syncQueued = false;
            sync();
        },
        Qt::QueuedConnection);
}

// Reads everything afresh, so it doesn't matter which signal led here. The direct call in the
// constructor and the queued ones do the same work.
void DictateControl::sync()
{
    const bool dictating = m_state.dictating();
    // Animating only on a real change keeps other signals, such as a new mode list, from
    // restarting the blend.
    if (dictating != m_dictating) {
        m_dictating = dictating;
        DivuMotion::animate(this, "recording", qreal(dictating ? 1 : 0), DivuMotion::quick());
    }

    const std::optional<QString> key = dictationKey(m_state.dictationBindings());
    m_button->setText(dictating ? finishTitle : dictateTitle);
    // While dictating the key hint makes way for the finish title.
    static_cast<DictateButton*>(m_button)->setHint(dictating ? std::nullopt : key);
    if (dictating)
        m_button->setToolTip(finishHelp);
    else
        m_button->setToolTip(QStringLiteral("Start dictating") + (key ? QStringLiteral(" (") + *key + u')' : QString()));
    // Stays enabled while dictating even if voice input stops being ready, so that a running
    // dictation can still be finished.
    m_button->setEnabled(dictating || m_state.voiceReady());

    const std::optional<DictationMode> mode = selectedMode(m_state.modes(), m_state.selectedModeID());
    m_modeSymbol = mode ? mode->icon : plainSymbol;
    m_modeName = mode ? mode->name : plainName;
    m_chip->setToolTip(QStringLiteral("Dictation writes in ") + m_modeName);
    // The chip's width follows the mode's name, so a new name needs a new layout and not just a
    // repaint.
    m_chip->updateGeometry();
    m_chip->update();
    // An open menu keeps its entries unless the modes themselves changed.
    if (!m_menuModes || *m_menuModes != m_state.modes())
        rebuildMenu();
    else
        checkSelectedMode();
    updateGeometry();
    update();
}

void DictateControl::rebuildMenu()
{
    // Records which modes the entries were made from; sync() compares against this to decide
    // whether to rebuild or just move the checkmark.
    m_menuModes = m_state.modes();
    // Clearing deletes the actions the menu owns, and a deleted action leaves its group, so old
    // modes don't pile up in m_modeGroup.
    m_menu->clear();
    m_menu->addSection(QStringLiteral("Style"));
    for (const DictationMode& mode : m_state.modes()) {
        QAction* action = m_menu->addAction(symbolIcon(mode.icon, m_menu), mode.name);
        // Being checkable is also what marks an entry as a mode: checkSelectedMode() skips the
        // heading, the separator and the styles entry by it.
        action->setCheckable(true);
        action->setData(mode.id);
        m_modeGroup->addAction(action);
        // The handler runs long after this loop, when the reference to the mode may no longer
        // hold, so it captures its own copy of the id.
        const QString id = mode.id;
        connect(action, &QAction::triggered, this, [this, id] {
            m_state.actions().selectMode(id);
            // The checkmark follows the state, not the click.
            checkSelectedMode();
        });
    }
    m_menu->addSeparator();
    QAction* styles = m_menu->addAction(stylesTitle);
    connect(styles, &QAction::triggered, this, [this] { m_state.actions().openSettingsPage(SettingsPage::styles); });
    checkSelectedMode();
}

// Matches on the id stored in each action. For modes a, b, b with b selected, only the second
// entry is checked; when no id matches, all are unchecked, which the group's policy allows.
void DictateControl::checkSelectedMode()
{
    const QString selected = m_state.selectedModeID();
    bool marked = false;
    for (QAction* action : m_menu->actions()) {
        if (!action->isCheckable())
            continue;
        // Only the first mode with the id is the selected one.
        const bool on = !marked && action->data().toString() == selected;
        action->setChecked(on);
        marked = marked || on;
    }
}

// Applies one step of the blend. The effect holds its own values, so they must be pushed in each
// time, and the children are repainted because their text colours depend on the blend too.
void DictateControl::setRecording(qreal recording)
{
    m_recording = recording;
    m_shadow->setColor(shadowColor());
    m_shadow->setBlurRadius(shadowRadius());
    m_shadow->setOffset(0, shadowOffset());
    update();
    m_button->update();
    m_chip->update();
}

QColor DictateControl::fillColor() const
{
    return mix(DivuPalette::control().resolve(this), DivuPalette::amber().resolve(this), m_recording);
}

// Fades the edge out as the amber comes in: full at 0, half at 0.5, gone at 1. The clamp is needed
// here because this doesn't go through mix().
QColor DictateControl::ringColor() const
{
    return DivuPalette::withOpacity(DivuPalette::controlEdge().resolve(this), 1 - std::clamp<qreal>(m_recording, 0, 1));
}

QColor DictateControl::separatorColor() const
{
    return mix(DivuPalette::controlEdge().resolve(this), black(0.18), m_recording);
}

QColor DictateControl::foreground() const
{
    return mix(DivuPalette::text().resolve(this), black(0.88), m_recording);
}

QColor DictateControl::chipForeground() const
{
    return mix(DivuPalette::muted().resolve(this), black(0.75), m_recording);
}

// Goes from a faint black shadow to an amber glow; the opacity is blended along with the colour,
// from 0.05 to 0.35.
QColor DictateControl::shadowColor() const
{
    return mix(black(0.05), DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.35), m_recording);
}

qreal DictateControl::shadowRadius() const
{
    // Grows from 0.5 at rest to 8 while dictating, with 4.25 halfway.
    return 0.5 + 7.5 * std::clamp<qreal>(m_recording, 0, 1);
}

qreal DictateControl::shadowOffset() const
{
    return 0.5 + 0.5 * std::clamp<qreal>(m_recording, 0, 1);
}

QSize DictateControl::sizeHint() const
{
    // Adds the parts in layout order: button, 1 for the separator, chip, right margin. It must
    // change together with the constructor's layout.
    return {m_button->sizeHint().width() + 1 + m_chip->sizeHint().width() + chipTrailing, controlHeight};
}

void DictateControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::pill(r), fillColor());
    // QRect::right() is the last column inside the button, so 1 more is the column the layout
    // leaves free: a button 150 wide at 0 ends at 149 and the separator is at 150.
    const QRectF separator(m_button->geometry().right() + 1, (height() - separatorHeight) / 2.0, 1, separatorHeight);
    p.fillRect(separator, separatorColor());
    // Drawn last so that the capsule's fill doesn't cover the border.
    p.fillPath(DivuShapes::pillRing(r, 1), ringColor());
}

} // namespace pemzo
