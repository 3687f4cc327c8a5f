/*
 * Keeps typed settings in memory and writes them as one JSON file after a change. A value being
 * set or registered first passes through encode() and decodeValue(), so memory holds the types a
 * reload would give. Lookups try the stored values, then the registered defaults, which are not
 * written to the file. Loading is split into read(), which touches no object state and may run on
 * another thread, and apply(), which installs the result under the lock. Methods get that lock
 * from settled(), which first finishes a pending load; the mutex is not recursive, so they must
 * not call one another while holding it.
 */
#include "PemzoPlatform/Settings/UserDefaults.h"

#include "PemzoPlatform/Files/BoundedFile.h"
#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoPlatform/Settings/JsonNumbers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <limits>
#include <utility>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "app.pemzo.mac.settings")

// On disk: {"format": 1, "values": {key: {"type": ..., "value": ...}}}.
constexpr int fileFormat = 1;
const QString formatKey = QStringLiteral("format");
const QString valuesKey = QStringLiteral("values");
const QString typeKey = QStringLiteral("type");
const QString valueKey = QStringLiteral("value");

const QString boolType = QStringLiteral("bool");
const QString intType = QStringLiteral("int");
const QString doubleType = QStringLiteral("double");
const QString stringType = QStringLiteral("string");
const QString dataType = QStringLiteral("data");
const QString dateType = QStringLiteral("date");
const QString arrayType = QStringLiteral("array");
const QString dictionaryType = QStringLiteral("dictionary");

// JSON has no infinities or NaN, so those doubles are kept as words.
const QString infinityWord = QStringLiteral("inf");
const QString negativeInfinityWord = QStringLiteral("-inf");
const QString nanWord = QStringLiteral("nan");

// The type travels with the value because JSON alone cannot tell an integer 3 from a double 3, or
// plain text from base64 data. The integer 3 becomes {"type": "int", "value": 3}.
QJsonValue tagged(const QString& type, const QJsonValue& value)
{
    return QJsonObject{{typeKey, type}, {valueKey, value}};
}

QJsonValue encodeDouble(double value)
{
    if (std::isnan(value))
        return tagged(doubleType, nanWord);
    if (std::isinf(value))
        return tagged(doubleType, value > 0 ? infinityWord : negativeInfinityWord);
    return tagged(doubleType, value);
}

// Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. None is returned only for a double
// that qint64 cannot hold; text that is not a whole number, such as "abc" or "1.5", and other
// types give 0.
std::optional<qint64> integerOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        // A hand-edited file may hold any double (1e300): converting one
        // outside the range of qint64 would be undefined.
        const double number = std::trunc(value.toDouble());
        // The bounds are uneven on purpose: -2^63 is a valid qint64, but 2^63 is one past the
        // largest. The largest itself has no exact double and would round up to 2^63, so the upper
        // test has to be >=.
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(number) || number < -limit || number >= limit)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    case QMetaType::QString:
        return value.toString().trimmed().toLongLong();
    default:
        return 0;
    }
}

