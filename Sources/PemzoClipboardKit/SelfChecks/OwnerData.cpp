/*
 * Gathers the owner's installed speech data on demand for checks to work on. The model choice and
 * the opened history are kept after first use, while the word list is built anew at each call.
 * Records come from the history, and recording() turns one into samples with the same codec the
 * history was opened with. recognizer() needs an active model, so missing() is best asked first.
 */
#include "PemzoClipboardKit/SelfChecks/OwnerData.h"

#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/AISettingsStore.h"
#include "PemzoSyncCore/AI/WordMerge.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/OwnerModel.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <algorithm>

namespace pemzo {

double OwnerData::Recording::seconds() const
{
    // The cast comes before the division, so part seconds survive: at 16 kHz, 8,000 samples give
    // 0.5.
    return double(samples.size()) / VoiceEngine::sampleRate;
}

OwnerData::OwnerData() : OwnerData(Seams{}) {}

OwnerData::OwnerData(Seams seams) : m_seams(std::move(seams)) {}

OwnerData::~OwnerData() = default;

std::shared_ptr<const Sherpa> OwnerData::sherpa()
{
    return m_seams.sherpa ? m_seams.sherpa : Sherpa::shared();
}

std::optional<QString> OwnerData::vadModel() const
{
    return m_seams.vadModel ? m_seams.vadModel() : std::nullopt;
}

std::optional<QString> OwnerData::missing()
{
    (void)sherpa();
    // The first lack found is the one named, so with neither model there the answer is "no VAD".
    if (!vadModel())
        return QStringLiteral("no VAD");
    if (!model())
        return QStringLiteral("no voice model");
    return std::nullopt;
}

const std::optional<VoiceModelUpdater::Snapshot>& OwnerData::model()
{
    // The outer optional tells whether the lookup was made, the inner one whether it found a
    // model. Finding none is remembered too, so this object doesn't notice a model installed
    // later.
    if (!m_model) {
        // The updater's own changes to the settings stay in this copy.
        m_settings = UserDefaults::inMemoryCopy(UserDefaults::standardPath());
        m_model = OwnerModel::active(*m_settings);
    }
    return *m_model;
}

std::unique_ptr<VoiceEngine> OwnerData::recognizer(const QList<VocabEntry>& vocab, int beams, const QString& work,
                                                   bool hotwords)
{
    // value() throws std::bad_optional_access when no model is active.
    const VoiceModelUpdater::Snapshot& active = model().value();
    return std::make_unique<VoiceEngine>(*active.activeDir, vocab, active.activeKey.has_value(), threads, work, sherpa(),
                                         [](const QString& word) { return WordLists::isLowercase(word); }, hotwords, beams,
                                         std::nullopt);
}

QList<DictationRecord> OwnerData::records()
{
    return history().records();
}

QList<DictationRecord> OwnerData::withRecordings(std::optional<qint64> limit)
{
    QList<DictationRecord> chosen;
    for (const DictationRecord& record : records()) {
        // Tested before adding, so a limit of 0 gives an empty list. Only records with audio
        // count: with limit 2 and audio on the first, third and fourth records, the first and
        // third are returned.
        if (limit && chosen.size() >= *limit)
            break;
        if (record.audio)
            chosen.append(record);
    }
    return chosen;
}

std::optional<OwnerData::Recording> OwnerData::recording(const DictationRecord& record)
{
    if (!record.audio)
        return std::nullopt;
    std::optional<QByteArray> encoded = history().audioData(*record.audio);
    if (!encoded)
        return std::nullopt;
    const std::optional<QList<float>> decoded = m_seams.codec.decode(*encoded);
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    // The encoded bytes are moved out only here, after decoding has read them.
    return Recording{record, std::move(*encoded), std::vector<float>(decoded->cbegin(), decoded->cend())};
}

QList<VocabEntry> OwnerData::vocabulary()
{
    const Edition edition = Edition::current();
    const QString data = HistoryStore::defaultDirectory();
    LinkStore links(edition.keychainService, LinkStore::defaultAccount, keychain());
    AISettingsStore phone(data);
    phone.load(links.load());
    // The audits' own settings, which the word list may write: in memory only.
    UserDefaults auditSettings;
    const MacWords mac(data, auditSettings, LocalVault(edition.keychainService, LocalVault::defaultAccount, keychain()));
    QList<VocabEntry> vocabulary;
    for (const MergedWord& word : WordMerge::merge(phone.settings(), mac.all()))
        vocabulary.append(VocabEntry{word.text, word.heardAs, true});
    return vocabulary;
}

// Ends fall on multiples of pieceEnd until the recording runs out, and the overlap reaches back
// from each end. 700,000 samples give [0, 320000), [288000, 640000) and [608000, 700000). Exactly
// 320,000 give one piece, and 0 samples give the single empty piece [0, 0), so the list is never
// empty.
QList<OwnerData::Piece> OwnerData::wholePieces(qsizetype samples)
{
    QList<Piece> pieces;
    qsizetype start = 0;
    for (qsizetype end = pieceEnd;; end += pieceEnd) {
        const qsizetype stop = std::min(end, samples);
        pieces.append({start, stop});
        if (stop == samples)
            return pieces;
        start = stop - pieceOverlap;
    }
}

bool OwnerData::acceptsLimit(const std::optional<qint64>& limit, CheckOutput& out)
{
    if (limit && *limit < 0) {
        out.notRun(badLimit);
        return false;
    }
    return true;
}

DictationHistory& OwnerData::history()
{
    if (!m_history)
        m_history = DictationHistory::openReadOnly(HistoryStore::defaultDirectory(), Edition::current().keychainService,
                                                   DictationHistory::keychainAccount, keychain(), m_seams.codec);
    return *m_history;
}

Keychain& OwnerData::keychain() const
{
    return m_seams.keychain ? *m_seams.keychain : Keychain::system();
}

} // namespace pemzo
