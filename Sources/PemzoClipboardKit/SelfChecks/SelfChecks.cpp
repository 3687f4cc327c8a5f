/*
 * Ties command-line mode ids to the checks behind them. registerAll() hands CommandLineModes one
 * lambda per mode; when a mode runs, its lambda takes the operands it needs out of the request by
 * name, turns them into typed arguments and gives back a number as the exit status. The small
 * helpers above it settle the two recurring questions: how an operand that wasn't given is told
 * from one that was, and how a pass or fail becomes a status. The lambdas capture nothing, so no
 * state is shared between modes and the order of registration carries no data.
 */
#include "PemzoClipboardKit/SelfChecks/SelfChecks.h"

#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"
#include "PemzoClipboardKit/Previews/Shot.h"
#include "PemzoClipboardKit/SelfChecks/BeamAudit.h"
#include "PemzoClipboardKit/SelfChecks/CallCheck.h"
#include "PemzoClipboardKit/SelfChecks/CodecCheck.h"
#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"
#include "PemzoClipboardKit/SelfChecks/FarBench.h"
#include "PemzoClipboardKit/SelfChecks/LevelAudit.h"
#include "PemzoClipboardKit/SelfChecks/LocalModelCheck.h"
#include "PemzoClipboardKit/SelfChecks/MemoryCheck.h"
#include "PemzoClipboardKit/SelfChecks/MicFloorCheck.h"
#include "PemzoClipboardKit/SelfChecks/MicModeCheck.h"
#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"
#include "PemzoClipboardKit/SelfChecks/PolishCheck.h"
#include "PemzoClipboardKit/SelfChecks/PublicCheck.h"
#include "PemzoClipboardKit/SelfChecks/SegmentAudit.h"
#include "PemzoClipboardKit/SelfChecks/TranscribeBatchCheck.h"
#include "PemzoClipboardKit/SelfChecks/TranscribeCheck.h"
#include "PemzoClipboardKit/SelfChecks/UICheck.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

