/*
 * Converts dictation records to JSON and back. Reading has two paths:
 * DictationRecordReader::read() first tries CompactReader, which walks the bytes once and accepts
 * just the compact form, and hands whatever that refuses to QJsonDocument and fromJson(). The
 * table of optional texts drives the writer and both readers, so a key added there reaches all
 * three. The reader object also remembers the last token and text of each optional field, so
 * values that repeat from record to record share one string.
 */
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include "PemzoVoice/TextRules/Characters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstring>

namespace pemzo {

namespace {

// The optional texts, each with its key, in field order.
using OptionalText = std::optional<QString> DictationRecord::*;
// The position in this table is also the slot in the reader's remembered tokens and, plus 4, the
// field's index in CompactReader. The number of entries must equal sharedFields, which read()
// asserts.
const std::pair<QLatin1String, OptionalText> optionalTexts[] = {
    {QLatin1String("heard"), &DictationRecord::heard},
    {QLatin1String("app"), &DictationRecord::app},
    {QLatin1String("appName"), &DictationRecord::appName},
    {QLatin1String("mode"), &DictationRecord::mode},
    {QLatin1String("model"), &DictationRecord::model},
    {QLatin1String("polishedBy"), &DictationRecord::polishedBy},
    {QLatin1String("error"), &DictationRecord::error},
    {QLatin1String("audio"), &DictationRecord::audio},
    {QLatin1String("input"), &DictationRecord::input},
};

// A missing key and an explicit null both mean that the field isn't set.
bool absent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// QJsonValue keeps every number as a double; a whole number in range gives
// the same integer whatever default is asked for.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // 2.5 gives the default, so 0 here and 1 below, and is refused. 7 gives 7 both times.
    const qint64 integer = value.toInteger(0);
    if (integer != value.toInteger(1))
        return std::nullopt;
    return integer;
}

// One element that isn't a whole number from 0 to 255 fails the whole list, and with it the
// record. An empty array is a valid, present, empty list.
std::optional<QByteArray> readPeaks(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QByteArray peaks;
    peaks.reserve(array.size());
    for (const QJsonValue& element : array) {
        const std::optional<qint64> peak = wholeNumber(element);
        if (!peak || *peak < 0 || *peak > 255)
            return std::nullopt;
        peaks.append(char(quint8(*peak)));
    }
    return peaks;
}

// Reads the compact form QJsonDocument writes for a record: no white space,
// known keys once each, strings without \u escapes, integral peaks. Anything
// else, valid or not, is left to the full parser, so whatever this reader
// gives is what the full parser gives.
class CompactReader {
public:
    // The last raw token and text of each optional text, kept between records.
    struct Shared {
        // Both point to arrays indexed like the optional texts. They belong to the caller and must
        // outlive the reader.
        QByteArray* raw;
        QString* text;
    };

    // Keeps pointers into the bytes, not a copy, so the array must stay alive and unchanged while
    // the reader is used.
    CompactReader(const QByteArray& utf8, Shared shared)
        : m_at(utf8.constData())
        , m_end(utf8.constData() + utf8.size())
        , m_shared(shared)
    {
    }

    // Takes the keys in any order. On false the record may be partly filled, so its content counts
    // only after true.
    bool record(DictationRecord& record)
    {
        // One bit for each field index, 14 in all with the nine optional texts.
        unsigned seen = 0;
        if (!take('{'))
            return false;
        do {
            const std::optional<QLatin1String> key = plainKey();
            if (!key || !take(':'))
                return false;
            const int index = keyIndex(*key);
            // An unknown or repeated key isn't decided here: the full parser settles what it
            // means.
            if (index < 0 || (seen & (1u << index)))
                return false;
            seen |= 1u << index;
            if (!value(index, record))
                return false;
        } while (take(','));
        constexpr unsigned required = 0b1111; // id, text, created, seconds
        // Nothing may follow the closing brace, not even a line break.
        return take('}') && m_at == m_end && (seen & required) == required;
    }

private:
    // id, text, created, seconds, then the optional texts, then peaks.
    static int keyIndex(QLatin1String key)
    {
        // The indexes run from "id" at 0 through "heard" at 4 and "input" at 12 to "peaks" at 13.
        static const QLatin1String fixed[] = {QLatin1String("id"), QLatin1String("text"), QLatin1String("created"),
                                              QLatin1String("seconds")};
        for (int i = 0; i < 4; ++i) {
            if (key == fixed[i])
                return i;
        }
        for (int i = 0; i < int(std::size(optionalTexts)); ++i) {
            if (key == optionalTexts[i].first)
                return 4 + i;
        }
        return key == QLatin1String("peaks") ? 4 + int(std::size(optionalTexts)) : -1;
    }

