/*
 * Turns a clip into a flat byte record and back. encode() writes the version byte and then one
 * tag, length and value per field through Writer; decodeWithSeq() first gathers views of the
 * values by tag, whatever their order, and then builds the item from them. The kind byte decides
 * which of the other fields must be present. A new field needs a new tag, a line in encode() and
 * one in decodeWithSeq().
 */
#include "PemzoSyncCore/Store/ClipCodec.h"

#include <QByteArrayView>
#include <QtEndian>

#include <array>
#include <limits>

namespace pemzo {

namespace {

// Field tags; stored records depend on these numbers.
enum Tag : quint8 {
    tagKind = 1,
    tagText = 2,
    tagFile = 3,
    tagWidth = 4,
    tagHeight = 5,
    tagDevice = 6,
    tagCreated = 7,
    tagFingerprint = 8,
    tagPaths = 9,
    tagPinnedAt = 10,
    tagUsedAt = 11,
    tagApp = 12,
    tagFormat = 13,
    tagRich = 14,
    tagBytes = 15,
    // The highest tag sizes Fields and is the upper bound of the check in decodeWithSeq(), so a
    // tag added after it must take over both places.
    tagSeq = 16,
};

// One tag byte and four bytes of little-endian length.
constexpr int headerLength = 5;

class Writer {
public:
    // Appends one field. A width of 300 becomes 04, then 08 00 00 00 for the length, then 2C 01
    // and six zero bytes: 13 bytes in all.
    void field(Tag tag, const QByteArray& value)
    {
        // The overflow is remembered, not reported here, so encode() can write its fields
        // unchecked and result() drops the whole record.
        if (quint64(value.size()) > std::numeric_limits<quint32>::max()) {
            m_overflow = true;
            return;
        }
        m_out.append(char(tag));
        char length[4];
        qToLittleEndian(quint32(value.size()), length);
        m_out.append(length, 4);
        m_out.append(value);
    }
    void text(Tag tag, const QString& value) { field(tag, value.toUtf8()); }
    void integer(Tag tag, qint64 value)
    {
        char bytes[8];
        qToLittleEndian(value, bytes);
        field(tag, QByteArray(bytes, 8));
    }
    QByteArray result() const { return m_overflow ? QByteArray() : m_out; }

    QByteArray m_out = QByteArray(1, ClipCodec::version);
    bool m_overflow = false;
};

// The value of each defined tag, as views into the record.
using Fields = std::array<std::optional<QByteArrayView>, tagSeq + 1>;

// Absent for a missing field and for one that is not exactly 8 bytes long, so the read can't run
// past the value.
std::optional<qint64> integerValue(const Fields& fields, Tag tag)
{
    const auto& value = fields[tag];
    if (!value || value->size() != 8)
        return std::nullopt;
    return qFromLittleEndian<qint64>(value->data());
}

std::optional<QString> textValue(const Fields& fields, Tag tag)
{
    const auto& value = fields[tag];
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(*value); // invalid sequences become U+FFFD
}

} // namespace

QByteArray ClipCodec::encode(const HistoryItem& item, qint64 seq)
{
    Writer w;
    const auto& kind = item->kind;
    switch (kind.type) {
    case HistoryItem::Kind::Case::text:
        w.field(tagKind, QByteArray(1, 0));
        w.text(tagText, kind.text);
        break;
    case HistoryItem::Kind::Case::image:
        w.field(tagKind, QByteArray(1, 1));
        w.text(tagFile, kind.file);
        w.integer(tagWidth, kind.width);
        w.integer(tagHeight, kind.height);
        break;
    case HistoryItem::Kind::Case::files:
        w.field(tagKind, QByteArray(1, 2));
        // A zero character can't occur in a POSIX path, so it can separate them; decodeWithSeq()
        // splits at the same character.
        w.text(tagPaths, kind.paths.join(QChar(0)));
        break;
    }
    w.text(tagDevice, item->device);
    w.integer(tagCreated, item->created);
    w.text(tagFingerprint, item->fingerprint);
    // Unset optional values write no field, which keeps an unset app apart from an empty one when
    // the record is read back.
    if (item->pinnedAt)
        w.integer(tagPinnedAt, *item->pinnedAt);
    if (item->usedAt)
        w.integer(tagUsedAt, *item->usedAt);
    if (item->app)
        w.text(tagApp, *item->app);
    if (item->format)
        w.text(tagFormat, *item->format);
    if (item->rich)
        w.text(tagRich, *item->rich);
    if (item->bytes)
        w.integer(tagBytes, *item->bytes);
    w.integer(tagSeq, seq);
    return w.result();
}

std::optional<ClipCodec::Decoded> ClipCodec::decodeWithSeq(const QByteArray& record, const QString& id)
{
    if (record.isEmpty() || record[0] != version)
        return std::nullopt;

    Fields fields;
    qsizetype pos = 1;
    while (record.size() - pos >= headerLength) {
        const auto tag = quint8(record[pos]);
        const quint32 length = qFromLittleEndian<quint32>(record.constData() + pos + 1);
        pos += headerLength;
        // Compared as 64-bit numbers with what is left after the header: a length of 10 with 9
        // bytes left refuses the record instead of reading past its end.
        if (quint64(length) > quint64(record.size() - pos))
            return std::nullopt;
        // The bounds also keep the tag a valid index into fields.
        if (tag >= tagKind && tag <= tagSeq)
            fields[tag] = QByteArrayView(record).sliced(pos, length); // a repeated tag: the later wins
        pos += length;
    }

    const auto& kindField = fields[tagKind];
    if (!kindField || kindField->isEmpty())
        return std::nullopt;

    HistoryItem::Fields item;
    item.id = id;
    switch (quint8(kindField->front())) {
    case 0: {
        const auto text = textValue(fields, tagText);
        if (!text)
            return std::nullopt;
        item.kind = HistoryItem::Kind::makeText(*text);
        break;
    }
    case 1: {
        const auto file = textValue(fields, tagFile);
        if (!file)
            return std::nullopt;
        // Missing dimensions read as 0 and do not cost the clip; a missing file name does.
        item.kind = HistoryItem::Kind::makeImage(*file, int(integerValue(fields, tagWidth).value_or(0)),
                                                 int(integerValue(fields, tagHeight).value_or(0)));
        break;
    }
    case 2: {
        const auto& paths = fields[tagPaths];
        if (!paths)
            return std::nullopt;
        // An empty value is the empty list encode() writes for a clip without paths.
        const QStringList list = paths->isEmpty() ? QStringList() : QString::fromUtf8(*paths).split(QChar(0));
        item.kind = HistoryItem::Kind::makeFiles(list);
        break;
    }
    default:
        return std::nullopt;
    }

    const auto device = textValue(fields, tagDevice);
    const auto fingerprint = textValue(fields, tagFingerprint);
    const auto created = integerValue(fields, tagCreated);
    // Clips of all kinds need these three; the fields read below may be absent.
    if (!device || !fingerprint || !created)
        return std::nullopt;
    item.device = *device;
    item.fingerprint = *fingerprint;
    item.created = *created;
    item.pinnedAt = integerValue(fields, tagPinnedAt);
    item.usedAt = integerValue(fields, tagUsedAt);
    item.app = textValue(fields, tagApp);
    item.format = textValue(fields, tagFormat);
    item.rich = textValue(fields, tagRich);
    item.bytes = integerValue(fields, tagBytes);

    // A record without a sequence number gets 0.
    return Decoded{HistoryItem(std::move(item)), integerValue(fields, tagSeq).value_or(0)};
}

} // namespace pemzo
