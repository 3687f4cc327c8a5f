#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace pemzo {

// The AI settings record the phone writes. Only the default chat model and the
// phone's words so far; the AI settings add the record's other fields and its
// JSON form.
struct AISettings {
    static QString defaultModel() { return QStringLiteral("openai/gpt-oss-120b"); }

    // The phone's words in order, each with the spellings the recogniser
    // hears it as.
    QList<std::pair<QString, QStringList>> vocabulary;
};

} // namespace pemzo