    bool value(int index, DictationRecord& record)
    {
        switch (index) {
        case 0:
            return assign(record.id, string());
        case 1:
            return assign(record.text, string());
        case 2:
            return assign(record.created, integer());
        case 3:
            return assign(record.seconds, number());
        default:
            break;
        }
        // "app" has index 5 and so field 1. "peaks" has index 13, gives field 9, which is past the
        // table, and drops to the end of the function.
        if (const int field = index - 4; field < int(std::size(optionalTexts))) {
            std::optional<QString>& target = record.*(optionalTexts[field].second);
            // The same bytes as the last record's make the same text: share it.
            const QByteArray& lastRaw = m_shared.raw[field];
            // The remembered token includes both quotes, so equal bytes mean an equal whole value:
            // "mail" in quotes can't match the start of "mailbox". The length test keeps memcmp
            // inside the input.
            if (!lastRaw.isEmpty() && m_end - m_at >= lastRaw.size()
                && std::memcmp(m_at, lastRaw.constData(), size_t(lastRaw.size())) == 0) {
                m_at += lastRaw.size();
                target = m_shared.text[field];
                return true;
            }
            const char* begin = m_at;
            // A null isn't a string, so it fails here and the full parser reads it as absent.
            target = string();
            if (!target)
                return false;
            // A deep copy, because the input may be gone when the next record is read. It is
            // stored together with its text, so the pair stays valid even if a later field makes
            // this record fail.
            m_shared.raw[field] = QByteArray(begin, m_at - begin);
            m_shared.text[field] = *target;
            return true;
        }
        record.peaks = peaks();
        return record.peaks.has_value();
    }

    template<typename T>
    static bool assign(T& field, std::optional<T> value)
    {
        if (value)
            field = std::move(*value);
        return value.has_value();
    }

    // Steps forward only on a match, so an ignored result makes the character optional, as for the
    // signs in numberSpan().
    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    // A key of plain ASCII, read as it stands.
    std::optional<QLatin1String> plainKey()
    {
        if (!take('"'))
            return std::nullopt;
        const char* begin = m_at;
        while (m_at != m_end && *m_at != '"') {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return std::nullopt;
            ++m_at;
        }
        if (m_at == m_end)
            return std::nullopt;
        // The view points into the input. The old value of m_at, at the closing quote, ends the
        // key, and the increment steps past that quote.
        return QLatin1String(begin, m_at++);
    }

