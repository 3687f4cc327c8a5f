#include "PemzoSyncCore/Sync/WireJson.h"

#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

constexpr int maxDepth = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the key is, or else where it goes: in a sorted object the first
// member not before it, in an insertion-ordered one the end.
template<typename Members>
auto findMember(Members& members, WireJson::Order order, const QString& key)
{
    if (order == WireJson::Order::inserted)
        return std::find_if(members.begin(), members.end(), [&key](const auto& member) { return member.first == key; });
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const auto& member, const QString& k) { return member.first < k; });
}

class Parser {
public:
    explicit Parser(const QByteArray& bytes) : m_data(bytes.constData()), m_end(bytes.constData() + bytes.size()) {}

    std::optional<WireJson> document()
    {
        skipSpace();
        auto value = parseValue(0);
        if (!value)
            return std::nullopt;
        skipSpace();
        if (m_data != m_end)
            return std::nullopt;
        return value;
    }

    // The number grammar of RFC 8259; advances p past the literal.
    static bool numberText(const char*& p, const char* end)
    {
        if (p < end && *p == '-')
            ++p;
        if (p >= end)
            return false;
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p < end && isDigit(*p))
                ++p;
        } else {
            return false;
        }
        if (p < end && *p == '.') {
            ++p;
            if (p >= end || !isDigit(*p))
                return false;
            while (p < end && isDigit(*p))
                ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (p >= end || !isDigit(*p))
                return false;
            while (p < end && isDigit(*p))
                ++p;
        }
        return true;
    }

