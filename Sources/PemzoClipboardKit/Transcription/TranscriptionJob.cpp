#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"

#include "PemzoClipboardKit/Transcription/RecordingDate.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/TextTrim.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/TextRules/Characters.h"
#include "PemzoVoice/Transcript/TranscriptLayout.h"
#include "PemzoVoice/Transcription/AsyncWork.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/VoiceLog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QSaveFile>

#include <cmath>

namespace pemzo {

namespace {

const QString plainTextFilter = QStringLiteral("Plain text (*.txt)");

QString withoutLineBreaks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && Characters::isNewline(text[start]))
        ++start;
    while (end > start && Characters::isNewline(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The dialog's filter for files of the extension: the system's type for it,
// or plain text when it knows none.
QString filterFor(const QString& extension)
{
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("transcript.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return plainTextFilter;
    return type.filterString();
}

QList<TranscriptParagraph> laidOut(const OfflineTranscriber::Result& result)
{
    return TranscriptLayout::paragraphs(result.segments, true);
}

} // namespace

TranscriptionJob::TranscriptionJob(QUrl url, UserDefaults& defaults, Pasteboard& pasteboard, Clock& clock,
                                   QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_defaults(defaults)
    , m_pasteboard(pasteboard)
    , m_clock(clock)
    , m_downloadStarted(clock.nowMillis())
    , m_started(m_downloadStarted)
{
    const QVariant showTimes = m_defaults.object(showTimesKey);
    m_showTimes = showTimes.typeId() == QMetaType::Bool ? showTimes.toBool() : true;
}

TranscriptionJob::TranscriptionJob(QUrl url, UserDefaults& defaults, Pasteboard& pasteboard, QObject* parent)
    : TranscriptionJob(std::move(url), defaults, pasteboard, Clock::system(), parent)
{
}

TranscriptionJob::~TranscriptionJob() = default;

void TranscriptionJob::setShowPolished(bool show)
{
    if (show == m_showPolished)
        return;
    m_showPolished = show;
    Q_EMIT showPolishedChanged();
}

void TranscriptionJob::setShowTimes(bool show)
{
    m_defaults.set(showTimesKey, show);
    if (show == m_showTimes)
        return;
    m_showTimes = show;
    Q_EMIT showTimesChanged();
}

QString TranscriptionJob::name() const
{
    return QFileInfo(m_url.path()).fileName();
}

bool TranscriptionJob::isVideo() const
{
    return AudioFileReader::fileTypes.isVideo(m_url.path());
}

void TranscriptionJob::setDate(const std::optional<QDateTime>& date)
{
    if (date == m_date)
        return;
    m_date = date;
    Q_EMIT dateChanged();
}

const QList<TranscriptParagraph>& TranscriptionJob::shown() const
{
    return m_showPolished && m_polished ? *m_polished : m_paragraphs;
}

TranscriptExport::Details TranscriptionJob::details() const
{
    return {name(), m_result ? m_result->seconds : m_duration, m_date};
}

TranscriptExport::Format TranscriptionJob::lastFormat() const
{
    return TranscriptExport::Format::fromRawValue(m_defaults.string(exportFormatKey).value_or(QString()))
        .value_or(TranscriptExport::Format::markdown);
}

void TranscriptionJob::setLastFormat(TranscriptExport::Format format)
{
    m_defaults.set(exportFormatKey, format.rawValue());
    Q_EMIT lastFormatChanged();
}

std::optional<QString> TranscriptionJob::timeLeft() const
{
    if (m_phase.kind != Phase::Kind::transcribing || m_done <= leftAfter || m_done >= m_duration)
        return std::nullopt;
    const double elapsed = double(m_clock.nowMillis() - m_started) / 1000;
    return left(elapsed / m_done * (m_duration - m_done));
}

std::optional<QString> TranscriptionJob::speed() const
{
    if (!m_finishedIn || *m_finishedIn <= 0 || !m_result || m_result->seconds <= 0)
        return std::nullopt;
    QString text = QStringLiteral("Transcribed in ") + took(*m_finishedIn);
    const double ratio = m_result->seconds / *m_finishedIn;
    if (ratio >= 1.5)
        text += QStringLiteral(" (") + QString::number(std::llround(ratio)) + QStringLiteral("\u00D7 real time)");
    return text;
}

QString TranscriptionJob::plainText() const
{
    QStringList texts;
    texts.reserve(shown().size());
    for (const TranscriptParagraph& paragraph : shown())
        texts.append(paragraph.text);
    return texts.join(QLatin1Char('\n'));
}

void TranscriptionJob::start()
{
    // A second run would hold a second engine and write into this job too.
    if (m_running)
        return;
    m_running = true;
    // 1.
    setStarted(m_clock.nowMillis());
    setPhase(Phase::opening());
    setDone(0);
    if (m_note) {
        m_note.reset();
        Q_EMIT noteChanged();
    }
    // 2.
    m_cancelFlag = std::make_shared<Cancel>();
    // 3.
    TranscriptionRunner chosen =
        runner ? *runner : TranscriptionRunner::engine(loadEngine, releaseEngine, extraEngine, workerCount);
    // 4.
    [[maybe_unused]] auto detached = run(QPointer<TranscriptionJob>(this), std::move(chosen), m_url, m_cancelFlag);
}

QCoro::Task<> TranscriptionJob::run(QPointer<TranscriptionJob> self, TranscriptionRunner runner, QUrl url,
                                    std::shared_ptr<Cancel> flag)
{
    QCoro::Task<> running = transcribe(self, std::move(runner), std::move(url), std::move(flag));
    co_await std::move(running);
    if (self)
        self->m_running = false;
}

QCoro::Task<> TranscriptionJob::transcribe(QPointer<TranscriptionJob> self, TranscriptionRunner runner, QUrl url,
                                           std::shared_ptr<Cancel> flag)
{
    TranscriptionRunner::Events events;
    events.step = [self](const FileTranscriber::Step& step) {
        if (self)
            self->show(step);
    };
    events.model = [self](const QString& label) {
        if (self)
            self->setModelLabel(label);
    };
    events.progress = [self](double seconds) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, seconds] {
                if (self && self->isWorking())
                    self->setDone(seconds);
            },
            Qt::QueuedConnection);
    };
    events.cancelled = [flag] { return flag->isOn(); };

    std::optional<TranscriptionRunner::Output> output;
    std::exception_ptr error;
    try {
        QCoro::Task<TranscriptionRunner::Output> running = runner.run(url, std::move(events));
        output = co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // 5. and 6.
    if (error || flag->isOn()) {
        self->ended(error, flag);
        co_return;
    }
    // 7.
    const double took = double(self->m_clock.nowMillis() - self->m_started) / 1000;
    // 8.
    const QList<OfflineTranscriber::Segment> segments = output->result.segments;
    QCoro::Task<QList<TranscriptParagraph>> layout = AsyncWork::unlessCancelled<QList<TranscriptParagraph>>(
        {}, [segments] { return TranscriptLayout::paragraphs(segments, true); });
    const QList<TranscriptParagraph> paragraphs = co_await std::move(layout);
    if (!self)
        co_return;
    // 9.
    if (flag->isOn()) {
        self->ended({}, flag);
        co_return;
    }
    // 10.
    if (!output->model.isEmpty())
        self->setModelLabel(output->model);
    self->setWorkers(output->workers);
    if (self->m_duration <= 0)
        self->setDuration(output->result.seconds);
    // 11. and 12.
    self->finish(output->result, took, std::nullopt, paragraphs);
    self->onFinished(output->result);
    // 13.
    QCoro::Task<std::optional<QDateTime>> dating = RecordingDate::of(url);
    const std::optional<QDateTime> date = co_await std::move(dating);
    if (!self)
        co_return;
    self->setDate(date);
    // 14.
    qCInfo(voiceLog, "transcribed a file: %s s of audio in %s s with %ld decoders",
           qUtf8Printable(QString::asprintf("%.0f", output->result.seconds)),
           qUtf8Printable(QString::asprintf("%.1f", self->m_finishedIn.value_or(0))), long(self->m_workers));
}

void TranscriptionJob::ended(std::exception_ptr error, const std::shared_ptr<Cancel>& flag)
{
    bool cancelled = !error || flag->isOn();
    if (!cancelled) {
        try {
            std::rethrow_exception(error);
        } catch (const OfflineTranscriber::Cancelled&) {
            cancelled = true;
        } catch (...) {
        }
    }
    setPhase(cancelled ? Phase::cancelled() : Phase::failed(describe(error).value_or(failedText)));
}

void TranscriptionJob::show(const FileTranscriber::Step& step)
{
    if (m_cancelFlag->isOn() || !isWorking())
        return;
    using Kind = FileTranscriber::Step::Kind;
    switch (step.kind) {
    case Kind::downloading:
        if (m_phase.kind != Phase::Kind::downloading)
            m_downloadStarted = m_clock.nowMillis();
        m_downloadFrom = step.from;
        m_fileBytes = step.size;
        m_downloaded = step.got;
        Q_EMIT downloadChanged();
        setPhase(Phase::downloading());
        break;
    case Kind::opening:
        setPhase(Phase::opening());
        break;
    case Kind::loadingModel:
        setPhase(Phase::loadingModel());
        break;
    case Kind::transcribing:
        setWorkers(step.workers);
        if (step.duration > 0)
            setDuration(step.duration);
        // The time left and the speed count from here.
        setStarted(m_clock.nowMillis());
        setPhase(Phase::transcribing());
        break;
    }
}

void TranscriptionJob::cancel()
{
    m_cancelFlag->turnOn();
    if (isWorking())
        setPhase(Phase::cancelled());
}

void TranscriptionJob::finish(const OfflineTranscriber::Result& result, std::optional<double> took,
                              std::optional<QString> model, std::optional<QList<TranscriptParagraph>> paragraphs)
{
    // 1.
    m_result = result;
    Q_EMIT resultChanged();
    if (model)
        setModelLabel(*model);
    // 2.
    if (m_duration <= 0)
        setDuration(result.seconds);
    setDone(result.seconds);
    if (took != m_finishedIn) {
        m_finishedIn = took;
        Q_EMIT finishedInChanged();
    }
    // 3. and 4.
    QList<TranscriptParagraph> laid = paragraphs ? *std::move(paragraphs) : laidOut(result);
    if (laid.isEmpty() && !result.text.isEmpty())
        laid = {{0, result.seconds, result.text}};
    // 5.
    m_paragraphs = std::move(laid);
    Q_EMIT paragraphsChanged();
    if (m_polished) {
        m_polished.reset();
        Q_EMIT polishedChanged();
    }
    setPhase(Phase::done());
}

void TranscriptionJob::runPolish()
{
    if (!polish || m_polishing || m_paragraphs.isEmpty())
        return;
    setPolishing(0);
    [[maybe_unused]] auto detached = polishRuns(QPointer<TranscriptionJob>(this), *polish, m_paragraphs);
}

QCoro::Task<> TranscriptionJob::polishRuns(QPointer<TranscriptionJob> self, Polish polish,
                                           QList<TranscriptParagraph> paragraphs)
{
    const QList<Run> runs = polishGroups(paragraphs, polishSize);
    QList<TranscriptParagraph> polished;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QList<TranscriptParagraph> run = paragraphs.mid(runs[i].first, runs[i].second - runs[i].first);
        QStringList texts;
        for (const TranscriptParagraph& paragraph : run)
            texts.append(paragraph.text);
        std::optional<QString> answer;
        try {
            QCoro::Task<std::optional<QString>> polishing = polish(texts.join(QStringLiteral("\n\n")));
            answer = co_await std::move(polishing);
        } catch (...) {
            // A piece that can't be polished stays as heard.
        }
        if (!self)
            co_return;
        polished += answer ? align(run, *answer) : run;
        self->setPolishing(double(i + 1) / double(runs.size()));
    }
    self->m_polished = polished;
    Q_EMIT self->polishedChanged();
    self->setPolishing(std::nullopt);
    self->setShowPolished(true);
}

QString TranscriptionJob::contents(TranscriptExport::Format format) const
{
    switch (format) {
    case TranscriptExport::Format::markdown:
        return TranscriptExport::markdown(shown(), details(), m_showTimes);
    case TranscriptExport::Format::text:
        return TranscriptExport::text(shown(), m_showTimes);
    case TranscriptExport::Format::srt:
    case TranscriptExport::Format::vtt:
        break;
    }
    // Subtitles keep the times of what was heard, never the polish.
    return m_result ? TranscriptExport::subtitles(format, *m_result, true) : QString();
}

void TranscriptionJob::exportAs(TranscriptExport::Format format)
{
    if (!m_result)
        return;
    // 1.
    setLastFormat(format);
    // 2.
    const QFileInfo source(m_url.toLocalFile());
    const SaveRequest request{source.absolutePath(), source.completeBaseName() + QLatin1Char('.') + format.fileExtension(),
                              filterFor(format.fileExtension()), format.isSubtitles() ? subtitlesMessage : QString()};
    const std::optional<QString> path = choosePlace ? choosePlace(request) : std::nullopt;
    if (!path || path->isEmpty())
        return;
    // 3.
    QSaveFile file(*path);
    const QByteArray data = contents(format).toUtf8();
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        saved = file.write(data) == data.size() && file.commit();
    }
    // 4.
    if (saved)
        setNote(QStringLiteral("Saved ") + QFileInfo(*path).fileName());
    else
        setNote(QStringLiteral("Couldn't save: ") + file.errorString());
}

