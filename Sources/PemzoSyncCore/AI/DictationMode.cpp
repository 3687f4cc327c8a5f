#include "PemzoSyncCore/AI/DictationMode.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace pemzo {

namespace {

const QString selectedTextKey = QStringLiteral("selectedText");
const QString clipboardKey = QStringLiteral("clipboard");
const QString appKey = QStringLiteral("app");

const QString idKey = QStringLiteral("id");
const QString nameKey = QStringLiteral("name");
const QString iconKey = QStringLiteral("icon");
const QString kindKey = QStringLiteral("kind");
const QString instructionsKey = QStringLiteral("instructions");
const QString engineKey = QStringLiteral("engine");
const QString temperatureKey = QStringLiteral("temperature");
const QString contextKey = QStringLiteral("context");
const QString formatKey = QStringLiteral("format");
const QString appsKey = QStringLiteral("apps");
const QString profileIDKey = QStringLiteral("profileID");

QByteArray compact(const QJsonValue& value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// An object written member by member, in the order they are added (a
// QJsonObject would sort them).
class OrderedObject {
public:
    void addText(const QString& key, const QByteArray& valueText)
    {
        if (!m_members.isEmpty())
            m_members += ',';
        m_members += compact(key) + ':' + valueText;
    }
    void add(const QString& key, const QJsonValue& value) { addText(key, compact(value)); }
    QByteArray text() const { return '{' + m_members + '}'; }

private:
    QByteArray m_members;
};

QString stringOr(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

std::optional<QStringList> stringList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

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

QString DictationMode::kindRawValue(Kind kind)
{
    switch (kind) {
    case Kind::plain:
        return QStringLiteral("plain");
    case Kind::smart:
        return QStringLiteral("smart");
    case Kind::custom:
        return QStringLiteral("custom");
    case Kind::profile:
        return QStringLiteral("profile");
    }
    Q_UNREACHABLE();
}

std::optional<DictationMode::Kind> DictationMode::kindFromRawValue(const QString& raw)
{
    for (const Kind kind : {Kind::plain, Kind::smart, Kind::custom, Kind::profile}) {
        if (kindRawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QByteArray DictationMode::Context::toJson() const
{
    OrderedObject object;
    object.add(selectedTextKey, selectedText);
    object.add(clipboardKey, clipboard);
    object.add(appKey, app);
    return object.text();
}

std::optional<DictationMode::Context> DictationMode::Context::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue selectedText = object.value(selectedTextKey);
    const QJsonValue clipboard = object.value(clipboardKey);
    const QJsonValue app = object.value(appKey);
    if (!selectedText.isBool() || !clipboard.isBool() || !app.isBool())
        return std::nullopt;
    return Context{selectedText.toBool(), clipboard.toBool(), app.toBool()};
}

bool DictationMode::editsSelection() const
{
    return id == edit().id;
}

std::optional<DictationMode> DictationMode::forApp(const std::optional<QString>& appID,
                                                   const QList<DictationMode>& modes)
{
    if (!appID)
        return std::nullopt;
    for (const DictationMode& mode : modes) {
        if (mode.apps.contains(*appID, Qt::CaseSensitive))
            return mode;
    }
    return std::nullopt;
}

std::optional<QByteArray> DictationMode::toJson() const
{
    // JSON has no infinities or NaN.
    if (!std::isfinite(temperature))
        return std::nullopt;
    OrderedObject object;
    object.add(idKey, id);
    object.add(nameKey, name);
    object.add(iconKey, icon);
    object.add(kindKey, kindRawValue(kind));
    object.add(instructionsKey, instructions);
    object.add(engineKey, PolishEngines::rawValue(engine));
    object.add(temperatureKey, temperature);
    object.addText(contextKey, context.toJson());
    object.add(formatKey, format);
    object.add(appsKey, QJsonArray::fromStringList(apps));
    if (profileID)
        object.add(profileIDKey, *profileID);
    return object.text();
}

std::optional<QByteArray> DictationMode::listToJson(const QList<DictationMode>& modes)
{
    QByteArray text = "[";
    for (const DictationMode& mode : modes) {
        const auto encoded = mode.toJson();
        if (!encoded)
            return std::nullopt;
        if (text.size() > 1)
            text += ',';
        text += *encoded;
    }
    return text + ']';
}

std::optional<DictationMode> DictationMode::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(idKey);
    const QJsonValue name = object.value(nameKey);
    if (!id.isString() || !name.isString())
        return std::nullopt;

    DictationMode mode;
    mode.id = id.toString();
    mode.name = name.toString();
    mode.icon = stringOr(object, iconKey, mode.icon);
    if (const auto kind = kindFromRawValue(stringOr(object, kindKey, QString())))
        mode.kind = *kind;
    mode.instructions = stringOr(object, instructionsKey, mode.instructions);
    if (const auto engine = PolishEngines::fromRawValue(stringOr(object, engineKey, QString())))
        mode.engine = *engine;
    if (const QJsonValue temperature = object.value(temperatureKey); temperature.isDouble())
        mode.temperature = temperature.toDouble();
    if (const auto context = Context::fromJson(object.value(contextKey)))
        mode.context = *context;
    mode.format = stringOr(object, formatKey, mode.format);
    if (const auto apps = stringList(object.value(appsKey)))
        mode.apps = *apps;
    if (const QJsonValue profileID = object.value(profileIDKey); profileID.isString())
        mode.profileID = profileID.toString();
    return mode;
}

std::optional<QList<DictationMode>> DictationMode::listFromJson(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<DictationMode> modes;
    for (const QJsonValue& item : document.array()) {
        const auto mode = fromJson(item);
        if (!mode)
            return std::nullopt;
        modes.append(*mode);
    }
    return modes;
}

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