private:
    void skipSpace()
    {
        while (m_data < m_end && (*m_data == ' ' || *m_data == '\t' || *m_data == '\n' || *m_data == '\r'))
            ++m_data;
    }

    bool literal(const char* word)
    {
        const auto length = qsizetype(qstrlen(word));
        if (m_end - m_data < length || qstrncmp(m_data, word, length) != 0)
            return false;
        m_data += length;
        return true;
    }

    std::optional<WireJson> parseValue(int depth)
    {
        if (m_data >= m_end)
            return std::nullopt;
        switch (*m_data) {
        case '{':
            return parseObject(depth + 1);
        case '[':
            return parseArray(depth + 1);
        case '"': {
            auto text = parseString();
            if (!text)
                return std::nullopt;
            return WireJson::string(*text);
        }
        case 't':
            if (literal("true"))
                return WireJson::boolean(true);
            return std::nullopt;
        case 'f':
            if (literal("false"))
                return WireJson::boolean(false);
            return std::nullopt;
        case 'n':
            if (literal("null"))
                return WireJson();
            return std::nullopt;
        default:
            return parseNumber();
        }
    }

    std::optional<WireJson> parseNumber();

    std::optional<WireJson> parseObject(int depth)
    {
        if (depth > maxDepth)
            return std::nullopt;
        ++m_data; // '{'
        WireJson result = WireJson::object();
        skipSpace();
        if (m_data < m_end && *m_data == '}') {
            ++m_data;
            return result;
        }
        while (true) {
            skipSpace();
            if (m_data >= m_end || *m_data != '"')
                return std::nullopt;
            auto key = parseString();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (m_data >= m_end || *m_data != ':')
                return std::nullopt;
            ++m_data;
            skipSpace();
            auto value = parseValue(depth);
            if (!value)
                return std::nullopt;
            result.insert(*key, std::move(*value)); // a repeated name keeps its last value
            skipSpace();
            if (m_data >= m_end)
                return std::nullopt;
            if (*m_data == ',') {
                ++m_data;
                continue;
            }
            if (*m_data == '}') {
                ++m_data;
                return result;
            }
            return std::nullopt;
        }
    }

    std::optional<WireJson> parseArray(int depth)
    {
        if (depth > maxDepth)
            return std::nullopt;
        ++m_data; // '['
        WireJson result = WireJson::array();
        skipSpace();
        if (m_data < m_end && *m_data == ']') {
            ++m_data;
            return result;
        }
        while (true) {
            skipSpace();
            auto value = parseValue(depth);
            if (!value)
                return std::nullopt;
            result.append(std::move(*value));
            skipSpace();
            if (m_data >= m_end)
                return std::nullopt;
            if (*m_data == ',') {
                ++m_data;
                continue;
            }
            if (*m_data == ']') {
                ++m_data;
                return result;
            }
            return std::nullopt;
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::optional<char16_t> hex4()
    {
        if (m_end - m_data < 4)
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_data[i]);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        m_data += 4;
        return char16_t(value);
    }

    // Raw bytes between escapes are collected and decoded as UTF-8 at once,
    // refusing invalid sequences rather than replacing them.
    bool flush(QByteArray& raw, QString& out)
    {
        if (raw.isEmpty())
            return true;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(raw);
        if (decoder.hasError())
            return false;
        out += decoded;
        raw.clear();
        return true;
    }

    std::optional<QString> parseString()
    {
        ++m_data; // opening quote
        QString out;
        QByteArray raw;
        while (true) {
            if (m_data >= m_end)
                return std::nullopt;
            const char c = *m_data;
            if (c == '"') {
                ++m_data;
                if (!flush(raw, out))
                    return std::nullopt;
                return out;
            }
            if (uchar(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                raw.append(c);
                ++m_data;
                continue;
            }
            if (!flush(raw, out))
                return std::nullopt;
            ++m_data;
            if (m_data >= m_end)
                return std::nullopt;
            const char e = *m_data++;
            switch (e) {
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case '/': out += u'/'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                auto unit = hex4();
                if (!unit)
                    return std::nullopt;
                if (QChar::isHighSurrogate(*unit)) {
                    if (m_end - m_data < 2 || m_data[0] != '\\' || m_data[1] != 'u')
                        return std::nullopt;
                    m_data += 2;
                    auto low = hex4();
                    if (!low || !QChar::isLowSurrogate(*low))
                        return std::nullopt;
                    out += QChar(*unit);
                    out += QChar(*low);
                } else if (QChar::isLowSurrogate(*unit)) {
                    return std::nullopt;
                } else {
                    out += QChar(*unit);
                }
                break;
            }
            default:
                return std::nullopt;
            }
        }
    }

    const char* m_data;
    const char* m_end;
};

std::optional<WireJson> Parser::parseNumber()
{
    const char* start = m_data;
    const char* p = m_data;
    if (!numberText(p, m_end))
        return std::nullopt;
    m_data = p;
    // Keep the literal as written; toInt64() decides whether it is integral.
    return WireJson::numberLiteral(QString::fromLatin1(start, p - start));
}

