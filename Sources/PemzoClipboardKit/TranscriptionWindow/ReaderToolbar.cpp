/*
 * Builds the row above a transcript and swaps one slot in it to follow the job's polish state.
 * polishFor turns the job into a state, and sync compares it with m_shown: the same state is
 * refreshed in place, a new one gets a new widget. Clicks write to the job, and the job's change
 * signals lead back to sync. m_shown and m_control change together, since the casts in sync pick
 * the widget's class from m_shown.
 */
#include "PemzoClipboardKit/TranscriptionWindow/ReaderToolbar.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptSearchField.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pemzo {

namespace {

// The polish's progress: "Polishing" and a small bar in a capsule.
class PolishingCapsule final : public QWidget {
public:
    PolishingCapsule(double progress, QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(24);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(7);
        row->addWidget(new DivuText(ReaderToolbar::polishingTitle, DivuFont::system(11.5, QFont::Medium),
                                    DivuPalette::muted(), this),
                       0, Qt::AlignVCenter);
        m_bar = new DivuProgressBar(progress, 4, ReaderToolbar::polishingTitle, this);
        m_bar->setFixedWidth(70);
        row->addWidget(m_bar, 0, Qt::AlignVCenter);
        // Fixed in both directions, so the capsule keeps the width of its title and bar, and the
        // row's stretch takes the spare space.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setProgress(double progress) { m_bar->setValue(progress); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        DivuShapes::paintControlPill(this);
    }

private:
    DivuProgressBar* m_bar;
};

} // namespace

ReaderToolbar::ReaderToolbar(TranscriptionJob& job, TranscriptSearch& search, QWidget* parent)
    : QWidget(parent)
    , m_job(job)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 12);
    row->setSpacing(8);
    m_field = new TranscriptSearchField(search, this);
    row->addWidget(m_field, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_times = new DivuChip(timesTitle,
                           {[this] { return m_job.showTimes(); }, [this](const bool& on) { m_job.setShowTimes(on); }},
                           this);
    m_times->setSymbol(QStringLiteral("clock"));
    m_times->setToolTip(timesHelp);
    row->addWidget(m_times, 0, Qt::AlignVCenter);

    // The chip's value lives in the job, so a change made elsewhere has to be passed on to it
    // here.
    connect(&m_job, &TranscriptionJob::showTimesChanged, m_times, [this] { m_times->sync(); });
    for (auto changed : {&TranscriptionJob::polishingChanged, &TranscriptionJob::polishedChanged,
                         &TranscriptionJob::showPolishedChanged})
        connect(&m_job, changed, this, &ReaderToolbar::sync);
    // m_shown starts as none, so a job with nothing to polish leaves the row without a control.
    sync();
}

// The first match wins, so the order matters: a job that has a polished version and is polishing
// again shows the progress, not the switch. polishing() holds an optional, so a run at 0 still
// counts as running.
ReaderToolbar::Polish ReaderToolbar::polishFor(const TranscriptionJob& job)
{
    if (job.polishing())
        return Polish::polishing;
    if (job.polished())
        return Polish::versions;
    if (job.polish)
        return Polish::button;
    return Polish::none;
}

void ReaderToolbar::sync()
{
    const Polish wanted = polishFor(m_job);
    // Same state, same widget: the progress moves or the switch rereads the job, with no rebuild
    // at each step of the progress.
    if (wanted == m_shown) {
        if (wanted == Polish::polishing)
            static_cast<PolishingCapsule*>(m_control)->setProgress(m_job.polishing().value_or(0));
        else if (wanted == Polish::versions)
            static_cast<DivuSegmented*>(m_control)->sync();
        return;
    }
    delete m_control;
    m_control = nullptr;
    m_shown = wanted;
    switch (wanted) {
    case Polish::polishing:
        m_control = new PolishingCapsule(m_job.polishing().value_or(0), this);
        break;
    case Polish::versions: {
        const DivuBinding<bool> shown{[this] { return m_job.showPolished(); },
                                      [this](const bool& polished) { m_job.setShowPolished(polished); }};
        auto* versions = new DivuSegmented(versionTitle, {{true, QStringLiteral("Polished")}, {false, QStringLiteral("As heard")}},
                                           variantBinding(shown), true, this);
        versions->setToolTip(versionHelp);
        m_control = versions;
        break;
    }
    case Polish::button: {
        auto* button = new DivuButton(polishTitle, DivuButton::Kind::secondary, true, this);
        button->setSymbol(QStringLiteral("sparkles"));
        button->setToolTip(polishHelp);
        button->onClick = [this] { m_job.runPolish(); };
        m_control = button;
        break;
    }
    case Polish::none:
        return;
    }
    // Between the spacer and the Times chip.
    auto* row = static_cast<QHBoxLayout*>(layout());
    // The place is looked up each time. With the field at 0, the stretch at 1 and the chip at 2,
    // the control goes in at 2 and the chip moves to 3.
    row->insertWidget(row->indexOf(m_times), m_control, 0, Qt::AlignVCenter);
}

} // namespace pemzo
