#include "PemzoClipboardKit/SelfChecks/SelfChecks.h"

#include "PemzoClipboardKit/CommandLineModes.h"
#include "PemzoClipboardKit/SelfChecks/MemoryCheck.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

#include <optional>

namespace pemzo {

namespace {

std::optional<QString> optionalOperand(const CommandLineRequest& request, const QString& name)
{
    const QVariant value = request.operands.value(name);
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

int status(bool passed)
{
    return passed ? 0 : 1;
}

} // namespace

void SelfChecks::registerAll()
{
    using Id = CommandLineModeId;
    CommandLineModes::registerRunner(Id::voiceCheck, [](const CommandLineRequest& request) {
        return VoiceCheck::run(request.operands.value(QStringLiteral("wav")).toString(),
                               optionalOperand(request, QStringLiteral("model")));
    });
    CommandLineModes::registerRunner(Id::memoryCheck,
                                     [](const CommandLineRequest&) { return status(MemoryCheck::run()); });
}

} // namespace pemzo
