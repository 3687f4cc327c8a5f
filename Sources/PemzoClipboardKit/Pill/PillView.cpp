/*
 * Turns the state of a PillModel into a pill that is laid out, animated and painted by hand inside
 * a panel of fixed size. Model signals reach sync(), which takes a fresh layout from layoutFor(),
 * sets the frame and presence animations going and then updates colours, loops and buttons;
 * paintEvent() draws from that stored state. Level changes take a shorter way through
 * syncLevels(), which leaves the layout alone. Item frames are computed for the pill's resting
 * place, and contentOffset() shifts them while the animated frame is still on its way there. The
 * clickable parts are invisible child buttons kept over the painted items.
 */
#include "PemzoClipboardKit/Pill/PillView.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Pill/Felt.h"
#include "PemzoClipboardKit/Pill/PillPalette.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

using Element = PillView::Element;
using Kind = PillModel::Phase::Kind;

// The panel's room around the pill: top, sides, bottom (for the glow).
constexpr qreal outerTop = 6;
// Kept free on both sides of the pill; layoutFor() takes it off the panel's width before it gives
// the text its room.
constexpr qreal outerSide = 16;
constexpr qreal rowSpacing = 10;
constexpr qreal detailSpacing = 6;
constexpr qreal expandedPadding = 10;
constexpr qreal listeningPadding = 12;
constexpr qreal padding = 14;
constexpr qreal dotSize = 7;
constexpr qreal dotGlowRadius = 5;
constexpr qreal startingStroke = 1.5;
constexpr qreal barWidth = 2.5;
constexpr qreal barSpacing = 2;
constexpr qreal waveformHeight = 22;
constexpr qreal cancelSize = 18;
constexpr qreal spinnerSize = 16;
constexpr qreal chipPaddingX = 7;
constexpr qreal chipPaddingY = 3;
constexpr qreal chipSpacing = 4;
constexpr qreal chipGlyph = 9;
constexpr qreal buttonPaddingX = 9;
constexpr qreal buttonHeight = 22;
constexpr qreal glowOffset = 2;
// The scales at presence 0, for a pill coming in and for one going out; at presence 1 both end at
// full size.
constexpr qreal enterScale = 0.55;
constexpr qreal leaveScale = 0.8;
constexpr double pulseLow = 0.35;
constexpr double pulseSeconds = 0.6;
constexpr double levelSeconds = 0.06;
constexpr double clockInterval = 0.5;
constexpr double restingWarmth = 0.35;
// dBFS range of the waveform and the warmth: -52 is nothing, -12 is full.
constexpr double floorDb = -52;
// A level of -32 dBFS lies halfway: (-32 + 52) / 40 = 0.5.
constexpr double rangeDb = 40;

const QString sparklesSymbol = QStringLiteral("sparkles");
const QString doneSymbol = QStringLiteral("checkmark.circle.fill");
const QString copiedSymbol = QStringLiteral("doc.on.clipboard.fill");
const QString failedSymbol = QStringLiteral("exclamationmark.triangle.fill");
const QString cancelSymbol = QStringLiteral("xmark");
const QString ellipsis = QStringLiteral("…");

const DivuAnimation& detailSpring() { return DivuMotion::spring<0.34, 0.86>(); }

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

QFont rowFont() { return DivuFont::system(13, QFont::DemiBold); }
QFont detailFont() { return DivuFont::system(12); }
QFont clockFont() { return DivuFont::system(12, QFont::Medium, DivuFont::Design::monospaced); }
QFont chipFont() { return DivuFont::system(10.5, QFont::DemiBold); }
QFont tapFont() { return DivuFont::system(10.5); }
QFont buttonFont() { return DivuFont::system(11.5, QFont::DemiBold); }

// Loudness from 0 (-52 dBFS or quieter) to 1 (-12 dBFS or louder); none for silence.
std::optional<double> loudness(float level)
{
    // The logarithm has no finite value at zero or below, so such levels leave here.
    if (level <= 0)
        return std::nullopt;
    // Not clamped here: a level of 0.001 is -60 dBFS and gives -0.2. barHeight() and warmth()
    // limit the value themselves.
    return (20.0 * std::log10(double(level)) - floorDb) / rangeDb;
}

// One line of wrapped text per entry, at most width wide.
QStringList wrapped(const QString& text, const QFont& font, qreal width)
{
    QString laid = text;
    // QTextLayout breaks lines at the separator character, not at a newline. One character
    // replaces one, so positions in the text stay the same.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    // A word wider than the line is broken inside rather than left to run past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's start and length are read, as it decides how
        // much text the line takes.
        line.setLineWidth(width);
        QString part = laid.mid(line.textStart(), line.textLength());
        // Drops the separator and the blanks at the break, which would otherwise be drawn as part
        // of the line.
        while (!part.isEmpty() && (part.back().isSpace() || part.back() == QChar::LineSeparator))
            part.chop(1);
        lines.append(part);
    }
    layout.endLayout();
    return lines;
}

