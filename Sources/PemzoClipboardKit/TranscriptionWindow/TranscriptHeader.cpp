/*
 * Builds the tile, name and facts line once, then keeps the facts line current as the job changes.
 * Each job signal connected in the constructor leads to sync, which reads the job afresh and hands
 * plain values to the static details, so the text doesn't depend on which signal came. The name
 * and the tile's symbol are read once and don't follow the job later.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptHeader.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribingPanel.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

TranscriptHeader::TranscriptHeader(TranscriptionJob& job, QWidget* parent)
    : QWidget(parent)
    , m_job(job)
{
    auto* row = new QHBoxLayout(this);
    // The window's title bar is the desktop's, above the content, so less
    // room is kept at the top than under a bar drawn over it.
    row->setContentsMargins(24, 18, 24, 16);
    row->setSpacing(12);
    m_tile = new DivuIconTile(job.isVideo() ? QStringLiteral("film") : QStringLiteral("waveform"), true, 38, this);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    m_name = new DivuText(job.name(), DivuFont::system(15, QFont::DemiBold), DivuPalette::text(), this);
    m_name->setElide(Qt::ElideMiddle);
    m_name->setHeading(true);
    // Ignored drops the text's own width as a hint, so a long name is elided to the column's width
    // and can't widen the window.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_name);
    m_details = new DivuText(QString(), DivuFont::system(12), DivuPalette::muted(), this);
    m_details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_details);
    row->addLayout(column, 1);

    // The braced list compiles only while these signals share one signature.
    for (auto changed : {&TranscriptionJob::durationChanged, &TranscriptionJob::modelLabelChanged,
                         &TranscriptionJob::phaseChanged, &TranscriptionJob::finishedInChanged,
                         &TranscriptionJob::downloadChanged, &TranscriptionJob::resultChanged})
        connect(&m_job, changed, this, &TranscriptHeader::sync);
    sync();
}

QString TranscriptHeader::details(double duration, const QString& modelLabel, const std::optional<QString>& speed,
                                  qint64 fileBytes)
{
    QStringList parts;
    if (duration > 0)
        parts.append(TranscriptFormat::clock(duration));
    if (!modelLabel.isEmpty())
        parts.append(modelLabel);
    if (speed)
        parts.append(*speed);
    if (!parts.isEmpty())
        return parts.join(QStringLiteral(" \u00B7 "));
    // Reached only with no facts at all. A size of 0 or less counts as unknown, so details(0, "",
    // nullopt, 0) gives unknownSize.
    return fileBytes >= 1 ? TranscribingPanel::fileSize(fileBytes) : unknownSize;
}

void TranscriptHeader::sync()
{
    // The speed is passed on only once the job is done; until then the line leaves it out.
    const bool done = m_job.phase().kind == TranscriptionJob::Phase::Kind::done;
    m_details->setText(details(m_job.duration(), m_job.modelLabel(), done ? m_job.speed() : std::nullopt,
                               m_job.fileBytes()));
}

} // namespace pemzo
