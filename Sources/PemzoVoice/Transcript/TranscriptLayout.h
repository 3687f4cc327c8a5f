#pragma once

#include "PemzoVoice/Transcript/TranscriptParagraph.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pemzo {

// A recogniser's timed segments as paragraphs, broken at pauses, sentence
// ends and lengths, and cleaned on the way by the dictated-text rules
// (spoken marks and commands, capitals, no fillers). Pure functions; any
// thread.
namespace TranscriptLayout {

using Segment = OfflineTranscriber::Segment;

struct Rules {
    // Seconds of silence that break after a finished sentence.
    double pause = 1.6;
    // Seconds of silence that always break.
    double longPause = 4.5;
    // Words a paragraph must hold before a pause after a sentence breaks it.
    int minWords = 6;
    // Words after which any finished sentence breaks.
    int softWords = 110;
    // Words after which the paragraph breaks even inside a sentence.
    int maxWords = 220;

    static Rules standard() { return {}; }
    bool operator==(const Rules& other) const = default;
};

QList<TranscriptParagraph> paragraphs(const QList<Segment>& segments, bool cleanUp, const Rules& rules = {});

// Each segment cleaned on its own, in time order, for subtitles: a spoken
// new line becomes a space, and a segment left empty goes.
QList<Segment> cleanSegments(const QList<Segment>& segments, bool cleanUp);

// Runs of characters other than white space, over all paragraphs.
int wordCount(const QList<TranscriptParagraph>& paragraphs);

// The steps, for tests.

// Segments already in time order, with trimmed texts, cut where a paragraph
// may break; empty segments join no group.
QList<QList<Segment>> groups(const QList<Segment>& sorted, const Rules& rules);
// Ends with . ! ? or …, also inside closing quotes or brackets.
bool endsSentence(const QString& text);
// "Um, so" becomes "Um, So", so the capital survives the filler's removal.
QString carryCapitals(const QString& text);
// The texts as one cleaned text after `before`, which only guides spacing
// and capitals.
QString clean(const QStringList& texts, const QString& before, bool cleanUp);

} // namespace TranscriptLayout

} // namespace pemzo
