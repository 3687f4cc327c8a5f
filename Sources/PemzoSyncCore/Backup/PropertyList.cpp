/*
 * Converts a QVariant tree to the bytes of a binary property list and back. Writing numbers the
 * values in the order it visits them, notes where each one starts and fills in a container's
 * references as its children are written; the offset table and trailer follow last. Reading goes
 * the other way: it checks the trailer, then follows references from the top object, keeping
 * finished objects for reuse and unfinished ones to catch cycles. A value that can't be written
 * throws Unsupported, while refused bytes come out of fromBinary as none.
 */
#include "PemzoSyncCore/Backup/PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>

#include <bit>
#include <cstring>
#include <limits>

namespace pemzo::PropertyList {

namespace {

constexpr char magic[] = "bplist00";
constexpr qsizetype magicLength = 8;
constexpr qsizetype trailerLength = 32;
// Dates count seconds from 2001-01-01 00:00 UTC.
constexpr qint64 epoch2001Millis = 978'307'200'000;
// Far beyond any setting; keeps a hostile file from exhausting the stack.
constexpr int maxDepth = 512;

enum Marker : quint8 {
    falseMarker = 0x08,
    trueMarker = 0x09,
    intMarker = 0x10,
    realMarker = 0x20,
    dateMarker = 0x33,
    dataMarker = 0x40,
    asciiMarker = 0x50,
    utf16Marker = 0x60,
    arrayMarker = 0xA0,
    dictMarker = 0xD0,
};

// Only powers of two are used, because an integer object stores its size as an exponent; 300 needs
// 2 bytes and 70000 needs 4.
int bytesFor(quint64 value)
{
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFF'FFFF)
        return 4;
    return 8;
}

void appendUnsigned(QByteArray& out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

bool isTextList(int typeId)
{
    return typeId == QMetaType::QStringList || typeId == QMetaType::QVariantList;
}

// A hash is turned into a map when written, so its keys come out sorted whichever type held them.
bool isDictionary(int typeId)
{
    return typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash;
}

// Objects in the order they are written: each container before what it holds.
class Writer {
public:
    // Good for one call per Writer, since the recorded offsets are not cleared. A lone true gives
    // 42 bytes: 8 of magic, 1 marker, 1 table entry and 32 of trailer.
    QByteArray write(const QVariant& top)
    {
        // Containers reserve room for references before their children exist, so the width must be
        // settled ahead by counting. The largest reference is the count less one: 256 objects
        // still fit 1 byte, 257 need 2.
        m_refSize = bytesFor(quint64(count(top)) - 1);
        m_out = QByteArray(magic, magicLength);
        object(top);
        const qint64 tableOffset = m_out.size();
        // Every object starts before the table, so a width that holds the table's own offset holds
        // each entry.
        const int offsetSize = bytesFor(quint64(tableOffset));
        for (const qint64 offset : std::as_const(m_offsets))
            appendUnsigned(m_out, quint64(offset), offsetSize);
        // The trailer is 6 zero bytes, two widths of 1 byte, then the object count, the top
        // object's number and the table offset in 8 bytes each, 32 in all. The top is 0 because
        // object(top) ran first.
        m_out.append(QByteArray(6, '\0'));
        m_out.append(char(offsetSize));
        m_out.append(char(m_refSize));
        appendUnsigned(m_out, quint64(m_offsets.size()), 8);
        appendUnsigned(m_out, 0, 8);
        appendUnsigned(m_out, quint64(tableOffset), 8);
        return m_out;
    }

private:
    // Must count just what object() appends, or references could be too narrow. A dictionary adds
    // one for each key: {"a": [1, 2]} gives 5, for the dictionary, the key, the list and two
    // numbers.
    static qint64 count(const QVariant& value)
    {
        const int type = value.typeId();
        qint64 n = 1;
        if (isTextList(type)) {
            for (const QVariant& element : value.toList())
                n += count(element);
        } else if (isDictionary(type)) {
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                n += 1 + count(it.value());
        }
        return n;
    }

    // A low nibble of 15 says that the length follows as an integer object, so only lengths up to
    // 14 fit the marker: 14 ASCII characters start with 5E, 15 with 5F 10 0F.
    void header(quint8 marker, qint64 length)
    {
        if (length < 15) {
            m_out.append(char(marker | quint8(length)));
            return;
        }
        m_out.append(char(marker | 0x0F));
        integer(length);
    }

    // The marker's low bits hold the size as a power of two: 300 is written as 11 01 2C. Negative
    // numbers take all 8 bytes, because the reader takes shorter ones as unsigned.
    void integer(qint64 value)
    {
        if (value < 0) {
            m_out.append(char(intMarker | 3));
            appendUnsigned(m_out, quint64(value), 8);
            return;
        }
        const int size = bytesFor(quint64(value));
        m_out.append(char(intMarker | std::countr_zero(unsigned(size))));
        appendUnsigned(m_out, quint64(value), size);
    }

    void real(quint8 marker, double value)
    {
        m_out.append(char(marker));
        appendUnsigned(m_out, std::bit_cast<quint64>(value), 8);
    }

    void text(const QString& value)
    {
        const bool ascii = std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            header(asciiMarker, value.size());
            m_out.append(value.toLatin1());
            return;
        }
        // The length counts UTF-16 units, not bytes, so a character made of a surrogate pair
        // counts as two.
        header(utf16Marker, value.size());
        for (const QChar c : value)
            appendUnsigned(m_out, c.unicode(), 2);
    }

    // Writes the object and everything under it; gives its reference.
    qint64 object(const QVariant& value)
    {
        const qint64 ref = m_offsets.size();
        m_offsets.append(m_out.size());
        const int type = value.typeId();
        switch (type) {
        case QMetaType::Bool:
            m_out.append(char(value.toBool() ? trueMarker : falseMarker));
            return ref;
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            integer(value.toLongLong());
            return ref;
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            // The reader takes 8-byte integers as signed, so a larger number would come back
            // negative.
            if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
                throw Unsupported("unsigned 64-bit number");
            integer(value.toLongLong());
            return ref;
        case QMetaType::Float:
        case QMetaType::Double:
            real(realMarker | 3, value.toDouble());
            return ref;
        case QMetaType::QString:
            text(value.toString());
            return ref;
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            header(dataMarker, data.size());
            m_out.append(data);
            return ref;
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                throw Unsupported("invalid date");
            // Stored as seconds with a fraction; 1500 ms after the start of 2001 becomes 1.5.
            real(dateMarker, double(date.toMSecsSinceEpoch() - epoch2001Millis) / 1000.0);
            return ref;
        }
        default:
            break;
        }
        if (isTextList(type)) {
            const QVariantList list = value.toList();
            header(arrayMarker, list.size());
            // Room for the references is reserved first and filled in as each child returns its
            // number. The place is kept as an index, since writing children may move the buffer.
            const qsizetype refs = m_out.size();
            m_out.append(QByteArray(list.size() * m_refSize, '\0'));
            for (qsizetype i = 0; i < list.size(); ++i)
                setRef(refs + i * m_refSize, object(list[i]));
            return ref;
        }
        if (isDictionary(type)) {
            const QVariantMap map = value.toMap();
            header(dictMarker, map.size());
            // All key references come first, then all value references; with two entries and
            // 1-byte references, the keys sit at 0 and 1 and the values at 2 and 3.
            const qsizetype refs = m_out.size();
            m_out.append(QByteArray(2 * map.size() * m_refSize, '\0'));
            qsizetype i = 0;
            for (auto it = map.cbegin(); it != map.cend(); ++it, ++i) {
                setRef(refs + i * m_refSize, object(it.key()));
                setRef(refs + (map.size() + i) * m_refSize, object(it.value()));
            }
            return ref;
        }
        throw Unsupported(value.typeName() ? value.typeName() : "invalid value");
    }

