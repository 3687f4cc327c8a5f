#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace pemzo {

// A JSON value for the sync wire. Numbers keep the text they were written
// with, so a 64-bit integer beyond 2^53 survives a read and a write intact
// (QJsonValue holds every number as a double). The reader is strict RFC 8259:
// UTF-8 only, no trailing commas, no comments, nesting at most 64 deep.
class WireJson {
public:
    enum class Type { null, boolean, number, string, array, object };
    // How an object keeps its members: sorted by key (the sync wire's form,
    // and every parsed object), or in the order they were inserted.
    enum class Order { sorted, inserted };

    WireJson() = default;
    static WireJson boolean(bool value);
    static WireJson integer(qint64 value);
    // Written in the shortest form that reads back the same; a value that is
    // not finite has no JSON form and gives null.
    static WireJson number(double value);
    // Absent unless the text is one JSON number literal.
    static std::optional<WireJson> numberLiteral(const QString& literal);
    static WireJson string(const QString& value);
    static WireJson array(QList<WireJson> items = {});
    static WireJson object(Order order = Order::sorted);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::null; }

    std::optional<bool> toBool() const;
    // Only a number whose value is a whole number within the range of qint64:
    // "12", "-0", "1.0" and "1e3" read; "1.5", "1e400" and "\"12\"" do not.
    std::optional<qint64> toInt64() const;
    std::optional<QString> toString() const;
    // Any number whose value is finite as a double.
    std::optional<double> toDouble() const;
    // Items of an array; empty for any other type.
    const QList<WireJson>& items() const { return m_items; }

    // A member of an object, or nullptr when the object has none of that name.
    const WireJson* member(const QString& key) const;
    // Adds or replaces a member of an object.
    void insert(const QString& key, WireJson value);
    void append(WireJson item);

    // Absent when the bytes are not one complete JSON text.
    static std::optional<WireJson> parse(const QByteArray& utf8);
    // Compact UTF-8 with members in the object's order and "/" left unescaped.
    QByteArray serialize() const;

private:
    void write(QByteArray& out) const;

    Type m_type = Type::null;
    Order m_order = Order::sorted;
    bool m_bool = false;
    QString m_text; // a string's value, or a number's literal text
    QList<WireJson> m_items;
    QList<std::pair<QString, WireJson>> m_members; // in m_order
};

} // namespace pemzo
