/*
 * Builds the sample data and the pictures of the transcription windows. Tables of timed lines
 * become segments, segments become a result, and a small recipe struct says which state a window
 * should show. jobShotAt() and batchShotAt() turn a recipe into a Shot that keeps the clock, the
 * job or batch, and the widget. They build these in that order, since each one takes a reference
 * to the one before. shots() reads the time once and hands the same moment to every recipe.
 */
#include "PemzoClipboardKit/Previews/TranscribeSamples.h"

#include "PemzoClipboardKit/Previews/Previews.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QStringList>

namespace pemzo::TranscribeSamples {

namespace {

using Job = TranscriptionJob;
using Phase = TranscriptionJob::Phase;
using State = TranscriptionBatchItem::State;

// The URL functions below read this on their first call. They must not be called from another
// file's static initialisers, which may run before this string is constructed.
const QString home = QStringLiteral("/home/amina");

// Times are seconds from the start of the recording. The text stays a plain literal so that the
// tables can be constexpr; segments() turns it into a QString.
struct Line {
    double start;
    double end;
    const char* text;
};

// Longer pauses between 3-4, 6-7, 9-10, 12-13, 15-16, 18-19, 21-22 and 23-24.
constexpr Line filmLines[] = {
    {4.2, 9.8, "The lighthouse at the end of the bay was built in 1874."},
    {10.4, 16.9, "For more than a hundred years, a keeper climbed its hundred and twelve steps every evening at dusk."},
    {17.5, 23.1, "He wound the clockwork, trimmed the wick and polished the great lens until it shone."},
    {27.8, 33.0, "Um, most nights nothing happened at all."},
    {33.6, 40.2, "Ships passed far out on the water, and the beam swept over them every ten seconds."},
    {40.9, 46.3, "But on the nights of the autumn storms, the bay became a different place."},
    {51.2, 57.7, "Waves broke over the harbour wall, and the spray reached the lamp room windows."},
    {58.3, 64.9, "The fishing boats came home by the light alone, one after another, through the rain."},
    {65.5, 71.0, "The logbooks from those years are still in the village library."},
    {76.4, 82.2, "So what does a lighthouse keeper actually do when the light is working?"},
    {82.8, 89.5, "Mostly he watches. He writes down the weather, the ships and the state of the sea every four hours."},
    {90.1, 95.6, "And he listens, because a change in the wind is heard before it is seen."},
    {101.0, 107.4, "In 1921 a new lamp arrived by boat, packed in straw, in eleven wooden crates."},
    {108.0, 114.8, "It burned paraffin under pressure and gave a light ten times brighter than before."},
    {115.4, 120.2, "The old lens stayed, because nothing made since has been better."},
    {126.9, 133.3, "The last keeper left in 1987, when the light was made automatic."},
    {133.9, 140.1, "He locked the door, handed the key to the harbour master and took the morning bus."},
    {140.7, 146.8, "For a while nobody climbed the steps at all."},
    {152.5, 158.9, "Today a small trust looks after the tower, and volunteers open it on summer weekends."},
    {159.5, 166.2, "Visitors climb the same steps and stand in the lamp room, where the lens still turns."},
    {166.8, 172.4, "On a clear evening you can see the next light along the coast, thirty miles away."},
    {178.0, 184.6, "The children of the village learn its rhythm before they learn to read."},
    {185.2, 191.0, "Two long flashes, then one short, then darkness for six seconds."},
    {196.7, 203.3, "Sailors still count it as they come round the point."},
    {203.9, 209.8, "The boats have radar now, and satellites tell them where they are."},
    {210.4, 216.1, "But every evening at dusk, the light comes on as if the keeper were still there."},
};

constexpr Line callLines[] = {
    {0.4, 6.1, "Okay, let's start with the launch plan for next week."},
    {6.8, 14.2, "The Mac build is signed, and the store listing goes up on Tuesday."},
    {17.0, 21.7, "Yusuf, could you send me the final numbers by Friday?"},
    {22.3, 27.9, "Yes. I'll have them by Thursday night, so we can look at them together."},
};

// The array is taken by reference so that its length N is deduced; rows can be added to a table
// without a count to update.
template <size_t N>
QList<OfflineTranscriber::Segment> segments(const Line (&lines)[N])
{
    QList<OfflineTranscriber::Segment> list;
    for (const Line& line : lines)
        list.append({line.start, line.end, QString::fromUtf8(line.text)});
    return list;
}

// The full text is the segments joined by single spaces, so it can't disagree with them. The
// length has to be passed in, because the sample lines end long before the recording does.
OfflineTranscriber::Result resultOf(const QList<OfflineTranscriber::Segment>& parts, double seconds)
{
    QStringList texts;
    for (const OfflineTranscriber::Segment& part : parts)
        texts.append(part.text);
    return {texts.join(u' '), parts, seconds};
}

// shots() fills this by position, so the order of the fields matters: a new field belongs at the
// end, or every recipe has to be adjusted.
struct JobShot {
    QString name;
    bool dark = false;
    QUrl url;
    // Seconds, like the duration: 2710 of 7550 puts the running picture at about 36 percent. The
    // downloading picture passes 0 for both.
    double done = 0;
    double duration = 0;
    // Left empty in the running, downloading and failed pictures, which have no transcript to
    // show.
    std::optional<OfflineTranscriber::Result> result;
    Phase phase = Phase::done();
    // This flag and the next two go to Job::preview() side by side as plain bools, so swapping two
    // of them still compiles.
    bool polished = false;
    bool polish = false;
    bool times = true;
    // Only the search picture sets this. Its word, "keeper", occurs in four of the film's lines.
    QString query;
};

// Job and window read one still time: the picture shows the times the job was set to.
Shot jobShotAt(const JobShot& recipe, const QDateTime& now)
{
    Shot shot(recipe.name, QSize(760, 660), recipe.dark);
    // The clock comes first because both the job and the view are given a reference to it. keep()
    // hands ownership to the shot, so they last beyond this function.
    Previews::StillClock& clock = shot.keep(std::make_unique<Previews::StillClock>(now));
    Job& job = shot.keep(Job::preview(recipe.url, recipe.done, recipe.duration, recipe.result, recipe.phase,
                                      recipe.polished, recipe.polish, recipe.times, clock));
    shot.setWidget(std::make_unique<TranscriptionView>(job, recipe.query, clock, Scheduler::main()));
    return shot;
}

// The defaults describe a batch that is ready to start, so a recipe with only a name, a theme and
// a list is complete.
struct BatchShot {
    QString name;
    bool dark = false;
    BatchList list = BatchList::ready;
    // Wins over the list above: when set, files() isn't called and the batch gets no files at all.
    bool empty = false;
    bool skipped = true;
    TranscriptionBatch::Stage stage = TranscriptionBatch::Stage::ready;
    BatchOptions::Layout layout = BatchOptions::Layout::combined;
    QList<TranscriptExport::Format> formats{TranscriptExport::Format::markdown};
    double minutesIn = 0;
};

Shot batchShotAt(const BatchShot& recipe, const QDateTime& now)
{
    Shot shot(recipe.name, QSize(860, 620), recipe.dark);
    Previews::StillClock& clock = shot.keep(std::make_unique<Previews::StillClock>(now));
    // Layout and formats come from the recipe; timestamps and subfolders are on in every batch
    // picture and can't be changed by one.
    BatchOptions options;
    options.layout = recipe.layout;
    options.formats = recipe.formats;
    options.timestamps = true;
    options.subfolders = true;
    TranscriptionBatch& batch = shot.keep(TranscriptionBatch::preview(
        lectures(), recipe.empty ? QList<TranscriptionBatch::PreviewFile>() : files(recipe.list),
        recipe.skipped ? skippedNames() : QStringList(), recipe.stage, options, recipe.minutesIn, clock));
    shot.setWidget(std::make_unique<BatchView>(batch, Scheduler::main()));
    return shot;
}

// A null folder becomes nullopt, not an empty name, and marks a file that lies in no subfolder.
// Words and done stay 0 for files that haven't got that far, and an empty duration means the
// length isn't known.
TranscriptionBatch::PreviewFile file(const char* name, const char* folder, State state,
                                     std::optional<double> duration, qint64 words = 0, double done = 0)
{
    return {QString::fromUtf8(name), folder ? std::optional(QString::fromUtf8(folder)) : std::nullopt, state,
            duration, words, done};
}

} // namespace

// Built on the first call and kept for the rest of the program, which is why a reference can be
// returned. fromLocalFile() takes the plain path, so spaces and parentheses must not be
// percent-encoded by hand.
const QUrl& filmURL()
{
    static const QUrl url = QUrl::fromLocalFile(home + QStringLiteral("/Videos/The Last Light (2019).mp4"));
    return url;
}

const QUrl& callURL()
{
    static const QUrl url = QUrl::fromLocalFile(home + QStringLiteral("/Desktop/Team call 2026-10-24.m4a"));
    return url;
}

// The root of the batch. The folder names in files(), such as "Week 2", are given without this
// path.
const QUrl& lectures()
{
    static const QUrl url = QUrl::fromLocalFile(home + QStringLiteral("/Documents/Lectures"));
    return url;
}

const QList<OfflineTranscriber::Segment>& film()
{
    static const QList<OfflineTranscriber::Segment> list = segments(filmLines);
    return list;
}

// 7550 s is 2 h 5 min 50 s. shots() repeats the number as the job's duration, so the two have to
// be changed together.
OfflineTranscriber::Result filmResult() { return resultOf(film(), 7550); }

// 1934 s is 32 min 14 s, and is likewise repeated in shots().
OfflineTranscriber::Result callResult() { return resultOf(segments(callLines), 1934); }

// The three lists follow one batch through its stages, so a name or duration changed in one has to
// be changed in the others. The unreadable recording appears only in the running and done lists.
QList<TranscriptionBatch::PreviewFile> files(BatchList list)
{
    const State waiting = State::of(State::waiting);
    const State done = State::of(State::done);
    const State unreadable = State::of(State::failed, QStringLiteral("The file couldn't be read (damaged audio)."));
    switch (list) {
    case BatchList::ready:
        return {
            file("01 Welcome.m4a", nullptr, waiting, 724),
            file("02 The history of maps.m4a", nullptr, waiting, 2911),
            file("03 Coastlines.mp4", "Week 2", waiting, 2470),
            file("04 Questions.m4a", "Week 2", waiting, std::nullopt),
            file("05 Field trip.mov", "Week 3", waiting, 3764),
            file("06 Recap.m4a", "Week 3", waiting, 1100),
        };
    // Two files are done, one has failed, one is under way and three wait. The one under way gives
    // its progress twice, and the values must agree: 0.42 of 2470 s is about 1037 s.
    case BatchList::running:
        return {
            file("01 Welcome.m4a", nullptr, done, 724, 1812),
            file("02 The history of maps.m4a", nullptr, done, 2911, 7420),
            file("Old recording.m4a", nullptr, unreadable, 402),
            file("03 Coastlines.mp4", "Week 2", State::transcribingAt(0.42), 2470, 0, 1037),
            file("04 Questions.m4a", "Week 2", waiting, std::nullopt),
            file("05 Field trip.mov", "Week 3", waiting, 3764),
            file("06 Recap.m4a", "Week 3", waiting, 1100),
        };
    // The fourth file now has a duration, 1310 s, where the earlier lists leave it unknown.
    case BatchList::done:
        return {
            file("01 Welcome.m4a", nullptr, done, 724, 1812),
            file("02 The history of maps.m4a", nullptr, done, 2911, 7420),
            file("Old recording.m4a", nullptr, unreadable, 402),
            file("03 Coastlines.mp4", "Week 2", done, 2470, 6102),
            file("04 Questions.m4a", "Week 2", done, 1310, 3377),
            file("05 Field trip.mov", "Week 3", done, 3764, 8950),
            file("06 Recap.m4a", "Week 3", done, 1100, 2640),
        };
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum. With no
    // default case, the compiler can warn when a new enumerator is left out.
    return {};
}

const QStringList& skippedNames()
{
    static const QStringList names{QStringLiteral("Reading list.pdf"), QStringLiteral("Slides.key"),
                                   QStringLiteral("notes.txt")};
    return names;
}

std::vector<Shot> shots()
{
    // Read once for the whole run, so that no two pictures can show different times.
    const QDateTime now = QDateTime::currentDateTime();
    const auto jobShot = [&now](const JobShot& recipe) { return jobShotAt(recipe, now); };
    const auto batchShot = [&now](const BatchShot& recipe) { return batchShotAt(recipe, now); };
    using Stage = TranscriptionBatch::Stage;
    using Format = TranscriptExport::Format;
    std::vector<Shot> list;
    // Five pictures for each theme, ten in all; the seven singles after the loop bring the list to
    // 17. The label ends each name, which keeps the two passes apart.
    for (const bool dark : {true, false}) {
        const QString label = dark ? QStringLiteral("dark") : QStringLiteral("light");
        list.push_back(jobShot({QStringLiteral("transcribe-reader-") + label, dark, filmURL(), 7550, 7550,
                                filmResult(), Phase::done(), false, true, true, {}}));
        list.push_back(jobShot({QStringLiteral("transcribe-running-") + label, dark, filmURL(), 2710, 7550,
                                std::nullopt, Phase::transcribing(), false, false, true, {}}));
        // Everything after the list is left to the defaults of BatchShot.
        list.push_back(batchShot({QStringLiteral("transcribe-batch-ready-") + label, dark, BatchList::ready}));
        list.push_back(batchShot({QStringLiteral("transcribe-batch-running-") + label, dark, BatchList::running,
                                  false, true, Stage::running, BatchOptions::Layout::combined, {Format::markdown}, 3}));
        list.push_back(batchShot({QStringLiteral("transcribe-batch-done-") + label, dark, BatchList::done, false,
                                  true, Stage::finished, BatchOptions::Layout::combined, {Format::markdown}, 11}));
    }
    // From here on each picture is made in one theme only, and its name carries the theme as
    // written text, so the name and the flag beside it must be kept in step.
    list.push_back(jobShot({QStringLiteral("transcribe-reader-search-dark"), true, filmURL(), 7550, 7550, filmResult(),
                            Phase::done(), true, false, true, QStringLiteral("keeper")}));
    list.push_back(jobShot({QStringLiteral("transcribe-reader-no-times-light"), false, filmURL(), 7550, 7550,
                            filmResult(), Phase::done(), true, false, false, {}}));
    list.push_back(jobShot({QStringLiteral("transcribe-reader-short-dark"), true, callURL(), 1934, 1934, callResult(),
                            Phase::done(), false, false, true, {}}));
    list.push_back(jobShot({QStringLiteral("transcribe-downloading-dark"), true, callURL(), 0, 0, std::nullopt,
                            Phase::downloading(), false, false, true, {}}));
    // Failed before any audio was done: 0 of 1934 s, with the reason carried by the phase itself.
    list.push_back(jobShot({QStringLiteral("transcribe-failed-dark"), true, callURL(), 0, 1934, std::nullopt,
                            Phase::failed(QStringLiteral("The file couldn't be read (no usable sound track).")), false,
                            false, true, {}}));
    // The only picture with separate output and with two formats; it also leaves out the skipped
    // names.
    list.push_back(batchShot({QStringLiteral("transcribe-batch-separate-dark"), true, BatchList::ready, false, false,
                              Stage::ready, BatchOptions::Layout::separate, {Format::markdown, Format::srt}, 0}));
    list.push_back(batchShot({QStringLiteral("transcribe-batch-empty-dark"), true, BatchList::ready, true, false}));
    return list;
}

} // namespace pemzo::TranscribeSamples
