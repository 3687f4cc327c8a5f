#include "PemzoSyncCore/AI/DictationMode.h"

namespace pemzo {

namespace {

DictationMode make(const char* id, const char* name, const char* icon, DictationMode::Kind kind,
                   const QString& instructions, double temperature, QStringList apps = {})
{
    DictationMode mode;
    mode.id = QString::fromUtf8(id);
    mode.name = QString::fromUtf8(name);
    mode.icon = QString::fromUtf8(icon);
    mode.kind = kind;
    mode.instructions = instructions;
    mode.temperature = temperature;
    mode.apps = std::move(apps);
    return mode;
}

} // namespace

const DictationMode& DictationMode::plain()
{
    static const DictationMode mode = make("plain", "Plain", "text.alignleft", Kind::plain, QString(), 0.3);
    return mode;
}

const DictationMode& DictationMode::smart()
{
    static const DictationMode mode = make("smart", "Smart", "sparkles", Kind::smart, QString(), 0.2);
    return mode;
}

const DictationMode& DictationMode::message()
{
    static const DictationMode mode = make(
        "message", "Message", "message", Kind::custom,
        QStringLiteral("Write it as a chat message: casual, short and natural, the way the speaker texts. Fix the "
                       "speech-to-text mistakes, drop the fillers, keep their words and tone. No greeting or sign-off "
                       "unless they said one."),
        0.3,
        {QStringLiteral("net.whatsapp.WhatsApp"), QStringLiteral("com.apple.MobileSMS"),
         QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("com.hnc.Discord"),
         QStringLiteral("ru.keepcoder.Telegram"), QStringLiteral("org.whispersystems.signal-desktop")});
    return mode;
}

const DictationMode& DictationMode::email()
{
    static const DictationMode mode = make(
        "email", "Email", "envelope", Kind::custom,
        QStringLiteral("Write it as an email the speaker would send: a greeting line if they addressed someone, the "
                       "body in short paragraphs, and a sign-off if they gave one. Keep their meaning, facts and tone; "
                       "fix the speech-to-text mistakes; don't add facts, promises or pleasantries they didn't say."),
        0.4,
        {QStringLiteral("com.apple.mail"), QStringLiteral("com.microsoft.Outlook"),
         QStringLiteral("com.readdle.smartemail-Mac"), QStringLiteral("com.superhuman.electron")});
    return mode;
}

const DictationMode& DictationMode::note()
{
    static const DictationMode mode = [] {
        DictationMode m = make(
            "note", "Note", "list.bullet", Kind::custom,
            QStringLiteral("Turn it into a tidy note: concise bullet points, one idea per line, in the order said. "
                           "Keep names, numbers and dates exactly. Don't add anything that wasn't said."),
            0.3, {QStringLiteral("com.apple.Notes"), QStringLiteral("md.obsidian"), QStringLiteral("notion.id")});
        m.format = QStringLiteral("Markdown bullet points (\"- \")");
        return m;
    }();
    return mode;
}

const DictationMode& DictationMode::prompt()
{
    static const DictationMode mode = make(
        "prompt", "Prompt", "chevron.left.forwardslash.chevron.right", Kind::custom,
        QStringLiteral("It's a prompt for an AI coding assistant. Make it precise and easy to act on: keep every code "
                       "identifier, file name, path, command and flag verbatim (in backticks), turn spoken steps into "
                       "a numbered list, fix speech-to-text mistakes. Keep the speaker's intent and wording; don't "
                       "answer it, don't add requirements."),
        0.2,
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("com.googlecode.iterm2"),
         QStringLiteral("dev.warp.Warp-Stable"), QStringLiteral("com.mitchellh.ghostty"),
         QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("com.openai.chat"),
         QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("com.microsoft.VSCode"),
         QStringLiteral("dev.zed.Zed")});
    return mode;
}

const DictationMode& DictationMode::edit()
{
    static const DictationMode mode = [] {
        DictationMode m = make(
            "edit", "Edit", "pencil.line", Kind::custom,
            QStringLiteral("Apply the spoken instruction to the selected text and output the changed selected text "
                           "\u2014 all of it, ready to replace the selection. Keep everything the instruction doesn't "
                           "ask to change. If there's no selected text, write what they said as they meant to type "
                           "it."),
            0.3);
        m.context.selectedText = true;
        return m;
    }();
    return mode;
}

const QList<DictationMode>& DictationMode::builtIn()
{
    static const QList<DictationMode> modes{plain(), smart(), message(), email(), note(), prompt(), edit()};
    return modes;
}

} // namespace pemzo
