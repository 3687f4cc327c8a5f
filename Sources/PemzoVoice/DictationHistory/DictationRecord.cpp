#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

namespace pemzo {

namespace {

// The optional texts, each with its key, in field order.
using OptionalText = std::optional<QString> DictationRecord::*;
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
    const qint64 integer = value.toInteger(0);
    if (integer != value.toInteger(1))
        return std::nullopt;
    return integer;
}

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

} // namespace

int DictationRecord::words() const
{
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

bool DictationRecord::failed() const
{
    return error.has_value() && text.isEmpty();
}

QString DictationRecord::raw() const
{
    return heard.value_or(text);
}

std::optional<QJsonObject> DictationRecord::toJson() const
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    QJsonObject json{
        {QLatin1String("id"), id},
        {QLatin1String("text"), text},
        {QLatin1String("created"), created},
        {QLatin1String("seconds"), seconds},
    };
    for (const auto& [key, field] : optionalTexts) {
        if (const std::optional<QString>& value = this->*field)
            json.insert(key, *value);
    }
    if (peaks) {
        QJsonArray array;
        for (const char peak : *peaks)
            array.append(int(quint8(peak)));
        json.insert(QLatin1String("peaks"), array);
    }
    return json;
}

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

} // namespace pemzo
