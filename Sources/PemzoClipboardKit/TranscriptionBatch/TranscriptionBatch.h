#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"
#include "PemzoClipboardKit/TranscriptionBatch/BatchOptions.h"
#include "PemzoClipboardKit/TranscriptionBatch/BatchQueue.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class Clock;
class TranscriptWriter;
class UserDefaults;

// One queued file; main thread.
class TranscriptionBatchItem final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TranscriptionBatchItem)
public:
    struct State {
        enum Kind { waiting, opening, downloading, loading, transcribing, done, failed, skipped, cancelled };
        Kind kind = waiting;
        // downloading: where from; failed, skipped: the reason.
        QString text;
        // transcribing: 0 to 1.
        double fraction = 0;

        static State of(Kind kind, QString text = {}) { return {kind, std::move(text), 0}; }
        static State transcribingAt(double fraction) { return {transcribing, {}, fraction}; }
        bool isRunning() const { return kind >= opening && kind <= transcribing; }
        bool operator==(const State&) const = default;
    };

    TranscriptionBatchItem(QUrl url, std::optional<QString> folder, State state, QObject* parent = nullptr);

    const QUuid id = QUuid::createUuid();
    const QUrl url;
    const std::optional<QString> folder;

    State state() const { return m_state; }
    std::optional<double> duration() const { return m_duration; }
    double done() const { return m_done; }
    const std::optional<OfflineTranscriber::Result>& result() const { return m_result; }
    qint64 words() const { return m_words; }
    const QList<QUrl>& outputs() const { return m_outputs; }

    void setState(const State& state);
    void setDuration(std::optional<double> seconds);
    void setDone(double seconds);
    void setResult(std::optional<OfflineTranscriber::Result> result);
    void setWords(qint64 words);
    void setOutputs(QList<QUrl> outputs);

    // What a reader window opens it with.
    BatchQueue::Finished finished() const;

    QList<TranscriptParagraph> paragraphs;
    std::optional<double> took;
    QString model;
    std::optional<QDateTime> date;

signals:
    void stateChanged();
    void durationChanged();
    void doneChanged();
    void resultChanged();
    void wordsChanged();
    void outputsChanged();

private:
    State m_state;
    std::optional<double> m_duration;
    double m_done = 0;
    std::optional<OfflineTranscriber::Result> m_result;
    qint64 m_words = 0;
    QList<QUrl> m_outputs;
};

// The batch window's queue: audio and video files transcribed one after
// another, each written out as soon as it is done.
class TranscriptionBatch final : public QObject, public BatchQueue {
    Q_OBJECT
    Q_DISABLE_COPY(TranscriptionBatch)
public:
    using Item = TranscriptionBatchItem;

    // One sample file of a preview batch.
    struct PreviewFile {
        QString name;
        // A subfolder of the sample folder, and the item's label.
        std::optional<QString> folder;
        Item::State state;
        std::optional<double> duration;
        qint64 words = 0;
        double done = 0;
    };

    using Reveal = std::function<void(const QStringList& paths)>;
    // The audio's length in seconds, or none; off the main thread.
    using Measure = std::function<QCoro::Task<std::optional<double>>(QUrl url)>;

    // The media files found in what the user handed over, and the files passed over.
    struct Collected {
        struct File {
            QUrl url;
            // The subfolder it lies in, relative to the dropped folder ("Day 2/Morning");
            // none for a file handed over directly or at a folder's top level.
            std::optional<QString> folder;
            bool operator==(const File&) const = default;
        };
        struct Skip {
            QUrl url;
            std::optional<QString> folder;
            QString reason;
            bool operator==(const Skip&) const = default;
        };

        QList<File> files;
        QList<Skip> skipped;
        bool operator==(const Collected&) const = default;
    };

    static inline const QString notMedia = QStringLiteral("Not audio or video");
    static inline const QString notSaved = QStringLiteral("Transcribed, but it couldn't be saved: ");
    static constexpr int mostShown = 40;

    TranscriptionBatch(TranscriptionRunner runner, UserDefaults& defaults, Clock& clock, QObject* parent = nullptr);
    ~TranscriptionBatch() override;

    // BatchQueue
    void add(const QList<QUrl>& urls) override;
    void cancel() override;
    Stage stage() const override { return m_stage; }
    QList<QUrl> sources() const override { return m_sources; }
    QSet<QString> folders() const override { return m_folders; }

