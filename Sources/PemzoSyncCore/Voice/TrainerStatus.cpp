#include "PemzoSyncCore/Voice/TrainerStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace pemzo {

namespace {

// Each reader gives the field's default for a value of another type.
QString text(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

qint64 int64(const QJsonObject& object, const char* key)
{
    // toInteger gives the default for a number that is not whole.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toInteger(0) : 0;
}

std::optional<double> optionalNumber(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}

double number(const QJsonObject& object, const char* key) { return optionalNumber(object, key).value_or(0); }

bool boolean(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

// A list is read whole: one item that is not an object empties it.
template<typename Record, typename Read>
QList<Record> list(const QJsonObject& object, const char* key, Read read)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        return {};
    QList<Record> records;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            return {};
        records.append(read(item.toObject()));
    }
    return records;
}

TrainerStatus::Measure readMeasure(const QJsonObject& json)
{
    return {text(json, "label"), number(json, "before"), number(json, "after"), int64(json, "words"),
            optionalNumber(json, "original")};
}

TrainerStatus::ModelReport readReport(const QJsonObject& json)
{
    TrainerStatus::ModelReport report;
    report.version = text(json, "version");
    report.name = text(json, "name");
    report.base = text(json, "base");
    report.created = int64(json, "created");
    report.shipped = boolean(json, "shipped");
    report.results = list<TrainerStatus::Measure>(json, "results", readMeasure);
    const QJsonValue uploaded = json.value(QLatin1String("uploaded"));
    if (uploaded.isObject())
        report.uploaded = TrainerStatus::Uploaded{text(uploaded.toObject(), "key"), int64(uploaded.toObject(), "bytes")};
    return report;
}

// The one strict record: a phase of another type fails the state.
std::optional<TrainerStatus::State> readState(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue phase = value.toObject().value(QLatin1String("phase"));
    if (phase.isUndefined() || phase.isNull())
        return TrainerStatus::State{};
    if (!phase.isString())
        return std::nullopt;
    return TrainerStatus::State{phase.toString()};
}

// Compact JSON with the members in the order they are added; QJsonObject
// would sort them.
class OrderedObject {
public:
    OrderedObject& add(const char* key, const QJsonValue& value) { return addRaw(key, scalar(value)); }
    OrderedObject& addRaw(const char* key, const QByteArray& json)
    {
        m_out += m_out.isEmpty() ? '{' : ',';
        m_out += scalar(QString::fromLatin1(key)) + ':' + json;
        return *this;
    }
    QByteArray finished() const { return m_out.isEmpty() ? QByteArrayLiteral("{}") : m_out + '}'; }

    static QByteArray scalar(const QJsonValue& value)
    {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    }

private:
    QByteArray m_out;
};

template<typename Record, typename Write>
QByteArray array(const QList<Record>& records, Write write)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < records.size(); ++i)
        out += (i ? "," : "") + write(records[i]);
    return out + ']';
}

QByteArray writeMeasure(const TrainerStatus::Measure& measure)
{
    OrderedObject json;
    json.add("label", measure.label).add("before", measure.before).add("after", measure.after);
    json.add("words", measure.words);
    if (measure.original)
        json.add("original", *measure.original);
    return json.finished();
}

QByteArray writeReport(const TrainerStatus::ModelReport& report)
{
    OrderedObject json;
    json.add("version", report.version).add("name", report.name).add("base", report.base);
    json.add("created", report.created).add("shipped", report.shipped);
    json.addRaw("results", array(report.results, writeMeasure));
    if (report.uploaded) {
        OrderedObject uploaded;
        uploaded.add("key", report.uploaded->key).add("bytes", report.uploaded->bytes);
        json.addRaw("uploaded", uploaded.finished());
    }
    return json.finished();
}

} // namespace

const QStringList TrainerStatus::trainingPhases = {QStringLiteral("preparing"), QStringLiteral("training"),
                                                   QStringLiteral("testing"), QStringLiteral("packaging"),
                                                   QStringLiteral("uploading")};

bool TrainerStatus::training() const
{
    return state && state->phase && trainingPhases.contains(*state->phase, Qt::CaseSensitive);
}

std::optional<TrainerStatus::ModelReport> TrainerStatus::currentModel() const
{
    if (!current)
        return std::nullopt;
    for (const ModelReport& report : models) {
        if (report.version == *current && report.uploaded && !report.uploaded->key.isEmpty())
            return report;
    }
    return std::nullopt;
}

std::optional<double> TrainerStatus::ModelReport::gainOverOriginal() const
{
    if (results.isEmpty())
        return std::nullopt;
    const Measure& first = results.first();
    if (first.original && *first.original > 0)
        return (*first.original - first.after) / *first.original;
    const QString lowered = base.toLower();
    if ((lowered.contains(QLatin1String("parakeet")) || lowered.contains(QLatin1String("original"))) && first.before > 0)
        return (first.before - first.after) / first.before;
    return std::nullopt;
}

QByteArray TrainerStatus::toJson() const
{
    OrderedObject json;
    json.add("updated", updated);
    if (current)
        json.add("current", *current);
    json.addRaw("models", array(models, writeReport));
    if (state) {
        OrderedObject written;
        if (state->phase)
            written.add("phase", *state->phase);
        json.addRaw("state", written.finished());
    }
    return json.finished();
}

std::optional<TrainerStatus> TrainerStatus::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    TrainerStatus status;
    status.updated = int64(object, "updated");
    status.current = optionalText(object, "current");
    status.models = list<ModelReport>(object, "models", readReport);
    status.state = readState(object.value(QLatin1String("state")));
    return status;
}

} // namespace pemzo
