#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QDir>

namespace pemzo {

namespace {

using State = DictationKeys::State;

// A cancel after this much speech keeps the dictation.
constexpr double longCancel = 3.4;

bool idleAndHidden(VoiceController& controller)
{
    return controller.keys().state == State::idle && !controller.pill().isVisible();
}

std::optional<DictationRecord> newest(DictationHistory& history)
{
    const QList<DictationRecord> records = history.records();
    return records.isEmpty() ? std::nullopt : std::optional<DictationRecord>(records.first());
}

bool isEmptyFolder(const QString& path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

void DictationCheck::keyGestures(Run& run)
{
    VoiceController& controller = run.controller();
    DictationHistory& history = controller.history();
    const double speech = run.speechLength();
    run.setCurrentSamples(run.samples());

    // A quick clean tap of the hold key latches; pressing it again ends.
    run.clearText();
    run.tap(ModifierKey::rightOption, 0.08);
    run.expect(controller.keys().state == State::latched && controller.pill().model().isListening(),
               QStringLiteral("a quick tap keeps listening (latched)"));
    run.spin(speech + 0.4);
    run.modifier(ModifierKey::rightOption, true);
    run.setTalking(false);
    run.spin(0.05);
    run.modifier(ModifierKey::rightOption, false);
    run.expect(run.waitUntil(15, [&run] { return !run.text().isEmpty(); }),
               QStringLiteral("pressing it again inserts"));
    run.waitUntil(3, [&controller] { return idleAndHidden(controller); });

    // The toggle key starts with the pill at once and ends on its next press.
    run.clearText();
    run.press(DictationAction::toggle);
    run.expect(controller.pill().model().isListening(), QStringLiteral("Alt+Space starts it, pill at once"));
    run.spin(speech + 0.4);
    run.press(DictationAction::toggle);
    run.setTalking(false);
    run.expect(run.waitUntil(15, [&run] { return !run.text().isEmpty(); }), QStringLiteral("Alt+Space again inserts"));
    run.waitUntil(3, [&controller] { return idleAndHidden(controller); });

    // A cancel soon after the start leaves no trace.
    run.clearText();
    qsizetype before = history.records().size();
    run.press(DictationAction::toggle);
    run.spin(1.5);
    run.press(DictationAction::cancel);
    run.setTalking(false);
    run.spin(2);
    run.expect(run.text().isEmpty() && history.records().size() == before,
               QStringLiteral("Esc cancels: nothing inserted or kept"));
    run.expect(controller.keys().state == State::idle && !controller.pill().isVisible(),
               QStringLiteral("and nothing is left listening"));

    // A cancel after enough speech keeps it, with its recording, and no spool.
    if (speech >= longCancel) {
        run.clearText();
        before = history.records().size();
        run.press(DictationAction::toggle);
        run.spin(longCancel);
        run.press(DictationAction::cancel);
        run.setTalking(false);
        run.waitUntil(5, [&] {
            const std::optional<DictationRecord> last = newest(history);
            return history.records().size() > before && last && last->audio;
        });
        const std::optional<DictationRecord> cancelled =
            history.records().size() > before ? newest(history) : std::nullopt;
        run.expect(run.text().isEmpty() && cancelled && cancelled->error
                       && cancelled->error->startsWith(QStringLiteral("Cancelled")) && cancelled->audio,
                   QStringLiteral("Esc after 3 s of speech: nothing inserted, kept with its recording"));
        const QString spool = history.spoolDirectory();
        run.waitUntil(3, [&spool] { return isEmptyFolder(spool); });
        run.expect(isEmptyFolder(spool), QStringLiteral("no spool left behind"));
        if (cancelled)
            history.remove(cancelled->id);
    }

    // Typed again into an empty field, so no text left from above counts.
    run.clearText();
    run.press(DictationAction::reinsert);
    run.expect(run.waitUntil(5, [&run] { return !run.text().isEmpty(); }),
               QStringLiteral("Insert again types the last dictation"));
    // Its clipboard restore comes after the text, and must not land in the next scenario.
    run.waitUntil(5, [&controller] { return controller.typingAgain() == 0; });
}

} // namespace pemzo