// The inverse of encode(), strict about each tag: a missing or unknown type, or a value of the
// wrong JSON kind, gives none instead of a guess. Lists and dictionaries recurse.
std::optional<QVariant> decodeValue(const QJsonValue& entry)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const QString type = object.value(typeKey).toString();
    const QJsonValue value = object.value(valueKey);

    if (type == boolType) {
        if (!value.isBool())
            return std::nullopt;
        return QVariant(value.toBool());
    }
    if (type == intType) {
        const auto number = JsonNumbers::integral(value);
        if (!number)
            return std::nullopt;
        return QVariant(*number);
    }
    if (type == doubleType) {
        if (value.isDouble())
            return QVariant(value.toDouble());
        // toString() gives an empty text for anything that is not a string, which matches none of
        // the words and ends in none.
        const QString word = value.toString();
        if (word == nanWord)
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (word == infinityWord)
            return QVariant(std::numeric_limits<double>::infinity());
        if (word == negativeInfinityWord)
            return QVariant(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (type == stringType) {
        if (!value.isString())
            return std::nullopt;
        return QVariant(value.toString());
    }
    if (type == dataType) {
        if (!value.isString())
            return std::nullopt;
        // Aborting on errors rejects damaged base64 as a whole; the default mode would skip the
        // bad characters and return different bytes.
        auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    if (type == dateType) {
        const auto millis = JsonNumbers::integral(value);
        if (!millis)
            return std::nullopt;
        // The number counts milliseconds since the epoch, so 1500 is 1.5 seconds into 1970. The
        // result is in UTC whatever zone the date had when it was set.
        return QVariant(QDateTime::fromMSecsSinceEpoch(*millis, Qt::UTC));
    }
    if (type == arrayType) {
        if (!value.isArray())
            return std::nullopt;
        QVariantList list;
        for (const QJsonValue& element : value.toArray()) {
            auto decoded = decodeValue(element);
            // One bad element rejects the whole list, because leaving it out would shift the
            // positions of those after it.
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (type == dictionaryType) {
        if (!value.isObject())
            return std::nullopt;
        QVariantMap map;
        const QJsonObject members = value.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto decoded = decodeValue(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// The value as it reads back after a reload, so a value read before and
// after a restart has the same type.
std::optional<QVariant> normalized(const QVariant& value)
{
    // An int comes back as a qint64, a float as a double, a string list as a variant list and a
    // hash as a map. That is why the typed getters test for so few types.
    const QJsonValue encoded = UserDefaults::encode(value);
    if (encoded.isUndefined())
        return std::nullopt;
    return decodeValue(encoded);
}

} // namespace

// An empty path makes a store that lives in memory only: load() reads nothing and save() reports
// success without writing.
UserDefaults::UserDefaults(QString filePath) : m_path(std::move(filePath))
{
    QMutexLocker locker(&m_lock);
    load();
}

UserDefaults::~UserDefaults()
{
    // A background read that was not yet used is waited for but not applied, so a malformed file
    // stays where it is.
    if (m_loading.valid())
        m_loading.wait();
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(standardPath());
    return defaults;
}

QString UserDefaults::standardPath()
{
    return DataPaths::config() + QStringLiteral("/pemzo/settings.json");
}

// A stored value hides the registered default even when its type is not the one wanted: with the
// number 5 stored over a default text, string() gives none and not the default.
QVariant UserDefaults::object(const QString& key) const
{
    const QMutexLocker locker = settled();
    if (auto it = m_values.constFind(key); it != m_values.constEnd())
        return *it;
    return m_defaults.value(key);
}

// Looks only at stored values; a key that has just a registered default is not contained.
bool UserDefaults::contains(const QString& key) const
{
    const QMutexLocker locker = settled();
    return m_values.contains(key);
}

QVariantMap UserDefaults::storedValues() const
{
    const QMutexLocker locker = settled();
    return m_values;
}

bool UserDefaults::boolValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toBool();
    case QMetaType::QString: {
        // " YES " counts as true after trimming and lowering, as do "1" and "-3". "0", "on" and
        // "1.5" are false, since toLongLong() gives 0 for text that is not a whole number.
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text.toLongLong() != 0;
    }
    default:
        return false;
    }
}

// Unlike the other typed getters, this one can fall back to the default when a value is stored.
// With 1e300 stored and a default of 5 the answer is 5; with "abc" stored it is 0, because
// integerOf() gives a number for text.
qint64 UserDefaults::integer(const QString& key) const
{
    QVariant value;
    QVariant fallback;
    {
        // Both values are taken under one lock, so another thread cannot change the settings
        // between the two lookups.
        const QMutexLocker locker = settled();
        value = m_values.value(key);
        fallback = m_defaults.value(key);
    }
    if (!value.isValid())
        return integerOf(fallback).value_or(0);
    // A set value that no integer can hold counts as absent.
    return integerOf(value).value_or(integerOf(fallback).value_or(0));
}

double UserDefaults::doubleValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().trimmed().toDouble();
    default:
        return 0;
    }
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    // Setting an invalid QVariant means removing the key. This happens before the lock is taken,
    // because remove() takes it itself and would deadlock otherwise.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    // Conversion uses no object state and so runs outside the lock. A refused value leaves the
    // earlier one in place.
    auto stored = normalized(value);
    if (!stored) {
        qCWarning(lcSettings) << "not storing" << key << "- a value of type" << value.typeName()
                              << "cannot be kept";
        return;
    }
    const QMutexLocker locker = settled();
    m_values.insert(key, *stored);
    save();
}

void UserDefaults::remove(const QString& key)
{
    const QMutexLocker locker = settled();
    // Removing a key that was not stored writes nothing. After a removal, lookups see the
    // registered default again.
    if (m_values.remove(key) > 0)
        save();
}

// Adds to the defaults already registered, replacing those with the same key. A value that cannot
// be kept is skipped and the rest still count.
void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    const QMutexLocker locker = settled();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (auto value = normalized(it.value()))
            m_defaults.insert(it.key(), *value);
        else
            qCWarning(lcSettings) << "not registering" << it.key() << "- a value of type"
                                  << it.value().typeName() << "cannot be kept";
    }
}

