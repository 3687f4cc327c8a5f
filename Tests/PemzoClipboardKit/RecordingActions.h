#pragma once

// An action table for view tests: every slot records its call, in order,
// and gives the neutral result, so a test sees what a view asked for and
// that it wrote nothing itself (header only).

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/VocabularyView/SayItModel.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace pemzo::test {

// One call: the slot's name and its arguments, each a QVariant of the
// argument's own type (a `SayItModel&` is kept as its address).
struct RecordedCall {
    QString name;
    QVariantList arguments;

    bool operator==(const RecordedCall& other) const = default;
};

inline char* toString(const RecordedCall& call)
{
    QStringList args;
    for (const QVariant& v : call.arguments)
        args << (v.canConvert<QString>() ? v.toString() : QString::fromLatin1(v.typeName()));
    return qstrdup(qPrintable(call.name + QLatin1Char('(') + args.join(QStringLiteral(", ")) + QLatin1Char(')')));
}

class RecordingActions {
public:
    // Installs a recording slot in every slot of the state's table.
    explicit RecordingActions(AppState& state)
    {
        AppState::Actions& a = state.actions();
#define PEMZO_RECORD(slot) a.slot = record(#slot, a.slot)
        PEMZO_RECORD(setPaused);
        PEMZO_RECORD(setHistoryLimit);
        PEMZO_RECORD(setHotKey);
        PEMZO_RECORD(setPasteDirectly);
        PEMZO_RECORD(allowPasting);
        PEMZO_RECORD(setLaunchAtLogin);
        PEMZO_RECORD(setAppearance);
        PEMZO_RECORD(copyLinkCode);
        PEMZO_RECORD(showLink);
        PEMZO_RECORD(unlink);
        PEMZO_RECORD(clearHistory);
        PEMZO_RECORD(clearImages);
        PEMZO_RECORD(syncNow);
        PEMZO_RECORD(openHistory);
        PEMZO_RECORD(link);
        PEMZO_RECORD(replacesLink);
        PEMZO_RECORD(closeLink);
        PEMZO_RECORD(setUseOriginal);
        PEMZO_RECORD(checkVoice);
        PEMZO_RECORD(downloadVoice);
        PEMZO_RECORD(requestMicrophone);
        PEMZO_RECORD(openMicrophoneSettings);
        PEMZO_RECORD(setDictationShortcut);
        PEMZO_RECORD(setAfterDictating);
        PEMZO_RECORD(setSendDictations);
        PEMZO_RECORD(setSoundsOn);
        PEMZO_RECORD(setSoundVolume);
        PEMZO_RECORD(setInsertedTick);
        PEMZO_RECORD(previewSound);
        PEMZO_RECORD(setKeepModelReady);
        PEMZO_RECORD(setUnloadAfterMinutes);
        PEMZO_RECORD(showDictations);
        PEMZO_RECORD(clearDictations);
        PEMZO_RECORD(setDictationRetention);
        PEMZO_RECORD(saveWord);
        PEMZO_RECORD(removeWord);
        PEMZO_RECORD(setHelpTrain);
        PEMZO_RECORD(prepareSayIt);
        PEMZO_RECORD(saveGroqKey);
        PEMZO_RECORD(removeGroqKey);
        PEMZO_RECORD(setSmartDictation);
        PEMZO_RECORD(setRewriteShortcut);
        PEMZO_RECORD(setProfileShortcut);
        PEMZO_RECORD(setStyleShortcut);
        PEMZO_RECORD(selectMode);
        PEMZO_RECORD(saveMode);
        PEMZO_RECORD(deleteMode);
        PEMZO_RECORD(restoreModes);
        PEMZO_RECORD(setModeShortcut);
        PEMZO_RECORD(setAutoSwitchModes);
        PEMZO_RECORD(setProfileMode);
        PEMZO_RECORD(setPolishWith);
        PEMZO_RECORD(setLocalModel);
        PEMZO_RECORD(downloadLocalModel);
        PEMZO_RECORD(removeLocalModel);
        PEMZO_RECORD(openInsights);
        PEMZO_RECORD(runChecks);
        PEMZO_RECORD(fixCheck);
        PEMZO_RECORD(exportLogs);
        PEMZO_RECORD(freeMemory);
        PEMZO_RECORD(toggleDictation);
        PEMZO_RECORD(transcribeFile);
        PEMZO_RECORD(openSettingsPage);
        PEMZO_RECORD(quit);
        PEMZO_RECORD(clearInsights);
        PEMZO_RECORD(checkForUpdates);
        PEMZO_RECORD(setReduceNoise);
        PEMZO_RECORD(setBackupAuto);
        PEMZO_RECORD(setBackupRecordings);
        PEMZO_RECORD(backUpNow);
        PEMZO_RECORD(restoreBackup);
        PEMZO_RECORD(setVoiceProcessing);
        PEMZO_RECORD(setPillTheme);
        PEMZO_RECORD(chooseMicMode);
        PEMZO_RECORD(testMicrophone);
        PEMZO_RECORD(stopMicTest);
#undef PEMZO_RECORD
    }

    // Every call so far, oldest first.
    const QList<RecordedCall>& calls() const { return m_log->calls; }
    QStringList names() const
    {
        QStringList list;
        for (const RecordedCall& call : m_log->calls)
            list << call.name;
        return list;
    }
    // The calls so far, forgetting them.
    QList<RecordedCall> take() { return std::exchange(m_log->calls, {}); }
    void clear() { m_log->calls.clear(); }

    // Runs after each call is recorded: the test playing the slot's owner,
    // for example writing the field back or refusing to.
    void setAnswer(std::function<void(const RecordedCall&)> answer) { m_log->answer = std::move(answer); }

private:
    struct Log {
        QList<RecordedCall> calls;
        std::function<void(const RecordedCall&)> answer;
    };

    template <typename A>
    static QVariant asVariant(A&& argument)
    {
        using T = std::remove_cvref_t<A>;
        if constexpr (std::is_same_v<T, SayItModel>)
            return QVariant::fromValue(static_cast<void*>(&argument));
        else
            return QVariant::fromValue(T(argument));
    }

    // The slot keeps the log alive, so a table that outlives the recorder is still safe to call.
    template <typename R, typename... Args>
    std::function<R(Args...)> record(const char* name, const std::function<R(Args...)>&)
    {
        return [log = m_log, name](Args... args) -> R {
            RecordedCall call{QString::fromLatin1(name), {asVariant(std::forward<Args>(args))...}};
            log->calls.append(call);
            if (log->answer)
                log->answer(call);
            return detail::neutralResult<R>();
        };
    }

    std::shared_ptr<Log> m_log = std::make_shared<Log>();
};

} // namespace pemzo::test
