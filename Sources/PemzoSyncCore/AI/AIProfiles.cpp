#include "PemzoSyncCore/AI/AIProfiles.h"

namespace pemzo {

namespace {

QString sparkles()
{
    return QStringLiteral("sparkles");
}

QString languages()
{
    return QStringLiteral("languages");
}

// Regional-indicator letters, the halves of every flag.
bool holdsFlagLetter(const QString& text)
{
    for (const char32_t scalar : text.toUcs4()) {
        if (scalar >= 0x1F1E6 && scalar <= 0x1F1FF)
            return true;
    }
    return false;
}

} // namespace

const QList<AIProfile>& AIProfiles::defaults()
{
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
         0.4, languages()},
        {QStringLiteral("ar"), QStringLiteral("Arabic"), QString(),
         QStringLiteral("Translate into natural Modern Standard Arabic in Arabic script. Keep names, the tone and the "
                        "formatting."),
         0.4, languages()},
    };
    return styles;
}

const QHash<QString, QString>& AIProfiles::symbols()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("sparkles"), QStringLiteral("sparkles")},
        {QStringLiteral("wand"), QStringLiteral("wand.and.stars")},
        {QStringLiteral("spell-check"), QStringLiteral("textformat.abc.dottedunderline")},
        {QStringLiteral("check"), QStringLiteral("checkmark.circle")},
        {QStringLiteral("briefcase"), QStringLiteral("briefcase")},
        {QStringLiteral("coffee"), QStringLiteral("cup.and.saucer")},
        {QStringLiteral("smile"), QStringLiteral("face.smiling")},
        {QStringLiteral("scissors"), QStringLiteral("scissors")},
        {QStringLiteral("lightbulb"), QStringLiteral("lightbulb")},
        {QStringLiteral("feather"), QStringLiteral("leaf")},
        {QStringLiteral("heart-handshake"), QStringLiteral("heart")},
        {QStringLiteral("list"), QStringLiteral("list.bullet")},
        {QStringLiteral("languages"), QStringLiteral("character.bubble")},
        {QStringLiteral("pen"), QStringLiteral("pencil.line")},
        {QStringLiteral("notebook"), QStringLiteral("note.text")},
        {QStringLiteral("mail"), QStringLiteral("envelope")},
        {QStringLiteral("message"), QStringLiteral("message")},
        {QStringLiteral("quote"), QStringLiteral("quote.opening")},
        {QStringLiteral("scroll"), QStringLiteral("scroll")},
        {QStringLiteral("graduation"), QStringLiteral("graduationcap")},
        {QStringLiteral("zap"), QStringLiteral("bolt")},
        {QStringLiteral("flame"), QStringLiteral("flame")},
        {QStringLiteral("brain"), QStringLiteral("brain")},
        {QStringLiteral("bot"), QStringLiteral("cpu")},
        {QStringLiteral("moon-star"), QStringLiteral("moon.stars")},
        {QStringLiteral("book-heart"), QStringLiteral("book")},
        {QStringLiteral("party"), QStringLiteral("party.popper")},
        {QStringLiteral("gift"), QStringLiteral("gift")},
        {QStringLiteral("shield"), QStringLiteral("checkmark.shield")},
        {QStringLiteral("type"), QStringLiteral("textformat")},
    };
    return table;
}

const QHash<QString, QString>& AIProfiles::byID()
{
    // "ask" belongs to no built-in style.
    static const QHash<QString, QString> table{
        {QStringLiteral("fix"), QStringLiteral("spell-check")},
        {QStringLiteral("pro"), QStringLiteral("briefcase")},
        {QStringLiteral("casual"), QStringLiteral("coffee")},
        {QStringLiteral("short"), QStringLiteral("scissors")},
        {QStringLiteral("clear"), QStringLiteral("lightbulb")},
        {QStringLiteral("kind"), QStringLiteral("feather")},
        {QStringLiteral("bullets"), QStringLiteral("list")},
        {QStringLiteral("es"), QStringLiteral("languages")},
        {QStringLiteral("ur"), QStringLiteral("languages")},
        {QStringLiteral("ar"), QStringLiteral("languages")},
        {QStringLiteral("ask"), QStringLiteral("pen")},
    };
    return table;
}

const QHash<QString, QString>& AIProfiles::byEmoji()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("\u2705"), QStringLiteral("spell-check")},
        {QStringLiteral("\u2714\uFE0F"), QStringLiteral("check")},
        {QStringLiteral("\U0001F4BC"), QStringLiteral("briefcase")},
        {QStringLiteral("\U0001F60E"), QStringLiteral("coffee")},
        {QStringLiteral("\u2615"), QStringLiteral("coffee")},
        {QStringLiteral("\U0001F60A"), QStringLiteral("smile")},
        {QStringLiteral("\U0001F642"), QStringLiteral("smile")},
        {QStringLiteral("\u2702\uFE0F"), QStringLiteral("scissors")},
        {QStringLiteral("\U0001F4A1"), QStringLiteral("lightbulb")},
        {QStringLiteral("\U0001F54A\uFE0F"), QStringLiteral("feather")},
        {QStringLiteral("\U0001F91D"), QStringLiteral("heart-handshake")},
        {QStringLiteral("\u2764\uFE0F"), QStringLiteral("heart-handshake")},
        {QStringLiteral("\u2022"), QStringLiteral("list")},
        {QStringLiteral("\U0001F4DD"), QStringLiteral("notebook")},
        {QStringLiteral("\u270D\uFE0F"), QStringLiteral("pen")},
        {QStringLiteral("\u270F\uFE0F"), QStringLiteral("pen")},
        {QStringLiteral("\U0001F4E7"), QStringLiteral("mail")},
        {QStringLiteral("\u2709\uFE0F"), QStringLiteral("mail")},
        {QStringLiteral("\U0001F4AC"), QStringLiteral("message")},
        {QStringLiteral("\U0001F393"), QStringLiteral("graduation")},
        {QStringLiteral("\u26A1"), QStringLiteral("zap")},
        {QStringLiteral("\U0001F525"), QStringLiteral("flame")},
        {QStringLiteral("\U0001F9E0"), QStringLiteral("brain")},
        {QStringLiteral("\U0001F916"), QStringLiteral("bot")},
        {QStringLiteral("\U0001F319"), QStringLiteral("moon-star")},
        {QStringLiteral("\U0001F389"), QStringLiteral("party")},
        {QStringLiteral("\U0001F381"), QStringLiteral("gift")},
        {QStringLiteral("\u2728"), QStringLiteral("sparkles")},
        {QStringLiteral("\U0001FA84"), QStringLiteral("wand")},
    };
    return table;
}

QString AIProfiles::iconKey(const AIProfile& style)
{
    if (style.icon && symbols().contains(*style.icon))
        return *style.icon;
    if (const auto it = byID().constFind(style.id); it != byID().cend())
        return *it;
    if (const auto it = byEmoji().constFind(style.emoji); it != byEmoji().cend())
        return *it;
    if (holdsFlagLetter(style.emoji))
        return languages();
    return sparkles();
}

QString AIProfiles::symbol(const AIProfile& style)
{
    return symbols().value(iconKey(style), sparkles());
}

} // namespace pemzo