// Drops what is in memory, including changes that could not be written, and reads the file again.
// Registered defaults stay. Taking the lock through settled() applies an earlier pending load
// before a new one starts.
void UserDefaults::reload()
{
    const QMutexLocker locker = settled();
    load();
}

// set() and remove() return nothing, so this is how a caller learns that a write failed. A value
// refused by set() does not alter it, as save() is not reached.
bool UserDefaults::lastWriteSucceeded() const
{
    const QMutexLocker locker = settled();
    return m_lastWriteOk;
}

qint64 UserDefaults::writeCount() const
{
    const QMutexLocker locker = settled();
    return m_writes;
}

// Undefined is the signal for "cannot be kept". It passes up through lists and maps, so one
// unsupported element refuses the whole container.
QJsonValue UserDefaults::encode(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged(boolType, value.toBool());
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return tagged(intType, QJsonValue(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // A number above 2^63 - 1 is refused, as the conversion to qint64 would turn it negative.
        if (number > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return QJsonValue(QJsonValue::Undefined);
        return tagged(intType, QJsonValue(static_cast<qint64>(number)));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return encodeDouble(value.toDouble());
    case QMetaType::QString:
        return tagged(stringType, value.toString());
    case QMetaType::QByteArray:
        return tagged(dataType, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return QJsonValue(QJsonValue::Undefined);
        return tagged(dateType, QJsonValue(date.toMSecsSinceEpoch()));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList()) {
            const QJsonValue encoded = encode(element);
            if (encoded.isUndefined())
                return encoded;
            array.append(encoded);
        }
        return tagged(arrayType, array);
    }
    case QMetaType::QVariantHash:
    case QMetaType::QVariantMap: {
        QJsonObject members;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QJsonValue encoded = encode(it.value());
            if (encoded.isUndefined())
                return encoded;
            members.insert(it.key(), encoded);
        }
        return tagged(dictionaryType, members);
    }
    default:
        return QJsonValue(QJsonValue::Undefined);
    }
}

QVariant UserDefaults::decode(const QJsonValue& tagged)
{
    return decodeValue(tagged).value_or(QVariant());
}

// Has three results: values, perhaps with dropped keys; a problem text for an unusable file; or
// neither when the file is missing, which is a normal first start. It works from the path alone,
// which lets load() run it on another thread.
UserDefaults::Loaded UserDefaults::read(const QString& path)
{
    Loaded loaded;
    // Bound first: a file far past any real settings is set aside unread.
    BoundedFile file = BoundedFile::read(path, mostFileBytes);
    if (file.problem() == BoundedFile::Problem::missing)
        return loaded;
    if (!file.ok()) {
        loaded.problem = file.reason();
        return loaded;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.takeBytes(), &parseError);
    const QJsonObject root = document.object();
    if (parseError.error != QJsonParseError::NoError) {
        loaded.problem = QStringLiteral("is not JSON (%1 at %2)").arg(parseError.errorString()).arg(parseError.offset);
        return loaded;
    }
    // A missing or fractional format makes integral() give none, which differs from 1 and so is
    // refused too.
    if (!document.isObject() || JsonNumbers::integral(root.value(formatKey)) != fileFormat
        || !root.value(valuesKey).isObject()) {
        loaded.problem = QStringLiteral("is not a settings file of format %1").arg(fileFormat);
        return loaded;
    }
    QVariantMap values;
    const QJsonObject entries = root.value(valuesKey).toObject();
    // One bad entry costs only itself: the others are read as usual.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (auto value = decodeValue(it.value()))
            values.insert(it.key(), *value);
        else
            loaded.dropped.append(it.key());
    }
    loaded.values = std::move(values);
    return loaded;
}

// The copy has no path of its own, so changes to it never reach the file. A bad file is only
// logged here, not moved aside, and malformed entries are left out without notice.
std::unique_ptr<UserDefaults> UserDefaults::inMemoryCopy(const QString& filePath)
{
    auto copy = std::make_unique<UserDefaults>();
    Loaded loaded = read(filePath);
    if (loaded.values)
        copy->m_values = std::move(*loaded.values);
    else if (!loaded.problem.isEmpty())
        qCWarning(lcSettings) << "settings file" << filePath << loaded.problem << "- read as empty";
    return copy;
}

