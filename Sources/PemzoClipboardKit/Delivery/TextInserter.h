#pragma once

#include "PemzoClipboardKit/Dictation/AfterDictating.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

namespace pemzo {

class DeliveryClock;

// The raw values of AfterDictating, equal to the case names.
QString rawValue(AfterDictating value);
std::optional<AfterDictating> afterDictatingFromRaw(const QString& raw);

// What the inserter needs of the sync engine around its own pasteboard
// writes. The controller wires these to the engine's suspendCapture(),
// wroteWhileSuspended(), resumeCapture() and its hold on incoming clips; an
// unset hook does nothing.
struct CaptureHooks {
    std::function<void()> suspendCapture;
    std::function<void()> wroteWhileSuspended;
    std::function<void()> resumeCapture;
    std::function<void()> holdIncoming;
    std::function<void()> releaseIncoming;
};

// Hands out the pasted text and notes the first read after the press.
class ReadWatcher final : public PasteboardDataProvider {
    Q_DISABLE_COPY(ReadWatcher)
public:
    ReadWatcher(const QString& text, DeliveryClock* clock);

    std::optional<QByteArray> provideData(const QString& type) override;

    const QString& text() const { return m_text; }
    // Reads before this moment don't count.
    double since = std::numeric_limits<double>::infinity();
    std::optional<double> readAt;

private:
    QString m_text;
    DeliveryClock* m_clock;
};

// Posts the paste and copy strokes each window takes: Ctrl+V and Ctrl+C, and
// Shift too in terminals, which keep Ctrl+V and Ctrl+C for the program they
// run. The xterm family binds neither and pastes the primary selection with
// Shift+Insert, so the clip is offered there as well.
class Paster {
public:
    static constexpr quint16 keyV = 9;
    static constexpr quint16 keyC = 8;
    // The Mac's Help key sits where Insert is.
    static constexpr quint16 keyInsert = 114;

    enum class PasteKeys { controlV, controlShiftV, shiftInsert };
    // By the class of the window in front.
    static PasteKeys pasteKeys(const QString& windowClass);

    // The clip to paste is this program's last write on the pasteboard.
    static void pasteIntoFrontApp(Pasteboard* pasteboard);
    static void copyInFrontApp();
    // Whether strokes can be posted at all.
    static bool isTrusted();
    // X11 asks no permission for synthetic strokes: nothing to request.
    static void requestTrust() {}
    // Terminals by the class of their window.
    static bool isTerminal(const QString& windowClass);
};

// Puts finished text where the user is typing, through the pasteboard and a
// synthetic paste, and copies the user's selection. Main thread only; both
// operations run one at a time on the delivery queue. Whenever the text
// can't be pasted it stays on the clipboard and one sentence says why.
class TextInserter {
public:
    struct Result {
        enum class Kind { copied, pasted, dropped };
        Kind kind = Kind::dropped;
        std::optional<QString> why; // copied only

        static Result copied(const std::optional<QString>& why = std::nullopt) { return {Kind::copied, why}; }
        static Result pasted() { return {Kind::pasted, std::nullopt}; }
        static Result dropped() { return {Kind::dropped, std::nullopt}; }
        bool operator==(const Result&) const = default;
    };

    struct Check {
        enum class Kind { go, drop, copyOnly };
        Kind kind = Kind::go;
        QString sentence; // copyOnly only

        static Check go() { return {Kind::go, {}}; }
        static Check drop() { return {Kind::drop, {}}; }
        static Check copyOnly(const QString& sentence) { return {Kind::copyOnly, sentence}; }
    };

    struct Request {
        QString text;
        AfterDictating mode = AfterDictating::pasteAndKeep;
        // The text becomes an ordinary clip of the history.
        bool asClip = false;
        // None: wherever the focus is.
        std::optional<InsertTarget> target;
        bool canPaste = true;
        CaptureHooks engine;
        Pasteboard* pasteboard = nullptr;
        // Presses the paste keys; Paster::pasteIntoFrontApp when unset.
        std::function<void()> press;
        double readWait = 2.5;
        double minWait = 0.6;
        // Waits until no modifier is held; waitForModifiers when unset.
        std::function<QCoro::Task<bool>()> waitForKeys;
        // Asked before anything is written and again just before the paste.
        std::function<Check()> check;
    };

    using SavedItem = QList<QPair<QString, QByteArray>>;
    using Saved = QList<SavedItem>;

    static inline const QString accessibilitySentence =
        QStringLiteral("Allow Accessibility in Settings to paste it for you");
    static inline const QString passwordFieldSentence = QStringLiteral("It's a password field. Paste it yourself.");
    static inline const QString promptSuffix = QStringLiteral(" is asking for a password. Paste it yourself.");
    static inline const QString theApp = QStringLiteral("The app");
    static inline const QString keysHeldSentence = QStringLiteral("Keys were held down. It's on the clipboard, press Ctrl+V.");
    static inline const QString couldNotGoBack = QStringLiteral("Couldn't go back to ");
    static inline const QString theAppLower = QStringLiteral("the app");
    static inline const QString notTakenSentence =
        QStringLiteral("The app didn't take the paste. It's on the clipboard.");

    static constexpr double releaseDelay = 0.6;
    static constexpr double pollSeconds = 0.02;
    static constexpr double selectionSettle = 0.05;
    static constexpr double readSlack = 0.12;
    static constexpr double keyPollSeconds = 0.015;
    static constexpr double keyWaitLimit = 8;
    static constexpr int copyPolls = 40;
    static constexpr double copyPollSeconds = 0.05;

    static QCoro::Task<Result> deliver(Request request);
    // The user's selected text, or none.
    static QCoro::Task<std::optional<QString>> copySelection(CaptureHooks engine, Pasteboard* pasteboard);

    static Saved save(Pasteboard& pasteboard);
    static void restore(const Saved& saved, Pasteboard& pasteboard);
    // The default key wait: up to 8 seconds for Shift, Control, Alt and Super to be let go.
    static QCoro::Task<bool> waitForModifiers();

private:
    static QCoro::Task<Result> job(Request request);
    static QCoro::Task<Result> deliverNow(const Request& request);
    static QCoro::Task<Result> watchedPaste(const Request& request);
    static QCoro::Task<std::optional<QString>> copySelectionNow(CaptureHooks engine, Pasteboard* pasteboard);
};

} // namespace pemzo
