/*
 * Turns a job's state into a title, a bar or moving indicator, and a line of figures. Facts::of
 * copies what is needed from the job, and the static functions title, fraction and line work from
 * that copy alone, so they need no widget. sync applies them at each job signal, while a repeating
 * tick refreshes just the line, because elapsed time moves on without a signal. Cancel and Escape
 * both go to the job's cancel.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscribingPanel.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/TranscriptionWindow/NoteLabelStyle.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"
#include "PemzoVoice/Transcription/FileTranscriber.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QShortcut>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

using Kind = TranscriptionJob::Phase::Kind;

const QString separator = QStringLiteral(" \u00B7 ");
constexpr int barHeight = 6;

// A short amber stretch sliding to and fro along the track: work whose
// length is not known yet. Still with reduced motion.
class MovingBar final : public QWidget {
public:
    explicit MovingBar(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(TranscribingPanel::barWidth, barHeight);
        setAccessibleName(TranscribingPanel::transcribingTitle);
        // With no animation m_at keeps its first value, and the stretch rests part of the way
        // along.
        if (DivuMotion::reduceMotion())
            return;
        auto* sweep = new QVariantAnimation(this);
        sweep->setStartValue(0.0);
        sweep->setEndValue(1.0);
        sweep->setDuration(1400);
        sweep->setLoopCount(-1);
        sweep->setEasingCurve(QEasingCurve::InOutSine);
        connect(sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& at) {
            m_at = at.toDouble();
            update();
        });
        sweep->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = rect();
        p.fillPath(DivuShapes::pill(track), DivuPalette::offTrack().resolve(this));
        // The stretch is 108 of the 360 wide track, which leaves 252 to travel. At 0.25 and at
        // 0.75 alike it begins at 126, once on the way out and once on the way back.
        const qreal stretch = track.width() * 0.3;
        // There and back again in one loop.
        const qreal along = m_at < 0.5 ? m_at * 2 : (1 - m_at) * 2;
        p.fillPath(DivuShapes::pill(QRectF(along * (track.width() - stretch), 0, stretch, track.height())),
                   DivuPalette::amber().resolve(this));
    }

private:
    // Used as it is only when nothing moves: 0.35 puts the stretch 0.7 of the way along.
    double m_at = 0.35;
};

} // namespace

TranscribingPanel::Facts TranscribingPanel::Facts::of(const TranscriptionJob& job)
{
    Facts facts;
    facts.phase = job.phase().kind;
    facts.downloadFrom = job.downloadFrom();
    facts.fileBytes = job.fileBytes();
    facts.downloaded = job.downloaded();
    facts.downloadStarted = job.downloadStarted();
    facts.done = job.done();
    facts.duration = job.duration();
    facts.timeLeft = job.timeLeft();
    facts.workers = job.workers();
    return facts;
}

// The default covers transcribing and also the phases not named here, so every phase has a title.
QString TranscribingPanel::title(const Facts& facts)
{
    switch (facts.phase) {
    case Kind::downloading:
        return QStringLiteral("Downloading from ")
               + (facts.downloadFrom.isEmpty() ? FileTranscriber::fromICloud : facts.downloadFrom)
               + QStringLiteral(" first");
    case Kind::opening:
        return openingTitle;
    case Kind::loadingModel:
        return loadingTitle;
    default:
        return transcribingTitle;
    }
}

// No value means the length of the work is unknown, and sync then shows the moving indicator in
// place of the bar.
std::optional<double> TranscribingPanel::fraction(const Facts& facts)
{
    switch (facts.phase) {
    case Kind::downloading:
        // Both numbers are needed: how much has come, and a total of at least one byte, which also
        // keeps the division from a zero.
        if (!facts.downloaded || facts.fileBytes < 1)
            return std::nullopt;
        // Capped, as more bytes may be reported than the file was said to have; 3 MB of 12 MB
        // gives 0.25.
        return std::min(1.0, double(*facts.downloaded) / double(facts.fileBytes));
    case Kind::transcribing:
        // An unknown duration gives an empty bar rather than no value, so the bar stays in view
        // during this phase.
        if (facts.duration <= 0)
            return 0.0;
        return std::min(1.0, facts.done / facts.duration);
    default:
        return std::nullopt;
    }
}

// The figures depend on the phase first and then on what is known. Transcribing without a duration
// falls through to the end and gets the blank line.
QString TranscribingPanel::line(const Facts& facts, qint64 now)
{
    if (facts.phase == Kind::transcribing && facts.duration > 0) {
        QString text = TranscriptFormat::clock(facts.done) + QStringLiteral(" of ") + TranscriptFormat::clock(facts.duration);
        if (facts.timeLeft)
            text += separator + *facts.timeLeft;
        // A single decoder is the ordinary case and goes unmentioned.
        if (facts.workers >= 2)
            text += separator + QString::number(facts.workers) + QStringLiteral(" decoders");
        return text;
    }
    if (facts.phase == Kind::downloading) {
        // The clock may be set back during a download, so a negative span counts as 0. The
        // division turns milliseconds into seconds: 65000 becomes 65.
        const QString elapsed = TranscriptFormat::clock(std::max<qint64>(0, now - facts.downloadStarted) / 1000.0);
        if (facts.downloaded)
            return fileSize(*facts.downloaded) + QStringLiteral(" of ") + fileSize(facts.fileBytes) + separator + elapsed;
        if (facts.fileBytes >= 1)
            return fileSize(facts.fileBytes) + separator + elapsed + QStringLiteral(" so far");
        return elapsed + QStringLiteral(" so far");
    }
    if (facts.duration > 0)
        return TranscriptFormat::clock(facts.duration) + QStringLiteral(" of audio");
    // Keeps the line's height.
    return QStringLiteral(" ");
}

// Divides by 1000 until the number fits its unit, then rounds by unit and trims. Digits and the
// decimal point follow the user's locale, so the trimming asks the locale for them too.
QString TranscribingPanel::fileSize(qint64 bytes)
{
    const QLocale locale;
    if (bytes < 1000)
        return locale.toString(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    double value = double(bytes) / 1000;
    // From 999.95 on, one decimal would round to 1000.0, so 999,960,000 bytes moves up and reads 1
    // GB, not 1000 MB. The limit of 4 is the last index in units, so larger sizes stay in PB.
    while (value >= 999.95 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    // Whole kilobytes, a tenth of a megabyte, hundredths beyond; no trailing zeros.
    const int precision = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    QString number = locale.toString(value, 'f', precision);
    // Only numbers with decimals are trimmed; otherwise 800 kB would lose its zeros and read 8 kB.
    // 12.0 becomes 12 and 1.50 becomes 1.5.
    if (precision > 0) {
        const QString point = locale.decimalPoint();
        while (number.endsWith(locale.zeroDigit()))
            number.chop(locale.zeroDigit().size());
        // Once the zeros are gone the point may be left at the end, as in "12.", and goes as well.
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

TranscribingPanel::TranscribingPanel(TranscriptionJob& job, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent)
    , m_job(job)
    , m_clock(clock)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 0, 24, 16);
    outer->setSpacing(0);
    outer->addStretch(1);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    m_title = new DivuText(QString(), DivuFont::system(15, QFont::DemiBold), DivuPalette::text(), this);
    m_title->setHeading(true);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    m_bar = new DivuProgressBar(0, barHeight, QString(), this);
    m_bar->setFixedWidth(barWidth);
    column->addWidget(m_bar, 0, Qt::AlignHCenter);
    // Sits under the bar in the same column; sync shows one of the two, and a hidden widget takes
    // no room in the layout.
    m_indicator = new MovingBar(this);
    column->addWidget(m_indicator, 0, Qt::AlignHCenter);
    // Qt 6.4 has no tabular-figures switch; the UI fonts' digits are of one width already.
    m_line = new DivuText(QString(), DivuFont::system(12), DivuPalette::muted(), this);
    column->addWidget(m_line, 0, Qt::AlignHCenter);
    m_cloud = new DivuText(cloudNote, DivuFont::system(11.5), DivuPalette::faint(), this);
    m_cloud->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_cloud->wrapWithin(380);
    column->addWidget(m_cloud, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    m_cancel = new DivuButton(cancelTitle, DivuButton::Kind::secondary, false, this);
    m_cancel->onClick = [this] { m_job.cancel(); };
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);

    auto* lock = new NoteLabelStyle(QStringLiteral("lock"), lockNote, DivuFont::system(11), DivuPalette::faint(), this);
    lock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    outer->addWidget(lock, 0, Qt::AlignHCenter);

    // Escape anywhere in the window stops the run.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // The button is visible only while the panel is, so Escape does not cancel the job from a
        // hidden panel.
        if (m_cancel->isVisible())
            m_job.cancel();
    });

    for (auto changed : {&TranscriptionJob::phaseChanged, &TranscriptionJob::downloadChanged,
                         &TranscriptionJob::doneChanged, &TranscriptionJob::durationChanged,
                         &TranscriptionJob::workersChanged, &TranscriptionJob::startedChanged})
        connect(&m_job, changed, this, &TranscribingPanel::sync);
    // The line is worked out afresh from the job and the clock at each tick. The handle is kept in
    // m_tick, the last member declared and so the first destroyed.
    m_tick = scheduler.every(1, 0.1, [this] { m_line->setText(line(Facts::of(m_job), m_clock.nowMillis())); });
    sync();
}

// Defined here because ScheduledWork is only declared in the header, and the unique_ptr needs the
// whole type to delete it.
TranscribingPanel::~TranscribingPanel() = default;

void TranscribingPanel::sync()
{
    const Facts facts = Facts::of(m_job);
    m_title->setText(title(facts));
    const std::optional<double> full = fraction(facts);
    auto* bar = static_cast<DivuProgressBar*>(m_bar);
    // Without a fraction the bar keeps its old value, which does not show because the bar is
    // hidden below.
    if (full)
        bar->setValue(*full);
    // The bar's spoken name follows the phase, so a screen reader tells the download from the
    // transcribing.
    bar->setAccessibleName(title(facts));
    m_bar->setVisible(full.has_value());
    m_indicator->setVisible(!full);
    m_line->setText(line(facts, m_clock.nowMillis()));
    // The note explains missing progress, so it goes as soon as a downloaded amount is known, even
    // 0 bytes.
    m_cloud->setVisible(facts.phase == Kind::downloading && !facts.downloaded);
}

} // namespace pemzo
