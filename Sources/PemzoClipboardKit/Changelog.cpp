#include "PemzoClipboardKit/Changelog.h"

#include <QDate>

namespace pemzo {

namespace {

QList<Changelog::Release> table()
{
    return {
        {"0.12.3", 37, "2026-11-18", "Your rules, and more models",
         {"Rules you write on the phone now apply to every rewrite and dictation on this computer.",
          "More local polish models to choose from, each with its size shown before you download it."}},
        {"0.12.2", 36, "2026-11-18", "Your newest voice version, sooner",
         {"A new version of your voice model is fetched as soon as it is ready, not at the next start.",
          "The Advanced page shows which version is in use and how much better it hears you."}},
        {"0.12.1", 35, "2026-11-05", "Voice training is gone",
         {"Training a voice model on this computer is taken out; the models you already have keep working."}},
        {"0.12.0", 34, "2026-10-30", "Codes from your Dodu",
         {"One-time codes that arrive on the phone show up here, ready to paste.",
          "A notice names the code and the app it came from.",
          "Press Ctrl+V as soon as the notice shows to paste the code."}},
        {"0.11.1", 33, "2026-10-28", "Look Up is taken out again",
         {"The Look Up command is removed while it is reworked."}},
        {"0.10.8", 31, "2026-10-28", "The last loose ends",
         {"The first dictation after waking from sleep is no longer lost.",
          "Settings pages open faster.",
          "Clearer messages when the microphone can't be used.",
          "Smaller fixes across the history window."}},
        {"0.10.7", 30, "2026-10-28", "Edit by voice, Try Again, and rewrites you can trust",
         {"Select text and say what to change: the Edit style rewrites the selection.",
          "Try Again runs the last dictation through its style once more.",
          "A rewrite never replaces your text when the answer comes back empty or cut short.",
          "Rewrites keep your own words spelled as you wrote them.",
          "A rewrite that takes too long is stopped, and your text stays as it was.",
          "The rewrite menu shows which engine will answer.",
          "Undo brings back the text exactly as it was before a rewrite.",
          "Rewrites no longer put quotation marks around their answer."}},
        {"0.10.6", 29, "2026-10-28", "Airtight pasting, and dictations that are never lost",
         {"Pasting waits until the window you came from has the focus again.",
          "When pasting isn't possible, the text stays on the clipboard and a notice says so.",
          "Every dictation is saved before it is typed, so a crash can't lose it.",
          "The clipboard's earlier content comes back after pasting when you asked for that.",
          "Terminals get the paste keys they expect.",
          "A dictation that fails to decode keeps its recording for another try.",
          "A paste no longer lands in the wrong window after a quick switch of apps."}},
        {"0.10.5", 28, "2026-10-28", "Text goes where you are, and the next dictation can start at once",
         {"Dictated text goes into the field that has the focus when the dictation ends.",
          "A new dictation can start while the last one is still being polished.",
          "Spaces and capitals fit the text before the caret.",
          "No more double space after some dictations.",
          "The pill tells you when the text couldn't be typed and was copied instead."}},
        {"0.10.4", 27, "2026-10-28", "Rewrites and dictations land in floating windows",
         {"When no text field has the focus, a rewrite or a dictation opens in a small floating window to copy "
          "from.",
          "The floating window closes with Escape and leaves its text in the history."}},
        {"0.10.3", 26, "2026-10-28", "Rewrite shortcuts that always work, paste, and stay copied",
         {"Rewrite shortcuts work in every app.",
          "A rewrite pastes its answer in place of the selection.",
          "The answer also stays on the clipboard.",
          "Settings point out a shortcut that another app already uses.",
          "Delete clears a shortcut while it is being recorded.",
          "The rewrite menu opens under the pointer.",
          "The rewrite menu's shortcut is no longer lost after a restart."}},
        {"0.10.2", 25, "2026-10-28", "Simpler Settings, and a rewrite shortcut for every style",
         {"Settings are sorted into fewer pages, with a search over them.",
          "Every style can have its own rewrite shortcut.",
          "Options you rarely need fold away until you ask for them.",
          "The Styles page shows where each style runs.",
          "The arrow keys in the search move between pages.",
          "A switch now shows its real position after a change was refused."}},
        {"0.10.1", 24, "2026-10-28", "Choose the recording pill's look",
         {"Pick Paper or Divu for the recording pill in Settings › General."}},
        {"0.10.0", 23, "2026-10-28", "Instant recording, and nothing you say is ever lost",
         {"Recording starts the moment you press the key; the microphone warms up meanwhile.",
          "Every recording is kept until its text is safely typed.",
          "A dictation cut off by sleep or a crash is offered again at the next start.",
          "Recent dictations can be typed again from the history.",
          "Choose how long dictations are kept.",
          "Recordings are stored compressed and take a tenth of the space.",
          "Escape cancels a dictation.",
          "Hold the dictation key to talk, or press it once to start and once to stop.",
          "Sounds tell you when recording starts and stops, and a tick when the text is in.",
          "The first word of a dictation is no longer cut off."}},
        {"0.9.9", 22, "2026-10-26", "\"Starting mic…\" until the microphone hears",
         {"The pill says \"Starting mic…\" until the first sound arrives, so you know when to speak."}},
        {"0.9.8", 21, "2026-10-26", "The pill shows at once",
         {"The recording pill appears the moment a dictation starts."}},
        {"0.9.7", 20, "2026-10-26", "Arm's length and noisy rooms",
         {"Quiet voices from further away are heard better.",
          "Steady background noise, such as a fan, is reduced before decoding."}},
        {"0.9.6", 19, "2026-10-26", "A new Transcribe window",
         {"Drop audio or video files on the Transcribe window to turn them into text.",
          "A finished transcript can be copied or saved."}},
        {"0.9.5", 18, "2026-10-26", "The tray icon is back",
         {"The icon shows again after the desktop's panel restarts."}},
        {"0.9.4", 17, "2026-10-26", "Lighter and faster",
         {"The voice model loads only when you dictate and unloads when it is idle.",
          "Less memory in use while waiting.",
          "The history opens faster when it holds many clips."}},
        {"0.9.3", 16, "2026-10-26", "Video calls hear you again",
         {"Dictating no longer takes the microphone away from a call in another app."}},
        {"0.9.2", 15, "2026-10-26", "Divu everywhere",
         {"The Divu look comes to the history window and the notices.",
          "Light and dark follow your choice in Settings."}},
        {"0.9.1", 14, "2026-10-26", "One look across the app",
         {"Buttons, switches and lists share one design in every window."}},
        {"0.9.0", 13, "2026-10-26", "Cloud backups for the computer",
         {"Back up your clips and words, sealed with your key, and restore them on a new computer."}},
        {"0.8.2", 12, "2026-10-26", "Noise, measured in your own room",
         {"The microphone test shows the background level where you are.",
          "It says what to change when the room is too noisy."}},
        {"0.8.1", 11, "2026-10-25", "Every word decoded",
         {"Long dictations are decoded in pieces, so no word at the end goes missing."}},
        {"0.8.0", 10, "2026-10-25", "Reliability",
         {"Sync reconnects on its own after sleep and network changes.",
          "Problems are listed under Diagnostics on the Advanced page, each with its fix."}},
        {"0.4 to 0.7", std::nullopt, "2026-10-25", "Dictation with your own voice model",
         {"Dictate into any app with a shortcut.",
          "Speech is decoded on this computer; no recording leaves it.",
          "A voice model that knows your voice, fetched once.",
          "Your words from the phone keep their spelling.",
          "Smart styles tidy up what you said.",
          "The menu shows how dictation is doing at a glance."}},
        {"0.3", std::nullopt, "2026-10-25", "The history panel",
         {"Open the clipboard history with a hot key and pick a clip with the arrow keys.",
          "Pinned clips stay at the top."}},
        {"0.2", std::nullopt, "2026-10-21", "Searchable history", {"Type to search every clip you copied."}},
        {"0.1", std::nullopt, "2026-10-20", "One clipboard for the computer and your Dodu",
         {"Copy on one device and paste on the other, encrypted end to end."}},
    };
}

} // namespace

QString Changelog::Release::dateLabel(const QString& date, const QLocale& locale)
{
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return date;
    return locale.toString(day, QStringLiteral("d MMM yyyy"));
}

const QList<Changelog::Release>& Changelog::releases()
{
    static const QList<Release> list = table();
    return list;
}

std::optional<Changelog::Release> Changelog::release(const QString& version)
{
    for (const Release& r : releases()) {
        if (r.version == version)
            return r;
    }
    return std::nullopt;
}

} // namespace pemzo
