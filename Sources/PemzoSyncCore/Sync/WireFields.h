#pragma once

#include "PemzoSyncCore/Sync/Models.h"
#include "PemzoSyncCore/Sync/WireJson.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading and writing the fields of records coded as WireJson objects.
namespace pemzo::wire {

// Reads the fields of one object; the first missing or mistyped field marks
// the whole record as failed.
class FieldReader {
public:
    explicit FieldReader(const WireJson& json) : m_json(json), m_ok(json.type() == WireJson::Type::object) {}

    bool ok() const { return m_ok; }

    QString string(const char* key) { return required<QString>(key, [](const WireJson& v) { return v.toString(); }); }
    qint64 int64(const char* key) { return required<qint64>(key, [](const WireJson& v) { return v.toInt64(); }); }
    bool boolean(const char* key) { return required<bool>(key, [](const WireJson& v) { return v.toBool(); }); }
    double number(const char* key) { return required<double>(key, [](const WireJson& v) { return v.toDouble(); }); }
    // A sequence number the engine can count with; any other fails the record.
    qint64 sequence(const char* key)
    {
        return required<qint64>(key, [](const WireJson& v) {
            const std::optional<qint64> value = v.toInt64();
            return value && isSequence(*value) ? value : std::nullopt;
        });
    }

    std::optional<QString> optionalString(const char* key)
    {
        return optional<QString>(key, [](const WireJson& v) { return v.toString(); });
    }
    std::optional<qint64> optionalInt64(const char* key)
    {
        return optional<qint64>(key, [](const WireJson& v) { return v.toInt64(); });
    }
    std::optional<bool> optionalBoolean(const char* key)
    {
        return optional<bool>(key, [](const WireJson& v) { return v.toBool(); });
    }

    template<typename Record>
    std::optional<QList<Record>> optionalList(const char* key)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value || value->isNull())
            return std::nullopt;
        return list<Record>(*value);
    }

    template<typename Record>
    QList<Record> requiredList(const char* key)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value) {
            m_ok = false;
            return {};
        }
        return list<Record>(*value).value_or(QList<Record>());
    }

    template<typename Record>
    Record requiredRecord(const char* key)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        std::optional<Record> record = m_ok && value ? Record::fromWire(*value) : std::nullopt;
        if (!record) {
            m_ok = false;
            return Record();
        }
        return std::move(*record);
    }

    template<typename Record>
    std::optional<Record> optionalRecord(const char* key)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value || value->isNull())
            return std::nullopt;
        auto record = Record::fromWire(*value);
        if (!record)
            m_ok = false;
        return record;
    }

private:
    template<typename T, typename Read>
    T required(const char* key, Read read)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (m_ok && value) {
            if (auto result = read(*value))
                return *result;
        }
        m_ok = false;
        return T();
    }

    template<typename T, typename Read>
    std::optional<T> optional(const char* key, Read read)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value || value->isNull())
            return std::nullopt;
        auto result = read(*value);
        if (!result)
            m_ok = false;
        return result;
    }

    template<typename Record>
    std::optional<QList<Record>> list(const WireJson& value)
    {
        if (value.type() != WireJson::Type::array) {
            m_ok = false;
            return std::nullopt;
        }
        QList<Record> records;
        records.reserve(value.items().size());
        for (const WireJson& item : value.items()) {
            auto record = Record::fromWire(item);
            if (!record) {
                m_ok = false;
                return std::nullopt;
            }
            records.append(std::move(*record));
        }
        return records;
    }

    const WireJson& m_json;
    bool m_ok;
};

template<typename Record>
std::optional<Record> decode(const QByteArray& json)
{
    const auto value = WireJson::parse(json);
    if (!value)
        return std::nullopt;
    return Record::fromWire(*value);
}

inline void put(WireJson& json, const char* key, const QString& value)
{
    json.insert(QLatin1String(key), WireJson::string(value));
}
inline void put(WireJson& json, const char* key, qint64 value)
{
    json.insert(QLatin1String(key), WireJson::integer(value));
}
inline void put(WireJson& json, const char* key, bool value)
{
    json.insert(QLatin1String(key), WireJson::boolean(value));
}
inline void put(WireJson& json, const char* key, double value)
{
    json.insert(QLatin1String(key), WireJson::number(value));
}

template<typename T>
void putOptional(WireJson& json, const char* key, const std::optional<T>& value)
{
    if (value)
        put(json, key, *value);
}

template<typename Record>
WireJson listWire(const QList<Record>& records)
{
    WireJson array = WireJson::array();
    for (const Record& record : records)
        array.append(record.toWire());
    return array;
}

} // namespace pemzo::wire