    // Copies the text in runs between escapes. For a\nb it appends "a", then a line feed, starts a
    // new run at "b" and appends that after the loop.
    std::optional<QString> string()
    {
        if (!take('"'))
            return std::nullopt;
        QByteArray unescaped;
        const char* run = m_at;
        bool ascii = true;
        for (;;) {
            if (m_at == m_end)
                return std::nullopt;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"')
                break;
            // JSON allows control characters in a string only as escapes, so a raw one is left to
            // the full parser.
            if (c < 0x20)
                return std::nullopt;
            if (c >= 0x80)
                ascii = false;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            unescaped.append(run, m_at - run);
            if (++m_at == m_end)
                return std::nullopt;
            switch (*m_at) {
            case '"': unescaped.append('"'); break;
            case '\\': unescaped.append('\\'); break;
            case '/': unescaped.append('/'); break;
            case 'b': unescaped.append('\b'); break;
            case 'f': unescaped.append('\f'); break;
            case 'n': unescaped.append('\n'); break;
            case 'r': unescaped.append('\r'); break;
            case 't': unescaped.append('\t'); break;
            default: return std::nullopt; // \u and the rest: the full parser's
            }
            run = ++m_at;
        }
        const char* close = m_at++;
        // Each escape adds a byte to the buffer, so an empty buffer means there was none and the
        // run is the whole text. It can then be read straight from the input.
        if (unescaped.isEmpty() && ascii)
            return QString::fromLatin1(run, close - run);
        unescaped.append(run, close - run);
        if (ascii)
            return QString::fromLatin1(unescaped);
        // Stateless makes a sequence cut off at the end an error instead of something kept for a
        // next call. Invalid UTF-8 therefore goes to the full parser.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(unescaped);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }

    // The span of one JSON number, with whether it is written as an integer.
    bool numberSpan(const char*& begin, bool& integral)
    {
        begin = m_at;
        const auto digits = [&] {
            const char* from = m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at - from;
        };
        take('-');
        // A leading zero stands alone: of 012 only the 0 is taken, and the caller then fails on
        // the 1, where it needs a comma or a brace.
        if (m_at != m_end && *m_at == '0')
            ++m_at;
        else if (digits() == 0)
            return false;
        integral = true;
        if (take('.')) {
            integral = false;
            if (digits() == 0)
                return false;
        }
        if (take('e') || take('E')) {
            integral = false;
            if (!take('+'))
                take('-');
            if (digits() == 0)
                return false;
        }
        return true;
    }

    // A number written with a fraction or exponent is refused even if it is whole. 1e3 goes to the
    // full parser, where wholeNumber() accepts it as 1000. A value beyond 64 bits fails in
    // from_chars.
    std::optional<qint64> integer()
    {
        const char* begin = nullptr;
        bool integral = false;
        if (!numberSpan(begin, integral) || !integral)
            return std::nullopt;
        qint64 value = 0;
        const auto [end, error] = std::from_chars(begin, m_at, value);
        if (error != std::errc() || end != m_at)
            return std::nullopt;
        return value;
    }

    std::optional<double> number()
    {
        const char* begin = m_at;
        bool integral = false;
        if (!numberSpan(begin, integral))
            return std::nullopt;
        if (integral) {
            // An integer is kept as one by the full parser, then widened.
            qint64 value = 0;
            const auto [end, error] = std::from_chars(begin, m_at, value);
            if (error != std::errc() || end != m_at)
                return std::nullopt;
            return double(value);
        }
        double value = 0;
        const auto [end, error] = std::from_chars(begin, m_at, value);
        // A value too large for a double, such as 1e999, is refused here too.
        if (error != std::errc() || end != m_at || !std::isfinite(value))
            return std::nullopt;
        // The full parser keeps a whole number as an integer, so -0.0 reads as 0.
        return value == 0 ? 0.0 : value;
    }

    std::optional<QByteArray> peaks()
    {
        if (!take('['))
            return std::nullopt;
        QByteArray peaks;
        if (take(']'))
            return peaks;
        // Written in place: a stored recording's 160 peaks fit the first size.
        // A peak is 0 or one to three digits without a leading zero, at most 255.
        qsizetype count = 0;
        peaks.resize(160);
        char* out = peaks.data();
        // Works on a local position and sets m_at only once the whole list has been read.
        const char* at = m_at;
        // The subtraction is unsigned, so characters below '0' wrap to huge values and one
        // comparison covers both ends of the range.
        const auto digit = [&](const char* p) { return p != m_end && unsigned(quint8(*p)) - '0' <= 9; };
        for (;;) {
            if (!digit(at))
                return std::nullopt;
            // Builds the value digit by digit: 207 goes 2, 20, 207. The limit needs checking only
            // after a third digit, as two digits reach 99 at most.
            unsigned value = unsigned(quint8(*at++)) - '0';
            if (digit(at)) {
                if (value == 0)
                    return std::nullopt;
                value = value * 10 + (unsigned(quint8(*at++)) - '0');
                if (digit(at)) {
                    value = value * 10 + (unsigned(quint8(*at++)) - '0');
                    if (value > 255 || digit(at))
                        return std::nullopt;
                }
            }
            // The 161st peak doubles the buffer to 320. Resizing may move the bytes, so the write
            // pointer is fetched again.
            if (count == peaks.size()) {
                peaks.resize(count * 2);
                out = peaks.data();
            }
            out[count++] = char(value);
            if (at == m_end)
                return std::nullopt;
            const char next = *at++;
            if (next == ']')
                break;
            if (next != ',')
                return std::nullopt;
        }
        m_at = at;
        // Cuts off the unused tail: three peaks leave 3 bytes of the 160.
        peaks.truncate(count);
        return peaks;
    }

    const char* m_at;
    const char* const m_end;
    Shared m_shared;
};

} // namespace

int DictationRecord::words() const
{
    return Characters::words(text);
}

// An error beside a text that did arrive doesn't count as failed.
bool DictationRecord::failed() const
{
    return error.has_value() && text.isEmpty();
}

// Falls back to the final text when no separate heard text was stored. A heard text that is
// present but empty is returned as it is.
QString DictationRecord::raw() const
{
    return heard.value_or(text);
}

std::optional<QJsonObject> DictationRecord::toJson() const
{
    // JSON has no form for infinity or NaN, so such a record isn't written at all.
    if (!std::isfinite(seconds))
        return std::nullopt;
    QJsonObject json{
        {QLatin1String("id"), id},
        {QLatin1String("text"), text},
        {QLatin1String("created"), created},
        {QLatin1String("seconds"), seconds},
    };
    for (const auto& [key, field] : optionalTexts) {
        // Unset texts get no key, while a set but empty one is written as an empty string, so the
        // two stay distinct when read back.
        if (const std::optional<QString>& value = this->*field)
            json.insert(key, *value);
    }
    if (peaks) {
        QJsonArray array;
        // char may be signed: without the step through quint8 a peak of 200 could be written as
        // -56 and be refused on reading.
        for (const char peak : *peaks)
            array.append(int(quint8(peak)));
        json.insert(QLatin1String("peaks"), array);
    }
    return json;
}

// Keys it doesn't know are ignored. A required field that is missing or of the wrong type refuses
// the record, and so does an optional one that is present with the wrong type.
std::optional<DictationRecord> DictationRecord::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(QLatin1String("id"));
    const QJsonValue text = json.value(QLatin1String("text"));
    const QJsonValue seconds = json.value(QLatin1String("seconds"));
    const std::optional<qint64> created = wholeNumber(json.value(QLatin1String("created")));
    if (!id.isString() || !text.isString() || !seconds.isDouble() || !created)
        return std::nullopt;

