#pragma once

#include "PemzoClipboardKit/TranscriptionBatch/BatchQueue.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace pemzo {

// The batch window's queue: audio and video files transcribed one after
// another, each written out as soon as it is done.
class TranscriptionBatch {
public:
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
};

} // namespace pemzo
