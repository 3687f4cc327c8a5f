#include "PemzoClipboardKit/Insights/DictationStat.h"

#include "PemzoClipboardKit/Insights/TextBuffers.h"
#include "PemzoPlatform/Settings/JsonNumbers.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

namespace pemzo {

namespace {

// One JSON key of a record and the member it holds. A table is a tuple of
// them, in the order the keys are written, so each field's code is made for
// its own type.
template<typename Record, typename Value>
struct Field {
    std::string_view key;
    Value Record::*member;
};

template<typename Record, typename Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member)
{
    return {key, member};
}

constexpr auto statFields = std::make_tuple(
    field("id", &DictationStat::id), field("at", &DictationStat::at), field("words", &DictationStat::words),
    field("seconds", &DictationStat::seconds), field("mode", &DictationStat::mode),
    field("engine", &DictationStat::engine), field("app", &DictationStat::app),
    field("appName", &DictationStat::appName), field("failed", &DictationStat::failed),
    field("model", &DictationStat::model));

constexpr auto modelFields = std::make_tuple(field("label", &ModelSeen::label), field("gain", &ModelSeen::gain),
                                             field("firstSeen", &ModelSeen::firstSeen));

// The longest JSON a text can take: six bytes a unit, for an escaped control
// character, and the quotes.
qsizetype mostBytes(const QString& text)
{
    return text.size() * 6 + 2;
}

// Writes the text in quotes, escaped as JSON needs, from `out`; gives the end.
char* quoted(char* out, const QString& value)
{
    *out++ = '"';
    const char16_t* unit = reinterpret_cast<const char16_t*>(value.constData());
    const char16_t* const last = unit + value.size();
    // Most texts are plain ASCII.
    unsigned plain = 1;
    for (const char16_t* c = unit; c < last; ++c)
        plain &= unsigned(char16_t(*c - 0x20) < 0x60) & unsigned(*c != u'"') & unsigned(*c != u'\\');
    if (plain) {
        for (; unit < last; ++unit)
            *out++ = char(*unit);
        *out++ = '"';
        return out;
    }
    static constexpr char hex[] = "0123456789abcdef";
    for (; unit < last; ++unit) {
        char32_t c = *unit;
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *out++ = char(c);
                continue;
            }
            *out++ = '\\';
            switch (c) {
            case u'"': *out++ = '"'; break;
            case u'\\': *out++ = '\\'; break;
            case u'\n': *out++ = 'n'; break;
            case u'\r': *out++ = 'r'; break;
            case u'\t': *out++ = 't'; break;
            case u'\b': *out++ = 'b'; break;
            case u'\f': *out++ = 'f'; break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hex[c >> 4];
                *out++ = hex[c & 0xf];
            }
            continue;
        }
        if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
            continue;
        }
        if (c >= 0xd800 && c <= 0xdfff) {
            // A pair makes one scalar; a lone half becomes U+FFFD, as UTF-8 can't hold it.
            if (c <= 0xdbff && unit + 1 < last && unit[1] >= 0xdc00 && unit[1] <= 0xdfff) {
                c = 0x10000 + ((c - 0xd800) << 10) + (unit[1] - 0xdc00);
                ++unit;
                *out++ = char(0xf0 | (c >> 18));
                *out++ = char(0x80 | ((c >> 12) & 0x3f));
                *out++ = char(0x80 | ((c >> 6) & 0x3f));
                *out++ = char(0x80 | (c & 0x3f));
                continue;
            }
            c = 0xfffd;
        }
        *out++ = char(0xe0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    }
    *out++ = '"';
    return out;
}

char* quotedLabel(char* out, const QString& value, JsonText& text)
{
    if (const QByteArray* written = text.written(value)) {
        std::memcpy(out, written->constData(), size_t(written->size()));
        return out + written->size();
    }
    char* const from = out;
    out = quoted(out, value);
    text.keep(value, from, out - from);
    return out;
}

