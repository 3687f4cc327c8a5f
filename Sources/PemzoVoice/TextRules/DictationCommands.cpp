#include "PemzoVoice/TextRules/Dictation.h"

namespace pemzo {

namespace {

using CommandKind = VoiceCommands::Command::Kind;

bool endsAtOnce(const VoiceCommands::Command& command)
{
    return command.kind == CommandKind::undo || command.kind == CommandKind::newLine
        || command.kind == CommandKind::newParagraph;
}

bool isNewLine(const std::optional<VoiceCommands::Command>& command)
{
    return command && (command->kind == CommandKind::newLine || command->kind == CommandKind::newParagraph);
}

} // namespace

// The command of the clause at the index, with the clauses after it that
// make it more precise ("scratch that, i mean the last two words") and the
// say-phrase before a replacement skipped ("and then say Friday").
std::optional<Dictation::Group> Dictation::commandAt(const Words& words, int index, bool canEdit) const
{
    const int count = int(words.size());
    const int end = clauseEnd(words, index);
    const bool whole = canEdit && index == 0 && end == count - 1;
    std::optional<VoiceCommands::Command> command = VoiceCommands::command(norms(words, index, end + 1), whole);
    if (!command)
        return std::nullopt;
    if (endsAtOnce(*command))
        return Group{*command, end + 1, end + 1};
    if (end + 1 < count && words[end + 1].norm == u"please")
        return std::nullopt;

    for (int p = end + 1; p < count;) {
        const int clause = clauseEnd(words, p);
        const QStringList said = norms(words, p, clause + 1);
        std::optional<VoiceCommands::Command> more = VoiceCommands::command(said, false);
        if (!more || endsAtOnce(*more))
            more = VoiceCommands::refinement(said);
        if (!more)
            return Group{*command, p, p + VoiceCommands::sayPrefix(norms(words, p, count))};
        // A later plain scratch leaves the more precise command in place.
        if (more->kind != CommandKind::scratchThat)
            command = more;
        p = clause + 1;
    }
    return Group{*command, count, count};
}

int Dictation::newLineAt(const Words& words, int index)
{
    if (index < 0 || index >= words.size())
        return 0;
    if (index + 1 < words.size() && words[index].punct.isEmpty()
        && isNewLine(VoiceCommands::command(norms(words, index, index + 2), false)))
        return 2;
    return isNewLine(VoiceCommands::command(norms(words, index, index + 1), false)) ? 1 : 0;
}

// Removes the scope. A clause after the command may instead replace the part
// of it that it corrects; with nothing after it, the next piece may.
int Dictation::scratch(const Words& words, const Group& group)
{
    const int count = int(words.size());
    const qsizetype start = scope();
    if (group.next < count) {
        const int end = clauseEnd(words, group.next);
        if (align(words.mid(group.next, end - group.next + 1), true, start, end + 1 < count))
            return end + 1;
        truncate(start, false);
        return group.next;
    }
    cutLeavingScratch(start);
    return count;
}

} // namespace pemzo
