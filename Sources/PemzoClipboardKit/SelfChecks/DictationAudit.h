#pragma once

#include "PemzoClipboardKit/SelfChecks/OwnerData.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace pemzo {

class CheckOutput;

// The owner's kept recordings decoded again in the ways dictation has cut
// them (the old segmenter, today's with 20 s and 12 s pieces) and against a
// decode of the whole recording, with the words each way loses and adds.
// Also the word and level tools every audit and bench counts with: pure,
// any thread.
namespace DictationAudit {

// The lowest level there is, in dB.
constexpr float silence = -140;

// The text lower-cased and split at white space, each word kept to its
// letters, marks, digits and apostrophes (U+0027); no empty words.
QStringList words(const QString& text);
// Where the reference's words lie that `other` doesn't match, each as its
// index over the reference's length; the longest common run of words
// decides, and on a tie the other list's word counts as the extra one.
QList<double> missing(const QStringList& reference, const QStringList& other);
// The same words, each as its index in the reference.
QList<qsizetype> missingIndices(const QStringList& reference, const QStringList& other);
// One level per frame of 512 samples (the last may be shorter), in dB of full scale.
std::vector<float> frameLevels(std::span<const float> samples);
// The level below which the fraction p of them lie (the lower one); -140 for none.
float percentile(std::vector<float> levels, double p);

struct Seams {
    OwnerData::Seams owner;
    // In place of the recognizers (tests): the recognizer's name ("whole",
    // "0.8.0" or "now"), the piece and the seconds of context at its head.
    std::function<QString(const QString& recognizer, std::span<const float> samples, double keepFrom)> decode;
};

// True when the table ran to its totals (also over no recordings).
bool run(std::optional<qint64> limit);
bool run(std::optional<qint64> limit, const Seams& seams, CheckOutput& out);

} // namespace DictationAudit

} // namespace pemzo
