/*
 * Builds and places the frameless window that opens at the tray icon. Each rebuild throws away the
 * body and makes a new one from the app state and the content callbacks: header, optional note,
 * dictation section, recent clips and footer. Only the dictation control and the id of the hovered
 * clip are carried from one body to the next. Showing rebuilds first, then measures, places and
 * activates the window; Escape, loss of activation and closing all end in the same hide path.
 * Clicks and shortcuts act through the state's actions or the content callbacks.
 */
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/History/ClipTitle.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/Design/DivuSectionLabel.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/DivuWindowShape.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/MenuBar/DictateControl.h"
#include "PemzoClipboardKit/MenuBar/FooterButton.h"
#include "PemzoClipboardKit/MenuBar/LauncherRow.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/RelativeTime.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace pemzo {

namespace {

// Halves go away from zero: 110.5 becomes 111 and -110.5 becomes -111, where a plain cast would
// cut the fraction off.
int rounded(double value)
{
    return int(std::lround(value));
}

DivuColor toneColor(StatusLine::Tone tone)
{
    switch (tone) {
    case StatusLine::Tone::good:
        return DivuPalette::good();
    case StatusLine::Tone::busy:
        return DivuPalette::amber();
    case StatusLine::Tone::bad:
        return DivuPalette::hot();
    case StatusLine::Tone::idle:
        break;
    }
    // Idle lands here, and so would a tone value the switch doesn't list.
    return DivuPalette::faint();
}

// The count of problems in a soft red capsule, with a warning sign.
class ProblemsBadge final : public QAbstractButton {
public:
    static constexpr int padding = 7;
    static constexpr int badgeHeight = 18;
    static constexpr int spacing = 4;
    static constexpr int symbolSize = 9;

