/*
 * Joins a recogniser's tokens into text, leaving out those that belong to the context audio. The
 * timestamps and word starts give the first token to keep; the rest are concatenated, and the
 * marks become spaces before trimming, so the first word's own mark goes too.
 */
#include "PemzoVoice/TextRules/ContextCut.h"

#include <algorithm>

namespace pemzo::ContextCut {

namespace {

constexpr char16_t wordStart = u'\u2581';
constexpr double slack = 0.08;

bool beginsWord(const QString& token)
{
    return !token.isEmpty() && (token.front() == u' ' || token.front() == wordStart);
}

} // namespace

QString trimmedHorizontally(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

QString after(const QStringList& tokens, std::span<const float> timestamps, double keepFrom)
{
    qsizetype first = 0;
    if (keepFrom > 0) {
        const qsizetype timed = std::min(tokens.size(), qsizetype(timestamps.size()));
        // Stands when no timed token qualifies: all the timed ones are then dropped.
        first = timed;
        for (qsizetype i = 0; i < timed; ++i) {
            // With keepFrom 1.0 a word start at 0.93 s is kept and one at 0.90 s is not. A late
            // token inside a word is passed over, so the text doesn't open with half a word.
            if (double(timestamps[i]) >= keepFrom - slack && beginsWord(tokens[i])) {
                first = i;
                break;
            }
        }
    }
    QString text;
    for (qsizetype i = first; i < tokens.size(); ++i)
        text += tokens[i];
    text.replace(wordStart, u' ');
    return trimmedHorizontally(text);
}

} // namespace pemzo::ContextCut