// The text wrapped to at most limit lines; a longer one loses its beginning
// to an ellipsis, so its end stays in view.
QStringList headCut(const QString& text, const QFont& font, qreal width, int limit)
{
    QStringList lines = wrapped(text, font, width);
    if (lines.size() <= limit)
        return lines;
    // Cuts are tried only at grapheme boundaries, so an emoji or an accented letter is never
    // split. Position 0 is not in the list, because at least one character must go: "abcd" gives
    // 1, 2 and 3.
    QList<qsizetype> starts;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = graphemes.toNextBoundary(); at >= 0 && at < text.size(); at = graphemes.toNextBoundary())
        starts.append(at);
    // The fewest characters dropped that make it fit.
    qsizetype low = 0;
    qsizetype high = starts.size();
    // Binary search for the first start that fits, relying on a shorter tail never needing more
    // lines. With six starts it tries index 3 first; if that fits, it goes on among 0 to 2,
    // otherwise among 4 and 5.
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (wrapped(ellipsis + text.mid(starts[middle]), font, width).size() <= limit)
            high = middle;
        else
            low = middle + 1;
    }
    // Not even the last character fits beside the ellipsis, or the text has just one.
    if (low >= starts.size())
        return {ellipsis};
    return wrapped(ellipsis + text.mid(starts[low]), font, width);
}

qreal naturalWidth(const QString& text, const QFont& font)
{
    // The text's own line breaks count here, so the result is the width of its longest line. It is
    // rounded up so that a fraction of a pixel doesn't cause a wrap.
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return std::ceil(widest);
}

// An item before it is placed: its size, and whether its text gives way when room runs out.
struct Piece {
    // What paintEvent() will need; the other fields serve layoutFor() only and are dropped once
    // the frame is set.
    PillView::Item item;
    QSizeF size;
    bool flexible = false;
    // Kept so that layoutFor() can measure the text again when it fills in the clock or shortens a
    // flexible line. Pieces without text leave it at its default.
    QFont font;
};

PillView::Item itemOf(Element element, const QColor& color)
{
    PillView::Item item;
    item.element = element;
    item.color = color;
    return item;
}

Piece textPiece(Element element, const QString& text, const QFont& font, const QColor& color, bool flexible = false)
{
    const QFontMetricsF metrics(font);
    Piece piece;
    piece.item = itemOf(element, color);
    piece.item.text = text;
    piece.size = QSizeF(std::ceil(metrics.horizontalAdvance(text)), metrics.height());
    piece.flexible = flexible;
    piece.font = font;
    return piece;
}

Piece glyphPiece(Element element, const QString& symbol, qreal size, QFont::Weight weight, const QColor& color)
{
    Piece piece;
    piece.item = itemOf(element, color);
    piece.item.symbol = symbol;
    piece.item.glyphSize = size;
    piece.item.weight = weight;
    piece.size = QSizeF(size, size);
    return piece;
}

Piece fixedPiece(Element element, const QSizeF& size, const QColor& color)
{
    Piece piece;
    piece.item = itemOf(element, color);
    piece.size = size;
    return piece;
}

// Lists the pieces from left to right for the model's phase, with natural sizes and no positions.
// At most one piece in a row is flexible, the line added by textLine(), and layoutFor() counts on
// that when it hands out the remaining width.
QList<Piece> rowOf(const PillModel& model, const PillPalette& palette)
{
    const PillModel::Phase& phase = model.phase();
    QList<Piece> row;
    const auto textLine = [&](const QString& text) {
        row.append(textPiece(Element::text, text, rowFont(), white(0.92), true));
    };
    const auto actionButton = [&] {
        // Done and failed phases may come without an action; the row then ends with the text.
        if (!model.action)
            return;
        Piece button = textPiece(Element::actionButton, model.action->title, buttonFont(), palette.buttonText);
        // The title's own height is replaced by a fixed one, and the padding on both sides is
        // added to the width.
        button.size = QSizeF(button.size.width() + 2 * buttonPaddingX, buttonHeight);
        row.append(button);
    };
    switch (phase.kind()) {
    case Kind::listening: {
        if (model.micReady()) {
            row.append(fixedPiece(Element::liveDot, {dotSize, dotSize}, palette.live));
            // Five bars need 5 * 2.5 + 4 * 2 = 20.5. The max keeps the gaps from going negative
            // when there are no levels.
            const int n = int(model.levels().size());
            row.append(fixedPiece(Element::waveform,
                                  {n * barWidth + std::max(n - 1, 0) * barSpacing, waveformHeight}, palette.wave));
            // Empty for now, since the elapsed time is not part of the model's text; layoutFor()
            // fills it in and measures it.
            row.append(textPiece(Element::clock, {}, clockFont(), white(0.85)));
        } else {
            row.append(fixedPiece(Element::startingDot, {dotSize, dotSize}, palette.starting));
            textLine(PillView::startingMicText);
        }
        // While loading, the chip shows the loading text and symbol in place of the mode's own.
        const bool loading = model.loading();
        Piece chip = textPiece(Element::chip, loading ? PillView::loadingText : model.modeName(), chipFont(),
                               palette.chipText);
        chip.item.symbol = loading ? PillView::loadingSymbol : model.modeIcon();
        // Shown by event() when the pointer rests on the chip. Without an engine the prefix stands
        // alone.
        chip.item.help = phase.polish() ? PillView::polishedByPrefix + model.engine().value_or(QString())
                                        : PillView::asHeardHelp;
        // Room for symbol, gap and padding: the text's width plus 9 + 4 + 2 * 7 = 27. paintEvent()
        // splits the chip by the same constants, so both must change together.
        chip.size = QSizeF(chip.size.width() + chipGlyph + chipSpacing + 2 * chipPaddingX,
                           std::max(chip.size.height(), chipGlyph) + 2 * chipPaddingY);
        row.append(chip);
        if (phase.latched())
            row.append(textPiece(Element::tapToStop, PillView::tapToStopText, tapFont(), white(0.45)));
        Piece cancel = fixedPiece(Element::cancelButton, {cancelSize, cancelSize}, white(0.7));
        cancel.item.symbol = cancelSymbol;
        cancel.item.help = PillView::cancelHelp;
        row.append(cancel);
        break;
    }
    case Kind::rewriting:
        row.append(glyphPiece(Element::sparkles, sparklesSymbol, 12, QFont::DemiBold, palette.accent));
        textLine(PillView::rewritingPrefix + phase.text());
        break;
    case Kind::transcribing:
        row.append(fixedPiece(Element::spinner, {spinnerSize, spinnerSize}, palette.spinner));
        textLine(PillView::transcribingText);
        break;
    case Kind::polishing:
        row.append(glyphPiece(Element::sparkles, sparklesSymbol, 12, QFont::DemiBold, palette.accent));
        textLine(PillView::polishingPrefix + model.modeName() + ellipsis);
        break;
    case Kind::done:
        row.append(glyphPiece(Element::symbol, phase.ok() ? doneSymbol : copiedSymbol, 13, QFont::DemiBold,
                              phase.ok() ? palette.ok : palette.accent));
        textLine(phase.text());
        actionButton();
        break;
    case Kind::failed:
        row.append(glyphPiece(Element::symbol, failedSymbol, 12, QFont::DemiBold, palette.bad));
        textLine(phase.text());
        actionButton();
        break;
    // No pieces; layoutFor() returns before it asks for a row in this phase.
    case Kind::hidden:
        break;
    }
    return row;
}