    DictationRecord record;
    record.id = id.toString();
    record.text = text.toString();
    record.created = *created;
    record.seconds = seconds.toDouble();
    for (const auto& [key, field] : optionalTexts) {
        const QJsonValue value = json.value(key);
        if (absent(value))
            continue;
        if (!value.isString())
            return std::nullopt;
        record.*field = value.toString();
    }
    const QJsonValue peaks = json.value(QLatin1String("peaks"));
    if (!absent(peaks)) {
        record.peaks = readPeaks(peaks);
        if (!record.peaks)
            return std::nullopt;
    }
    return record;
}

// Uses a fresh reader for this one record, so no texts are shared with other records. To read
// many, keep one DictationRecordReader and call read() on it.
std::optional<DictationRecord> DictationRecord::fromJsonText(const QByteArray& utf8)
{
    DictationRecord record;
    if (!DictationRecordReader().read(utf8, record))
        return std::nullopt;
    return record;
}

bool DictationRecordReader::read(const QByteArray& utf8, DictationRecord& into)
{
    static_assert(std::size(optionalTexts) == sharedFields);
    // The compact reader sets only the fields it meets, so a reused record would otherwise keep
    // optional texts of the one before.
    into = DictationRecord();
    if (CompactReader(utf8, {m_lastRaw, m_lastText}).record(into))
        return true;
    const QJsonDocument json = QJsonDocument::fromJson(utf8);
    std::optional<DictationRecord> record = json.isObject() ? DictationRecord::fromJson(json.object()) : std::nullopt;
    if (!record)
        return false;
    // Replaces everything, including fields the compact reader had filled before it gave up.
    into = std::move(*record);
    return true;
}

} // namespace pemzo