char* keyed(char* out, std::string_view key)
{
    *out++ = '"';
    std::memcpy(out, key.data(), key.size());
    out += key.size();
    *out++ = '"';
    *out++ = ':';
    return out;
}

constexpr qsizetype numberBytes = 32;

// The shortest text that reads back as the same double; none for one JSON
// can't hold.
char* number(char* out, double value, bool& ok)
{
    if (!std::isfinite(value)) {
        ok = false;
        *out++ = '0'; // keeps the text well formed; the caller refuses it anyway
        return out;
    }
    return std::to_chars(out, out + numberBytes, value).ptr;
}

template<typename Value>
qsizetype mostBytes(const Value& value)
{
    if constexpr (std::is_same_v<Value, std::optional<QString>>)
        return value ? mostBytes(*value) : 0;
    else if constexpr (std::is_same_v<Value, QString>)
        return mostBytes(value);
    else
        return numberBytes;
}

template<typename Value>
char* writeValue(char* out, const Value& value, JsonText& text, bool& ok)
{
    if constexpr (std::is_same_v<Value, std::optional<QString>>)
        return quotedLabel(out, *value, text);
    else if constexpr (std::is_same_v<Value, QString>)
        return quoted(out, value);
    else if constexpr (std::is_same_v<Value, bool>)
        return value ? std::copy_n("true", 4, out) : std::copy_n("false", 5, out);
    else if constexpr (std::is_same_v<Value, double>)
        return number(out, value, ok);
    else
        return std::to_chars(out, out + numberBytes, value).ptr;
}

// One object, its keys in the table's order, optionals left out, written at once.
template<typename Record, typename... Fields>
bool writeFields(const Record& record, const std::tuple<Fields...>& fields, JsonText& text)
{
    const qsizetype most = std::apply(
        [&](const auto&... field) {
            return (2 + ... + (qsizetype(field.key.size()) + 4 + mostBytes(record.*(field.member))));
        },
        fields);
    char* out = text.room(most);
    *out++ = '{';
    bool ok = true;
    bool first = true;
    const auto write = [&](const auto& field) {
        const auto& value = record.*(field.member);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::optional<QString>>) {
            if (!value)
                return;
        }
        if (!first)
            *out++ = ',';
        first = false;
        out = keyed(out, field.key);
        out = writeValue(out, value, text, ok);
    };
    std::apply([&](const auto&... field) { (write(field), ...); }, fields);
    *out++ = '}';
    text.wrote(out);
    return ok;
}

template<typename Value>
bool readValue(const QJsonValue& value, Value& into)
{
    if constexpr (std::is_same_v<Value, std::optional<QString>>) {
        if (value.isUndefined() || value.isNull())
            return true;
        if (!value.isString())
            return false;
        into = value.toString();
    } else if constexpr (std::is_same_v<Value, QString>) {
        if (!value.isString())
            return false;
        into = value.toString();
    } else if constexpr (std::is_same_v<Value, bool>) {
        if (!value.isBool())
            return false;
        into = value.toBool();
    } else if constexpr (std::is_same_v<Value, double>) {
        if (!value.isDouble())
            return false;
        into = value.toDouble();
    } else {
        const std::optional<qint64> number = JsonNumbers::integral(value);
        if (!number || *number < std::numeric_limits<Value>::min() || *number > std::numeric_limits<Value>::max())
            return false;
        into = Value(*number);
    }
    return true;
}

template<typename Record, typename... Fields>
std::optional<Record> readFields(const QJsonValue& json, const std::tuple<Fields...>& fields)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Record record;
    const bool read = std::apply(
        [&](const auto&... field) {
            return (readValue(object.value(QLatin1StringView(field.key.data(), qsizetype(field.key.size()))),
                              record.*(field.member))
                    && ...);
        },
        fields);
    if (!read)
        return std::nullopt;
    return record;
}