void TranscriptionJob::copy()
{
    PasteboardItem item;
    item.setData(PasteboardType::string, withoutLineBreaks(TranscriptExport::text(shown(), m_showTimes)).toUtf8());
    m_pasteboard.setItems({item});
    setNote(QStringLiteral("Copied ") + QLocale().toString(TranscriptLayout::wordCount(shown()))
            + QStringLiteral(" words"));
}

QString TranscriptionJob::took(double seconds)
{
    if (seconds < 59.5)
        return QString::number(std::max<qint64>(1, std::llround(seconds))) + QStringLiteral(" s");
    const qint64 minutes = std::llround(seconds / 60);
    if (minutes <= 59)
        return QString::number(minutes) + QStringLiteral(" min");
    QString text = QString::number(minutes / 60) + QStringLiteral(" h");
    if (minutes % 60)
        text += QLatin1Char(' ') + QString::number(minutes % 60) + QStringLiteral(" min");
    return text;
}

QString TranscriptionJob::left(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("less than a minute left");
    const qint64 minutes = std::llround(seconds / 60);
    if (minutes <= 59)
        return QStringLiteral("about ") + QString::number(minutes) + QStringLiteral(" min left");
    if (minutes % 60 == 0)
        return QStringLiteral("about ") + QString::number(minutes / 60) + QStringLiteral(" h left");
    return QStringLiteral("about ") + QString::number(minutes / 60) + QStringLiteral(" h ")
        + QString::number(minutes % 60) + QStringLiteral(" min left");
}

