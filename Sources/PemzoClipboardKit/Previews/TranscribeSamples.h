#pragma once

#include "PemzoClipboardKit/Previews/Shot.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QList>
#include <QUrl>

#include <vector>

namespace pemzo {

// The transcription windows over sample jobs and batches set into their
// states directly: a long narrated film and a short team call in Amina's
// home folder (no such files exist), and a folder of lectures. Nothing is
// decoded, read or sent.
namespace TranscribeSamples {

using Shot = Previews::Shot;

// "/home/amina/Videos/…(year).mp4", "/home/amina/Desktop/Team call 2026-10-24.m4a",
// "/home/amina/Documents/Lectures".
const QUrl& filmURL();
const QUrl& callURL();
const QUrl& lectures();

// The film's 26 timed sentences, about a lighthouse and its keeper.
const QList<OfflineTranscriber::Segment>& film();
// The film's segments as a result of 7550 s (the samples stop at 216.1 s).
OfflineTranscriber::Result filmResult();
// Four segments of a call of 1934 s.
OfflineTranscriber::Result callResult();

// The files of the batch window's ready, running and done pictures.
enum class BatchList { ready, running, done };
QList<TranscriptionBatch::PreviewFile> files(BatchList list);
// The names passed over in the sample folder.
const QStringList& skippedNames();

// The reader and batch windows' pictures, dark pass first, then seven
// singles.
std::vector<Shot> shots();

} // namespace TranscribeSamples

} // namespace pemzo
