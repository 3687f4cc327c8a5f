/*
 * Starts a second dictation right after the first is stopped and checks that both are kept and
 * both typed in the order spoken. It does so twice, first with the engine just released and then
 * with the engine that round loaded, so the cold round has to come first. Each round looks only at
 * the records added since its start.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include <algorithm>

namespace pemzo {

namespace {

using State = DictationKeys::State;

// The engine stays loaded between the cold and the warm round.
constexpr double idleRelease = 600;
// The second dictation says the first 2.5 s.
constexpr size_t secondSamples = 40'000;

QString truth(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An empty text counts as there, since every string contains the empty one.
QString presence(const QString& field, const QString& text)
{
    return field.contains(text) ? QStringLiteral("there") : QStringLiteral("MISSING");
}

// Gives a line such as "kept: 2.5 s, 6 words", followed by the error when the record has one.
QString kept(const DictationRecord& record)
{
    QString line = QString::asprintf("kept: %.1f s, %d words", record.seconds, record.words());
    if (record.error)
        line += QStringLiteral(" \u00b7 ") + *record.error;
    return line;
}

} // namespace

void DictationCheck::overlapRun(Run& run)
{
    run.controller().host().setIdleRelease(idleRelease);
    overlap(run, true);
    overlap(run, false);
}

void DictationCheck::overlap(Run& run, bool cold)
{
    VoiceController& controller = run.controller();
    DictationKeys& keys = controller.keys();
    DictationHistory& history = controller.history();
    const QString label = cold ? QStringLiteral("cold") : QStringLiteral("warm");

    if (cold) {
        // The release and the pause after it make this round load the engine anew.
        controller.host().release();
        run.spin(1.5);
    }
    run.clearText();
    const qsizetype before = history.records().size();
    run.setCurrentSamples(run.samples());

    // The first: the whole recording, stopped with the toggle key.
    run.press(DictationAction::toggle);
    run.spin(run.speechLength() + 0.3);
    run.press(DictationAction::toggle);
    run.setTalking(false);
    run.spin(0.05);
    // The key machine is idle again as soon as the take is handed off, so a
    // take still being turned into text or typed counts as finishing too.
    const bool firstFinishing = keys.state == State::finishing || keys.finishingElsewhere();

    // The second, pressed at once.
    const std::vector<float>& all = run.samples();
    // At 16000 samples a second, 40000 are 2.5 s. A shorter recording is used whole, which keeps
    // the end iterator in range.
    const size_t secondLength = std::min(secondSamples, all.size());
    run.setCurrentSamples(std::vector<float>(all.begin(), all.begin() + ptrdiff_t(secondLength)));
    run.press(DictationAction::toggle);
    // Read without running the event loop in between, so it is true only if the press itself
    // started the take.
    const bool secondStarted = controller.dictating() && keys.isActive();
    run.detail(label + QStringLiteral(": first still finishing when the second was pressed: ") + truth(firstFinishing)
               + QStringLiteral("; second started: ") + truth(secondStarted));
    run.spin(3);
    // Pressed only while a take is active, because on an idle key machine the toggle would start a
    // third one.
    if (keys.isActive())
        run.press(DictationAction::toggle);
    run.setTalking(false);

    run.waitUntil(25, [&] { return history.records().size() >= before + 2; });
    // The text of a kept take is typed after its record is added.
    run.waitUntil(6, [&] {
        return keys.state == State::idle && !controller.pill().isVisible() && controller.delivering().isEmpty();
    });
    run.spin(1);

    // Newest first.
    const QList<DictationRecord> records = history.records();
    // With 4 records before and 6 now, this takes the first 2. The clamp matters because mid reads
    // a length of -1 as the whole rest of the list.
    const QList<DictationRecord> added = records.mid(0, std::max<qsizetype>(0, records.size() - before));
    for (auto record = added.crbegin(); record != added.crend(); ++record)
        run.detail(kept(*record));

    run.expect(secondStarted,
               label + QStringLiteral(": the second dictation starts at once, while the first is still processing"));
    // The exact count is needed as well, since none_of is true for an empty list.
    run.expect(added.size() == 2 && std::none_of(added.begin(), added.end(),
                                                 [](const DictationRecord& record) { return record.text.isEmpty(); }),
               label + QStringLiteral(": both are kept, with their text"));

    // The list is newest first, so the first dictation is its last entry. With a single record
    // both names get the same text.
    const QString first = added.isEmpty() ? QStringLiteral("-") : added.last().text;
    const QString second = added.isEmpty() ? QStringLiteral("-") : added.first().text;
    const QString field = run.text();
    run.detail(QStringLiteral("in the field: %1 characters; the first's %2 %3, the second's %4 %5")
                   .arg(Graphemes::count(field))
                   .arg(Graphemes::count(first))
                   .arg(presence(field, first))
                   .arg(Graphemes::count(second))
                   .arg(presence(field, second)));
    // The length test keeps one text from passing as both: if each were "hello", a field holding
    // one "hello" starts and ends with it, but has 5 characters where 10 are needed.
    const QString typed = field.trimmed();
    run.expect(typed.startsWith(first) && typed.endsWith(second)
                   && Graphemes::count(typed) >= Graphemes::count(first) + Graphemes::count(second),
               label + QStringLiteral(": both are inserted, the first first"));
}

} // namespace pemzo