QList<TranscriptionJob::Run> TranscriptionJob::polishGroups(const QList<TranscriptParagraph>& paragraphs, int size)
{
    QList<Run> runs;
    qsizetype first = 0;
    qsizetype load = 0;
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const qsizetype length = Characters::count(paragraphs[i].text);
        if (i > first && load + length > size) {
            runs.append({first, i});
            first = i;
            load = 0;
        }
        load += length + 2;
    }
    if (first < paragraphs.size())
        runs.append({first, paragraphs.size()});
    return runs;
}

QList<TranscriptParagraph> TranscriptionJob::align(const QList<TranscriptParagraph>& run, const QString& polished)
{
    // 1.
    if (run.isEmpty())
        return {};
    // 2.
    QStringList blocks;
    QStringList lines;
    for (const QString& raw : polished.split(QLatin1Char('\n'))) {
        const QString line = TextTrim::spacesAndTabs(raw);
        if (!line.isEmpty()) {
            lines.append(line);
            continue;
        }
        if (!lines.isEmpty())
            blocks.append(lines.join(QLatin1Char(' ')));
        lines.clear();
    }
    if (!lines.isEmpty())
        blocks.append(lines.join(QLatin1Char(' ')));
    // 3.
    if (blocks.size() == run.size()) {
        QList<TranscriptParagraph> aligned = run;
        for (qsizetype i = 0; i < aligned.size(); ++i)
            aligned[i].text = blocks[i];
        return aligned;
    }
    // 4.
    const QString joined = blocks.join(QLatin1Char(' '));
    if (joined.isEmpty())
        return run;
    return {{run.first().start, run.last().end, joined}};
}