    ProblemsBadge(qint64 count, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(QString::number(count));
        setCursor(Qt::PointingHandCursor);
        // The text has to be set before this, because the size hint measures it. The size is then
        // fixed for the badge's life; a new count gets a new badge at the next rebuild.
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(countFont());
        // The fixed parts are 2 × 7 + 9 + 4 = 27, plus the width of the digits.
        return {padding * 2 + symbolSize + spacing + metrics.horizontalAdvance(text()), badgeHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor hot = DivuPalette::hot().resolve(this);
        QPainterPath capsule;
        // A radius of half the height, 9 for a badge 18 high, turns both ends into half circles.
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, DivuPalette::withOpacity(hot, 0.12));
        DivuSymbol::paint(&p, QStringLiteral("exclamationmark.triangle.fill"),
                          QRectF(padding, 0, symbolSize, height()), hot, symbolSize, QFont::DemiBold);
        p.setPen(hot);
        p.setFont(countFont());
        p.drawText(QRectF(padding + symbolSize + spacing, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    }

private:
    static QFont countFont() { return DivuFont::system(11, QFont::DemiBold); }
};

} // namespace

// ---- Placement

int MenuBarPlacement::height(int fitting, int intrinsic)
{
    // The measured layout height is taken whenever it reaches the minimum; a smaller one is
    // treated as a failed measurement, not as a small window.
    if (fitting >= minimumHeight)
        return fitting;
    // The widget's own hint must be strictly above the minimum to count. A hint equal to it, or
    // the -1 of a widget without a layout, gives the fallback height.
    return intrinsic > minimumHeight ? intrinsic : fallbackHeight;
}

// Picks the window's top left corner in three steps: centred under the tray button if its
// rectangle is known, else at the top right of the main screen, else where the window already is.
// An invalid button rectangle, such as an empty one, counts as unknown.
QPoint MenuBarPlacement::origin(const std::optional<QRect>& button, const std::optional<QRect>& buttonScreen,
                                const std::optional<QRect>& mainScreen, int height, QPoint current)
{
    if (button && button->isValid()) {
        // A button whose screen wasn't found is still kept inside the main screen. With no screen
        // at all the position is used unclamped.
        const std::optional<QRect> screen = buttonScreen ? buttonScreen : mainScreen;
        // Centres the window on the button: a button at x 100 and 20 wide has its middle at 110,
        // and half the window's width is taken off that. Doubles keep the half pixel until the
        // final rounding.
        double x = button->x() + button->width() / 2.0 - width / 2.0;
        double y = button->y() + button->height() + margin;
        if (screen) {
            x = std::max(x, double(screen->x() + margin));
            // The right edge wins over the left one on a screen narrower than the window.
            x = std::min(x, double(screen->x() + screen->width() - width - margin));
            // Trays sit at the bottom of many desktops: then the window opens above the icon.
            if (y + height > screen->y() + screen->height())
                y = button->y() - margin - height;
        }
        return {rounded(x), rounded(y)};
    }
    if (mainScreen)
        return {mainScreen->x() + mainScreen->width() - width - fallbackMargin, mainScreen->y() + margin};
    return current;
}

// ---- The window

MenuBarPanel::MenuBarPanel(AppState& state, Content content, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_state(state)
    , m_content(std::move(content))
{
    // The corners outside the rounded outline are left unpainted, so the window needs an alpha
    // channel for them to be see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(MenuBarPlacement::width);
    setWindowTitle(Edition::current().appName);
    // This layout stays for the window's whole life and holds just the current body; rebuild()
    // relies on it being a QVBoxLayout.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

MenuBarPanel::~MenuBarPanel() = default;

// Wires the panel to a history model without owning it. Each callback checks a weak pointer, so
// once the model is gone the getters give empty values and the actions do nothing. The clock has
// no such guard: it is held by reference and must outlive the returned content.
MenuBarPanel::Content MenuBarPanel::contentOf(HistoryModel& model, Clock& clock)
{
    QPointer<HistoryModel> weak(&model);
    Content content;
    content.items = [weak] { return weak ? weak->items() : QList<HistoryItem>(); };
    content.dictations = [weak] { return weak ? weak->dictations() : QList<HistoryItem>(); };
    content.me = [weak] { return weak ? weak->me() : QString(); };
    content.phoneName = [weak] { return weak ? weak->phoneName() : QString(); };
    content.source = [weak](const HistoryItem& clip) { return weak ? weak->source(clip) : QString(); };
    content.icon = [weak](const HistoryItem& clip) {
        return weak ? HistoryModelBinding::iconOf(*weak, clip, {}, true) : RowIconData();
    };
    content.choose = [weak](const HistoryItem& clip) {
        if (weak)
            weak->actions.choose(clip, false, false);
    };
    content.send = [weak](const HistoryItem& clip) {
        if (weak)
            weak->actions.send(clip);
    };
    content.nowMillis = [&clock] { return clock.nowMillis(); };
    return content;
}

QList<HistoryItem> MenuBarPanel::recent(const QList<HistoryItem>& items, const QList<HistoryItem>& dictations)
{
    // Six of each are enough for six rows, however long the history.
    return HistoryModel::merged(items.mid(0, recentCount), dictations.mid(0, recentCount)).mid(0, recentCount);
}

// The first matching case wins: for a linked computer, being paused hides the phone's line, and
// the "hasn't connected yet" text appears only when there is no such line. Unlinked texts depend
// on the edition and, in the public one, on whether an account is signed in.
QString MenuBarPanel::subtitle() const
{
    const QString phone = Edition::phone();
    if (m_state.linked()) {
        if (m_state.paused())
            return pausedSubtitle;
        if (m_state.phoneLine())
            return *m_state.phoneLine();
        return QStringLiteral("Your ") + phone + QStringLiteral(" hasn't connected yet");
    }
    if (Edition::current().isPublic()) {
        if (m_state.account() && m_state.account()->signedIn())
            return QStringLiteral("Pair with your phone to share one clipboard");
        return QStringLiteral("Dictation works offline · sign in to sync");
    }
    return QStringLiteral("Link with Pemzo on your ") + phone + QStringLiteral(" to share one clipboard");
}

// Replaces everything below the outer layout with widgets built from the current state. It can run
// while the window is visible, and then also fits the window to the new content; when hidden, the
// measuring is left to show().
void MenuBarPanel::rebuild()
{
    // The row pointers belong to the body that is about to go. Clearing them first keeps
    // shortcuts, hover and icon updates from reaching rows that will be deleted.
    m_rows.clear();
    // Later: a row's own click or send may be what asked for the redraw.
    if (m_body) {
        layout()->removeWidget(m_body);
        // Hidden at once, since the deletion waits for the event loop and the old body would
        // otherwise stay on screen beside the new one until then.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    buildHeader(layout);
    layout->addWidget(new DivuHairline(false, m_body));

    if (m_state.menuIconHidden()) {
        auto* note = new QWidget(m_body);
        auto* noteRow = new QHBoxLayout(note);
        noteRow->setContentsMargins(14, 10, 14, 10);
        noteRow->setSpacing(10);
        noteRow->setAlignment(Qt::AlignTop);
        auto* symbolColumn = new QVBoxLayout;
        symbolColumn->setContentsMargins(0, 1, 0, 0);
        symbolColumn->addWidget(new DivuSymbolView(QStringLiteral("menubar.rectangle"), 13, QFont::Normal,
                                                   DivuPalette::amber(), note));
        // The stretch pushes the symbol to the top, level with the title, however many lines the
        // hint wraps to.
        symbolColumn->addStretch();
        noteRow->addLayout(symbolColumn);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = new DivuText(hiddenIconTitle, DivuFont::system(12, QFont::DemiBold), DivuPalette::text(), note);
        title->setWrap(DivuText::Wrap::wrap);
        texts->addWidget(title);
        auto* hint = new DivuText(hiddenIconHint, DivuFont::system(11.5), DivuPalette::muted(), note);
        hint->setWrap(DivuText::Wrap::wrap);
        texts->addWidget(hint);
        noteRow->addLayout(texts, 1);
        layout->addWidget(note);
        layout->addWidget(new DivuHairline(false, m_body));
    }

    auto* dictation = new QWidget(m_body);
    auto* dictationLayout = new QVBoxLayout(dictation);
    dictationLayout->setContentsMargins(10, 12, 10, 6);
    dictationLayout->setSpacing(8);
    // Made once and then reused, so its recording blend and menu survive a rebuild.
    if (!m_dictate)
        m_dictate = new DictateControl(m_state, dictation);
    // Adding it to this layout also makes it a child of the new section. That takes it out of the
    // old body before the deferred deletion runs, which would otherwise delete it too.
    dictationLayout->addWidget(m_dictate);
    // At most one line is shown, and the first that applies wins: the current status, then a
    // reported problem, then the missing voice model, then the blocked microphone.
    std::optional<QString> voiceLine = m_state.voiceStatus();
    if (!voiceLine)
        voiceLine = m_state.voiceProblem();
    if (!voiceLine && !m_state.voiceReady())
        voiceLine = QStringLiteral("The voice model isn't on this computer yet: Settings › Advanced.");
    if (!voiceLine && m_state.micAllowed() == false)
        voiceLine = QStringLiteral("Pemzo can't use the microphone: allow it in Settings › Dictation.");
    if (voiceLine) {
        auto* line = new DivuText(*voiceLine, DivuFont::system(11),
                                  m_state.voiceFailed() ? DivuPalette::hot() : DivuPalette::muted(), dictation);
        line->setWrap(DivuText::Wrap::wrap, 2);
        line->setContentsMargins(4, 0, 4, 0);
        dictationLayout->addWidget(line);
    }
    auto* transcribe = new LauncherRow(QStringLiteral("waveform.badge.magnifyingglass"),
                                       QStringLiteral("Transcribe a File…"),
                                       [this] { m_state.actions().transcribeFile(); }, dictation);
    transcribe->setToolTip(QStringLiteral(
        "Audio or video: a transcript with timestamps, SRT or VTT. Dropping a file on the icon works too."));
    dictationLayout->addWidget(transcribe);
    layout->addWidget(dictation);
    layout->addWidget(new DivuHairline(false, m_body));

    buildRecent(layout);
    layout->addWidget(new DivuHairline(false, m_body));
    buildFooter(layout);

    static_cast<QVBoxLayout*>(this->layout())->addWidget(m_body);
    if (isVisible()) {
        // Shown before it is measured: a layout leaves out a child not shown yet.
        m_body->show();
        this->layout()->activate();
        // Only the size changes here; the window keeps its top left corner, and the resize event
        // renews its shape.
        resize(MenuBarPlacement::width,
               MenuBarPlacement::height(this->layout()->sizeHint().height(), sizeHint().height()));
    }
}

void MenuBarPanel::buildHeader(QVBoxLayout* layout)
{
    auto* header = new QWidget(m_body);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(10);

    auto* left = new QVBoxLayout;
    left->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(7);
    // The dot keeps the tone's colour when not linked; only the title changes.
    titleRow->addWidget(new DivuStatusDot(toneColor(m_state.status().tone), 7, header));
    const QString title = m_state.linked() ? m_state.status().text : notLinkedTitle;
    titleRow->addWidget(new DivuText(title, DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), header));
    titleRow->addStretch();
    left->addLayout(titleRow);
    left->addWidget(new DivuText(subtitle(), DivuFont::system(11.5), DivuPalette::muted(), header));
    row->addLayout(left, 1);
    row->addSpacing(6);

    auto* right = new QVBoxLayout;
    right->setSpacing(5);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Zero problems leave no badge at all, so the share switch or link button stands alone in the
    // column.
    if (const qint64 problems = m_state.problems(); problems > 0) {
        auto* badge = new ProblemsBadge(problems, header);
        badge->setToolTip(QStringLiteral("Something needs attention: Diagnostics"));
        // Reads "1 problem: open Diagnostics" for one and "3 problems: open Diagnostics" for
        // three, because the visible text is only the number.
        badge->setAccessibleName(QString::number(problems) + QStringLiteral(" problem") +
                                 (problems == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(": open Diagnostics"));
        connect(badge, &QAbstractButton::clicked, this,
                [this] { m_state.actions().openSettingsPage(SettingsPage::advanced); });
        right->addWidget(badge);
    }
    const QString phone = Edition::phone();
    if (m_state.linked()) {
        auto* share = new QWidget(header);
        auto* shareRow = new QHBoxLayout(share);
        shareRow->setContentsMargins(0, 0, 0, 0);
        shareRow->setSpacing(6);
        shareRow->addWidget(new DivuText(QStringLiteral("Share"), DivuFont::system(11), DivuPalette::muted(), share));
        AppState* state = &m_state;
        // The switch shows the opposite of the stored flag: on means not paused. Both directions
        // negate, so turning it on calls setPaused(false).
        DivuBinding<bool> sharing{[state] { return !state->paused(); },
                                  [state](const bool& on) { state->actions().setPaused(!on); }};
        shareRow->addWidget(new DivuSwitch(QStringLiteral("Share with your ") + phone, sharing, share));
        share->setToolTip(QStringLiteral("Share the clipboard with your ") + phone);
        right->addWidget(share);
    } else {
        auto* linkButton = new DivuButton(Edition::current().isPublic() ? QStringLiteral("Sign In…")
                                                                        : QStringLiteral("Link…"),
                                          DivuButton::Kind::primary, true, header);
        connect(linkButton, &DivuButton::clicked, this, [this] { m_state.actions().showLink(); });
        right->addWidget(linkButton);
    }
    row->addLayout(right);
    layout->addWidget(header);
}

void MenuBarPanel::buildRecent(QVBoxLayout* layout)
{
    auto* section = new QWidget(m_body);
    auto* rows = new QVBoxLayout(section);
    rows->setContentsMargins(10, 9, 10, 9);
    rows->setSpacing(1);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 0, 8, 3);
    top->addWidget(new DivuSectionLabel(QStringLiteral("Recent"), section));
    top->addStretch();
    auto* showAll = DivuButton::quiet(QStringLiteral("Show All"), DivuPalette::amberInk(), section);
    connect(showAll, &DivuButton::clicked, this, [this] { m_state.actions().openHistory(); });
    top->addWidget(showAll);
    rows->addLayout(top);

    // The list is merged and cut to the row limit here, so the numbers, the shortcuts and the rows
    // all follow this one order.
    const QList<HistoryItem> items = recent(m_content.items(), m_content.dictations());
    if (items.isEmpty()) {
        const QString message = m_state.linked() ? QStringLiteral("Copy on this computer or your ") + Edition::phone() +
                                                       QStringLiteral(": it shows up here.")
                                                 : QStringLiteral("What you copy shows up here.");
        // The loop below has nothing to do in this case, so m_rows stays empty and no number
        // shortcut matches.
        rows->addWidget(new DivuEmptyState(QStringLiteral("doc.on.clipboard"), emptyTitle, message, nullptr, section));
    }
    const QString me = m_content.me();
    const QString phoneName = m_content.phoneName();
    // Read once for all rows, so their ages are measured from the same moment. Content without a
    // clock callback falls back to the system time.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_content.nowMillis ? m_content.nowMillis()
                                                                             : QDateTime::currentMSecsSinceEpoch());
    // Counts from 1 to match the shortcuts: the row numbered 3 sits at index 2 of m_rows and
    // answers Ctrl+3.
    int number = 0;
    for (const HistoryItem& clip : items) {
        ++number;
        QString title = clipTitle(clip, 60);
        if (title.isEmpty())
            title = blankTitle;
        QString sourceLine = m_content.source(clip);
        const QString ago = RelativeTime::ago(clip.sortTime(), now);
        // With a source the line reads like "source · age"; without one the age stands alone, with
        // no leading dot.
        sourceLine = sourceLine.isEmpty() ? ago : sourceLine + QStringLiteral(" · ") + ago;
        // Sending is offered only for a clip made on this computer, while linked, and not for
        // files. A clip from another device fails the comparison with this computer's own id.
        const bool canSend = m_state.linked() && !clip.isFiles() && clip->device == me;
        auto* row = new MenuBarRow(clip, m_content.icon(clip), number, title, sourceLine, canSend, phoneName, section);
        // The hovered clip is remembered by id, not by row, so the highlight comes back on the new
        // row after a rebuild under a resting pointer.
        row->setHovered(m_hovered == clip->id);
        // The clip is captured by copy, because the list it comes from ends with this function
        // while the row lives on.
        connect(row, &QAbstractButton::clicked, this, [this, clip] { m_content.choose(clip); });
        connect(row, &MenuBarRow::sendClicked, this, [this, clip] { m_content.send(clip); });
        connect(row, &MenuBarRow::entered, this, [this](const QString& id) {
            m_hovered = id;
            // Every row is set, not just the entered one, so two rows are never left highlighted
            // when the previous row's leave comes late.
            for (MenuBarRow* r : std::as_const(m_rows))
                r->setHovered(r->clip()->id == id);
        });
        // A leave that comes after the next row's enter leaves that row hovered.
        connect(row, &MenuBarRow::left, this, [this, row](const QString& id) {
            if (m_hovered != id)
                return;
            m_hovered.reset();
            row->setHovered(false);
        });
        m_rows.append(row);
        rows->addWidget(row);
    }
    layout->addWidget(section);
}

void MenuBarPanel::buildFooter(QVBoxLayout* layout)
{
    auto* footer = new QWidget(m_body);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    // The button takes over the action, while this helper is used only during the call, so its
    // captured locals don't need to outlive it.
    auto add = [this, footer, row](const QString& symbol, const std::optional<QString>& title, const QString& help,
                                   std::function<void()> action) {
        row->addWidget(new FooterButton(symbol, title, help, std::move(action), footer));
    };
    add(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("History"), QStringLiteral("Clipboard history"),
        [this] { m_state.actions().openHistory(); });
    add(QStringLiteral("chart.bar"), QStringLiteral("Insights"), QStringLiteral("Insights"),
        [this] { m_state.actions().openInsights(); });
    row->addStretch();
    add(QStringLiteral("gearshape"), std::nullopt, QStringLiteral("Settings (Ctrl+,)"),
        [this] { m_state.actions().openSettingsPage(SettingsPage::general); });
    add(QStringLiteral("power"), std::nullopt,
        QStringLiteral("Quit ") + Edition::current().appName + QStringLiteral(" (Ctrl+Q)"),
        [this] { m_state.actions().quit(); });
    layout->addWidget(footer);
}

void MenuBarPanel::refreshIcons()
{
    // A hidden window's rows are built afresh when it shows.
    if (!isVisible())
        return;
    // Swaps the icons in place and leaves the rows alone, so hover and layout stay as they are.
    for (MenuBarRow* row : std::as_const(m_rows))
        row->setRowIcon(m_content.icon(row->clip()));
}

// Order matters here: the content is rebuilt, laid out and measured first, because the position
// depends on the final height. The window is moved before it appears, so it doesn't jump into
// place.
void MenuBarPanel::show(const std::optional<QRect>& below)
{
    rebuild();
    layout()->activate();
    const int fitting = layout()->sizeHint().height();
    const int height = MenuBarPlacement::height(fitting, sizeHint().height());
    resize(MenuBarPlacement::width, height);

    std::optional<QRect> buttonScreen;
    std::optional<QRect> mainScreen;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        mainScreen = primary->availableGeometry();
    if (below && below->isValid()) {
        // The screen is the one under the button's centre, and its available area leaves out space
        // reserved by the desktop, such as a taskbar. If no screen contains that point, origin()
        // uses the main one.
        if (QScreen* screen = QGuiApplication::screenAt(below->center()))
            buttonScreen = screen->availableGeometry();
    }
    move(MenuBarPlacement::origin(below, buttonScreen, mainScreen, height, pos()));
    QWidget::show();
    raise();
    // The window needs the focus for its shortcuts, and it must have been active for a later loss
    // of activation to close it.
    activateWindow();
}

// The single way out for Escape, lost activation and closing, so each of them both hides the
// window and runs onClose().
void MenuBarPanel::hidePanel()
{
    hide();
    onClose();
}

void MenuBarPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hidePanel();
        return;
    }
    // An exact match: Ctrl with Shift or Alt held as well goes on to the base class.
    if (event->modifiers() == Qt::ControlModifier) {
        const int key = event->key();
        // Only keys with a row behind them are taken: with three rows Ctrl+1 to Ctrl+3 work and
        // Ctrl+4 is passed on.
        if (key >= Qt::Key_1 && key < Qt::Key_1 + m_rows.size()) {
            // Goes through the same clicked signal as the mouse. Nothing may use m_rows after it,
            // since the click can lead to a rebuild that clears the list.
            m_rows.at(key - Qt::Key_1)->click();
            return;
        }
        if (key == Qt::Key_Comma) {
            m_state.actions().openSettingsPage(SettingsPage::general);
            return;
        }
        if (key == Qt::Key_Q) {
            m_state.actions().quit();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || isActiveWindow())
        return;
    // Checked on the next turn, so a window that is active again meanwhile stays.
    QPointer<MenuBarPanel> weak(this);
    QTimer::singleShot(0, this, [weak] {
        // The visibility check keeps onClose() from running twice: hiding with Escape also takes
        // the activation away, and by this turn the window is already hidden.
        if (weak && !weak->isActiveWindow() && weak->isVisible())
            weak->hidePanel();
    });
}

void MenuBarPanel::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the window lives as long as the process.
    event->ignore();
    // An ignored close event doesn't hide the widget, so it is done here, along with onClose().
    hidePanel();
}

QPainterPath MenuBarPanel::outline() const
{
    QPainterPath path;
    // The half pixel inset puts the 1 pixel border on pixel centres: a window 300 wide has its
    // outline from 0.5 to 299.5, so the line stays sharp and isn't cut off at the edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    return path;
}

void MenuBarPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Applied at each showing, because resizes made while hidden skip it in resizeEvent().
    DivuWindowShape::apply(this, outline());
}

void MenuBarPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        DivuWindowShape::apply(this, outline());
}

void MenuBarPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline();
    // The fill and the border use the same path that shapes the window, so the three edges agree.
    painter.fillPath(path, DivuBackground::composed(DivuBackground::Material::popover, DivuScheme::of(this), true));
    painter.setPen(QPen(DivuPalette::hairline().resolve(this), 1));
    painter.drawPath(path);
}

} // namespace pemzo
