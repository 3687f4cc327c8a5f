#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <exception>
#include <optional>

// Binary property lists ("bplist00"), for the types the settings keep:
// booleans, whole numbers (64-bit), doubles, texts, data, dates (to the
// millisecond), lists and dictionaries with text keys.
namespace pemzo::PropertyList {

// A value of a type a property list can't hold.
struct Unsupported : std::exception {
    explicit Unsupported(const char* typeName);
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The value in the binary form. Throws Unsupported.
[[nodiscard]] QByteArray toBinary(const QVariant& value);
// The value of a binary property list; none when the bytes are not one, or
// hold what the settings can't keep (a missing value, keyed-archive ids,
// sets, keys that aren't text, numbers past 64 bits).
[[nodiscard]] std::optional<QVariant> fromBinary(const QByteArray& bytes);

} // namespace pemzo::PropertyList
