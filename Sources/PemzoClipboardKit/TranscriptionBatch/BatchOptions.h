#pragma once

#include "PemzoVoice/Transcript/TranscriptExport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

class UserDefaults;

// What a batch writes and where; the last batch's choices start the next.
struct BatchOptions {
    enum class Layout { combined, separate };

    static inline const QString key = QStringLiteral("transcribe.batch");

    Layout layout = Layout::combined;
    // In the order the user switched them on.
    QList<TranscriptExport::Format> formats{TranscriptExport::Format::markdown};
    bool timestamps = true;
    bool subfolders = true;
    // None: "Transcripts" beside the sources.
    std::optional<QString> folder;

    bool operator==(const BatchOptions& other) const = default;

    // The combined document is always Markdown; the separate files follow the
    // fixed format order, whatever order they were chosen in.
    QList<TranscriptExport::Format> outputFormats() const;

    // The stored options; the defaults for a missing or damaged value (one bad
    // field resets all five).
    static BatchOptions load(const UserDefaults& defaults);
    void save(UserDefaults& defaults) const;

    // Compact JSON, keys in field order, "folder" left out when there is none.
    QByteArray json() const;
    static std::optional<BatchOptions> fromJson(const QByteArray& json);
};

} // namespace pemzo
