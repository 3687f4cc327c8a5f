#pragma once

#include "PemzoVoice/Transcript/TranscriptParagraph.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace pemzo {

// The queue of files the batch window transcribes one after another, as the
// transcription windows see it: they hand it files, cancel it when its
// window closes, and open its finished files in reader windows.
class BatchQueue {
public:
    enum class Stage { ready, running, finished };

    // A file the queue has transcribed, as a reader window opens it.
    struct Finished {
        QUrl url;
        std::optional<QDateTime> date;
        // Seconds the transcription took.
        std::optional<double> took;
        QString model;
        std::optional<OfflineTranscriber::Result> result;
        // Empty: the reader lays the result out itself.
        QList<TranscriptParagraph> paragraphs;
    };

    static inline const QString fallbackTitle = QStringLiteral("Transcripts");

    virtual ~BatchQueue() = default;

    // Files and folders from any source; the media among them are queued.
    virtual void add(const QList<QUrl>& urls) = 0;
    // Only while running: stops the running file and every waiting one.
    virtual void cancel() = 0;
    virtual Stage stage() const = 0;
    // The URLs handed over, in order, without repeats.
    virtual QList<QUrl> sources() const = 0;
    // The cleaned absolute paths of the sources that are folders.
    virtual QSet<QString> folders() const = 0;

    // The user asks to read a finished file, or to add more files.
    std::function<void(const Finished& file)> onOpen = [](const Finished&) {};
    std::function<void()> onChooseMore = [] {};

    // The one dropped folder's name; else the name of the one folder all
    // sources lie in, unless that is the root; else "Transcripts".
    static QString title(const QList<QUrl>& sources, const QSet<QString>& folders);
    // The path a source stands for in the folder set.
    static QString standardized(const QUrl& url);
};

} // namespace pemzo
