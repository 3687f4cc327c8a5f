#pragma once

#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace pemzo {

// What polishes dictated and typed text: the chat service or this computer's
// model, whichever the mode and the settings pick first.
class Polisher {
public:
    // What goes with the text besides the field's context.
    struct Extras {
        std::optional<QString> selected;
        std::optional<QString> clipboard;
    };

    // Seconds: the chat service's answer, the local model's answer, the local
    // model's start, and the whole polish.
    struct Waits {
        double chat = 3;
        double localAnswer = 8;
        double localStart = 10;
        double deadline = 12;

        // What a dictation waits.
        static Waits dictation() { return {}; }
        // A rewrite of selected text.
        static Waits rewrite() { return {20, 45, 30, 60}; }
        // One piece of a file transcript.
        static Waits transcript() { return {8, 90, 60, 180}; }
    };

    struct Outcome {
        // None when nothing usable came back.
        std::optional<QString> text;
        // The engine that produced it.
        std::optional<QString> by;
        // A short lower-case reason for the user, "polishing is off".
        std::optional<QString> note;
        // The answer equals the input.
        bool unchanged = false;

        bool operator==(const Outcome&) const = default;
    };

    virtual ~Polisher() = default;

    // The label of the first engine that would polish the mode ("Groq" or
    // "This computer"); none for the plain mode or when none can be used.
    [[nodiscard]] virtual std::optional<QString> label(const DictationMode& mode) const = 0;
    // Warms the mode's first engine before the text arrives.
    virtual void prepare(const DictationMode& mode) = 0;
    // Never throws; a plain mode is not polished. A stop asked through the
    // token ends the run with the note "cancelled".
    [[nodiscard]] virtual QCoro::Task<Outcome> run(QString text, DictationMode mode, TextTarget::Context context,
                                                   Extras extras, Waits waits, bool typed,
                                                   std::stop_token cancel = {}) = 0;
};

} // namespace pemzo
