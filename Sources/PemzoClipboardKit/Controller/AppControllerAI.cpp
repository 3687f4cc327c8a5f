// The controller's AI side of the visible state: the phone's styles and
// settings, the chat key, Smart dictation and the merged words, and the
// hand-over of the words to dictation.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/WordMerge.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/RelativeTime.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QDateTime>

namespace pemzo {

namespace {

// Where a word of the words page comes from; the same in both editions.
QString sourceLabel(MergedWord::Source source)
{
    switch (source) {
    case MergedWord::Source::phone:
        return QStringLiteral("Dodu");
    case MergedWord::Source::mac:
        return QStringLiteral("This computer");
    case MergedWord::Source::both:
        break;
    }
    return QStringLiteral("Dodu and this computer");
}

} // namespace

void AppController::refreshWords()
{
    const QList<MergedWord> merged = WordMerge::merge(m_ai->store().settings(), m_ai->macWords().all());
    QList<WordRow> rows;
    rows.reserve(merged.size());
    for (const MergedWord& word : merged)
        rows.append(WordRow{word.text, word.heardAs, sourceLabel(word.source)});
    m_state->setWords(rows);
    // Shown off after every refresh; never turned on here.
    if (m_state->helpTrain())
        m_state->setHelpTrain(false);
}

void AppController::refreshAI()
{
    // 1.
    refreshWords();
    // 2. One reading of the record for the whole refresh.
    const std::optional<AISettings> settings = m_ai->store().settings();
    const QString phone = Edition::phone();
    // 3.
    m_state->setAiFromPhone(settings.has_value());
    // 4. The key itself is only asked whether it is there; it goes nowhere.
    const bool keyHere = m_ai->keys().load().has_value();
    std::optional<QString> keyLine;
    if (keyHere)
        keyLine = QStringLiteral("This computer's key");
    else if (settings && settings->groqKey)
        keyLine = QStringLiteral("Your ") + phone + QStringLiteral("'s key");
    m_state->setAiKey(keyLine);
    m_state->setAiKeyOnMac(keyHere);
    // 5.
    m_state->setAiModel(settings ? settings->model : AISettings::defaultModel());
    m_state->setAiProfiles(settings && !settings->profiles.isEmpty() ? settings->profiles : AIProfiles::defaults());
    const QStringList words = m_ai->words();
    m_state->setAiWords(words.size());
    m_state->setSmartDictation(m_ai->smartDictation());
    // 6.
    QString note;
    if (m_defaults.contains(AIController::smartDictationKey)) {
        const bool phoneOn = settings && settings->smartDictation.enabled;
        note = QStringLiteral("Changed on this computer (your ") + phone + QStringLiteral(" has it ") +
               (phoneOn ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(")");
    } else if (settings) {
        note = QStringLiteral("Same as your ") + phone;
    } else {
        note = QStringLiteral("Off until your ") + phone + QStringLiteral(" shares its settings, or switch it on here");
    }
    m_state->setSmartDictationNote(note);
    // 7.
    m_state->setRewriteShortcut(m_rewrite->pickerShortcut());
    m_state->setProfileShortcuts(m_rewrite->profileShortcuts());
    // 8.
    QString source;
    if (m_engine->isLinked() && settings) {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis());
        source = QStringLiteral("Your ") + phone + QStringLiteral("'s ") + QString::number(settings->profiles.size()) +
                 QStringLiteral(" styles · updated ") + RelativeTime::ago(settings->updated, now) + QStringLiteral(".");
        if (!words.isEmpty())
            source += QStringLiteral(" My words (") + QString::number(words.size()) +
                      QStringLiteral(") keep their spelling in rewrites and dictation.");
    } else if (m_engine->isLinked() && !m_ai->store().missing()) {
        source = QStringLiteral("Checking your ") + phone + QStringLiteral("'s AI settings…");
    } else if (m_engine->isLinked()) {
        source = QStringLiteral("Your ") + phone +
                 QStringLiteral(" hasn't shared its AI settings yet, so these are Pemzo's built-in styles. "
                                "Update Pemzo on the phone to bring yours.");
    } else {
        source = QStringLiteral("Link with your ") + phone +
                 QStringLiteral(" to bring its styles, My words and Smart dictation setting.");
    }
    m_state->setAiSource(source);
}

void AppController::applyAI()
{
    // An equal list leaves the engine as it is; another is loaded with it.
    const QList<VocabEntry> vocab = m_ai->vocab();
    if (m_voice->words() != vocab)
        m_voice->setWords(vocab);
    m_rewrite->registerKeys();
}

} // namespace pemzo
