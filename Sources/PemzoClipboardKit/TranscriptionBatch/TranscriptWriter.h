#pragma once

#include "PemzoClipboardKit/TranscriptionBatch/BatchOptions.h"
#include "PemzoVoice/Transcript/TranscriptExport.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace pemzo {

// Puts a batch's transcripts on disk as each file finishes: one set of files
// per transcript, or one combined document rewritten after every file. A name
// that is taken gets a number; a file that was there is never replaced.
// One writer per run; main thread. Write errors are thrown as FileError.
class TranscriptWriter {
public:
    // `folder` exists; `options` are the ones the run started with.
    TranscriptWriter(QString folder, BatchOptions options, QString title);

    // Writes one transcript; gives the files written for it.
    QList<QUrl> add(const QString& name, const OfflineTranscriber::Result& result,
                    const QList<TranscriptParagraph>& paragraphs, const TranscriptExport::Details& details,
                    const QString& model);
    // A file that failed; the combined document shows it at once once it exists.
    void addFailure(const QString& name, const QString& reason);

    // Every file written, in order; the combined document once.
    const QList<QUrl>& written() const { return m_written; }

    TranscriptExport::Day day = TranscriptExport::day;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Called with each free name before its files are written (tests make clashes here).
    std::function<void(const QString& base)> nameChosen = [](const QString&) {};

    // Fit to be a file name; "Transcript" when nothing is left.
    static QString safeName(const QString& name);
    // The first of "stem", "stem 2", "stem 3", … with no file "<candidate>.<extension>"
    // in the folder, cut so that every name fits the file system's 255 bytes.
    static QString freeName(const QString& folder, const QString& stem, const QStringList& extensions);
    // UTF-8 to a file; `fresh` never replaces a file, even one that appears
    // while writing; otherwise an atomic replace.
    static void write(const QString& text, const QString& path, bool fresh);

private:
    QString writeCombined();

    QString m_folder;
    BatchOptions m_options;
    QString m_title;
    std::optional<QString> m_combined;
    QList<QUrl> m_written;
    QList<TranscriptExport::Entry> m_entries;
    QList<TranscriptExport::Failure> m_failures;
    std::optional<QString> m_model;
};

} // namespace pemzo
