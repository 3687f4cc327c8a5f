/*
 * Draws one line of the batch queue and keeps it in step with its item. Static functions turn a
 * state into an icon, texts, colours, a button and a fill; sync() hands most of their answers to
 * the child widgets, and paintEvent() reads the item again for the fill and the running mark.
 * Signals from the item and the batch's stage signal all lead to sync(). The item is held through
 * a QPointer, which turns null when the item is destroyed; updating, opening and painting then do
 * nothing.
 */
#include "PemzoClipboardKit/TranscriptionBatchView/BatchRow.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

using Kind = TranscriptionBatchItem::State::Kind;

const QString separator = QStringLiteral(" \u00B7 ");

} // namespace

BatchStateIcon::BatchStateIcon(const State& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setFixedSize(side, side);
    // Clicks pass through to the row beneath, so a double-click on the icon still opens a finished
    // file.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BatchStateIcon::setState(const State& state)
{
    // BatchRow::sync() calls this on every signal, also for duration or word changes that leave
    // the state alone; an equal state costs no repaint.
    if (m_state == state)
        return;
    m_state = state;
    update();
}

// Also chooses between the two drawings in paintEvent(): a value means the ring, nullopt a symbol
// or the empty circle.
std::optional<double> BatchStateIcon::ringFraction(const State& state)
{
    switch (state.kind) {
    case Kind::opening:
    case Kind::loading:
        return ringStarting;
    case Kind::transcribing:
        // A fraction of 0.01 is raised to 0.04, while 0.5 passes unchanged. The upper end isn't
        // limited here; ring() clamps it.
        return std::max(state.fraction, ringLeast);
    default:
        return std::nullopt;
    }
}

BatchStateIcon::Symbol BatchStateIcon::symbol(State::Kind kind)
{
    switch (kind) {
    case Kind::downloading:
        return {QStringLiteral("icloud.and.arrow.down"), 13, QFont::Medium, DivuPalette::teal()};
    case Kind::done:
        return {QStringLiteral("checkmark.circle.fill"), 15, QFont::Normal, DivuPalette::good()};
    case Kind::failed:
        return {QStringLiteral("exclamationmark.triangle.fill"), 13, QFont::Normal, DivuPalette::hot()};
    case Kind::skipped:
        return {QStringLiteral("minus.circle"), 14, QFont::Normal, DivuPalette::faint()};
    case Kind::cancelled:
        return {QStringLiteral("xmark.circle"), 14, QFont::Normal, DivuPalette::faint()};
    // Waiting ends up here, and its empty name is what makes paintEvent() draw the empty circle.
    default:
        return {};
    }
}

void BatchStateIcon::ring(QPainter* p, const QRectF& frame, double fraction, const QWidget* widget)
{
    // A pen draws half its width on either side of the path, so the circle is 14 - 2.5 = 11.5
    // across and the stroke's outer edge measures 14.
    QRectF circle(0, 0, ringSide - ringLine, ringSide - ringLine);
    circle.moveCenter(frame.center());
    // The painter belongs to the caller, so its pen, brush and hints are put back at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(DivuPalette::offTrack().resolve(widget), ringLine));
    p->drawEllipse(circle);
    p->setPen(QPen(DivuPalette::amber().resolve(widget), ringLine, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles run counterclockwise from three o'clock.
    p->drawArc(circle, 90 * 16, -int(std::lround(std::clamp(fraction, 0.0, 1.0) * 360 * 16)));
    p->restore();
}

void BatchStateIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    if (const std::optional<double> fraction = ringFraction(m_state)) {
        ring(&p, frame, *fraction, this);
        return;
    }
    const Symbol mark = symbol(m_state.kind);
    if (mark.name.isEmpty()) {
        // With this thinner line the path is 12.5 across, so the outer edge is again 14 and
        // matches the ring.
        const qreal line = 1.5;
        QRectF circle(0, 0, 14 - line, 14 - line);
        circle.moveCenter(frame.center());
        p.setPen(QPen(DivuPalette::faint().resolve(this), line));
        p.drawEllipse(circle);
        return;
    }
    DivuSymbol::paint(&p, mark.name, frame, mark.tint.resolve(this), mark.size, mark.weight);
}

// The labels start out empty; the sync() call at the end fills them and decides which widgets are
// visible.
BatchRow::BatchRow(TranscriptionBatch& batch, Item& item, QWidget* parent)
    : QWidget(parent)
    , m_batch(batch)
    , m_item(&item)
    , m_icon(new BatchStateIcon(item.state(), this))
    , m_name(new DivuText(item.url.fileName(), DivuFont::system(13), DivuPalette::text(), this))
    , m_detail(new DivuText(QString(), DivuFont::system(11.5), DivuPalette::faint(), this))
    , m_trailing(new DivuText(QString(), DivuFont::system(11.5), DivuPalette::faint(), this))
    , m_bar(new DivuProgressBar(0, 4, barLabel + item.url.fileName(), this))
    , m_percent(new DivuText(QString(), DivuFont::system(11.5, QFont::Medium), DivuPalette::amberInk(), this))
    , m_open(new DivuButton(openTitle, DivuButton::Kind::secondary, true, this))
    , m_remove(new DivuRowIconButton(QStringLiteral("xmark"), removeHelp, false, [this] {
        // This button serves as both remove and stop. Either way the click calls remove() on the
        // batch; only the help text set by sync() differs.
        if (m_item)
            m_batch.remove(m_item);
    }, this))
{
    setMinimumHeight(minimumRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 8, 10, 8);
    line->setSpacing(12);
    line->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Eliding in the middle keeps both the start of a long name and its extension readable.
    m_name->setElide(Qt::ElideMiddle);
    m_detail->setElide(Qt::ElideMiddle);
    texts->addWidget(m_name);
    texts->addWidget(m_detail);
    line->addLayout(texts, 1);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    m_trailing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trailing->addWidget(m_trailing, 0, Qt::AlignVCenter);
    m_bar->setFixedWidth(barWidth);
    trailing->addWidget(m_bar, 0, Qt::AlignVCenter);
    // The fixed width keeps the bar from shifting as the number grows from one digit to three.
    m_percent->setFixedWidth(percentWidth);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trailing->addWidget(m_percent, 0, Qt::AlignVCenter);
    m_open->setToolTip(openHelp);
    m_open->onClick = [this] { open(); };
    trailing->addWidget(m_open, 0, Qt::AlignVCenter);
    trailing->addWidget(m_remove, 0, Qt::AlignVCenter);
    line->addLayout(trailing);

    for (auto changed : {&Item::stateChanged, &Item::durationChanged, &Item::wordsChanged, &Item::resultChanged})
        connect(&item, changed, this, &BatchRow::sync);
    // The stage counts as well as the item, because button() withholds removal of failed and
    // skipped files while the batch runs.
    connect(&batch, &TranscriptionBatch::stageChanged, this, &BatchRow::sync);
    sync();
}

// Only the parts that exist are collected, so the separator never stands at an end or twice in a
// row. A finished file with 1234 words but no folder or length gives just "1,234 words" in an
// English locale.
std::optional<QString> BatchRow::detail(const std::optional<QString>& folder, std::optional<double> duration,
                                        State::Kind kind, qint64 words)
{
    QStringList parts;
    if (folder)
        parts << *folder;
    if (duration && *duration > 0)
        parts << TranscriptFormat::clock(*duration);
    if (kind == Kind::done && words > 0)
        parts << QLocale().toString(words) + QStringLiteral(" words");
    // With nullopt, sync() hides the label, so the name has the text column to itself.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(separator);
}

QString BatchRow::trailingText(const State& state)
{
    switch (state.kind) {
    case Kind::waiting:
        return waitingText;
    case Kind::opening:
        return openingText;
    case Kind::downloading:
        return downloadingText + state.text;
    case Kind::loading:
        return loadingText;
    // sync() doesn't use this case: it leaves the right-hand text empty while transcribing and
    // shows the percentage beside the bar.
    case Kind::transcribing:
        return percentage(state.fraction);
    case Kind::done:
        return {};
    case Kind::failed:
    case Kind::skipped:
        return state.text;
    case Kind::cancelled:
        return cancelledText;
    }
    return {};
}

DivuColor BatchRow::trailingColor(const State& state)
{
    switch (state.kind) {
    case Kind::downloading:
        return DivuPalette::teal();
    case Kind::transcribing:
        return DivuPalette::amberInk();
    case Kind::failed:
        return DivuPalette::hot();
    case Kind::done:
        return DivuPalette::text();
    default:
        return DivuPalette::faint();
    }
}

BatchRow::Button BatchRow::button(const State& state, Stage stage)
{
    if (state.isRunning())
        return Button::stop;
    switch (state.kind) {
    case Kind::waiting:
        return Button::remove;
    case Kind::done:
        return Button::open;
    case Kind::failed:
    case Kind::skipped:
        // Failed and skipped files can be removed only outside the running stage, whereas a
        // waiting file can be removed in every stage.
        return stage == Stage::running ? Button::none : Button::remove;
    default:
        return Button::none;
    }
}

// Takes no account of the stage, so a failed line gets removeHelp even while button() keeps its
// button hidden.
QString BatchRow::help(const State& state)
{
    if (state.isRunning())
        return stopHelp;
    if (state.kind == Kind::done)
        return openHelp;
    if (state.kind == Kind::cancelled)
        return {};
    return removeHelp;
}

// The value isn't clamped, and rounding means that 0.996 already reads "100%".
QString BatchRow::percentage(double fraction)
{
    // lround takes halves away from zero.
    return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
}

// Running is tested first, so hovering doesn't change a running line. Of the others only done
// lines react to the pointer, the same ones that open() accepts.
std::optional<DivuColor> BatchRow::background(const State& state, bool hover)
{
    if (state.isRunning())
        return DivuPalette::selection();
    if (state.kind == Kind::done && hover)
        return DivuPalette::raised();
    return std::nullopt;
}

DivuColor BatchRow::nameColor(State::Kind kind)
{
    return kind == Kind::skipped || kind == Kind::cancelled ? DivuPalette::muted() : DivuPalette::text();
}

QFont::Weight BatchRow::nameWeight(State::Kind kind)
{
    // Builds a state from the kind alone, so the question of what counts as running stays with
    // isRunning().
    return State::of(kind).isRunning() ? QFont::Medium : QFont::Normal;
}

QString BatchRow::tooltip(const State& state, const QUrl& url)
{
    // toLocalFile() is empty for a URL that isn't a local file, which leaves the row without a
    // tooltip.
    return state.kind == Kind::failed ? state.text : url.toLocalFile();
}

BatchRow::Button BatchRow::shownButton() const
{
    // isVisibleTo() ignores whether the row's own window is showing, so the answer also holds
    // before the window opens.
    if (m_open->isVisibleTo(this))
        return Button::open;
    // Remove and stop share one widget, so the help text last set by sync() tells them apart;
    // stopHelp and removeHelp must therefore stay different.
    if (m_remove->isVisibleTo(this))
        return m_remove->toolTip() == stopHelp ? Button::stop : Button::remove;
    return Button::none;
}

void BatchRow::sync()
{
    if (!m_item)
        return;
    const State state = m_item->state();
    m_icon->setState(state);

    m_name->setTextFont(DivuFont::system(13, nameWeight(state.kind)));
    m_name->setColor(nameColor(state.kind));

    const std::optional<QString> details = detail(m_item->folder, m_item->duration(), state.kind, m_item->words());
    m_detail->setText(details.value_or(QString()));
    m_detail->setVisible(details.has_value());

    const bool transcribing = state.kind == Kind::transcribing;
    m_bar->setVisible(transcribing);
    m_percent->setVisible(transcribing);
    if (transcribing) {
        m_bar->setValue(state.fraction);
        m_percent->setText(percentage(state.fraction));
    }
    const QString text = transcribing ? QString() : trailingText(state);
    m_trailing->setText(text);
    m_trailing->setColor(trailingColor(state));
    // A failure message may wrap within 220 points. The other branch has to undo both settings,
    // since the same label goes on to show later states; QWIDGETSIZE_MAX is Qt's value for no
    // limit.
    if (state.kind == Kind::failed) {
        m_trailing->setWrap(DivuText::Wrap::wrap, 2);
        m_trailing->setMaximumWidth(failureWidth);
    } else {
        m_trailing->setWrap(DivuText::Wrap::singleLine);
        m_trailing->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_trailing->setVisible(!text.isEmpty());
    m_trailing->updateGeometry();

    const Button shown = button(state, m_batch.stage());
    m_open->setVisible(shown == Button::open);
    m_remove->setVisible(shown == Button::remove || shown == Button::stop);
    m_remove->setToolTip(help(state));
    m_remove->setAccessibleName(help(state));

    setToolTip(tooltip(state, m_item->url));
    // The fill and the running mark are painted by the row itself, so changing the children isn't
    // enough to refresh them.
    update();
}

void BatchRow::open()
{
    // A double-click can arrive in any state, so the check for done is made here and not left to
    // the button's visibility. onOpen may be unset.
    if (m_item && m_item->state().kind == Kind::done && m_batch.onOpen)
        m_batch.onOpen(m_item->finished());
}

void BatchRow::paintEvent(QPaintEvent*)
{
    if (!m_item)
        return;
    const State state = m_item->state();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (const std::optional<DivuColor> fill = background(state, m_hover))
        p.fillPath(DivuSettingsCard::rowArea(this), fill->resolve(this));
    if (state.isRunning()) {
        QPainterPath mark;
        // Centred vertically: in a row 48 high the mark starts at (48 - 18) / 2 = 15.
        mark.addRoundedRect(QRectF(1, (height() - 18) / 2.0, 3, 18), 1.5, 1.5);
        p.fillPath(mark, DivuPalette::amber().resolve(this));
    }
    // paintSeparator() takes the widget, not this painter, which ends first because Qt allows only
    // one active painter on a device.
    p.end();
    DivuSettingsCard::paintSeparator(this);
}

void BatchRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hover = true;
    update();
}

void BatchRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hover = false;
    update();
}

void BatchRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        open();
}

} // namespace pemzo