    void setRef(qsizetype at, qint64 ref)
    {
        for (int i = 0; i < m_refSize; ++i)
            m_out[at + i] = char((quint64(ref) >> (8 * (m_refSize - 1 - i))) & 0xFF);
    }

    QByteArray m_out;
    QList<qint64> m_offsets;
    int m_refSize = 1;
};

// Thrown inside the reader when the bytes are not a property list it takes.
struct Refused {};

// Good for one read(), as a refusal leaves entries in m_open. It holds only a reference to the
// bytes, which must outlive it.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}

    QVariant read()
    {
        const qsizetype size = m_bytes.size();
        // The size is tested first, so that the magic and the trailer fields can be read without
        // further range checks.
        if (size < magicLength + trailerLength || std::memcmp(m_bytes.constData(), magic, magicLength) != 0)
            throw Refused{};
        const qsizetype trailer = size - trailerLength;
        m_offsetSize = quint8(m_bytes[trailer + 6]);
        m_refSize = quint8(m_bytes[trailer + 7]);
        const quint64 objects = unsignedAt(trailer + 8, 8);
        const quint64 top = unsignedAt(trailer + 16, 8);
        const quint64 table = unsignedAt(trailer + 24, 8);
        // Comparing the count with a quotient avoids a product that could overflow: 100 bytes of
        // table with 2-byte offsets allow at most 50 objects. Once this holds, the table entry of
        // any reference below the count lies inside the bytes.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || objects == 0 || top >= objects
            || table < quint64(magicLength) || table > quint64(trailer)
            || objects > (quint64(trailer) - table) / m_offsetSize)
            throw Refused{};
        m_objects = qint64(objects);
        m_table = qint64(table);
        return object(qint64(top), 0);
    }

