/*
 * Turns the job's phase into one kind of content and swaps the body under a lasting header when
 * that kind changes. Job signals reach sync, which decides whether a rebuild is due; build makes
 * the new body; showTranscript then fills the reader and refreshes the search, and paintMatches
 * marks what was found. The search belongs to the view and not to the body, so the query survives
 * a rebuild. Widget pointers for content that isn't showing are null, and the methods that use the
 * reader check for that.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionWindow/DropHighlight.h"
#include "PemzoClipboardKit/TranscriptionWindow/FileDropTarget.h"
#include "PemzoClipboardKit/TranscriptionWindow/ExportBar.h"
#include "PemzoClipboardKit/TranscriptionWindow/ReaderText.h"
#include "PemzoClipboardKit/TranscriptionWindow/ReaderToolbar.h"
#include "PemzoClipboardKit/TranscriptionWindow/StatePanel.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribingPanel.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptHeader.h"

#include <QPointer>
#include <QVBoxLayout>

namespace pemzo {

namespace {
using Kind = TranscriptionJob::Phase::Kind;
} // namespace

TranscriptionView::TranscriptionView(TranscriptionJob& job, const QString& query, Clock& clock, Scheduler& scheduler,
                                     QWidget* parent)
    : DivuBackground(Material::windowBackground, parent)
    , m_job(job)
    , m_clock(clock)
    , m_scheduler(scheduler)
    , m_search(new TranscriptSearch(query, this))
    , m_header(new TranscriptHeader(job, this))
    , m_drops(new FileDropTarget(this, [this] { return bool(m_job.onDrop); },
                                 [this](const QList<QUrl>& urls) {
                                     if (m_job.onDrop)
                                         m_job.onDrop(urls);
                                 }))
{
    setMinimumSize(minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);

    connect(&m_job, &TranscriptionJob::phaseChanged, this, &TranscriptionView::sync);
    // Connected to sync before showTranscript, and Qt calls slots in the order they were
    // connected. When paragraphs arrive, the reader is therefore built, or taken away, before its
    // text is shown.
    connect(&m_job, &TranscriptionJob::paragraphsChanged, this, &TranscriptionView::sync);
    for (auto changed : {&TranscriptionJob::paragraphsChanged, &TranscriptionJob::polishedChanged,
                         &TranscriptionJob::showPolishedChanged, &TranscriptionJob::showTimesChanged})
        connect(&m_job, changed, this, &TranscriptionView::showTranscript);
    connect(m_search, &TranscriptSearch::queryChanged, this, &TranscriptionView::showTranscript);
    connect(m_search, &TranscriptSearch::currentChanged, this, &TranscriptionView::paintMatches);
    // Builds the first body. It needs m_drops, because build fits the drop highlight.
    sync();
}

// Left to QObject, the search, made before the body, would be deleted before it.
TranscriptionView::~TranscriptionView()
{
    // The reader goes first; the search it reads from outlives it.
    delete m_body;
}

TranscriptionView::Content TranscriptionView::contentFor(const TranscriptionJob& job)
{
    switch (job.phase().kind) {
    case Kind::done:
        return job.paragraphs().isEmpty() ? Content::noSpeech : Content::reader;
    case Kind::cancelled:
        return Content::cancelled;
    case Kind::failed:
        return Content::failed;
    // Phases other than done, cancelled and failed count as still under way.
    default:
        return Content::transcribing;
    }
}

void TranscriptionView::sync()
{
    const Content wanted = contentFor(m_job);
    // m_built lets the first call through: m_content starts as transcribing, which may already
    // equal the wanted content. A failure is also compared by its message, since the panel takes
    // the text when it is built and a new message needs a new panel.
    if (m_built && wanted == m_content && (wanted != Content::failed || m_failure == m_job.phase().message))
        return;
    build(wanted);
}

void TranscriptionView::build(Content content)
{
    // Later: the change may come from a button in the old content.
    if (m_body) {
        // The old body stays a child until the event loop deletes it, so it is hidden and taken
        // out of the layout now to leave no trace beside the new one.
        m_body->hide();
        layout()->removeWidget(m_body);
        m_body->deleteLater();
    }
    // These pointed into the old body. Clearing them all lets each case below set just its own.
    m_panel = nullptr;
    m_state = nullptr;
    m_toolbar = nullptr;
    m_reader = nullptr;
    m_exportBar = nullptr;
    m_content = content;
    m_built = true;
    m_failure = m_job.phase().message;

    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // If start changes the phase, the click leads back through sync into build, which replaces the
    // panel holding this very button.
    const auto restart = [this](const QString& title) {
        auto* button = new DivuButton(title, DivuButton::Kind::secondary, false);
        button->onClick = [this] { m_job.start(); };
        return button;
    };
    switch (content) {
    case Content::transcribing:
        column->addWidget(new DivuHairline(false, m_body));
        m_panel = new TranscribingPanel(m_job, m_clock, m_scheduler, m_body);
        column->addWidget(m_panel, 1);
        break;
    case Content::reader:
        // The toolbar and the reader share the view's search, so what is typed above reaches the
        // text below through the search's signals.
        m_toolbar = new ReaderToolbar(m_job, *m_search, m_body);
        column->addWidget(m_toolbar);
        column->addWidget(new DivuHairline(false, m_body));
        m_reader = new ReaderText(*m_search, m_clock, m_scheduler, m_body);
        column->addWidget(m_reader, 1);
        column->addWidget(new DivuHairline(false, m_body));
        m_exportBar = new ExportBar(m_job, m_body);
        column->addWidget(m_exportBar);
        break;
    case Content::noSpeech:
        column->addWidget(new DivuHairline(false, m_body));
        m_state = new StatePanel(QStringLiteral("waveform.slash"), DivuPalette::muted(), noSpeechTitle,
                                 noSpeechMessage, nullptr, m_body);
        column->addWidget(m_state, 1);
        break;
    case Content::cancelled:
        column->addWidget(new DivuHairline(false, m_body));
        m_state = new StatePanel(QStringLiteral("stop.circle"), DivuPalette::muted(), cancelledTitle,
                                 cancelledMessage, restart(startAgainTitle), m_body);
        column->addWidget(m_state, 1);
        break;
    case Content::failed:
        column->addWidget(new DivuHairline(false, m_body));
        m_state = new StatePanel(QStringLiteral("exclamationmark.triangle"), DivuPalette::hot(), failedTitle,
                                 m_job.phase().message, restart(tryAgainTitle), m_body);
        column->addWidget(m_state, 1);
        break;
    }
    // The layout is the QVBoxLayout set in the constructor, which makes the cast valid. Stretch 1
    // gives the body the height the header leaves.
    static_cast<QVBoxLayout*>(layout())->addWidget(m_body, 1);
    // A widget added to a parent already on screen starts hidden, so it is shown here before the
    // highlight is fitted over the new arrangement.
    m_body->show();
    dropHighlight()->fit();
    if (m_reader)
        showTranscript();
}

// Runs on changes to the query as well as to the transcript, and does nothing while another
// content shows.
void TranscriptionView::showTranscript()
{
    if (!m_reader)
        return;
    // The reader first, so the search starts where it now stands.
    m_reader->showParagraphs(m_job.shown(), m_job.showTimes());
    m_search->refresh(m_job.plainText());
    // Called directly, so the new text is marked even if refresh leaves the current match as it
    // was and signals nothing.
    paintMatches();
}

void TranscriptionView::paintMatches()
{
    if (m_reader)
        m_reader->highlight(m_search->matches(), m_search->current());
}

bool TranscriptionView::isDropping() const { return m_drops->isDropping(); }

DropHighlight* TranscriptionView::dropHighlight() const { return m_drops->highlight(); }

} // namespace pemzo
