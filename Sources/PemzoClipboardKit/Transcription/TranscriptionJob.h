#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"
#include "PemzoVoice/Transcript/TranscriptExport.h"
#include "PemzoVoice/Transcript/TranscriptParagraph.h"
#include "PemzoVoice/Transcription/FileTranscriber.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pemzo {

class Clock;
class Pasteboard;
class UserDefaults;

// One audio or video file transcribed in a window of its own: runs the
// transcription, follows its steps with progress and the time left, lays
// the transcript out as paragraphs, polishes it in pieces, and saves or
// copies it. Main thread only; the runner decodes elsewhere.
class TranscriptionJob final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TranscriptionJob)
public:
    struct Phase {
        enum class Kind { failed, downloading, opening, loadingModel, transcribing, done, cancelled };
        Kind kind = Kind::opening;
        QString message; // of failed

        static Phase failed(QString message) { return {Kind::failed, std::move(message)}; }
        static Phase downloading() { return {Kind::downloading, {}}; }
        static Phase opening() { return {Kind::opening, {}}; }
        static Phase loadingModel() { return {Kind::loadingModel, {}}; }
        static Phase transcribing() { return {Kind::transcribing, {}}; }
        static Phase done() { return {Kind::done, {}}; }
        static Phase cancelled() { return {Kind::cancelled, {}}; }

        bool isWorking() const
        {
            return kind == Kind::downloading || kind == Kind::opening || kind == Kind::loadingModel
                || kind == Kind::transcribing;
        }
        bool operator==(const Phase& other) const
        {
            return kind == other.kind && (kind != Kind::failed || message == other.message);
        }
    };

    // Stops one run; the decoding threads read it.
    class Cancel {
    public:
        bool isOn() const
        {
            QMutexLocker locker(&m_lock);
            return m_on;
        }
        void turnOn()
        {
            QMutexLocker locker(&m_lock);
            m_on = true;
        }

    private:
        mutable QMutex m_lock;
        bool m_on = false;
    };

    // What the save dialog is opened with.
    struct SaveRequest {
        QString folder;
        QString fileName;
        // A name filter: "Markdown document (*.md *.mkd *.markdown)".
        QString filter;
        // Shown in the dialog; empty: none.
        QString message;
        bool operator==(const SaveRequest&) const = default;
    };
    // The chosen path, or none when the user cancels.
    using ChoosePlace = std::function<std::optional<QString>(const SaveRequest& request)>;
    // One piece of transcript polished, or none when it can't be.
    using Polish = std::function<QCoro::Task<std::optional<QString>>(QString text)>;
    // Index ranges [first, last) of the paragraphs of one polish run.
    using Run = std::pair<qsizetype, qsizetype>;

    static inline const QString showTimesKey = QStringLiteral("transcribe.showTimes");
    static inline const QString exportFormatKey = QStringLiteral("transcribe.exportFormat");
    static inline const QString failedText = QStringLiteral("It couldn't be transcribed.");
    static inline const QString subtitlesMessage =
        QStringLiteral("Subtitles keep each line's time, so they're saved as heard.");
    // Characters of transcript sent to the polish at once.
    static constexpr int polishSize = 1200;
    // Seconds of audio done before the time left is guessed.
    static constexpr double leftAfter = 5;

    TranscriptionJob(QUrl url, UserDefaults& defaults, Pasteboard& pasteboard, Clock& clock,
                     QObject* parent = nullptr);
    TranscriptionJob(QUrl url, UserDefaults& defaults, Pasteboard& pasteboard, QObject* parent = nullptr);
    ~TranscriptionJob() override;

    QUuid id() const { return m_id; }
    QUrl url() const { return m_url; }

    // Published; each change sends its signal.
    const Phase& phase() const { return m_phase; }
    bool isWorking() const { return m_phase.isWorking(); }
    const QString& downloadFrom() const { return m_downloadFrom; }
    qint64 fileBytes() const { return m_fileBytes; }
    std::optional<qint64> downloaded() const { return m_downloaded; }
    // Milliseconds since 1970.
    qint64 downloadStarted() const { return m_downloadStarted; }
    int workers() const { return m_workers; }
    double done() const { return m_done; }
    double duration() const { return m_duration; }
    // Milliseconds since 1970; set again when the decoders start.
    qint64 started() const { return m_started; }
    std::optional<double> finishedIn() const { return m_finishedIn; }
    const std::optional<OfflineTranscriber::Result>& result() const { return m_result; }
    const QList<TranscriptParagraph>& paragraphs() const { return m_paragraphs; }
    const std::optional<QList<TranscriptParagraph>>& polished() const { return m_polished; }
    std::optional<double> polishing() const { return m_polishing; }
    bool showPolished() const { return m_showPolished; }
    void setShowPolished(bool show);
    bool showTimes() const { return m_showTimes; }
    // Also kept in the settings.
    void setShowTimes(bool show);
    const QString& modelLabel() const { return m_modelLabel; }
    const std::optional<QString>& note() const { return m_note; }
    const std::optional<QDateTime>& date() const { return m_date; }
    // The recording's date, when it is known before a run (a file of a batch).
    void setDate(const std::optional<QDateTime>& date);
    std::shared_ptr<Cancel> cancelFlag() const { return m_cancelFlag; }

    // The file's name with its extension.
    QString name() const;
    // Whether the file's name says it is a video.
    bool isVideo() const;
    // The polished paragraphs when they are shown, else the heard ones.
    const QList<TranscriptParagraph>& shown() const;
    TranscriptExport::Details details() const;
    // The format of the last save, kept in the settings; Markdown at first.
    TranscriptExport::Format lastFormat() const;
    void setLastFormat(TranscriptExport::Format format);
    std::optional<QString> timeLeft() const;
    std::optional<QString> speed() const;
    // The shown paragraphs, one a line: what a search of the transcript reads.
    QString plainText() const;

    // Runs the transcription; does nothing while a run is on its way.
    void start();
    // From start() to the run's last step, which may come after a cancel.
    bool isRunning() const { return m_running; }
    void cancel();
    // Makes the job done with a result; without paragraphs, lays it out.
    void finish(const OfflineTranscriber::Result& result, std::optional<double> took, std::optional<QString> model,
                std::optional<QList<TranscriptParagraph>> paragraphs);
    // Polishes the transcript in pieces, one after another.
    void runPolish();
    QString contents(TranscriptExport::Format format) const;
    // Asks where, then saves the document.
    void exportAs(TranscriptExport::Format format);
    // Puts the transcript as plain text on the pasteboard.
    void copy();

    // A job set into a state for sample pictures, on settings and a
    // clipboard of its own kept in memory; it never runs. started lies
    // done / 20 s back; with a result it is done, in duration / 21 s.
    // polished shows its own paragraphs with a comma after "Most nights";
    // polish gives it a polish that writes nothing.
    static std::unique_ptr<TranscriptionJob> preview(const QUrl& url, double done, double duration,
                                                     const std::optional<OfflineTranscriber::Result>& result,
                                                     const Phase& phase, bool polished, bool polish, bool times,
                                                     Clock& clock);

    // "1 min", "1 h 5 min"; "about 2 min left".
    static QString took(double seconds);
    static QString left(double seconds);
    static QList<Run> polishGroups(const QList<TranscriptParagraph>& paragraphs, int size);
    // The polished text laid back onto the run's paragraphs and times.
    static QList<TranscriptParagraph> align(const QList<TranscriptParagraph>& run, const QString& polished);
    // The error's own sentence, or none.
    static std::optional<QString> describe(std::exception_ptr error);
    // The save dialog of the program.
    static std::optional<QString> saveDialog(const SaveRequest& request);

    std::function<void(const OfflineTranscriber::Result&)> onFinished = [](const OfflineTranscriber::Result&) {};
    TranscriptionRunner::Load loadEngine = []() -> QCoro::Task<std::pair<FileTranscriber::Engine, QString>> {
        throw OfflineTranscriber::Cancelled{};
        co_return std::pair<FileTranscriber::Engine, QString>();
    };
    std::function<void()> releaseEngine = [] {};
    std::function<int()> workerCount = [] { return 1; };
    std::optional<TranscriptionRunner::Extra> extraEngine;
    // Ready-made; none: one is made of the engine functions above.
    std::optional<TranscriptionRunner> runner;
    // None: nothing can polish.
    std::optional<Polish> polish;
    std::function<void(const QList<QUrl>& urls)> onDrop;
    ChoosePlace choosePlace = &TranscriptionJob::saveDialog;