private:
    // Makes no range check of its own; callers check first, through need() or the limits set by
    // the trailer.
    quint64 unsignedAt(qint64 at, int size) const
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(m_bytes[at + i]);
        return value;
    }

    // The bytes [at, at + length) of the object area, checked.
    void need(qint64 at, qint64 length) const
    {
        // The length is compared with what is left, so no sum can overflow. An offset that turned
        // negative in the cast from unsigned fails the first test.
        if (at < magicLength || length < 0 || at > m_table || length > m_table - at)
            throw Refused{};
    }

    // A count after a marker's low nibble; `at` moves past what it read.
    qint64 length(quint8 nibble, qint64& at) const
    {
        // For the bytes 5F 10 14 the nibble is 15 and a 1-byte integer follows, so the length is
        // 20 and `at` moves by 2.
        if (nibble != 0x0F)
            return nibble;
        need(at, 1);
        const quint8 marker = quint8(m_bytes[at]);
        if ((marker & 0xF0) != intMarker || (marker & 0x0F) > 3)
            throw Refused{};
        const int size = 1 << (marker & 0x0F);
        need(at + 1, size);
        const quint64 value = unsignedAt(at + 1, size);
        if (value > quint64(std::numeric_limits<qint64>::max()))
            throw Refused{};
        at += 1 + size;
        return qint64(value);
    }

    qint64 ref(qint64 at) const
    {
        const quint64 value = unsignedAt(at, m_refSize);
        if (value >= quint64(m_objects))
            throw Refused{};
        return qint64(value);
    }

    QVariant object(qint64 ref, int depth)
    {
        // An object named by several containers is parsed once and reused.
        if (const auto done = m_done.constFind(ref); done != m_done.cend())
            return *done;
        // A container that holds itself, directly or not, has no value.
        if (depth > maxDepth || m_open.contains(ref))
            throw Refused{};
        const qint64 offset = qint64(unsignedAt(m_table + ref * m_offsetSize, m_offsetSize));
        need(offset, 1);
        m_open.insert(ref);
        const QVariant value = parse(offset, depth);
        // From here on, another reference to this object is sharing and not a cycle.
        m_open.remove(ref);
        m_done.insert(ref, value);
        return value;
    }

    QVariant parse(qint64 at, int depth)
    {
        const quint8 marker = quint8(m_bytes[at++]);
        const quint8 nibble = marker & 0x0F;
        switch (marker & 0xF0) {
        case 0x00:
            if (marker == falseMarker || marker == trueMarker)
                return marker == trueMarker;
            throw Refused{};
        case intMarker: {
            if (nibble > 4)
                throw Refused{};
            const int size = 1 << nibble;
            need(at, size);
            if (size == 16) {
                // Only numbers that fit 64 signed bits: the high half is zero.
                if (unsignedAt(at, 8) != 0 || unsignedAt(at + 8, 8) > quint64(std::numeric_limits<qint64>::max()))
                    throw Refused{};
                return qint64(unsignedAt(at + 8, 8));
            }
            // 8-byte numbers are signed, shorter ones unsigned.
            return qint64(unsignedAt(at, size));
        }
        case realMarker:
            if (nibble == 2) {
                need(at, 4);
                return double(std::bit_cast<float>(quint32(unsignedAt(at, 4))));
            }
            if (nibble == 3) {
                need(at, 8);
                return std::bit_cast<double>(unsignedAt(at, 8));
            }
            throw Refused{};
        case 0x30: {
            if (marker != dateMarker)
                throw Refused{};
            need(at, 8);
            const double seconds = std::bit_cast<double>(unsignedAt(at, 8));
            const double millis = std::round(seconds * 1000.0);
            // Refuses infinities and NaN, and keeps the number small enough that neither the cast
            // to qint64 nor adding the epoch can overflow.
            if (!std::isfinite(millis) || std::abs(millis) > 1e17)
                throw Refused{};
            return QDateTime::fromMSecsSinceEpoch(qint64(millis) + epoch2001Millis, Qt::UTC);
        }
        case dataMarker: {
            const qint64 n = length(nibble, at);
            need(at, n);
            return m_bytes.mid(at, n);
        }
        case asciiMarker: {
            const qint64 n = length(nibble, at);
            need(at, n);
            // Bytes above 7F are not refused; they are read as Latin-1.
            return QString::fromLatin1(m_bytes.constData() + at, n);
        }
        case utf16Marker: {
            const qint64 n = length(nibble, at);
            if (n > std::numeric_limits<qint64>::max() / 2)
                throw Refused{};
            need(at, 2 * n);
            QString text(n, Qt::Uninitialized);
            for (qint64 i = 0; i < n; ++i)
                text[i] = QChar(char16_t(unsignedAt(at + 2 * i, 2)));
            return text;
        }
        case arrayMarker: {
            const qint64 n = length(nibble, at);
            if (n > std::numeric_limits<qint64>::max() / m_refSize)
                throw Refused{};
            // Must come before reserve(), so that a false count is refused before memory is set
            // aside for it.
            need(at, n * m_refSize);
            QVariantList list;
            list.reserve(n);
            for (qint64 i = 0; i < n; ++i)
                list.append(object(ref(at + i * m_refSize), depth + 1));
            return list;
        }
        case dictMarker: {
            const qint64 n = length(nibble, at);
            if (n > std::numeric_limits<qint64>::max() / (2 * m_refSize))
                throw Refused{};
            need(at, 2 * n * m_refSize);
            QVariantMap map;
            for (qint64 i = 0; i < n; ++i) {
                // A key that isn't text refuses the whole property list. When a key repeats, the
                // later value replaces the earlier one.
                const QVariant key = object(ref(at + i * m_refSize), depth + 1);
                if (key.typeId() != QMetaType::QString)
                    throw Refused{};
                map.insert(key.toString(), object(ref(at + (n + i) * m_refSize), depth + 1));
            }
            return map;
        }
        default:
            throw Refused{};
        }
    }

    const QByteArray& m_bytes;
    int m_offsetSize = 0;
    int m_refSize = 0;
    qint64 m_objects = 0;
    qint64 m_table = 0;
    QHash<qint64, QVariant> m_done;
    // References whose parsing has begun but not ended; meeting one again means a cycle.
    QSet<qint64> m_open;
};

} // namespace

Unsupported::Unsupported(const char* typeName)
    : m_what(QByteArray("a property list can't hold a value of type ") + typeName)
{
}

QByteArray toBinary(const QVariant& value)
{
    return Writer().write(value);
}

std::optional<QVariant> fromBinary(const QByteArray& bytes)
{
    try {
        return Reader(bytes).read();
    } catch (const Refused&) {
        return std::nullopt;
    }
}

} // namespace pemzo::PropertyList