namespace pemzo {

namespace {

// Tells "not given" from "given but empty": a missing name yields an invalid QVariant and so
// nullopt, while an empty string that was passed is still a valid value and reaches the check as
// an engaged optional.
std::optional<QString> optionalOperand(const CommandLineRequest& request, const QString& name)
{
    const QVariant value = request.operands.value(name);
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

// No limit when the operand is missing or isn't a whole number.
std::optional<qint64> limitOperand(const CommandLineRequest& request)
{
    // Only presence is tested here. toLongLong turns text it can't convert into 0, not into
    // nullopt, so whoever fills the operands has to leave "limit" out when there is no usable
    // number. A value of 20 gives a limit of 20.
    const QVariant value = request.operands.value(QStringLiteral("limit"));
    return value.isValid() ? std::optional(value.toLongLong()) : std::nullopt;
}

// 0 of 1 when the entry found no shard of two numbers.
FarBench::Shard shardOperand(const CommandLineRequest& request)
{
    // A missing operand converts to an empty list, so it takes the same way as a list of the wrong
    // length. The list (2, 8) gives Shard{2, 8}, in that order.
    const QVariantList shard = request.operands.value(QStringLiteral("shard")).toList();
    return shard.size() == 2 ? FarBench::Shard{shard[0].toLongLong(), shard[1].toLongLong()} : FarBench::Shard{};
}

// Follows the usual process convention, where 0 means success. Runners whose check already returns
// a status of its own must not go through here, as that would turn its 0 into a failure.
int status(bool passed)
{
    return passed ? 0 : 1;
}

} // namespace

void SelfChecks::registerAll()
{
    using Id = CommandLineModeId;
    // Succeeds only if at least one picture was written: a name that matches nothing and so yields
    // an empty list ends with status 1. Without a name the renderer gets nullopt, not an empty
    // string.
    CommandLineModes::registerRunner(Id::renderPreview, [](const CommandLineRequest& request) {
        const QStringList written = Previews::render(request.operands.value(QStringLiteral("folder")).toString(),
                                                     optionalOperand(request, QStringLiteral("name")));
        for (const QString& path : written)
            std::printf("%s\n", qPrintable(path));
        // Standard output is usually buffered in blocks when it goes to a pipe or a file, so the
        // paths are pushed out here before the runner returns instead of waiting for a normal
        // exit.
        std::fflush(stdout);
        return status(!written.isEmpty());
    });
    CommandLineModes::registerRunner(Id::uiCheck, [](const CommandLineRequest& request) {
        return status(UICheck::run(request.operands.value(QStringLiteral("folder")).toString()));
    });
    CommandLineModes::registerRunner(Id::voiceCheck, [](const CommandLineRequest& request) {
        // The check's own result is the exit status here, so it is returned as it is and not
        // through status().
        return VoiceCheck::run(request.operands.value(QStringLiteral("wav")).toString(),
                               optionalOperand(request, QStringLiteral("model")));
    });
    CommandLineModes::registerRunner(Id::dictationCheck, [](const CommandLineRequest& request) {
        // "wav" and "out" arrive as empty strings when they are missing, whereas "expected" keeps
        // its absence as nullopt. "overlapOnly" is false unless it was given.
        return status(DictationCheck::run(request.operands.value(QStringLiteral("wav")).toString(),
                                          request.operands.value(QStringLiteral("out")).toString(),
                                          optionalOperand(request, QStringLiteral("expected")),
                                          request.operands.value(QStringLiteral("overlapOnly")).toBool()));
    });
    CommandLineModes::registerRunner(Id::transcribeCheck, [](const CommandLineRequest& request) {
        // Kept as a QVariant first, because a missing count has to reach the check as nullopt and
        // not as the 0 that a plain conversion would give.
        const QVariant workers = request.operands.value(QStringLiteral("workers"));
        // The count is clamped while it still has 64 bits and only then narrowed. 5000000000
        // becomes 2147483647 this way; narrowing it first would wrap it to 705032704, which looks
        // like a valid count.
        return status(TranscribeCheck::run(
            request.operands.value(QStringLiteral("file")).toString(), optionalOperand(request, QStringLiteral("out")),
            workers.isValid() ? std::optional(int(std::clamp<qint64>(workers.toLongLong(), INT_MIN, INT_MAX)))
                              : std::nullopt,
            request.operands.value(QStringLiteral("compare")).toBool()));
    });
    CommandLineModes::registerRunner(Id::transcribeBatchCheck, [](const CommandLineRequest& request) {
        // The stock model's parts are looked up for the current edition when the mode runs, not
        // when it is registered, and are passed in so that the check itself doesn't depend on the
        // edition.
        return status(TranscribeBatchCheck::run(request.operands.value(QStringLiteral("out")).toString(),
                                                request.operands.value(QStringLiteral("inputs")).toStringList(),
                                                SpeechBase::parts(Edition::current())));
    });
    CommandLineModes::registerRunner(Id::memoryCheck,
                                     [](const CommandLineRequest&) { return status(MemoryCheck::run()); });
    CommandLineModes::registerRunner(Id::dictationAudit, [](const CommandLineRequest& request) {
        return status(DictationAudit::run(limitOperand(request)));
    });
    CommandLineModes::registerRunner(Id::dictationList, [](const CommandLineRequest& request) {
        return status(DictationList::run(limitOperand(request)));
    });
    CommandLineModes::registerRunner(Id::codecCheck, [](const CommandLineRequest& request) {
        return status(CodecCheck::run(limitOperand(request)));
    });
    CommandLineModes::registerRunner(Id::levelAudit, [](const CommandLineRequest& request) {
        return status(LevelAudit::run(limitOperand(request)));
    });
    CommandLineModes::registerRunner(Id::segmentAudit, [](const CommandLineRequest& request) {
        return status(SegmentAudit::run(limitOperand(request)));
    });
    CommandLineModes::registerRunner(Id::farBench, [](const CommandLineRequest& request) {
        // A room of 0 is a value of its own, so presence is tested before the conversion: not
        // given is nullopt, given as 0 is an engaged optional holding 0.
        const QVariant room = request.operands.value(QStringLiteral("room"));
        return status(FarBench::run(request.operands.value(QStringLiteral("dir")).toString(),
                                    request.operands.value(QStringLiteral("ways")).toStringList(),
                                    request.operands.value(QStringLiteral("vocabSpec")).toString(),
                                    room.isValid() ? std::optional(room.toFloat()) : std::nullopt,
                                    shardOperand(request), request.operands.value(QStringLiteral("out")).toString(),
                                    optionalOperand(request, QStringLiteral("model"))));
    });
    CommandLineModes::registerRunner(Id::farIsolate, [](const CommandLineRequest& request) {
        // These operands have no "not given" state: a missing "mix" reads as 0 and a missing
        // "highQuality" as false. Other defaults would have to be put into the request before this
        // runs.
        return status(FarBench::isolate(request.operands.value(QStringLiteral("dir")).toString(),
                                        request.operands.value(QStringLiteral("out")).toString(),
                                        request.operands.value(QStringLiteral("mix")).toFloat(),
                                        request.operands.value(QStringLiteral("highQuality")).toBool()));
    });
    CommandLineModes::registerRunner(Id::noiseBench, [](const CommandLineRequest& request) {
        // A missing "takes" reads as 0 and the missing folders as empty strings, so the bench
        // can't tell them from values that were passed that way.
        return status(NoiseBench::run(request.operands.value(QStringLiteral("takes")).toLongLong(),
                                      request.operands.value(QStringLiteral("demand")).toString(),
                                      request.operands.value(QStringLiteral("denoisers")).toString()));
    });
    CommandLineModes::registerRunner(Id::beamAudit,
                                     [](const CommandLineRequest&) { return status(BeamAudit::run()); });
    CommandLineModes::registerRunner(Id::callSim, [](const CommandLineRequest& request) {
        // Both flags are false and the length is 0 when their operands are missing.
        return status(CallCheck::simulate(request.operands.value(QStringLiteral("voiceProcessing")).toBool(),
                                          request.operands.value(QStringLiteral("seconds")).toDouble(),
                                          request.operands.value(QStringLiteral("resilient")).toBool()));
    });
    CommandLineModes::registerRunner(Id::callCheck, [](const CommandLineRequest& request) {
        // An empty list and no list are different requests: "explore" given without entries
        // reaches the check as an engaged optional with an empty list, and not given as nullopt.
        // The result is already a status and isn't converted.
        const QVariant explore = request.operands.value(QStringLiteral("explore"));
        return CallCheck::run(explore.isValid() ? std::optional(explore.toStringList()) : std::nullopt);
    });
    CommandLineModes::registerRunner(Id::startTiming, [](const CommandLineRequest& request) {
        return status(MicFloorCheck::startTiming(request.operands.value(QStringLiteral("voiceProcessing")).toBool()));
    });
    CommandLineModes::registerRunner(Id::micReleaseCheck,
                                     [](const CommandLineRequest&) { return status(MicFloorCheck::releaseCheck()); });
    CommandLineModes::registerRunner(Id::micModeCheck, [](const CommandLineRequest& request) {
        return status(MicModeCheck::run(request.operands.value(QStringLiteral("seconds")).toDouble()));
    });
    CommandLineModes::registerRunner(Id::localModelCheck, [](const CommandLineRequest& request) {
        // The model is optional here, so the check sees nullopt when none was named and can tell
        // that from an empty name.
        return status(LocalModelCheck::run(optionalOperand(request, QStringLiteral("modelID"))));
    });
    // The int is spelled out because the body has no return statement to deduce it from; deduced,
    // it would be void and no longer fit a runner. This holds only while orphan() doesn't come
    // back: running off the end of a function that returns int is undefined behaviour.
    CommandLineModes::registerRunner(Id::localModelOrphan, [](const CommandLineRequest& request) -> int {
        LocalModelCheck::orphan(request.operands.value(QStringLiteral("dir")).toString(),
                                request.operands.value(QStringLiteral("model")).toString());
    });
    CommandLineModes::registerRunner(Id::polishCheck, [](const CommandLineRequest& request) {
        // Unlike in the local model check, a missing model arrives here as an empty string, not as
        // nullopt.
        return status(PolishCheck::run(request.operands.value(QStringLiteral("model")).toString()));
    });
    CommandLineModes::registerRunner(Id::publicCheck, [](const CommandLineRequest& request) {
        return status(PublicCheck::run(request.operands.value(QStringLiteral("out")).toString()));
    });
    CommandLineModes::registerRunner(Id::micFloor, [](const CommandLineRequest&) { return status(MicFloorCheck::run()); });
}

} // namespace pemzo
