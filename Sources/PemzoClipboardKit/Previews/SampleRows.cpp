/*
 * Makes the inputs that single pictures need beyond the shared sample user: dictation records and
 * a history over them, a cut link code, style and shortcut choices, microphone levels, a backup
 * manifest and sign-in states. Nothing here keeps state between calls; the caller gets a new value
 * or object and owns it. Ages are counted back from the `now` passed in. dictationModel() starts
 * from Previews::sampleModel() and adds what dictations() gives, while damagedLinkCode() and
 * linkError() work as a pair in the picture of a failed link.
 */
#include "PemzoClipboardKit/Previews/SampleRows.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/Previews/Previews.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerModel.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pemzo::SampleRows {

namespace {

// A dictation is selected by this prefix and the record's own id, as in "dictation-a", so it has
// to match the ids HistoryModel::dictationItem() gives.
const QString dictationPrefix = QStringLiteral("dictation-");
constexpr qsizetype linkCodeShown = 23;

DivuTone toneOf(StatusLine::Tone tone)
{
    // Without a default case a compiler can warn when StatusLine::Tone gains a value. Idle leaves
    // the switch and shares the last return with values not listed.
    switch (tone) {
    case StatusLine::Tone::good:
        return DivuTone::good;
    case StatusLine::Tone::busy:
        return DivuTone::busy;
    case StatusLine::Tone::bad:
        return DivuTone::bad;
    case StatusLine::Tone::idle:
        break;
    }
    return DivuTone::idle;
}

} // namespace

QByteArray peaks()
{
    QByteArray bytes;
    for (int i = 0; i < 160; ++i) {
        // The product of the sines lies between -1 and 1, so a bar lies between 20 and 220 and the
        // clamp matters only if the constants change. At i = 5 it is about 0.247 * 100 + 120 =
        // 144.7, stored as 144.
        const double value = std::sin(0.05 * i) * std::sin(0.31 * i) * 100 + 120;
        // Through quint8 first, as values above 127 don't fit a signed char; a reader has to take
        // the bytes as unsigned.
        bytes.append(char(quint8(std::clamp(value, 0.0, 255.0))));
    }
    return bytes;
}

QList<DictationRecord> dictations(const QDateTime& now, bool failed)
{
    const qint64 millis = now.toMSecsSinceEpoch();
    // Newest first: a is 180,000 ms or 3 minutes old, b 2,400,000 ms or 40 minutes.
    DictationRecord a;
    a.id = QStringLiteral("a");
    a.text = QStringLiteral("Assalamu alaikum Ammi, I'll come over after Jummah today, InshaAllah. Let me know if you "
                            "need anything from the store.");
    a.heard = QStringLiteral("assalamu alaikum ammi um I'll come over after jummah today inshallah so let me know if "
                             "you need anything from the store");
    a.app = QStringLiteral("net.whatsapp.WhatsApp");
    a.appName = QStringLiteral("WhatsApp");
    a.created = millis - 180'000;
    a.seconds = 9.5;
    a.mode = QStringLiteral("Smart");
    a.model = QStringLiteral("Your voice v3");
    a.polishedBy = QStringLiteral("Groq · openai/gpt-oss-120b");
    a.audio = QStringLiteral("a.bin");
    a.peaks = peaks();

    DictationRecord b;
    b.id = QStringLiteral("b");
    b.app = QStringLiteral("com.apple.Terminal");
    b.appName = QStringLiteral("Terminal");
    b.created = millis - 2'400'000;
    b.seconds = 3.1;
    b.mode = QStringLiteral("Plain");
    b.model = QStringLiteral("Your voice v3");
    b.audio = QStringLiteral("b.bin");
    b.peaks = peaks();
    // b gets either an error or a text, never both; a is the same in both variants.
    if (failed)
        b.error = QStringLiteral("The voice model couldn't be loaded: ")
            + VoiceEngineHost::Damaged(QString(), {QStringLiteral("encoder.int8.onnx")}).description();
    else
        b.text = QStringLiteral("Run the tests again and send me the failures.");
    return {a, b};
}

std::unique_ptr<HistoryModel> dictationModel(const QDateTime& now, bool failed)
{
    std::unique_ptr<HistoryModel> model = Previews::sampleModel(now);
    QHash<QString, DictationRecord> records;
    QList<HistoryItem> clips;
    for (const DictationRecord& record : dictations(now, failed)) {
        clips.append(HistoryModel::dictationItem(record, Previews::computerName));
        // Keyed by the id of the clip made from the record, not by record.id, so a selected row
        // leads to its record.
        records.insert(clips.last()->id, record);
    }
    model->dictationActions.choices = [] {
        return QStringList{QStringLiteral("Your voice v3 (in use)"), QStringLiteral("Original model")};
    };
    // The records first: the selected dictation's pane reads its record when the rows are listed.
    model->setDictationRecords(records);
    model->setDictations(clips);
    model->setFilter(HistoryFilter::dictations);
    model->setSelectedID(dictationPrefix + (failed ? QStringLiteral("b") : QStringLiteral("a")));
    return model;
}