Q_SIGNALS:
    void phaseChanged();
    void downloadChanged();
    void workersChanged();
    void doneChanged();
    void durationChanged();
    void startedChanged();
    void finishedInChanged();
    void resultChanged();
    void paragraphsChanged();
    void polishedChanged();
    void polishingChanged();
    void showPolishedChanged();
    void showTimesChanged();
    void modelLabelChanged();
    void noteChanged();
    void lastFormatChanged();
    void dateChanged();

private:
    static QCoro::Task<> run(QPointer<TranscriptionJob> self, TranscriptionRunner runner, QUrl url,
                             std::shared_ptr<Cancel> flag);
    static QCoro::Task<> transcribe(QPointer<TranscriptionJob> self, TranscriptionRunner runner, QUrl url,
                                    std::shared_ptr<Cancel> flag);
    static QCoro::Task<> polishRuns(QPointer<TranscriptionJob> self, Polish polish,
                                    QList<TranscriptParagraph> paragraphs);
    void show(const FileTranscriber::Step& step);
    void ended(std::exception_ptr error, const std::shared_ptr<Cancel>& flag);
    void setPhase(const Phase& phase);
    void setDone(double seconds);
    void setDuration(double seconds);
    void setWorkers(int workers);
    void setStarted(qint64 millis);
    void setModelLabel(const QString& label);
    void setNote(const QString& note);
    void setPolishing(std::optional<double> progress);

    // A preview's own settings and clipboard, made before the references below.
    std::unique_ptr<UserDefaults> m_ownDefaults;
    std::unique_ptr<Pasteboard> m_ownPasteboard;
    const QUuid m_id = QUuid::createUuid();
    const QUrl m_url;
    UserDefaults& m_defaults;
    Pasteboard& m_pasteboard;
    Clock& m_clock;
    Phase m_phase;
    QString m_downloadFrom;
    qint64 m_fileBytes = 0;
    std::optional<qint64> m_downloaded;
    qint64 m_downloadStarted = 0;
    int m_workers = 1;
    double m_done = 0;
    double m_duration = 0;
    qint64 m_started = 0;
    std::optional<double> m_finishedIn;
    std::optional<OfflineTranscriber::Result> m_result;
    QList<TranscriptParagraph> m_paragraphs;
    std::optional<QList<TranscriptParagraph>> m_polished;
    std::optional<double> m_polishing;
    bool m_showPolished = true;
    bool m_showTimes = true;
    QString m_modelLabel;
    std::optional<QString> m_note;
    std::optional<QDateTime> m_date;
    std::shared_ptr<Cancel> m_cancelFlag = std::make_shared<Cancel>();
    // A run is on its way, from start() to its last step.
    bool m_running = false;
};

} // namespace pemzo