// One pass of a running-sum box blur over an alpha image, along rows or columns.
void boxBlur(QImage& image, int reach, bool rows)
{
    const int length = rows ? image.width() : image.height();
    const int lines = rows ? image.height() : image.width();
    const int window = 2 * reach + 1;
    // A copy of the line as it was before the pass. The results go into the image itself, so
    // reading from there would blur pixels already blurred.
    QList<int> line(length);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> uchar& {
            return rows ? image.scanLine(l)[i] : image.scanLine(i)[l];
        };
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        int sum = 0;
        // The window around the first pixel. Places outside the image count as 0, so the blur
        // fades out at the edges.
        for (int i = -reach; i <= reach; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = uchar(sum / window);
            const int out = i - reach;
            const int in = i + reach + 1;
            // Moves the window on by one pixel: the next one enters, the last one leaves. The cost
            // per pixel is therefore the same for every reach.
            sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
    }
}

// The shape's shadow as an alpha mask with room for the blur around it: three
// box blurs come close to the Gaussian blur of that radius.
QImage shadowMask(const PillShape& shape, const QSizeF& size, qreal radius, qreal ratio, int* margin)
{
    *margin = int(std::ceil(radius * 1.5)) + 2;
    // The margin lies on both sides and the size is in device pixels. With radius 10 the margin is
    // 17, so a 100 by 36 pill at ratio 2 gets a mask of 268 by 140.
    const QSize pixels((QSizeF(size.width() + 2 * *margin, size.height() + 2 * *margin) * ratio).toSize());
    QImage mask(pixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The block ends this painter before boxBlur() writes to the same image.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.fillPath(shape.path(QRectF(QPointF(*margin, *margin), size)), Qt::black);
    }
    // The Gaussian's sigma is taken as half the radius, here in device pixels.
    const qreal sigma = radius * ratio / 2;
    // Three boxes of width w have a variance of (w * w - 1) / 4, so w is the root of 4 * sigma *
    // sigma + 1. Radius 10 at ratio 1 gives sigma 5, w about 10.05 and reach 5. A reach of at
    // least 1 keeps some blur for tiny radii.
    const int reach = std::max(1, int(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(mask, reach, true);
        boxBlur(mask, reach, false);
    }
    // Set only after the blur, which works on raw pixels; from here on the mask is drawn at its
    // logical size.
    mask.setDevicePixelRatio(ratio);
    return mask;
}

// A transparent button over the part of the pill that draws it.
class PillButton final : public QAbstractButton {
public:
    explicit PillButton(QWidget* parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        // A child that isn't hidden explicitly would appear together with its parent.
        // syncButtons() shows the button once the layout has an item for it.
        hide();
    }

protected:
    // Draws nothing, because paintEvent() of the view has already painted the button's look at
    // this place.
    void paintEvent(QPaintEvent*) override {}
};

void paintText(QPainter* p, const PillView::Item& item, const QFont& font)
{
    p->setFont(font);
    p->setPen(item.color);
    p->drawText(item.frame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item.text);
}

void paintSpinner(QPainter* p, const QRectF& frame, const QColor& color, qreal turn)
{
    // Eight spokes, the brightest leading as it turns.
    constexpr int spokes = 8;
    const QPointF c = frame.center();
    const qreal outer = frame.width() / 2 - 1;
    const qreal inner = outer * 0.45;
    // The remainder matters at the end of a turn: turn 1.0 gives 8, which is spoke 0 again.
    const int lead = int(std::floor(turn * spokes)) % spokes;
    for (int i = 0; i < spokes; ++i) {
        // Spoke 0 points straight up, and higher indices follow clockwise.
        const qreal angle = 2 * M_PI * i / spokes - M_PI / 2;
        // How many spokes this one trails the leader, from 0 to 7, which fades it from full
        // opacity to 0.2. At turn 0.25 the leader is spoke 2; spoke 1 trails by 1, and spoke 3,
        // just ahead, by 7.
        const int behind = (lead - i + spokes) % spokes;
        QPen pen(DivuPalette::withOpacity(color, 1.0 - 0.8 * behind / (spokes - 1)), 1.6, Qt::SolidLine, Qt::RoundCap);
        p->setPen(pen);
        p->drawLine(c + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                    c + QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}

} // namespace

// Returns the first match or null. The pointer leads into the row, so it must not be kept after
// the layout is replaced.
const PillView::Item* PillView::Layout::find(Element element) const
{
    for (const Item& item : row)
        if (item.element == element)
            return &item;
    return nullptr;
}

void PillView::Surface::paint(QPainter* painter, const QRectF& rect) const
{
    // surface() sets the felt for the paper theme and the plain fill for the other, so one of the
    // two is drawn, not both.
    if (felt) {
        felt->paint(painter, rect);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(shape.path(rect), fill);
    painter->restore();
}

PillView::PillView(PillModel& model, const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(clock), m_scheduler(scheduler)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // The panel never follows the pill's size. layoutFor() measures against the same constant, and
    // the pill grows and moves inside it.
    setFixedSize(panelSize);

    m_cancel = new PillButton(this);
    m_cancel->setAccessibleName(cancelTitle);
    m_cancel->setToolTip(cancelHelp);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_model.onCancel(); });
    m_action = new PillButton(this);
    connect(m_action, &QAbstractButton::clicked, this, [this] {
        // Copied: the action may replace itself.
        if (m_model.action) {
            const auto run = m_model.action->run;
            run();
        }
    });

    // Drives the slide of the waveform bars: the value runs from 0 to 1 in 60 ms, and each bar is
    // placed between its old and new height.
    m_barMotion = new QVariantAnimation(this);
    m_barMotion->setStartValue(0.0);
    m_barMotion->setEndValue(1.0);
    m_barMotion->setDuration(int(levelSeconds * 1000));
    connect(m_barMotion, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal t = value.toReal();
        // Checked against all three lists, so that a step never reads past the shortest one.
        for (qsizetype i = 0; i < m_bars.size() && i < m_barsFrom.size() && i < m_barsTo.size(); ++i)
            m_bars[i] = m_barsFrom[i] + (m_barsTo[i] - m_barsFrom[i]) * t;
        update();
    });
    // One breath: full, down to 0.35 and back, easing both ways.
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    // One loop covers both halves of the breath, 1.2 seconds. The value itself is linear; pulse()
    // bends it into the easing.
    m_pulse->setDuration(int(2 * pulseSeconds * 1000));
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });

    // The kind of change decides in sync() how a moved frame travels.
    connect(&m_model, &PillModel::phaseChanged, this, [this] { sync(Change::phase); });
    connect(&m_model, &PillModel::detailChanged, this, [this] { sync(Change::detail); });
    for (auto signal : {&PillModel::startedChanged, &PillModel::loadingChanged, &PillModel::micReadyChanged,
                        &PillModel::modeNameChanged, &PillModel::modeIconChanged, &PillModel::engineChanged,
                        &PillModel::themeChanged})
        connect(&m_model, signal, this, [this] { sync(Change::other); });
    // Levels don't go through sync(), as that would measure and lay out the texts again for each
    // of them.
    connect(&m_model, &PillModel::levelsChanged, this, &PillView::syncLevels);

    // The first bars stand at their heights at once, without a slide.
    for (float level : m_model.levels())
        m_bars.append(barHeight(level));
    // Takes over the state the model already has, since no signal will report it.
    sync(Change::other);
}