std::unique_ptr<HistoryModel> emptyModel()
{
    // Made directly and not through sampleModel(), which would bring the sample clips along.
    auto model = std::make_unique<HistoryModel>(Previews::computerName);
    model->linked = false;
    model->status = StatusLine{StatusLine::notLinkedText, StatusLine::Tone::idle};
    model->reset();
    return model;
}

QString damagedLinkCode()
{
    LinkCode code;
    code.url = QUrl(QStringLiteral("https://sync.example.net"));
    code.token = QStringLiteral("c2FtcGxlLXRva2VuLWZvci1wcmV2aWV3cw");
    code.key = QByteArray(32, '\x5a');
    // The whole code is encoded first and then cut, so it begins like a real one and fails only
    // because the rest is missing.
    return code.encoded().left(linkCodeShown);
}

std::optional<QString> linkError(const QString& code)
{
    // Parsing is done just to see whether it throws. A ParseError becomes a sentence; another kind
    // of exception goes on to the caller.
    try {
        (void)LinkCode::parse(code);
        return std::nullopt;
    } catch (const LinkCode::ParseError& error) {
        return error.description();
    }
}

DictationMode editedMode()
{
    const QList<DictationMode>& modes = DictationMode::builtIn();
    const auto custom = std::find_if(modes.cbegin(), modes.cend(),
                                     [](const DictationMode& mode) { return mode.kind == DictationMode::Kind::custom; });
    // The fallback relies on builtIn() holding at least one style, since first() must not be
    // called on an empty list.
    return custom != modes.cend() ? *custom : modes.first();
}

std::optional<ModeShortcut> shortcutOf(const AppState& state, const QString& modeID)
{
    const auto found = state.modeShortcuts().constFind(modeID);
    // The entry is copied out, so the result stays valid when the state changes or goes.
    return found != state.modeShortcuts().constEnd() ? std::optional(*found) : std::nullopt;
}

DivuMenuHeaderState menuHeaderState(const AppState& state)
{
    return {state.status().text, toneOf(state.status().tone), state.linked(), state.paused(), state.phoneLine()};
}

std::unique_ptr<RewritePickerModel> rewritePicker()
{
    auto model = std::make_unique<RewritePickerModel>();
    model->setProfiles(AIProfiles::defaults());
    model->setShortcuts({{QStringLiteral("fix"), Shortcut{3, Shortcut::controlKey | Shortcut::optionKey}}});
    model->setPreview(QStringLiteral("hey can u send me the report by friday, thx"));
    model->setSelected(1);
    return model;
}

InputLevels testSignalLevels()
{
    InputLevels levels;
    std::vector<float> window(512);
    for (int j = 0; j < 120; ++j) {
        // Nine windows make a round: j = 0 to 4 are loud, 5 to 8 quiet, 9 loud again. 120 windows
        // are 13 rounds and three more, so the last ones fed are loud.
        const float gain = j % 9 < 5 ? 0.06f : 0.008f;
        // The sample count runs on across windows, so the tone has no jump at a border: window 1
        // starts at sample 512, right after 511.
        for (int k = 0; k < 512; ++k)
            window[size_t(k)] = std::sin(float(512 * j + k) * 0.07f) * gain;
        levels.add(std::span<const float>(window));
    }
    return levels;
}

MacBackup::Manifest manifest(const QDateTime& now)
{
    MacBackup::Manifest manifest;
    manifest.date = QStringLiteral("2026-10-25T09-12-00-000Z");
    manifest.created = now.toMSecsSinceEpoch() - 86'400'000;
    manifest.app = QStringLiteral("Pemzo Clipboard");
    manifest.appVersion = QStringLiteral("0.9.0");
    manifest.partBytes = 33'554'432;
    manifest.chunkBytes = 1'048'576;
    manifest.plainBytes = 50'000'000;
    // 50,000,000 plain bytes at 33,554,432 a part need two parts, numbered from 0; change the list
    // along with those sizes.
    manifest.parts = {{0, 33'555'088, QString()}, {1, 16'000'000, QString()}};
    manifest.stats = {12480, 312, 312, 42, 9, 6, 0, true};
    manifest.device = QStringLiteral("Amina's laptop");
    manifest.platform = QStringLiteral("mac");
    manifest.mac = QStringLiteral("abc");
    return manifest;
}

std::unique_ptr<AccountModel> signedInAccount()
{
    auto account = std::make_unique<AccountModel>();
    account->setSignedIn(true);
    account->setPaired(true);
    account->setEmail(email);
    account->setGoogleAvailable(true);
    return account;
}

std::shared_ptr<AccountModel> signInOffered()
{
    // Shared and not unique, because the onboarding shots of one appearance keep the same account.
    auto account = std::make_shared<AccountModel>();
    account->setGoogleAvailable(true);
    account->setAppleAvailable(false);
    return account;
}

} // namespace pemzo::SampleRows