    // Takes a file out, or stops it while it runs.
    void remove(Item* item);
    void start();
    // Only when finished: empties the batch for the next one.
    void reset();
    void changeFolder();
    void useDefaultFolder();

    const QList<Item*>& items() const { return m_items; }
    const QList<Item*>& skipped() const { return m_skipped; }
    const BatchOptions& options() const { return m_options; }
    // Saved at once; a change of subfolders collects the sources again.
    void setOptions(const BatchOptions& options);
    const std::optional<QString>& note() const { return m_note; }
    // Epoch milliseconds.
    std::optional<qint64> started() const { return m_started; }
    std::optional<qint64> finishedAt() const { return m_finishedAt; }
    const QList<QUrl>& saved() const { return m_saved; }

    // Derived lines.
    QList<Item*> waiting() const;
    Item* current() const;
    QList<Item*> failed() const;
    QList<Item*> finished() const;
    bool canStart() const;
    QString readyLine() const;
    QString summary() const;
    double fraction() const;
    std::optional<QString> timeLeft() const;
    QString position() const;
    QString outputFolderText() const;
    // The saved files selected in the file manager, or the output folder.
    void showInFinder() const;
    // Where a run writes.
    QString outputFolder() const;

    // A batch in the given stage for sample pictures, on settings of its own
    // kept in memory; it never runs.
    static std::unique_ptr<TranscriptionBatch> preview(const QUrl& folder, const QList<PreviewFile>& files,
                                                       const QStringList& skipped, Stage stage,
                                                       const BatchOptions& options, double minutesIn,
                                                       Clock& clock);

    // "~" for the home folder.
    static QString homeShortened(const QString& path);
    // From the folder holding `from`; none when the user cancels.
    static std::optional<QUrl> askForFolder(const QUrl& from);

    std::function<std::optional<QUrl>(const QUrl& from)> chooseFolder = askForFolder;
    Reveal reveal;
    Measure measure;

signals:
    void itemsChanged();
    void skippedChanged();
    void stageChanged();
    void optionsChanged();
    void noteChanged();
    void startedChanged();
    void finishedAtChanged();
    void savedChanged();

public:

    // Files handed over directly come first, by name; then each folder's
    // contents, by path within it. Hidden files and repeats are left out.
    // Opens no file; never fails.
    static Collected collect(const QList<QUrl>& urls, bool subfolders);
    // By the name alone, as the file reader judges it.
    static bool isMedia(const QUrl& url);
    // "Transcripts" in the deepest folder all the sources lie in.
    static QUrl defaultFolder(const QList<QUrl>& urls);
    // The real path of a file, else its cleaned absolute path.
    static QString identityPath(const QString& path);

private:
    struct Audio {
        double total = 0;
        bool known = false;
    };

    void append(const Collected& collected);
    void recollect();
    // The tasks hold the batch and the item weakly: either may go while they wait.
    static QCoro::Task<> measureDuration(Measure measure, QPointer<Item> item);
    static QCoro::Task<> runQueue(QPointer<TranscriptionBatch> self);
    static QCoro::Task<> runOne(QPointer<TranscriptionBatch> self, QPointer<Item> item);
    void setStage(Stage stage);
    void setNote(std::optional<QString> note);
    void setSaved(QList<QUrl> saved);
    QList<Item*> counted() const;
    static Audio audio(const QList<Item*>& items);
    double nowSeconds() const;

    TranscriptionRunner m_runner;
    // A preview's own settings.
    std::unique_ptr<UserDefaults> m_ownDefaults;
    UserDefaults& m_defaults;
    Clock& m_clock;
    QList<Item*> m_items;
    QList<Item*> m_skipped;
    Stage m_stage = Stage::ready;
    BatchOptions m_options;
    std::optional<QString> m_note;
    std::optional<qint64> m_started;
    std::optional<qint64> m_finishedAt;
    QList<QUrl> m_saved;

    QList<QUrl> m_sources;
    QSet<QString> m_folders;
    QSet<QString> m_removed;
    std::unique_ptr<TranscriptWriter> m_writer;
    bool m_stopping = false;
    std::shared_ptr<TranscriptionJob::Cancel> m_currentCancel;
    double m_audioDone = 0;
    double m_timeSpent = 0;
    std::optional<qint64> m_currentBegan;
};

} // namespace pemzo