PillView::~PillView() = default;

QString PillView::elapsed(double seconds)
{
    // A start time that lies ahead of the clock gives a negative value, which is shown as 0:00.
    const qint64 whole = seconds > 0 ? qint64(seconds) : 0;
    // 75.9 seconds become 75 and read 1:15. There is no hour part, so one hour reads 60:00.
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

// Heights run from 3 for silence to 20 for full loudness. A level of 0.1 is -20 dBFS, loudness
// 0.8, and gives 3 + 17 * 0.8 = 16.6.
qreal PillView::barHeight(float level)
{
    const auto e = loudness(level);
    if (!e || *e < 0)
        return 3;
    return 3 + 17 * std::min(*e, 1.0);
}

// Fades the older bars: with five of them the opacity climbs from 0.35 in steps of 0.1625 to 1.
// Treating a single bar as two avoids a division by zero.
double PillView::barOpacity(int index, int count)
{
    return 0.35 + index * 0.65 / (std::max(count, 2) - 1);
}

// A detail is ignored while listening. layoutFor() reads the detail only when this is true, so the
// check for a value has to stay here.
bool PillView::expanded(const PillModel& model)
{
    return model.detail().has_value() && !model.isListening();
}

double PillView::warmth(const PillModel& model)
{
    if (!model.isListening())
        return restingWarmth;
    if (!model.micReady())
        return 0;
    const QList<float>& levels = model.levels();
    // Looks at the last four levels at most, so one quiet sample between loud ones doesn't make
    // the colour flicker.
    const qsizetype from = std::max<qsizetype>(0, levels.size() - 4);
    float peak = 0;
    for (qsizetype i = from; i < levels.size(); ++i)
        peak = std::max(peak, levels[i]);
    const auto e = loudness(peak);
    // No levels, or only silent ones, leave the peak at 0, for which loudness() has no value; that
    // counts as cold.
    return e ? std::clamp(*e, 0.0, 1.0) : 0.0;
}

// The glow's colour by theme and phase. Its opacity follows the voice only while the microphone
// delivers sound; the other cases are constant.
QColor PillView::glow(const PillModel& model)
{
    const PillModel::Phase& phase = model.phase();
    const bool live = phase.is(Kind::listening) && model.micReady();
    if (model.theme() == PillTheme::rado) {
        if (phase.is(Kind::failed))
            return QColor::fromRgbF(1, 0, 0, 0.18f);
        if (live) {
            // From 0.18 in silence to 0.5 at full loudness; a warmth of 0.5 gives 0.34.
            return DivuPalette::withOpacity(DivuPalette::amber().resolve(DivuScheme::Value::dark),
                                            0.18 + 0.32 * warmth(model));
        }
        return QColor::fromRgbF(0, 0, 0, 0.35f);
    }
    if (phase.is(Kind::failed))
        return DivuPalette::withOpacity(Felt::coral(), 0.3);
    if (live)
        return DivuPalette::withOpacity(Felt::peach(), 0.22 + 0.38 * warmth(model));
    if (phase.is(Kind::listening))
        return DivuPalette::withOpacity(Felt::indigo(), 0.35);
    return DivuPalette::withOpacity(Felt::indigo(), 0.4);
}

PillView::Surface PillView::surface(const PillModel& model)
{
    Surface s;
    s.shape = PillShape{expanded(model), 0};
    if (model.theme() == PillTheme::rado)
        s.fill = QColor::fromRgbF(0.04f, 0.04f, 0.04f, 0.94f);
    else
        s.felt = FeltSurface{s.shape, warmth(model), model.phase().is(Kind::failed)};
    return s;
}

// Works in three steps: measures the row's pieces, shortens the flexible one to the room left,
// then sizes the pill and places everything in it. The frames are in panel coordinates with the
// pill at its resting place.
PillView::Layout PillView::layoutFor(const PillModel& model, double elapsedSeconds)
{
    Layout layout;
    layout.visible = !model.phase().is(Kind::hidden);
    if (!layout.visible)
        return layout;
    layout.listening = model.isListening();
    layout.expanded = expanded(model);
    const PillPalette palette = PillPalette::of(model.theme());
    const qreal side = layout.listening ? listeningPadding : padding;
    // The widest a row may become: the panel's width less 56 while listening, less 60 in other
    // phases.
    const qreal room = panelSize.width() - 2 * outerSide - 2 * side;

    QList<Piece> row = rowOf(model, palette);
    for (Piece& piece : row) {
        // Must happen before the widths are summed up, because the clock's piece arrives empty and
        // so without width.
        if (piece.item.element == Element::clock) {
            piece.item.text = elapsed(elapsedSeconds);
            piece.size.setWidth(std::ceil(QFontMetricsF(piece.font).horizontalAdvance(piece.item.text)));
        }
    }
    // Everything in the row that can't give way: the gaps between pieces and the pieces that are
    // not flexible.
    qreal fixed = std::max<qsizetype>(row.size() - 1, 0) * rowSpacing;
    qreal rowHeight = 0;
    for (const Piece& piece : row) {
        if (!piece.flexible)
            fixed += piece.size.width();
        rowHeight = std::max(rowHeight, piece.size.height());
    }
    for (Piece& piece : row) {
        if (!piece.flexible)
            continue;
        // With room for 300 and 120 taken, a text 250 wide gets 180 and ends in an ellipsis. If
        // the fixed pieces already fill the room, the text gets 0.
        const qreal width = std::min(piece.size.width(), std::max<qreal>(0, room - fixed));
        piece.item.text = QFontMetricsF(piece.font).elidedText(piece.item.text, Qt::ElideRight, width);
        piece.size.setWidth(width);
    }
    // Summed again, since the flexible piece may have become narrower than it was.
    qreal rowWidth = std::max<qsizetype>(row.size() - 1, 0) * rowSpacing;
    for (const Piece& piece : row)
        rowWidth += piece.size.width();

    QSizeF detail;
    if (layout.expanded) {
        const QFont font = detailFont();
        // A short detail keeps the pill narrow; a long one wraps at detailWidth.
        const qreal width = std::min(detailWidth, naturalWidth(*model.detail(), font));
        // An empty detail has width 0, so the line layout gets at least 1 to work with.
        layout.detailLines = headCut(*model.detail(), font, std::max<qreal>(width, 1), detailLineLimit);
        detail = QSizeF(width, QFontMetricsF(font).lineSpacing() * layout.detailLines.size());
    }

    const qreal contentWidth = std::max(rowWidth, detail.width());
    const qreal contentHeight = rowHeight + (layout.expanded ? detailSpacing + detail.height() : 0);
    const qreal vertical = layout.expanded ? expandedPadding : 0;
    // A single row is usually held at the minimum height; the padding above and below counts only
    // with a detail.
    const QSizeF pill(contentWidth + 2 * side, std::max(minimumHeight, contentHeight + 2 * vertical));
    // Centred across the panel with a fixed top, so a taller pill grows downwards.
    layout.pill = QRectF(QPointF(panelSize.width() / 2.0 - pill.width() / 2, outerTop), pill);

    // Where the minimum height is larger than the content needs, the rest is split evenly above
    // and below.
    const QPointF origin(layout.pill.left() + side, layout.pill.top() + (pill.height() - contentHeight) / 2);
    qreal x = origin.x();
    const qreal middle = origin.y() + rowHeight / 2;
    for (Piece& piece : row) {
        // Pieces of different heights share one middle line.
        piece.item.frame = QRectF(x, middle - piece.size.height() / 2, piece.size.width(), piece.size.height());
        x += piece.size.width() + rowSpacing;
        layout.row.append(piece.item);
    }
    if (layout.expanded)
        layout.detail = QRectF(QPointF(origin.x(), origin.y() + rowHeight + detailSpacing), detail);
    return layout;
}

// Receives each step of the pillFrame animation started in sync().
void PillView::setPillFrame(const QRectF& frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    // The buttons are real widgets and have to be moved with the frame at every step, or clicks
    // would miss the painted parts.
    syncButtons();
    Q_EMIT outlineChanged();
    update();
}

void PillView::setPresence(qreal presence)
{
    // Stored as it comes, even beyond 1 when a spring overshoots; paintEvent() limits it.
    m_presence = presence;
    update();
}

QPainterPath PillView::outline() const
{
    // Empty as soon as the pill starts to leave, although it is still being painted, so a fading
    // pill takes no more clicks.
    if (!m_showing)
        return {};
    return PillShape{m_layout.expanded, 0}.path(m_frame);
}

void PillView::setComposited(bool composited)
{
    m_composited = composited;
    update();
}

QAbstractButton* PillView::cancelButton() const { return m_cancel; }

QAbstractButton* PillView::actionButton() const { return m_action; }

double PillView::elapsedNow() const
{
    return (m_clock.nowMillis() - m_model.started().toMSecsSinceEpoch()) / 1000.0;
}

// Zero once the frame has reached the layout's place. On the way there it keeps the content
// centred in the moving frame.
QPointF PillView::contentOffset() const { return m_frame.center() - m_layout.pill.center(); }

qreal PillView::pulse() const
{
    if (DivuMotion::reduceMotion() || m_pulse->state() != QAbstractAnimation::Running)
        return 1;
    const double t = m_pulse->currentValue().toDouble();
    // The cosine gives 1 at t = 0, 0.675 at 0.25 and 0.35 at 0.5, then climbs back, so the loop
    // joins without a jump.
    return 1.0 - (1.0 - pulseLow) * (0.5 - 0.5 * std::cos(2 * M_PI * t));
}

// Brings view and model together. There are three cases: the pill leaves, enters, or stays and
// perhaps changes its size. Calling it without any change is harmless; the clock's tick does that
// regularly.
void PillView::sync(Change change)
{
    Layout next = layoutFor(m_model, elapsedNow());
    if (!next.visible) {
        if (m_showing) {
            // The last content stays drawn while the pill leaves.
            m_showing = false;
            DivuMotion::animate(this, "presence", qreal(0), DivuMotion::settle());
            Q_EMIT outlineChanged();
        }
    } else if (!m_showing) {
        m_showing = true;
        // A pill called back while it still fades goes on from its present opacity instead of
        // starting again from nothing.
        const bool gone = m_presence <= 0.001;
        m_layout = next;
        // No motion is passed for the frame: entering is shown by presence alone, not by a glide
        // from the last place.
        DivuMotion::animate(this, "pillFrame", next.pill, std::nullopt);
        if (gone)
            m_presence = 0;
        DivuMotion::animate(this, "presence", qreal(1), DivuMotion::settle());
        Q_EMIT outlineChanged();
    } else {
        // Compares the two resting places, not m_frame, which may be halfway through an animation
        // to the same target.
        const bool moved = next.pill != m_layout.pill;
        m_layout = next;
        if (moved) {
            // Stays empty for changes such as the clock going from 9:59 to 10:00, which resize
            // without a motion. If the frame is already moving, the new target is reached with a
            // motion as well, so the pill doesn't jump.
            std::optional<DivuAnimation> motion;
            if (change == Change::phase)
                motion = DivuMotion::settle();
            else if (change == Change::detail)
                motion = detailSpring();
            else if (DivuMotion::running(this, "pillFrame"))
                motion = DivuMotion::settle();
            DivuMotion::animate(this, "pillFrame", next.pill, motion);
        }
    }
    if (m_showing)
        syncLook();
    // These read m_showing and m_layout, so they come after both are settled.
    syncAnimations();
    syncButtons();
    update();
}

void PillView::syncLevels()
{
    // The slide starts from the heights now on screen, even if the last slide isn't finished.
    m_barsFrom = m_bars;
    m_barsTo.clear();
    for (float level : m_model.levels())
        m_barsTo.append(barHeight(level));
    // Additional bars grow from the resting height of 3; surplus ones are dropped.
    m_barsFrom.resize(m_barsTo.size(), 3);
    m_bars = m_barsFrom;
    // The bars keep their short slide even when motion is reduced.
    m_barMotion->stop();
    // A running animation ignores start(), which is why it is stopped first.
    m_barMotion->start();
    // The warmth depends on the levels, so surface and glow have to be worked out anew.
    if (m_showing)
        syncLook();
    update();
}

// Kept from the last phase shown, so a leaving pill keeps its colours.
void PillView::syncLook()
{
    m_surface = surface(m_model);
    m_palette = PillPalette::of(m_model.theme());
    m_glowColor = glow(m_model);
    m_glowRadius = m_model.isListening() ? listeningGlowRadius : glowRadius;
}

void PillView::syncAnimations()
{
    // Only the hollow dot and the sparkles breathe. With reduced motion the loop stays off and
    // pulse() returns 1.
    const bool breathing = m_showing && !DivuMotion::reduceMotion()
        && (m_layout.find(Element::startingDot) || m_layout.find(Element::sparkles));
    // A loop already running is left alone, so that a sync in the middle of a breath doesn't set
    // it back.
    if (breathing && m_pulse->state() != QAbstractAnimation::Running)
        m_pulse->start();
    else if (!breathing)
        m_pulse->stop();
    // The spinner turns even with reduced motion.
    const bool spinning = m_showing && m_layout.find(Element::spinner);
    if (spinning && m_spin->state() != QAbstractAnimation::Running)
        m_spin->start();
    else if (!spinning)
        m_spin->stop();
    const bool ticking = m_showing && m_layout.find(Element::clock);
    // Nothing in the model changes as time passes, so without the tick the clock would stand
    // still. It is requested once and kept until the clock leaves the row.
    if (ticking && !m_tick)
        m_tick = m_scheduler.every(clockInterval, 0.05, [this] { sync(Change::other); });
    else if (!ticking)
        m_tick.reset();
}

void PillView::syncButtons()
{
    const QPointF offset = contentOffset();
    const auto place = [&](QAbstractButton* button, const Item* item) {
        // Also hides the buttons of a leaving pill, whose layout still holds their items.
        if (!m_showing || !item) {
            button->hide();
            return;
        }
        // Item frames have fractions while widgets need whole pixels; the aligned rectangle is the
        // smallest that covers the item.
        button->setGeometry(item->frame.translated(offset).toAlignedRect());
        button->show();
    };
    place(m_cancel, m_layout.find(Element::cancelButton));
    const Item* action = m_layout.find(Element::actionButton);
    if (action)
        m_action->setAccessibleName(action->text);
    place(m_action, action);
}

bool PillView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Item* chip = m_layout.find(Element::chip);
        // The chip is only painted, so its tooltip is found by position. The layout frame is
        // shifted just as it is for painting.
        if (m_showing && chip && chip->frame.translated(contentOffset()).contains(help->pos()))
            QToolTip::showText(help->globalPos(), chip->help, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void PillView::mousePressEvent(QMouseEvent* event)
{
    // Remembers that the press began inside the pill; the release acts only if this holds and it
    // ends inside too.
    m_pressed = event->button() == Qt::LeftButton && outline().contains(event->position());
    if (!m_pressed)
        event->ignore();
}

void PillView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && outline().contains(event->position());
    // Cleared whether or not this was a click, so an old press can't pair with a later release.
    m_pressed = false;
    if (!click) {
        event->ignore();
        return;
    }
    // The same click means stop while listening and dismiss in the other phases.
    if (m_model.isListening())
        m_model.onStop();
    else
        m_model.onDismiss();
}

void PillView::paintGlow(QPainter* p, const PillShape& shape)
{
    if (m_glowColor.alpha() == 0 || m_frame.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    // Rounded to whole pixels, so widths of 120.2 and 120.4 share one mask and small steps of an
    // animation don't blur again.
    const QSize key = m_frame.size().toSize();
    // Blurring is the costly part, so the mask is kept until size, shape or radius changes. The
    // colour isn't part of the key: it shifts with the voice and is applied afresh below.
    if (m_glowMask.isNull() || key != m_glowKey || shape != m_glowShape || m_glowRadius != m_glowMaskRadius) {
        m_glowMask = shadowMask(shape, m_frame.size(), m_glowRadius, ratio, &m_glowMargin);
        m_glowKey = key;
        m_glowShape = shape;
        m_glowMaskRadius = m_glowRadius;
    }
    QImage tinted(m_glowMask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(ratio);
    tinted.fill(m_glowColor);
    {
        QPainter t(&tinted);
        // Keeps the colour only as far as the mask is opaque, which turns the filled image into a
        // tinted shadow.
        t.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        t.drawImage(QPointF(0, 0), m_glowMask);
    }
    // The margin is taken off again so that mask and pill line up, with the glow 2 lower.
    p->drawImage(m_frame.topLeft() + QPointF(-m_glowMargin, glowOffset - m_glowMargin), tinted);
}

void PillView::paintEvent(QPaintEvent*)
{
    // Until its panel goes, a pill without a compositor stays whole: a fading one would show black.
    const qreal presence = m_composited ? std::clamp<qreal>(m_presence, 0, 1.2) : 1.0;
    if (presence <= 0.001 || m_layout.row.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Coming in from 0.55 and going out to 0.8 of its size, hanging from its top centre.
    const qreal from = m_showing ? enterScale : leaveScale;
    // Entering at presence 0.5 gives 0.55 + 0.45 * 0.5 = 0.775. An overshoot to 1.2 gives 1.09, so
    // the pill swells briefly.
    const qreal scale = from + (1 - from) * presence;
    const QPointF anchor(m_frame.center().x(), m_frame.top());
    // Moving the anchor to the origin and back makes the scaling leave the top centre where it is.
    p.translate(anchor);
    p.scale(scale, scale);
    p.translate(-anchor);
    // An overshoot shows in the size only; the opacity ends at 1.
    p.setOpacity(std::clamp<qreal>(presence, 0, 1));

    const PillShape shape{m_layout.expanded, 0};
    paintGlow(&p, shape);
    m_surface.paint(&p, m_frame);
    const PillPalette& palette = m_palette;
    p.setPen(QPen(white(palette.hairline), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel further in, the stroke of width 1 lies wholly inside the pill's edge.
    p.drawPath(shape.insetBy(0.5).path(m_frame));

    p.save();
    // While the frame is still growing, the content already has its final size; the clip keeps it
    // from sticking out.
    p.setClipPath(shape.path(m_frame));
    p.translate(contentOffset());
    for (const Item& item : m_layout.row) {
        const QRectF& f = item.frame;
        switch (item.element) {
        case Element::liveDot: {
            // The halo reaches 3.5 + 5 = 8.5 from the centre and fades to nothing at its rim. The
            // dot is drawn on top afterwards.
            QRadialGradient halo(f.center(), f.width() / 2 + dotGlowRadius);
            halo.setColorAt(0, DivuPalette::withOpacity(item.color, palette.liveGlow));
            halo.setColorAt(1, Qt::transparent);
            p.setPen(Qt::NoPen);
            p.setBrush(halo);
            p.drawEllipse(f.center(), f.width() / 2 + dotGlowRadius, f.height() / 2 + dotGlowRadius);
            p.setBrush(item.color);
            p.drawEllipse(f);
            break;
        }
        case Element::startingDot: {
            p.save();
            // Multiplied, not set, so the breathing doesn't undo the fade of the whole pill.
            p.setOpacity(p.opacity() * pulse());
            p.setPen(QPen(item.color, startingStroke));
            p.setBrush(Qt::NoBrush);
            // Pulls the ring in by half its stroke, so it fills the same 7 pixels as the live dot.
            const qreal half = startingStroke / 2;
            p.drawEllipse(f.adjusted(half, half, -half, -half));
            p.restore();
            break;
        }
        case Element::waveform: {
            p.setPen(Qt::NoPen);
            // Draws the sliding heights, not the model's levels, each bar centred on the middle
            // line.
            const int n = int(m_bars.size());
            for (int i = 0; i < n; ++i) {
                const qreal h = m_bars[i];
                const QRectF bar(f.left() + i * (barWidth + barSpacing), f.center().y() - h / 2, barWidth, h);
                p.fillPath(DivuShapes::pill(bar), DivuPalette::withOpacity(item.color, barOpacity(i, n)));
            }
            break;
        }
        case Element::clock:
            paintText(&p, item, clockFont());
            break;
        case Element::chip: {
            p.fillPath(DivuShapes::pill(f), palette.chipFill);
            const QRectF glyph(f.left() + chipPaddingX, f.center().y() - chipGlyph / 2, chipGlyph, chipGlyph);
            DivuSymbol::paint(&p, item.symbol, glyph, item.color, chipGlyph, QFont::DemiBold);
            Item label = item;
            // The label gets what is left between symbol and padding, which is the text width
            // measured in rowOf().
            label.frame = QRectF(glyph.right() + chipSpacing, f.top(), f.right() - chipPaddingX - glyph.right() - chipSpacing,
                                 f.height());
            paintText(&p, label, chipFont());
            break;
        }
        case Element::tapToStop:
            paintText(&p, item, tapFont());
            break;
        case Element::cancelButton:
            p.setPen(Qt::NoPen);
            p.setBrush(white(0.1));
            p.drawEllipse(f);
            DivuSymbol::paint(&p, item.symbol, f, item.color, 9, QFont::Bold);
            break;
        case Element::sparkles: {
            p.save();
            p.setOpacity(p.opacity() * pulse());
            DivuSymbol::paint(&p, item.symbol, f, item.color, item.glyphSize, item.weight);
            p.restore();
            break;
        }
        case Element::spinner:
            // A spinner that is standing still is drawn with the top spoke brightest.
            paintSpinner(&p, f, item.color, m_spin->state() == QAbstractAnimation::Running
                                                ? m_spin->currentValue().toDouble()
                                                : 0);
            break;
        case Element::symbol:
            DivuSymbol::paint(&p, item.symbol, f, item.color, item.glyphSize, item.weight);
            break;
        case Element::text:
            paintText(&p, item, rowFont());
            break;
        case Element::actionButton: {
            p.fillPath(DivuShapes::pill(f), palette.buttonFill);
            p.setFont(buttonFont());
            p.setPen(item.color);
            p.drawText(f, Qt::AlignCenter | Qt::TextSingleLine, item.text);
            break;
        }
        }
    }
    if (m_layout.expanded) {
        p.setFont(detailFont());
        p.setPen(palette.detail);
        // The same line spacing as in layoutFor(), so the lines fill the height reserved for them.
        const qreal line = QFontMetricsF(detailFont()).lineSpacing();
        for (int i = 0; i < m_layout.detailLines.size(); ++i) {
            const QRectF at(m_layout.detail.left(), m_layout.detail.top() + i * line, m_layout.detail.width(), line);
            p.drawText(at, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_layout.detailLines[i]);
        }
    }
    p.restore();
}

} // namespace pemzo
