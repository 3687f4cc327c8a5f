/*
 * Dictates the same recording under three after-dictating settings and checks what reaches the
 * text field, the clipboard and the history. Each round puts a known text on the clipboard,
 * empties the field, holds the key for the length of the speech, then waits for a new record and
 * for the delivery to end before reading any result. The rounds share one controller, clipboard
 * and history, so each one counts records from its own start.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Dictation/AfterDictating.h"
#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

namespace pemzo {

namespace {

const QString ownersCopy = QStringLiteral("the owner's own copy");

} // namespace

void DictationCheck::afterDictating(Run& run)
{
    VoiceController& controller = run.controller();
    DictationHistory& history = controller.history();

    // Paste and restore comes last, which leaves the setting at the value Run's constructor gave
    // it.
    for (const AfterDictating mode :
         {AfterDictating::pasteAndKeep, AfterDictating::copyOnly, AfterDictating::pasteAndRestore}) {
        const QString name = rawValue(mode);
        run.settings().set(QStringLiteral("dictation.after"), name);
        run.pasteboard().clearContents();
        PasteboardItem copy;
        copy.setData(PasteboardType::string, ownersCopy.toUtf8());
        run.pasteboard().setItems({copy});
        run.clearText();
        // Counted before the key goes down, so a record from an earlier round can't end the wait
        // below.
        const qsizetype before = history.records().size();
        run.setCurrentSamples(run.samples());

        run.modifier(ModifierKey::rightOption, true);
        run.spin(run.speechLength() + Run::ordinaryTail);
        run.modifier(ModifierKey::rightOption, false);
        run.setTalking(false);
        run.waitUntil(20, [&] { return history.records().size() > before; });
        // The keys are back at rest as soon as the take is handed off; its
        // delivery, with the clipboard's restore, ends later.
        run.waitUntil(4, [&controller] {
            return controller.keys().state == DictationKeys::State::idle && controller.delivering().isEmpty();
        });
        run.spin(0.6);

        const QList<DictationRecord> records = history.records();
        // Records come newest first, so the first one is the take just made.
        const std::optional<DictationRecord> newest =
            records.isEmpty() ? std::nullopt : std::optional<DictationRecord>(records.first());
        const std::optional<QString> board = run.pasteboard().string();
        // A copy counts as ordinary when the pasteboard doesn't carry the transient type.
        const bool ordinary = !run.pasteboard().types().contains(PasteboardBridge::transientType);
        const QString field = run.text();
        // Both absent counts as the same text.
        const bool boardHoldsIt = newest ? board == newest->text : !board;

        switch (mode) {
        case AfterDictating::pasteAndKeep:
            run.expect(!field.isEmpty() && newest && field == newest->text, QStringLiteral("paste and keep: pasted"));
            run.expect(boardHoldsIt && ordinary,
                       QStringLiteral("paste and keep: still on the clipboard, an ordinary copy"));
            break;
        case AfterDictating::copyOnly:
            run.expect(field.isEmpty(), QStringLiteral("copy only: nothing pasted"));
            run.expect(boardHoldsIt && ordinary, QStringLiteral("copy only: on the clipboard, an ordinary copy"));
            break;
        case AfterDictating::pasteAndRestore:
            run.expect(!field.isEmpty(), QStringLiteral("paste and restore: pasted"));
            run.expect(board == ownersCopy, QStringLiteral("paste and restore: the clipboard as it was"));
            break;
        }

        // The record can appear before its recording, so it is looked up again by id for up to 5
        // s. Testing newest first keeps the lambda from reading an empty optional.
        const bool kept = newest && run.waitUntil(5, [&] {
            const std::optional<DictationRecord> again = history.record(newest->id);
            return again && again->audio;
        });
        run.expect(kept, name + QStringLiteral(": in Recent dictations, with its recording"));
    }
}

} // namespace pemzo
