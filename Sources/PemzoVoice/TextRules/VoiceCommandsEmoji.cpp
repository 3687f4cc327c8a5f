/*
 * Turns a spoken emoji name and the word after it, such as "red heart emoji", into the emoji
 * itself. emojiAt looks ahead from a position for a trigger word, joins the words before it with
 * spaces and looks that name up in the table behind emojis(). "Face" is a trigger too, but a
 * stricter one, since the name must then also be in faces(). Both collections are built on first
 * use and handed out as const references.
 */
#include "PemzoVoice/TextRules/VoiceCommands.h"

namespace pemzo::VoiceCommands {

namespace {

bool isEmojiTrigger(const QString& norm)
{
    // "emergy" is how the recogniser often hears "emoji".
    return norm == u"emoji" || norm == u"emojis" || norm == u"emergy";
}

} // namespace

const QHash<QString, QString>& emojis()
{
    static const QHash<QString, QString> table = [] {
        struct Row {
            const char* emoji;
            QStringList names;
        };
        // Names must be spelled like SpokenWord::norm with single spaces between words, because
        // emojiAt looks them up exactly. It tries at most three words, so a longer name would not
        // be found. If a name stood in two rows, the later row would replace the earlier one.
        const QList<Row> rows{
            {"\u2764\uFE0F", {"heart", "red heart", "love heart"}},
            {"\U0001F494", {"broken heart"}},
            {"\U0001F642", {"smiley", "smile"}},
            {"\U0001F60A", {"smiling", "happy", "blushing"}},
            {"\U0001F602", {"laughing", "crying laughing", "laughing crying", "tears of joy"}},
            {"\U0001F622", {"crying", "sad"}},
            {"\U0001F609", {"wink", "winking"}},
            {"\U0001F44D", {"thumbs up", "thumb up"}},
            {"\U0001F44E", {"thumbs down"}},
            {"\U0001F525", {"fire"}},
            {"\U0001F44F", {"clapping", "clap"}},
            {"\U0001F64F", {"praying", "pray", "prayer", "praying hands"}},
            {"\U0001F389", {"party", "party popper"}},
            {"\U0001F914", {"thinking"}},
            {"\U0001F60D", {"heart eyes"}},
            {"\U0001F618", {"kiss", "kissing"}},
            {"\U0001F44C", {"ok", "okay", "ok hand"}},
            {"\U0001F644", {"eye roll", "rolling eyes"}},
            {"\U0001F600", {"grinning"}},
            {"\U0001F4AF", {"100", "hundred"}},
            {"\U0001F440", {"eyes"}},
            {"\U0001F937", {"shrug", "shrugging"}},
            {"\U0001F926", {"facepalm", "face palm"}},
            {"\U0001F480", {"skull"}},
            {"\u2705", {"tick", "check mark"}},
            {"\u2B50", {"star"}},
            {"\U0001F4AA", {"muscle", "flexing"}},
            {"\U0001F44B", {"wave", "waving"}},
            {"\U0001F917", {"hug", "hugging"}},
            {"\U0001F620", {"angry"}},
            {"\U0001F60E", {"cool", "sunglasses"}},
            {"\U0001F634", {"sleeping"}},
            {"\U0001F339", {"rose"}},
            {"\U0001F382", {"cake", "birthday cake"}},
            {"\U0001F381", {"gift", "present"}},
            {"\U0001F319", {"moon", "crescent moon"}},
            {"\U0001F54B", {"kaaba"}},
            {"\U0001F54C", {"mosque"}},
            {"\U0001F932", {"dua", "palms up"}},
            {"\U0001F643", {"upside down"}},
            {"\U0001F62E", {"shocked"}},
            {"\U0001F631", {"scream", "screaming"}},
            {"\U0001F605", {"sweat smile"}},
        };
        QHash<QString, QString> names;
        for (const Row& row : rows) {
            for (const QString& name : row.names)
                names.insert(name, QString::fromUtf8(row.emoji));
        }
        return names;
    }();
    return table;
}

// Each of these is also a name in the emoji table, which gives its emoji.
const QSet<QString>& faces()
{
    static const QSet<QString> set{"smiley",   "smiling", "happy",   "sad",     "crying",   "winking",
                                   "laughing", "kissing", "angry",   "shocked", "thinking", "upside down"};
    return set;
}

// A name of one to three words followed by its trigger; the longest name wins.
std::optional<Mark> emojiAt(const QList<SpokenWord>& words, int index)
{
    if (index < 0)
        return std::nullopt;
    // Counting down makes the longest name win: "tears of joy emoji" is found at count 3, with the
    // trigger at index + 3. A trigger position past the end only skips that count, so shorter
    // names are still tried near the end.
    for (int count = 3; count >= 1; --count) {
        const int trigger = index + count;
        if (trigger >= words.size())
            continue;
        const SpokenWord& word = words[trigger];
        const bool emoji = isEmojiTrigger(word.norm);
        // "Face" is an everyday word, so it counts only as the last word or with punctuation on
        // it: "happy face" gives an emoji, "happy face paint" doesn't.
        const bool face = word.norm == u"face" && (trigger == words.size() - 1 || !word.punct.isEmpty());
        if (!emoji && !face)
            continue;
        QStringList parts;
        bool clean = true;
        for (int k = index; k < trigger && clean; ++k) {
            clean = words[k].punct.isEmpty();
            parts.append(words[k].norm);
        }
        // Punctuation within the name separates its words, so "red, heart emoji" gives nothing
        // from "red" but still gives the heart from "heart".
        if (!clean)
            continue;
        const QString name = parts.join(u' ');
        if (emoji || faces().contains(name)) {
            const auto found = emojis().constFind(name);
            // The length includes the trigger, so "red heart emoji" reports three words.
            if (found != emojis().constEnd())
                return Mark{*found, MarkKind::symbol, count + 1, false, false};
        }
    }
    return std::nullopt;
}

} // namespace pemzo::VoiceCommands
