#include "PemzoSyncCore/AI/AISettings.h"

#include "PemzoSyncCore/AI/RecordJson.h"
#include "PemzoSyncCore/AI/SealingLabels.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoPlatform/Settings/JsonNumbers.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace pemzo {

namespace {

const QString vKey = QStringLiteral("v");
const QString updatedKey = QStringLiteral("updated");
const QString deviceKey = QStringLiteral("device");
const QString profilesKey = QStringLiteral("profiles");
const QString modelKey = QStringLiteral("model");
const QString myWordsKey = QStringLiteral("myWords");
const QString groqKeyKey = QStringLiteral("groqKey");
const QString smartDictationKey = QStringLiteral("smartDictation");
const QString enabledKey = QStringLiteral("enabled");
const QString heardAsKey = QStringLiteral("heardAs");
const QString wordsFromMacKey = QStringLiteral("wordsFromMac");
const QString neverRulesKey = QStringLiteral("neverRules");

const QString label = QString::fromLatin1(SealingLabels::aiSettings);

// One word's heard-as spellings: a list keeps its strings, a single string is
// a list of one, anything else is no spelling at all.
QStringList readSpellings(const QJsonValue& value)
{
    if (value.isString())
        return {value.toString()};
    QStringList list;
    for (const QJsonValue item : value.toArray()) {
        if (item.isString())
            list.append(item.toString());
    }
    return list;
}

// Elements that are not rules, and rules without text, are dropped.
QList<NeverRule> readNeverRules(const QJsonValue& value)
{
    QList<NeverRule> rules;
    for (const QJsonValue item : value.toArray()) {
        std::optional<NeverRule> rule = NeverRule::fromJson(item);
        if (rule && !rule->text.isEmpty())
            rules.append(*rule);
    }
    return rules;
}

} // namespace

std::optional<AISettings> AISettings::fromJson(const QJsonObject& json)
{
    using RecordJson::missing;
    AISettings settings;

    if (const QJsonValue v = json.value(vKey); !missing(v)) {
        const auto number = RecordJson::integer(v);
        if (!number)
            return std::nullopt;
        settings.v = *number;
    }
    if (const QJsonValue updated = json.value(updatedKey); !missing(updated)) {
        const auto number = JsonNumbers::integral(updated);
        if (!number)
            return std::nullopt;
        settings.updated = *number;
    }
    if (const QJsonValue device = json.value(deviceKey); !missing(device)) {
        if (!device.isString())
            return std::nullopt;
        settings.device = device.toString();
    }
    if (const QJsonValue profiles = json.value(profilesKey); !missing(profiles)) {
        if (!profiles.isArray())
            return std::nullopt;
        for (const QJsonValue item : profiles.toArray()) {
            std::optional<AIProfile> style = AIProfile::fromJson(item);
            if (!style)
                return std::nullopt;
            settings.profiles.append(*style);
        }
    }
    if (const QJsonValue model = json.value(modelKey); !missing(model)) {
        if (!model.isString())
            return std::nullopt;
        if (!model.toString().isEmpty())
            settings.model = model.toString();
    }
    if (const QJsonValue words = json.value(myWordsKey); !missing(words)) {
        const auto list = RecordJson::strings(words);
        if (!list)
            return std::nullopt;
        settings.myWords = *list;
    }
    if (const QJsonValue key = json.value(groqKeyKey); !missing(key)) {
        if (!key.isString())
            return std::nullopt;
        if (!key.toString().isEmpty())
            settings.groqKey = key.toString();
    }
    if (const QJsonValue smart = json.value(smartDictationKey); !missing(smart)) {
        const QJsonValue enabled = smart.toObject().value(enabledKey);
        if (!smart.isObject() || !enabled.isBool())
            return std::nullopt;
        settings.smartDictation.enabled = enabled.toBool();
    }
    const QJsonObject heardAs = json.value(heardAsKey).toObject();
    for (auto it = heardAs.begin(); it != heardAs.end(); ++it)
        settings.heardAs.insert(it.key(), readSpellings(it.value()));
    settings.wordsFromMac = JsonNumbers::integral(json.value(wordsFromMacKey));
    settings.neverRules = readNeverRules(json.value(neverRulesKey));
    return settings;
}

QJsonObject AISettings::toJson() const
{
    QJsonArray styles;
    for (const AIProfile& style : profiles)
        styles.append(style.toJson());
    QJsonObject spellingsByWord;
    for (auto it = heardAs.begin(); it != heardAs.end(); ++it)
        spellingsByWord.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QJsonArray rules;
    for (const NeverRule& rule : neverRules)
        rules.append(rule.toJson());

    QJsonObject json{
        {vKey, v},
        {updatedKey, updated},
        {deviceKey, device},
        {profilesKey, styles},
        {modelKey, model},
        {myWordsKey, QJsonArray::fromStringList(myWords)},
        {smartDictationKey, QJsonObject{{enabledKey, smartDictation.enabled}}},
        {heardAsKey, spellingsByWord},
        {neverRulesKey, rules},
    };
    if (groqKey)
        json.insert(groqKeyKey, *groqKey);
    if (wordsFromMac)
        json.insert(wordsFromMacKey, *wordsFromMac);
    return json;
}

QByteArray AISettings::seal(const LinkCode& link) const
{
    const ClipCrypto crypto(link.key);
    return crypto.sealBlob(QJsonDocument(toJson()).toJson(QJsonDocument::Compact), label);
}

std::optional<AISettings> AISettings::open(const QByteArray& sealed, const LinkCode& link)
{
    const QByteArray json = ClipCrypto(link.key).openBlob(sealed, label);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw SyncAPI::APIError(SyncAPI::APIError::badResponse);
    std::optional<AISettings> settings = fromJson(document.object());
    if (!settings)
        throw SyncAPI::APIError(SyncAPI::APIError::badResponse);
    if (settings->v != 1)
        return std::nullopt;
    return settings;
}

QList<std::pair<QString, QStringList>> AISettings::vocabulary() const
{
    // Keys that normalise alike share one list, filled in the map's sorted
    // key order, so the merge comes out the same on every read.
    QHash<QString, QStringList> lookup;
    for (auto it = heardAs.begin(); it != heardAs.end(); ++it)
        lookup[normalize(it.key())] += it.value();

    QList<std::pair<QString, QStringList>> words;
    QSet<QString> taken;
    for (const QString& raw : myWords) {
        const QString word = normalize(raw);
        if (word.isEmpty() || taken.contains(word))
            continue;
        taken.insert(word);
        QStringList kept;
        for (const QString& spelling : lookup.value(word)) {
            const QString normal = normalize(spelling);
            if (!normal.isEmpty() && !kept.contains(normal))
                kept.append(normal);
        }
        words.append({word, kept});
    }
    return words;
}

QString AISettings::normalize(const QString& word)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString normal = word.trimmed();
    normal.replace(QChar(0x2019), QLatin1Char('\''));
    normal.replace(whiteSpace, QStringLiteral(" "));
    return normal;
}

} // namespace pemzo
