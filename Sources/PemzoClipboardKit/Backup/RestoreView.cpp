/*
 * Builds the restore window's widgets once and then refills them from the model. Both model
 * signals lead to sync(), which takes the phase's texts from lookOf(), picks the page in the
 * middle and shows or hides the buttons. Clicks and keys go the other way, into the model's two
 * actions, and the view changes when the model next signals. The model is held by reference, so it
 * must outlive the view.
 */
#include "PemzoClipboardKit/Backup/RestoreView.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/InsightsView/CardFrame.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pemzo {

namespace {

// Used by the header and by sides(), so the texts and the middle share their left and right edges.
constexpr int sideInset = 32;
// The smallest space above and below the middle. An equal stretch beside each gap shares out the
// spare height, which keeps the middle centred between header and buttons.
constexpr int leastGap = 16;

// The look of each phase, in the variant's order.
struct Visit {
    const RestoreModel& model;

    RestoreView::Look operator()(const RestoreModel::Offer&) const
    {
        return {QStringLiteral("arrow.counterclockwise.icloud"),
                QStringLiteral("Restore everything from your backup of ") + model.when() + QStringLiteral("?"),
                QStringLiteral("Clipboard history, dictation history, settings, shortcuts and styles. What's already "
                               "on this computer stays."),
                QStringLiteral("Not Now"), QStringLiteral("Restore")};
    }
    // The two empty strings hide both buttons, and the shortcuts check for that, so a restore
    // under way can't be started again from here.
    RestoreView::Look operator()(const RestoreModel::Running&) const
    {
        return {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("Restoring your backup"),
                QStringLiteral("Keep Pemzo Clipboard open until it's done."), {}, {}};
    }
    RestoreView::Look operator()(const RestoreModel::Done& done) const
    {
        return {QStringLiteral("checkmark.circle"), QStringLiteral("Welcome back"), done.message, {}, {}};
    }
    // Uses the same two actions as the offer under other labels: Close calls notNow and Try Again
    // calls restore.
    RestoreView::Look operator()(const RestoreModel::Failed& failed) const
    {
        return {QStringLiteral("exclamationmark.icloud"), QStringLiteral("The restore didn't finish"), failed.message,
                QStringLiteral("Close"), QStringLiteral("Try Again")};
    }
};

DivuText* centred(const QFont& font, const DivuColor& color)
{
    auto* text = new DivuText(QString(), font, color);
    text->setWrap(DivuText::Wrap::wrap);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return text;
}

// The layout makes the holder the content's parent. The holder is what becomes the stack's page,
// so middle() and sync() reach a page through parentWidget().
QWidget* sides(QWidget* content)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(sideInset, 0, sideInset, 0);
    row->setSpacing(0);
    row->addWidget(content);
    return holder;
}

// Fades a swapped part in, still when the user asks for less motion. The
// effect goes once the part is whole: drawn with one, a widget renders off
// its place.
void fadeIn(QWidget* widget)
{
    if (DivuMotion::reduceMotion())
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    QPropertyAnimation* fade = DivuMotion::animate(effect, "opacity", 1.0, DivuMotion::spring<0.25, 1.0>());
    // Without an animation nothing would raise the opacity from 0, and the widget would stay
    // invisible.
    if (!fade) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    QObject::connect(fade, &QPropertyAnimation::finished, widget, [widget, effect] {
        // A second phase change during a fade installs a new effect, and Qt deletes the old one.
        // The comparison keeps the older fade's end from removing the newer effect.
        if (widget->graphicsEffect() == effect)
            widget->setGraphicsEffect(nullptr);
    });
}

} // namespace

RestoreView::Look RestoreView::lookOf(const RestoreModel& model)
{
    // The visit needs an overload for each alternative, so a phase added to the variant won't
    // compile until it has a look here.
    return std::visit(Visit{model}, model.phase());
}

