#pragma once

#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoSyncCore/AI/MacWord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// One word of the merged vocabulary and where it came from.
struct MergedWord {
    enum class Source { phone, mac, both };

    QString text;
    QStringList heardAs;
    Source source = Source::phone;

    bool operator==(const MergedWord&) const = default;
};

// The one vocabulary used everywhere, from the phone's words and this
// computer's. A Mac entry changed after the phone's record wins over the
// phone's word; a Mac-only word the phone has already taken in stays hidden.
struct WordMerge {
    // The phone's words first, in their order, then the Mac-only words in
    // the Mac's order.
    [[nodiscard]] static QList<MergedWord> merge(const std::optional<AISettings>& phone, const QList<MacWord>& mac);
    // Normalised, without blanks and repeats, in order.
    [[nodiscard]] static QStringList clean(const QStringList& spellings);
};

} // namespace pemzo