// The mode's name before its note: "Plain (stopped as heard)" is "Plain".
QString modeName(const QString& mode)
{
    const qsizetype bracket = mode.indexOf(QLatin1Char('('));
    QStringView name = QStringView(mode).left(bracket < 0 ? mode.size() : bracket);
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!name.isEmpty() && blank(name.front()))
        name = name.sliced(1);
    while (!name.isEmpty() && blank(name.back()))
        name.chop(1);
    return name.toString();
}

QString engineName(const QString& polishedBy)
{
    if (polishedBy.startsWith(DictationStat::groq))
        return DictationStat::groq;
    if (polishedBy.startsWith(DictationStat::thisComputer))
        return DictationStat::thisComputer;
    return polishedBy;
}

} // namespace

DictationStat DictationStat::of(const DictationRecord& record, std::optional<double> seconds)
{
    DictationStat stat;
    stat.id = record.id;
    stat.at = record.created;
    stat.words = record.words();
    stat.seconds = seconds.value_or(record.seconds);
    if (record.mode)
        stat.mode = modeName(*record.mode);
    if (record.polishedBy)
        stat.engine = engineName(*record.polishedBy);
    stat.app = record.app;
    stat.appName = record.appName;
    // The error text doesn't count: only a dictation without text failed.
    stat.failed = record.text.isEmpty();
    stat.model = record.model;
    return stat;
}

bool DictationStat::write(JsonText& text) const
{
    return writeFields(*this, statFields, text);
}

std::optional<QByteArray> DictationStat::toJson() const
{
    JsonText text;
    if (!write(text))
        return std::nullopt;
    return text.take();
}

std::optional<DictationStat> DictationStat::fromJson(const QJsonValue& json)
{
    return readFields<DictationStat>(json, statFields);
}

bool ModelSeen::write(JsonText& text) const
{
    return writeFields(*this, modelFields, text);
}

QByteArray ModelSeen::toJson() const
{
    JsonText text;
    write(text);
    return text.take();
}

std::optional<ModelSeen> ModelSeen::fromJson(const QJsonValue& json)
{
    return readFields<ModelSeen>(json, modelFields);
}

// ---- JsonText

JsonText::JsonText() = default;
JsonText::JsonText(QByteArray buffer) : m_out(std::move(buffer)) {}
JsonText::~JsonText() = default;

void JsonText::reserve(qsizetype bytes)
{
    if (m_out.size() < bytes)
        m_out.resize(bytes);
}

QByteArray JsonText::take()
{
    m_out.truncate(m_size);
    m_size = 0;
    m_first = true;
    return std::exchange(m_out, QByteArray());
}

char* JsonText::room(qsizetype bytes)
{
    // The comma before a value that follows another.
    const qsizetype comma = m_first ? 0 : 1;
    if (m_size + comma + bytes > m_out.size())
        m_out.resize(std::max(m_size + comma + bytes, m_out.size() * 2));
    char* out = m_out.data() + m_size;
    if (comma)
        *out++ = ',';
    return out;
}

void JsonText::wrote(const char* end)
{
    m_size = end - m_out.constData();
    m_first = false;
}

const QByteArray* JsonText::written(const QString& label) const
{
    return m_labels ? m_labels->find(label) : nullptr;
}

void JsonText::keep(const QString& label, const char* text, qsizetype length)
{
    if (!m_labels)
        m_labels = std::make_unique<TextBuffers<QByteArray>>();
    m_labels->insert(label, QByteArray(text, length));
}

void JsonText::begin(char bracket)
{
    char* out = room(1);
    *out++ = bracket;
    wrote(out);
    m_first = true;
}

void JsonText::end(char bracket)
{
    m_first = true;
    char* out = room(1);
    *out++ = bracket;
    wrote(out);
}

void JsonText::key(std::string_view name)
{
    char* out = room(qsizetype(name.size()) + 3);
    wrote(keyed(out, name));
    // The value follows the colon without a comma.
    m_first = true;
}

} // namespace pemzo
