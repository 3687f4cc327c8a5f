// The history's one-time jobs over the older layout: a single sealed list
// "dictations.bin" and the recordings folder "Dictations".

#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoVoice/DictationHistory/DictationLabels.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace pemzo {

namespace {

// Metadata entry written once the old list's rows are in the database; its value is text such as
// "7 of 10", records taken out of elements found.
const QString legacyMetaKey = QStringLiteral("legacy");

// A file that can't be read, a blob that doesn't open with this key and label, and JSON that isn't
// an array all give nothing. An empty array still counts as a list.
std::optional<QJsonArray> openList(const QString& path, const ClipCrypto& crypto)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        const QJsonDocument json = QJsonDocument::fromJson(crypto.openBlob(file.readAll(), DictationLabels::legacyList));
        if (!json.isArray())
            return std::nullopt;
        return json.array();
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

} // namespace

// Anything but an object gives an empty record, which the import skips yet still counts among the
// list's elements.
DictationHistory::Lossy DictationHistory::Lossy::fromJson(const QJsonValue& element)
{
    if (!element.isObject())
        return {};
    return {DictationRecord::fromJson(element.toObject())};
}

void DictationHistory::moveLegacyRecordings()
{
    const QStringList names = QDir(m_legacyAudioDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // A missing folder lists as empty too, so the new folder isn't made when there is nothing to
    // move.
    if (names.isEmpty())
        return;
    makePrivateFolder(m_audioDirectory);
    qsizetype moved = 0;
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".bin")))
            continue;
        const QString target = m_audioDirectory + QLatin1Char('/') + name;
        if (QFileInfo::exists(target))
            continue; // the one already there stays; so does the old copy
        // A failed rename leaves the recording in the old folder, uncounted, where a later call
        // finds it again.
        if (QFile::rename(m_legacyAudioDirectory + QLatin1Char('/') + name, target))
            ++moved;
    }
    if (moved > 0)
        qCInfo(voiceLog).noquote() << QStringLiteral("dictations: %1 recordings moved to Recordings/").arg(moved);
}

// Gives the records taken in and adds their ids to m_knownIDs, but leaves m_records to the caller.
// The old file is renamed only after the rows are stored, so a failure before that leaves it for
// another try.
QList<DictationRecord> DictationHistory::importLegacy(ClipDatabase& db, const ClipCrypto& crypto,
                                                      const QSet<QString>& have)
{
    if (!QFileInfo::exists(m_legacyFile))
        return {};
    const std::optional<QJsonArray> list = openList(m_legacyFile, crypto);
    if (!list) {
        qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the old list couldn't be opened; left in place");
        return {};
    }

    QList<DictationRecord> records;
    for (const QJsonValue& element : *list) {
        if (std::optional<DictationRecord> record = Lossy::fromJson(element).record)
            records.append(std::move(*record));
    }
    dropUnsafeIds(records);
    // An id already here, or met earlier in the list, is not taken again.
    QSet<QString> taken = have;
    records.removeIf([&](const DictationRecord& record) {
        if (taken.contains(record.id))
            return true;
        taken.insert(record.id);
        return false;
    });

    // All or nothing: every row is sealed before the database is touched, and one that can't be
    // sealed stops the import.
    QList<ClipDatabase::Row> rows;
    rows.reserve(records.size());
    bool sealed = true;
    for (const DictationRecord& record : std::as_const(records)) {
        std::optional<QByteArray> payload = sealRow(crypto, record);
        sealed = payload.has_value();
        if (!sealed)
            break;
        rows.append({record.id, std::move(*payload)});
    }
    if (!sealed || !db.apply(rows, {})) {
        qCCritical(voiceLog).noquote() << QStringLiteral("dictations: the old list couldn't be imported; left in place");
        return {};
    }
    for (const ClipDatabase::Row& row : std::as_const(rows))
        m_knownIDs.insert(row.id);

    // With 10 elements, one not an object and two with ids in `have`, 7 are written: the entry
    // reads "7 of 10" and the log reports 3 left out.
    const qsizetype elements = list->size();
    const qsizetype written = records.size();
    db.setMeta(legacyMetaKey, QStringLiteral("%1 of %2").arg(written).arg(elements));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
    const qint64 seconds = m_clock.nowMillis() / 1000;
    // The result isn't checked: if the list keeps its name, a later import reads it again and
    // drops the records whose ids are in `have`. The time and random tag keep the names of several
    // imported lists apart, as QFile::rename doesn't overwrite.
    QFile::rename(m_legacyFile, m_legacyFile + QStringLiteral(".imported-%1-%2").arg(seconds).arg(tag));
    qCInfo(voiceLog).noquote() << QStringLiteral("dictations: imported %1 from the old list (%2 already here or unreadable)")
                                      .arg(written)
                                      .arg(elements - written);
    return records;
}

} // namespace pemzo
