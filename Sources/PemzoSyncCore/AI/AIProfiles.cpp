#include "PemzoSyncCore/AI/AIProfiles.h"

namespace pemzo {

const QList<AIProfile>& AIProfiles::defaults()
{
    const QString languages = QStringLiteral("languages");
    static const QList<AIProfile> styles{
        {QStringLiteral("fix"), QStringLiteral("Fix"), QStringLiteral("\u2705"),
         QStringLiteral("Correct spelling, grammar, punctuation and capitalization only. Do not reword or change the "
                        "style."),
         0.3, std::nullopt},
        {QStringLiteral("pro"), QStringLiteral("Professional"), QStringLiteral("\U0001F4BC"),
         QStringLiteral("Rewrite in a clear, polite, professional tone suitable for a work email or message."), 0.5,
         std::nullopt},
        {QStringLiteral("casual"), QStringLiteral("Casual"), QStringLiteral("\U0001F60E"),
         QStringLiteral("Rewrite in a relaxed, friendly, conversational tone, like a text to a friend."), 0.7,
         std::nullopt},
        {QStringLiteral("short"), QStringLiteral("Shorten"), QStringLiteral("\u2702\uFE0F"),
         QStringLiteral("Make it as concise as possible while keeping all key information."), 0.4, std::nullopt},
        {QStringLiteral("clear"), QStringLiteral("Clarify"), QStringLiteral("\U0001F4A1"),
         QStringLiteral("Rewrite for maximum clarity and readability; fix grammar; keep the meaning exact."), 0.4,
         std::nullopt},
        {QStringLiteral("kind"), QStringLiteral("Soften"), QStringLiteral("\U0001F54A\uFE0F"),
         QStringLiteral("Rephrase to be more tactful, warm and diplomatic without changing the request."), 0.6,
         std::nullopt},
        {QStringLiteral("bullets"), QStringLiteral("Bullets"), QStringLiteral("\u2022"),
         QStringLiteral("Reformat as concise bullet points, one idea per line, using \"\u2022 \" at the start of each "
                        "line."),
         0.4, std::nullopt},
        {QStringLiteral("es"), QStringLiteral("Spanish"), QStringLiteral("\U0001F1EA\U0001F1F8"),
         QStringLiteral("Translate into natural Spanish. Keep the tone and formatting."), 0.4, std::nullopt},
        {QStringLiteral("ur"), QStringLiteral("Urdu"), QStringLiteral("\U0001F1F5\U0001F1F0"),
         QStringLiteral("Translate into natural, everyday Urdu written in Urdu script (not Roman Urdu). Keep names, "
                        "Islamic phrases, the tone and the formatting."),
         0.4, languages},
        {QStringLiteral("ar"), QStringLiteral("Arabic"), QString(),
         QStringLiteral("Translate into natural Modern Standard Arabic in Arabic script. Keep names, the tone and the "
                        "formatting."),
         0.4, languages},
    };
    return styles;
}

} // namespace pemzo
