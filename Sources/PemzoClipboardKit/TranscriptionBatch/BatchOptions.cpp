/*
 * Turns a batch's options into compact JSON and back, and keeps that JSON in the user defaults
 * under one key. Saving writes every field except an unset folder. Loading parses strictly, so a
 * value that is missing or doesn't parse gives the default options as a whole. The formats are
 * stored in the order they were chosen; the fixed order is applied only when the output formats
 * are asked for.
 */
#include "PemzoClipboardKit/TranscriptionBatch/BatchOptions.h"

#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pemzo {

namespace {

QString layoutName(BatchOptions::Layout layout)
{
    // fromJson compares against these same two words, so a change here must be made there too.
    return layout == BatchOptions::Layout::separate ? QStringLiteral("separate") : QStringLiteral("combined");
}

// One JSON value in compact form.
QByteArray compact(const QJsonValue& value)
{
    // QJsonDocument holds only an array or an object at the top, so the value is wrapped in an
    // array and the brackets are cut off again: [true] becomes true.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QList<TranscriptExport::Format> BatchOptions::outputFormats() const
{
    if (layout == Layout::combined)
        return {TranscriptExport::Format::markdown};
    // Walks the fixed list of formats rather than the chosen one, so a repeat in the choice adds
    // nothing and an empty choice gives an empty list.
    QList<TranscriptExport::Format> result;
    for (const TranscriptExport::Format format : TranscriptExport::Format::allCases())
        if (formats.contains(format))
            result.append(format);
    return result;
}

QByteArray BatchOptions::json() const
{
    // QJsonObject sorts its keys, so the object is written by hand to keep the field order.
    QJsonArray formatNames;
    for (const TranscriptExport::Format format : formats)
        formatNames.append(format.rawValue());
    QByteArray out = "{\"layout\":" + compact(layoutName(layout)) + ",\"formats\":" + compact(formatNames)
                     + ",\"timestamps\":" + compact(timestamps) + ",\"subfolders\":" + compact(subfolders);
    if (folder)
        out += ",\"folder\":" + compact(*folder);
    return out + '}';
}

std::optional<BatchOptions> BatchOptions::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue layout = object.value(QLatin1String("layout"));
    const QJsonValue formats = object.value(QLatin1String("formats"));
    const QJsonValue timestamps = object.value(QLatin1String("timestamps"));
    const QJsonValue subfolders = object.value(QLatin1String("subfolders"));
    const QJsonValue folder = object.value(QLatin1String("folder"));
    if (!layout.isString() || !formats.isArray() || !timestamps.isBool() || !subfolders.isBool())
        return std::nullopt;
    // An absent folder and a null one both leave it unset; a number, say, rejects the whole value.
    if (!(folder.isUndefined() || folder.isNull() || folder.isString()))
        return std::nullopt;

    BatchOptions options;
    if (layout.toString() == QLatin1String("combined"))
        options.layout = Layout::combined;
    else if (layout.toString() == QLatin1String("separate"))
        options.layout = Layout::separate;
    else
        return std::nullopt;
    // A new BatchOptions already holds Markdown, which must go first or it would be added to the
    // stored formats.
    options.formats.clear();
    for (const QJsonValue& name : formats.toArray()) {
        const std::optional<TranscriptExport::Format> format =
            name.isString() ? TranscriptExport::Format::fromRawValue(name.toString()) : std::nullopt;
        if (!format)
            return std::nullopt;
        options.formats.append(*format);
    }
    options.timestamps = timestamps.toBool();
    options.subfolders = subfolders.toBool();
    if (folder.isString())
        options.folder = folder.toString();
    return options;
}

BatchOptions BatchOptions::load(const UserDefaults& defaults)
{
    const std::optional<QByteArray> stored = defaults.data(key);
    if (!stored)
        return {};
    return fromJson(*stored).value_or(BatchOptions{});
}

void BatchOptions::save(UserDefaults& defaults) const
{
    defaults.set(key, json());
}

} // namespace pemzo