void UserDefaults::load()
{
    m_values.clear();
    // Lifted on each load, so a reload gives a file that could not be moved aside another chance.
    m_writesBlocked = false;
    if (m_path.isEmpty())
        return;
    // A large file is parsed on a thread of its own; the first use waits for it.
    if (QFileInfo(m_path).size() >= parsedAwayBytes) {
        // The path is captured by copy and read() is static, so the thread shares nothing with
        // this object and needs no lock.
        m_loading = std::async(std::launch::async, [path = m_path] { return read(path); });
        return;
    }
    apply(read(m_path));
}

void UserDefaults::apply(Loaded loaded)
{
    if (loaded.values) {
        m_values = std::move(*loaded.values);
        if (!loaded.dropped.isEmpty())
            keepCopyOfDropped(loaded.dropped);
        return;
    }
    const QString& problem = loaded.problem;
    if (problem.isEmpty())
        return;

    // Keep the unreadable file beside the new one, so nothing the user had is
    // lost to the next write.
    const QString aside = m_path + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    // The rename comes before any new write, since save() would replace the file under the same
    // name. If it fails, blocking writes protects the original.
    if (QFile::rename(m_path, aside)) {
        qCWarning(lcSettings) << "settings file" << m_path << problem << "- kept as" << aside << "and starting empty";
    } else {
        m_writesBlocked = true;
        qCWarning(lcSettings) << "settings file" << m_path << problem
                              << "- it could not be moved aside, so changes stay in memory";
    }
}

// The caller receives the lock still held, for as long as it keeps the returned locker. The first
// user after a background load waits here with the mutex locked, so other threads queue behind it
// and see the finished values.
QMutexLocker<QMutex> UserDefaults::settled() const
{
    QMutexLocker locker(&m_lock);
    if (m_loading.valid()) {
        // The file is this object's state: what is read in completes it.
        auto* self = const_cast<UserDefaults*>(this);
        // get() leaves the future invalid, so a load is applied exactly once.
        self->apply(self->m_loading.get());
    }
    return locker;
}

void UserDefaults::keepCopyOfDropped(const QStringList& keys)
{
    // Appended, so keys from several loads add up until takeDroppedKeys() collects them.
    m_dropped += keys;
    // The file as it was stays beside the next one, so the dropped values are not lost to it.
    const QString copy = m_path + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    // Copied and not renamed: the file is still usable and remains the settings file until the
    // next save.
    const bool kept = QFile::copy(m_path, copy);
    qCWarning(lcSettings).noquote() << "settings file" << m_path << "has malformed values for"
                                    << keys.join(QStringLiteral(", ")) << "- they are dropped, the rest is kept"
                                    << (kept ? QStringLiteral("(the file as it was is kept as %1)").arg(copy)
                                             : QStringLiteral("(no copy of the file could be kept)"));
}

// Hands the keys over once; a second call gives an empty list unless another load dropped more.
QStringList UserDefaults::takeDroppedKeys()
{
    const QMutexLocker locker = settled();
    return std::exchange(m_dropped, {});
}

// Writes the whole map, not just the changed key, and must run with the lock held.
bool UserDefaults::save() const
{
    // Counts attempts, including those that fail or have no file to write to.
    ++m_writes;
    if (m_path.isEmpty())
        return m_lastWriteOk = true;
    if (m_writesBlocked)
        return m_lastWriteOk = false;

    QJsonObject entries;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        entries.insert(it.key(), encode(it.value()));
    const QJsonObject root{{formatKey, fileFormat}, {valuesKey, entries}};

    const QString folder = QFileInfo(m_path).absolutePath();
    if (!DataPaths::ensurePrivateFolder(folder)) {
        qCWarning(lcSettings) << "cannot create the settings folder" << folder;
        return m_lastWriteOk = false;
    }
    // QSaveFile writes to a temporary file and replaces the real one only in commit(), so a
    // failure at any step leaves the old settings intact. Permissions are narrowed before the
    // contents go in, so others cannot read them in between.
    QSaveFile file(m_path);
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) >= 0
        && file.commit();
    if (!written)
        qCWarning(lcSettings) << "cannot write the settings file" << m_path << file.errorString();
    return m_lastWriteOk = written;
}

} // namespace pemzo