std::optional<QString> TranscriptionJob::describe(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const AudioFileReader::Problem& problem) {
        return problem.description();
    } catch (const Sherpa::LoadError& failure) {
        return failure.description();
    } catch (const OfflineRecognizer::Failure& failure) {
        return failure.description();
    } catch (const VoiceEngineHost::Damaged& damaged) {
        return damaged.description();
    } catch (const FileError& failure) {
        return failure.description();
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QString> TranscriptionJob::saveDialog(const SaveRequest& request)
{
    QFileDialog dialog(nullptr, QStringLiteral("Save Transcript"), request.folder, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(request.fileName);
    dialog.setDefaultSuffix(QFileInfo(request.fileName).suffix());
    if (!request.message.isEmpty()) {
        // Only Qt's own dialog has room for a message.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* message = new QLabel(request.message, &dialog);
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void TranscriptionJob::setPhase(const Phase& phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void TranscriptionJob::setDone(double seconds)
{
    if (seconds == m_done)
        return;
    m_done = seconds;
    Q_EMIT doneChanged();
}

void TranscriptionJob::setDuration(double seconds)
{
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    Q_EMIT durationChanged();
}

void TranscriptionJob::setWorkers(int workers)
{
    if (workers == m_workers)
        return;
    m_workers = workers;
    Q_EMIT workersChanged();
}

void TranscriptionJob::setStarted(qint64 millis)
{
    if (millis == m_started)
        return;
    m_started = millis;
    Q_EMIT startedChanged();
}

void TranscriptionJob::setModelLabel(const QString& label)
{
    if (label == m_modelLabel)
        return;
    m_modelLabel = label;
    Q_EMIT modelLabelChanged();
}

void TranscriptionJob::setNote(const QString& note)
{
    m_note = note;
    Q_EMIT noteChanged();
}

void TranscriptionJob::setPolishing(std::optional<double> progress)
{
    if (progress == m_polishing)
        return;
    m_polishing = progress;
    Q_EMIT polishingChanged();
}

} // namespace pemzo

namespace pemzo {

std::unique_ptr<TranscriptionJob> TranscriptionJob::preview(const QUrl& url, double done, double duration,
                                                            const std::optional<OfflineTranscriber::Result>& result,
                                                            const Phase& phase, bool polished, bool polish, bool times,
                                                            Clock& clock)
{
    // 1. and 2.
    auto defaults = std::make_unique<UserDefaults>();
    auto pasteboard = std::make_unique<MemoryPasteboard>();
    auto job = std::make_unique<TranscriptionJob>(url, *defaults, *pasteboard, clock);
    job->m_ownDefaults = std::move(defaults);
    job->m_ownPasteboard = std::move(pasteboard);
    job->setShowTimes(times);
    // 3.
    job->setDuration(duration);
    job->setDone(done);
    job->setStarted(clock.nowMillis() - qint64(std::llround(done / 20 * 1000)));
    job->setModelLabel(QStringLiteral("Your voice v3"));
    job->setWorkers(3);
    // 4.
    if (polish)
        job->polish = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // 5.
    if (result) {
        job->finish(*result, duration / 21, std::nullopt, std::nullopt);
    } else {
        job->setPhase(phase);
        if (phase.kind == Phase::Kind::downloading) {
            job->setModelLabel(QString());
            job->m_downloadFrom = FileTranscriber::fromICloud;
            job->m_fileBytes = 1'912'000'000;
            job->m_downloadStarted = clock.nowMillis() - 42'000;
            Q_EMIT job->downloadChanged();
        }
    }
    // 6.
    if (polished) {
        QList<TranscriptParagraph> commas = job->m_paragraphs;
        for (TranscriptParagraph& paragraph : commas)
            paragraph.text.replace(QStringLiteral("Most nights"), QStringLiteral("Most nights,"));
        job->m_polished = std::move(commas);
        Q_EMIT job->polishedChanged();
        job->setShowPolished(true);
    }
    return job;
}

} // namespace pemzo
