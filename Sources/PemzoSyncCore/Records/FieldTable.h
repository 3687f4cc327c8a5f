#pragma once

#include "PemzoSyncCore/Sync/WireJson.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>
#include <utility>

// Records that cross a wire or a file read and write themselves from one table
// of their fields, a row per field: the JSON key, the member, whether the key
// must be there, and (where the member's type doesn't say) how its value is
// coded. Unknown members are ignored; a value that isn't an object fails.
namespace pemzo::record {

// How a value is coded. read gives none for a value of another JSON type.
// Any type not named below is a record with its own toWire and fromWire.
template<typename T>
struct Coding {
    static std::optional<T> read(const WireJson& value) { return T::fromWire(value); }
    static WireJson write(const T& value) { return value.toWire(); }
};

template<>
struct Coding<QString> {
    static std::optional<QString> read(const WireJson& value) { return value.toString(); }
    static WireJson write(const QString& value) { return WireJson::string(value); }
};

// Whole numbers from the literal text, so all 64 bits survive.
template<>
struct Coding<qint64> {
    static std::optional<qint64> read(const WireJson& value) { return value.toInt64(); }
    static WireJson write(qint64 value) { return WireJson::integer(value); }
};

template<>
struct Coding<bool> {
    static std::optional<bool> read(const WireJson& value) { return value.toBool(); }
    static WireJson write(bool value) { return WireJson::boolean(value); }
};

template<>
struct Coding<double> {
    static std::optional<double> read(const WireJson& value) { return value.toDouble(); }
    static WireJson write(double value) { return WireJson::number(value); }
};

// An array; one element that doesn't read fails the whole list.
template<typename T>
struct Coding<QList<T>> {
    static std::optional<QList<T>> read(const WireJson& value)
    {
        if (value.type() != WireJson::Type::array)
            return std::nullopt;
        QList<T> items;
        items.reserve(value.items().size());
        for (const WireJson& item : value.items()) {
            std::optional<T> read = Coding<T>::read(item);
            if (!read)
                return std::nullopt;
            items.append(std::move(*read));
        }
        return items;
    }
    static WireJson write(const QList<T>& items)
    {
        WireJson array = WireJson::array();
        for (const T& item : items)
            array.append(Coding<T>::write(item));
        return array;
    }
};

enum class Presence {
    required, // missing, null or mistyped fails the record
    optional, // missing or null reads as none, and none is left out; mistyped fails the record
    lenient,  // missing, null or mistyped keeps the member's default
};

template<Presence presence, typename Record, typename Member, typename Code>
struct Field {
    const char* key;
    Member Record::*member;

    bool read(const WireJson& json, Record& record) const
    {
        const WireJson* value = json.member(QLatin1String(key));
        if constexpr (presence == Presence::optional) {
            if (!value || value->isNull())
                return true;
        } else if (!value) {
            return presence == Presence::lenient;
        }
        auto decoded = Code::read(*value);
        if (decoded)
            record.*member = std::move(*decoded);
        return decoded || presence == Presence::lenient;
    }

    void write(const Record& record, WireJson& json) const
    {
        if constexpr (presence == Presence::optional) {
            if (record.*member)
                json.insert(QLatin1String(key), Code::write(*(record.*member)));
        } else {
            json.insert(QLatin1String(key), Code::write(record.*member));
        }
    }
};

template<typename Record, typename T, typename Code = Coding<T>>
constexpr Field<Presence::required, Record, T, Code> required(const char* key, T Record::*member, Code = {})
{
    return {key, member};
}

template<typename Record, typename T, typename Code = Coding<T>>
constexpr Field<Presence::optional, Record, std::optional<T>, Code> optional(const char* key,
                                                                            std::optional<T> Record::*member, Code = {})
{
    return {key, member};
}

template<typename Record, typename T, typename Code = Coding<T>>
constexpr Field<Presence::lenient, Record, T, Code> lenient(const char* key, T Record::*member, Code = {})
{
    return {key, member};
}

// The fields of one record; an object written from it keeps its members in
// the given order (sorted by key, or in the table's order).
template<typename Record, typename... Fields>
class FieldTable {
public:
    constexpr FieldTable(WireJson::Order order, Fields... fields) : m_order(order), m_fields(fields...) {}

    WireJson write(const Record& record) const
    {
        WireJson json = WireJson::object(m_order);
        std::apply([&](const auto&... field) { (field.write(record, json), ...); }, m_fields);
        return json;
    }

    std::optional<Record> read(const WireJson& json) const
    {
        if (json.type() != WireJson::Type::object)
            return std::nullopt;
        Record record;
        const bool ok = std::apply([&](const auto&... field) { return (field.read(json, record) && ...); }, m_fields);
        if (!ok)
            return std::nullopt;
        return record;
    }

private:
    WireJson::Order m_order;
    std::tuple<Fields...> m_fields;
};

template<Presence presence, typename Record, typename Member, typename Code, typename... Fields>
constexpr FieldTable<Record, Field<presence, Record, Member, Code>, Fields...>
fields(WireJson::Order order, Field<presence, Record, Member, Code> first, Fields... rest)
{
    return {order, first, rest...};
}

// A record from JSON text; none unless the bytes are one JSON text the record reads.
template<typename Record>
std::optional<Record> decode(const QByteArray& json)
{
    const std::optional<WireJson> value = WireJson::parse(json);
    if (!value)
        return std::nullopt;
    return Record::fromWire(*value);
}

} // namespace pemzo::record
