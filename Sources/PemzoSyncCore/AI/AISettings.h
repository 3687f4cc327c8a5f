#pragma once

#include <QString>

namespace pemzo {

// The AI settings record the phone writes. Only the default chat model so far;
// the AI settings add the record's fields and its JSON form.
struct AISettings {
    static QString defaultModel() { return QStringLiteral("openai/gpt-oss-120b"); }
};

} // namespace pemzo