void writeString(QByteArray& out, const QString& text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (uchar(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[(uchar(c) >> 4) & 0xF]);
                out.append(hex[uchar(c) & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

} // namespace

WireJson WireJson::boolean(bool value)
{
    WireJson json;
    json.m_type = Type::boolean;
    json.m_bool = value;
    return json;
}

WireJson WireJson::integer(qint64 value)
{
    WireJson json;
    json.m_type = Type::number;
    json.m_text = QString::number(value);
    return json;
}

WireJson WireJson::number(double value)
{
    if (!std::isfinite(value))
        return WireJson();
    WireJson json;
    json.m_type = Type::number;
    json.m_text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    return json;
}

std::optional<WireJson> WireJson::numberLiteral(const QString& literal)
{
    const QByteArray latin = literal.toLatin1();
    const char* p = latin.constData();
    const char* end = p + latin.size();
    if (literal.isEmpty() || !Parser::numberText(p, end) || p != end)
        return std::nullopt;
    WireJson json;
    json.m_type = Type::number;
    json.m_text = literal;
    return json;
}

WireJson WireJson::string(const QString& value)
{
    WireJson json;
    json.m_type = Type::string;
    json.m_text = value;
    return json;
}

WireJson WireJson::array(QList<WireJson> items)
{
    WireJson json;
    json.m_type = Type::array;
    json.m_items = std::move(items);
    return json;
}

WireJson WireJson::object(Order order)
{
    WireJson json;
    json.m_type = Type::object;
    json.m_order = order;
    return json;
}

std::optional<bool> WireJson::toBool() const
{
    if (m_type != Type::boolean)
        return std::nullopt;
    return m_bool;
}

std::optional<double> WireJson::toDouble() const
{
    if (m_type != Type::number)
        return std::nullopt;
    bool ok = false;
    const double value = m_text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> WireJson::toInt64() const
{
    if (m_type != Type::number)
        return std::nullopt;
    // Work on the decimal digits exactly: value = digits × 10^exponent.
    const QString& text = m_text;
    qsizetype i = 0;
    const bool negative = text.startsWith(u'-');
    if (negative)
        ++i;
    QString digits;
    qint64 exponent = 0;
    while (i < text.size() && text[i].isDigit())
        digits += text[i++];
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i].isDigit()) {
            digits += text[i++];
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool ok = false;
        const qint64 written = QStringView(text).mid(i).toLongLong(&ok);
        // Far beyond any literal's digit count, and far enough from qint64's
        // ends that the sums below cannot overflow.
        constexpr qint64 exponentLimit = qint64(1) << 53;
        if (!ok || written > exponentLimit || written < -exponentLimit) {
            // Such an exponent only reads when every digit is zero.
            if (digits.count(u'0') == digits.size())
                return qint64(0);
            return std::nullopt;
        }
        exponent += written;
    }
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits.count(u'0') == digits.size())
        return qint64(0);
    if (exponent < 0) {
        if (-exponent > digits.size())
            return std::nullopt;
        const QStringView dropped = QStringView(digits).right(-exponent);
        if (dropped.count(u'0') != dropped.size())
            return std::nullopt;
        digits.chop(-exponent);
    } else if (exponent > 0) {
        if (digits.size() + exponent > 20)
            return std::nullopt;
        digits += QString(exponent, u'0');
    }
    if (negative)
        digits.prepend(u'-');
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> WireJson::toString() const
{
    if (m_type != Type::string)
        return std::nullopt;
    return m_text;
}

const WireJson* WireJson::member(const QString& key) const
{
    const auto found = findMember(m_members, m_order, key);
    if (found == m_members.end() || found->first != key)
        return nullptr;
    return &found->second;
}

void WireJson::insert(const QString& key, WireJson value)
{
    const auto found = findMember(m_members, m_order, key);
    if (found != m_members.end() && found->first == key)
        found->second = std::move(value);
    else
        m_members.insert(found, {key, std::move(value)});
}

void WireJson::append(WireJson item)
{
    m_items.append(std::move(item));
}

std::optional<WireJson> WireJson::parse(const QByteArray& utf8)
{
    return Parser(utf8).document();
}

QByteArray WireJson::serialize() const
{
    QByteArray out;
    write(out);
    return out;
}

void WireJson::write(QByteArray& out) const
{
    switch (m_type) {
    case Type::null:
        out.append("null");
        break;
    case Type::boolean:
        out.append(m_bool ? "true" : "false");
        break;
    case Type::number:
        out.append(m_text.toLatin1());
        break;
    case Type::string:
        writeString(out, m_text);
        break;
    case Type::array:
        out.append('[');
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (i)
                out.append(',');
            m_items[i].write(out);
        }
        out.append(']');
        break;
    case Type::object:
        out.append('{');
        for (qsizetype i = 0; i < m_members.size(); ++i) {
            if (i)
                out.append(',');
            writeString(out, m_members[i].first);
            out.append(':');
            m_members[i].second.write(out);
        }
        out.append('}');
        break;
    }
}

} // namespace pemzo
