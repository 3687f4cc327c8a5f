#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"
#include "PemzoClipboardKit/TranscriptionBatch/BatchQueue.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pemzo {

class Clock;
class Pasteboard;
class Scheduler;
class TranscribeWindow;
class TranscriptionJob;
class UserDefaults;

// Where file transcription starts: takes files from wherever the user hands
// them over, keeps the audio, video and folders, and opens a reader window
// that transcribes one file, or the batch window for several or a folder.
// Main thread only.
class TranscriptionWindows final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TranscriptionWindows)
public:
    // What the file chooser is opened with.
    struct ChooseRequest {
        // The confirm button.
        QString confirm;
        // Shown in the chooser; empty: none.
        QString message;
        // The window it belongs to; none: its own.
        QWidget* parent = nullptr;
    };
    // The chosen files and folders; empty when the user cancels.
    using Choose = std::function<QList<QUrl>(const ChooseRequest& request)>;
    using MakeJob = std::function<std::unique_ptr<TranscriptionJob>(const QUrl& url)>;
    using MakeRunner = std::function<std::optional<TranscriptionRunner>()>;
    using MakeBatch = std::function<std::unique_ptr<BatchQueue>(TranscriptionRunner runner)>;
    // The batch window's content for a batch, not highlighting a drop.
    using MakeBatchView = std::function<QWidget*(BatchQueue& batch)>;

    static inline const QString chooseMessage =
        QStringLiteral("Choose audio or video, or a folder of them, to transcribe on this computer");
    static inline const QString transcribeButton = QStringLiteral("Transcribe");
    static inline const QString addButton = QStringLiteral("Add");
    static inline const QString frameName = QStringLiteral("Transcribe");
    static inline const QString batchTitlePrefix = QStringLiteral("Transcribe ");
    // The batch window's title for its batch.
    static QString batchTitle(const BatchQueue& queue);
    static constexpr QPoint cascadeFrom{40, 40};

    // The defaults and the pasteboard are the jobs'; the clock and the
    // scheduler time their windows.
    TranscriptionWindows(UserDefaults& defaults, Pasteboard& pasteboard, Clock& clock, Scheduler& scheduler,
                         QObject* parent = nullptr);
    ~TranscriptionWindows() override;

    // Files and folders from any source: one file opens a reader, several or
    // a folder the batch; anything else is passed over.
    void open(const QList<QUrl>& urls);
    // A reader window that transcribes the file.
    void open(const QUrl& url);
    // The file chooser, for a reader or the batch.
    void choose();
    // The batch window with these added: to the batch it shows while that
    // hasn't finished, else to a new one.
    void openBatch(const QList<QUrl>& urls);
    // The chooser over the batch window, adding to its batch.
    void chooseForBatch();
    // Puts the job in a new reader window, which owns it from now on.
    TranscribeWindow* show(std::unique_ptr<TranscriptionJob> job, const QString& title);
    // A finished file of a batch in a reader window; never transcribed again.
    void openFinished(const BatchQueue::Finished& finished);

    // A directory is a folder: Linux has no packages.
    static bool isFolder(const QUrl& url);
    // Of the URLs, the folders and the audio and video files, in order.
    static QList<QUrl> taken(const QList<QUrl>& urls);

    // The open reader windows by their job's id.
    const QMap<QUuid, TranscribeWindow*>& windows() const { return m_windows; }
    TranscribeWindow* batchWindow() const { return m_batchWindow; }
    BatchQueue* batch() const { return m_batch.get(); }
    TranscriptionJob* job(TranscribeWindow* window) const;

    MakeJob makeJob;
    MakeRunner makeRunner = [] { return std::optional<TranscriptionRunner>(); };
    // A `TranscriptionBatch` and its `BatchView` unless replaced; without a
    // batch several files open nothing.
    MakeBatch makeBatch;
    MakeBatchView makeBatchView;
    Choose chooseFiles = &TranscriptionWindows::chooser;

    // The program's chooser: several files and folders of audio and video.
    static QList<QUrl> chooser(const ChooseRequest& request);

private:
    // Drops the batch once its view is gone.
    void retireBatch();

    UserDefaults& m_defaults;
    Clock& m_clock;
    Scheduler& m_scheduler;
    QMap<QUuid, TranscribeWindow*> m_windows;
    QPointer<TranscribeWindow> m_newestReader;
    TranscribeWindow* m_batchWindow = nullptr;
    std::unique_ptr<BatchQueue> m_batch;
};

} // namespace pemzo