RestoreView::RestoreView(RestoreModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setFixedSize(size);
    auto* column = DivuBackground::fill(this);
    column->setSpacing(0);

    // 1. The header.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(sideInset, 36, sideInset, 0);
    header->setSpacing(10);
    auto* symbolFrame = new QWidget;
    // A fixed height keeps the title in place whichever symbol is shown above it.
    symbolFrame->setFixedHeight(40);
    auto* symbolRow = new QHBoxLayout(symbolFrame);
    symbolRow->setContentsMargins(0, 0, 0, 0);
    m_symbol = new DivuSymbolView(QString(), 30, QFont::Normal, DivuPalette::amber());
    symbolRow->addWidget(m_symbol, 0, Qt::AlignCenter);
    header->addWidget(symbolFrame);
    m_title = centred(DivuFont::system(19, QFont::DemiBold), DivuPalette::text());
    m_title->setHeading(true);
    header->addWidget(m_title);
    m_line = centred(DivuFont::system(13), DivuPalette::muted());
    header->addWidget(m_line);
    column->addLayout(header);
    column->addSpacing(leastGap);
    column->addStretch(1);

    // 3. The middle.
    m_middle = new QStackedWidget;
    // The empty page that stands in the middle once a restore is done or has failed.
    m_nothing = new QWidget;
    m_middle->addWidget(m_nothing);

    m_card = new CardFrame;
    auto* lines = new QVBoxLayout(m_card);
    lines->setContentsMargins(14, 14, 14, 14);
    lines->setSpacing(6);
    m_contents = new DivuText(QString(), DivuFont::system(12.5), DivuPalette::text());
    m_contents->setWrap(DivuText::Wrap::wrap);
    lines->addWidget(m_contents);
    m_detail = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted());
    lines->addWidget(m_detail);
    m_middle->addWidget(sides(m_card));

    m_progress = new QWidget;
    auto* bars = new QVBoxLayout(m_progress);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(8);
    m_bar = new DivuProgressBar(0, 5, QStringLiteral("Restoring"));
    bars->addWidget(m_bar);
    m_indeterminate = new QProgressBar;
    // Equal ends put a QProgressBar into its busy state, for when the fraction is unknown.
    m_indeterminate->setRange(0, 0);
    m_indeterminate->setTextVisible(false);
    m_indeterminate->setFixedHeight(5);
    m_indeterminate->setAccessibleName(QStringLiteral("Restoring"));
    bars->addWidget(m_indeterminate);
    // Qt 6.4 has no tabular-figures switch; the UI fonts' digits are of one width already.
    m_status = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted());
    bars->addWidget(m_status);
    m_middle->addWidget(sides(m_progress));
    // Maximum stops the stack from growing past its size hint, so the spare height goes to the
    // stretches around it.
    m_middle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(m_middle);

    column->addSpacing(leastGap);
    column->addStretch(1);

    // 5. The buttons.
    auto* band = new QWidget;
    // The band keeps its height when both buttons are hidden, so the space left to the middle
    // doesn't change with them. The margin of 28 below leaves 32 for the buttons.
    band->setFixedHeight(60);
    auto* buttons = new QHBoxLayout(band);
    buttons->setContentsMargins(0, 0, 0, 28);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_secondary = new DivuButton(QString(), DivuButton::Kind::secondary);
    // The action is looked up at the click, so the owner may set it after the view is built.
    m_secondary->onClick = [this] { m_model.notNow(); };
    buttons->addWidget(m_secondary);
    m_primary = DivuButton::primary(QString());
    m_primary->onClick = [this] { m_model.restore(); };
    buttons->addWidget(m_primary);
    buttons->addStretch(1);
    column->addWidget(band);

    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* press = new QShortcut(QKeySequence(key), this);
        connect(press, &QShortcut::activated, this, [this] {
            // The shortcuts belong to the view and stay active without buttons; this check is what
            // makes Return do nothing while a restore runs.
            if (m_primary->isVisible())
                m_primary->click();
        });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_secondary->isVisible())
            m_secondary->click();
    });

    connect(&model, &RestoreModel::phaseChanged, this, [this] { sync(); });
    connect(&model, &RestoreModel::manifestChanged, this, [this] { sync(); });
    // Fills the widgets, all built with empty texts, before the first signal comes.
    sync();
}

QWidget* RestoreView::middle() const
{
    QWidget* shown = m_middle->currentWidget();
    if (shown == m_nothing)
        return nullptr;
    // The page is the holder around the card or the progress, so the part inside it is returned
    // instead.
    return shown == m_card->parentWidget() ? m_card : m_progress;
}

// Sets everything anew from the model and keeps no state but the last phase's index, so it can run
// at any time and for either signal.
void RestoreView::sync()
{
    const Look look = lookOf(m_model);
    m_symbol->setName(look.symbol);
    m_title->setText(look.title);
    m_line->setText(look.line);
    m_secondary->setText(look.secondary);
    m_primary->setText(look.primary);
    m_secondary->setVisible(!look.secondary.isEmpty());
    m_primary->setVisible(!look.primary.isEmpty());

    const RestoreModel::Phase& phase = m_model.phase();
    m_contents->setText(m_model.contents());
    m_detail->setText(m_model.device() + QStringLiteral(" \u00B7 ") + m_model.size());
    if (const auto* running = std::get_if<RestoreModel::Running>(&phase)) {
        m_middle->setCurrentWidget(m_progress->parentWidget());
        // Exactly one of the two bars shows: a fraction of 0 still counts as known and shows the
        // determinate one.
        m_bar->setVisible(running->fraction.has_value());
        m_indeterminate->setVisible(!running->fraction.has_value());
        if (running->fraction)
            m_bar->setValue(*running->fraction);
        m_status->setText(running->status);
    } else if (std::holds_alternative<RestoreModel::Offer>(phase)) {
        m_middle->setCurrentWidget(m_card->parentWidget());
    } else {
        m_middle->setCurrentWidget(m_nothing);
    }

    // The middle is as high as what it shows, so the column centres that.
    for (int i = 0; i < m_middle->count(); ++i) {
        QWidget* page = m_middle->widget(i);
        const bool shown = page == m_middle->currentWidget();
        // A stack's size hint covers its largest page, but a page with an Ignored height counts as
        // 0 there, so a hidden card doesn't hold the progress page at the card's height.
        page->setSizePolicy(QSizePolicy::Preferred, shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_middle->updateGeometry();

    // The index tells phases apart without their contents: progress going from 0.1 to 0.2 stays at
    // index 1 and starts no fade. The initial -1 keeps the first fill still as well.
    const int index = int(phase.index());
    if (m_shownPhase >= 0 && index != m_shownPhase) {
        fadeIn(m_symbol);
        fadeIn(m_middle);
    }
    m_shownPhase = index;
}

} // namespace pemzo
