#pragma once

#include "PemzoClipboardKit/SelfChecks/OwnerData.h"
#include "PemzoVoice/Engine/Recognition.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace pemzo {

class CheckOutput;

// Where the words go that dictation loses when it cuts speech into pieces:
// the owner's kept recordings cut in six ways (the shipped one and five
// changes of it), each against a decode of the whole recording with word
// times; for the shipped way, whether a lost word lay in a gap between
// pieces, at a cut or inside a piece.
namespace SegmentAudit {

// A word of the whole-recording decode, cleaned and lower-case, and when it
// starts (seconds from the start of the recording).
struct Word {
    QString text;
    double start = 0;

    bool operator==(const Word&) const = default;
};

// Where a piece was heard, in seconds.
struct Span {
    double start = 0;
    double end = 0;
};

enum class Place { gap, cut, inside };

// The recognition's words, timed from its tokens plus `offset`: a token that
// begins with a blank or U+2581 starts a word, any other is joined to the one
// being built; words that clean to nothing are left out.
QList<Word> words(const Recognition& recognition, double offset);
// The indices of the reference's words that `other` doesn't match, by the
// same rule as the dictation audit's lost words.
QList<qsizetype> lost(const QStringList& reference, const QStringList& other);
// Where a lost word starting at `at` lay against the pieces: in a gap when no
// piece (from 0.1 s before its start) holds it, at a cut when it is less than
// 0.5 s from any piece's start or end, else inside a piece.
Place place(double at, const QList<Span>& pieces);

// Where the denoisers are read from.
inline constexpr const char* denoiserFolderVariable = "PEMZO_DENOISE_DIR";

struct Seams {
    OwnerData::Seams owner;
    // In place of the recognizer (tests): a whole-recording piece's
    // recognition, and a cut piece's text with its seconds of context.
    std::function<Recognition(std::span<const float> samples)> reference;
    std::function<QString(std::span<const float> samples, double keepFrom)> decode;
};

// True when the table ran to its totals (also over no recordings).
bool run(std::optional<qint64> limit);
bool run(std::optional<qint64> limit, const Seams& seams, CheckOutput& out);

} // namespace SegmentAudit

} // namespace pemzo
