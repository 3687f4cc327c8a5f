#include "PemzoClipboardKit/FakeDeliveryClock.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoPlatform/Accessibility/MemoryAccessibility.h"
#include "PemzoPlatform/Keys/MemoryKeySender.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"

#include <QCoreApplication>
#include <QTest>

using namespace pemzo;

// Lets lists of strokes be used as a test data column; Qt handles QList of a declared type by
// itself.
Q_DECLARE_METATYPE(pemzo::MemoryKeySender::Stroke)
using pemzo::test::FakeDeliveryClock;
using Result = TextInserter::Result;
using Check = TextInserter::Check;

namespace {

constexpr qint64 editorPid = 200;
constexpr qint64 otherPid = 300;
const AccessibleElement field{QStringLiteral(":1.5"), QStringLiteral("/field")};
const AccessibleElement secret{QStringLiteral(":1.5"), QStringLiteral("/secret")};

// The engine's side, counted.
struct EngineLog {
    int suspends = 0;
    int resumes = 0;
    int wrote = 0;
    int holds = 0;
    int releases = 0;
    QList<double> releaseTimes;

    CaptureHooks hooks(FakeDeliveryClock* clock)
    {
        // Filled by position: suspend, wrote, resume, hold, release. The order has to follow the
        // fields of CaptureHooks, since the callbacks look alike and a swap would still compile.
        return {[this] { ++suspends; }, [this] { ++wrote; }, [this] { ++resumes; }, [this] { ++holds; },
                [this, clock] {
                    ++releases;
                    releaseTimes.append(clock->now());
                }};
    }
};

// One simulated desktop per test. The services are installed globally as pointers to these
// members, so two rigs must not be alive at once, and the destructor resets them before the
// members go away.
struct Rig {
    MemoryAccessibility ax;
    MemoryWindowSystem windows;
    MemoryKeySender keys;
    MemoryKeyboard keyboard;
    FakeDeliveryClock clock;
    MemoryPasteboard pasteboard;
    EngineLog engine;
    QStringList presses;
    QList<double> pressTimes;

    Rig()
    {
        windows.addApp({editorPid, QStringLiteral("Editor"), QStringLiteral("org.example.Editor"), QStringLiteral("Editor")}, 11);
        windows.addApp({otherPid, QStringLiteral("Other"), std::nullopt, QStringLiteral("Other")}, 12);
        windows.setActive(editorPid);
        MemoryAccessibility::Element f;
        f.pid = editorPid;
        // A caret after "abcd" with nothing selected. The target built below remembers the same
        // range, so a later change to {9, 0}, the caret after five more letters, can be told from
        // the starting state.
        f.range = TextRange{4, 0};
        f.value = QStringLiteral("abcd");
        ax.add(field, f);
        // The same element in all but its role, so a test that moves the focus here changes
        // nothing except that the field is a password field.
        MemoryAccessibility::Element s = f;
        s.role = AccessibleRole::passwordField;
        ax.add(secret, s);
        ax.setFocused(editorPid, field);
        DeliveryServices::setForTesting({&ax, &windows, &keys, &clock, &keyboard});
        // Two types, so that a restore which brings back only the plain text is noticed.
        PasteboardItem old;
        old.setData(PasteboardType::string, "old clip");
        old.setData(PasteboardType::html, "<b>old</b>");
        pasteboard.setItems({old});
    }
    ~Rig() { DeliveryServices::resetForTesting(); }

    InsertTarget target()
    {
        InsertTarget t;
        t.app = windows.application(editorPid);
        t.element = field;
        t.context = TextTargetContext::empty(QStringLiteral("Editor"), QStringLiteral("org.example.Editor"));
        t.context.selectedRange = TextRange{4, 0};
        return t;
    }

    TextInserter::Request request(const QString& text, AfterDictating mode)
    {
        TextInserter::Request r;
        r.text = text;
        r.mode = mode;
        r.target = target();
        r.engine = engine.hooks(&clock);
        r.pasteboard = &pasteboard;
        // Logs the press instead of sending keys, so rig.keys stays empty during deliveries. Each
        // entry carries the request's own text, which shows the order of presses when several
        // deliveries run.
        r.press = [this, text] {
            presses.append(text);
            pressTimes.append(clock.now());
        };
        // Answers at once that no keys are held. A test that wants the real wait on the keyboard
        // clears this.
        r.waitForKeys = []() -> QCoro::Task<bool> { co_return true; };
        return r;
    }

    // The application reads the pasteboard at that moment.
    void readAt(double moment)
    {
        clock.at(moment, [this] { pasteboard.data(PasteboardType::string); });
    }

    // Runs the event loop and the clock in turn until done() holds. Events go first, so that a
    // resumed coroutine can schedule its next wait before time moves, and the clock goes just to
    // the next pending moment, so nothing is skipped. Work due after the limit isn't started, and
    // the loop count ends a delivery that never finishes instead of hanging the test.
    template<typename Done>
    void drive(Done done, double limit = 30)
    {
        for (int i = 0; i < 100000 && !done(); ++i) {
            QCoreApplication::processEvents();
            if (done())
                break;
            if (clock.hasPending() && clock.nextMoment() <= limit)
                clock.advanceTo(clock.nextMoment());
        }
    }

    // Runs one delivery to its end. A delivery that hasn't finished when drive gives up is
    // reported as dropped.
    Result run(const TextInserter::Request& r)
    {
        std::optional<Result> result;
        // The request is passed as a parameter, not captured: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension.
        [](TextInserter::Request req, std::optional<Result>* out) -> QCoro::Task<> {
            *out = co_await TextInserter::deliver(req);
        }(r, &result);
        drive([&] { return result.has_value(); });
        return result.value_or(Result::dropped());
    }

    // The marker keeps a clipboard without text apart from one that holds an empty string.
    QString clipboardText() { return pasteboard.string().value_or(QStringLiteral("<none>")); }
};

} // namespace

class TestTextInserter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValues()
    {
        for (AfterDictating value : {AfterDictating::pasteAndKeep, AfterDictating::copyOnly,
                                     AfterDictating::pasteAndRestore})
            QCOMPARE(afterDictatingFromRaw(rawValue(value)), std::optional<AfterDictating>(value));
        QCOMPARE(rawValue(AfterDictating::pasteAndRestore), QStringLiteral("pasteAndRestore"));
        QVERIFY(!afterDictatingFromRaw(QStringLiteral("paste")));
    }

    // Each fallback leaves the text on the clipboard with its sentence and presses nothing.
    void fallbacks_data()
    {
        // The situation is a key that fallbacks() turns into a change to the rig or the request.
        // Elapsed is how long the delivery takes on the fake clock before it gives up.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("why"); // "-" for none
        QTest::addColumn<double>("elapsed");
        const int keep = int(AfterDictating::pasteAndKeep);
        // The permission is missing here too, yet no sentence is expected: with copy only nothing
        // was going to be pasted, so there is nothing to explain.
        QTest::newRow("copy only, even without permission") << "noPermission" << int(AfterDictating::copyOnly) << "-" << 0.0;
        QTest::newRow("no permission") << "noPermission" << keep << "Allow Accessibility in Settings to paste it for you" << 0.0;
        QTest::newRow("password field") << "secure" << keep << "It's a password field. Paste it yourself." << 0.0;
        // The keys come up at 9 s, but the wait gives up at 8, so the release is too late to bring
        // the paste back.
        QTest::newRow("keys held for 9 s") << "keysHeld" << keep << "Keys were held down. It's on the clipboard, press Ctrl+V." << 8.0;
        QTest::newRow("can't go back, no name") << "noName" << keep << "Couldn't go back to the app" << 0.75;
        QTest::newRow("caller's check says copy") << "checkCopy" << keep << "Rewrite cancelled" << 0.0;
        QTest::newRow("focus moved to another process just before the paste")
            << "focusMoved" << keep << "Couldn't go back to Editor" << 0.0;
        QTest::newRow("a password field took the focus just before the paste")
            << "passwordFocused" << int(AfterDictating::pasteAndRestore) << "It's a password field. Paste it yourself." << 0.0;
    }
    void fallbacks()
    {
        QFETCH(QString, situation);
        QFETCH(int, mode);
        QFETCH(QString, why);
        QFETCH(double, elapsed);
        Rig rig;
        auto r = rig.request(QStringLiteral("hello"), AfterDictating(mode));
        if (situation == QLatin1String("noPermission"))
            r.canPaste = false;
        else if (situation == QLatin1String("secure"))
            r.target->context.secure = true;
        else if (situation == QLatin1String("keysHeld")) {
            // Without the rig's immediate answer the delivery watches the keyboard itself, which
            // holds one key until 9 s.
            r.waitForKeys = {};
            rig.keyboard.setPressed({59});
            rig.clock.at(9, [&] { rig.keyboard.setPressed({}); });
        } else if (situation == QLatin1String("noName")) {
            // The sentence takes the name from the context, so clearing it gives the wording
            // without one. The other application is in front and the editor refuses activation, so
            // going back has to fail.
            r.target->context.app.clear();
            rig.windows.setActive(otherPid);
            rig.windows.refusesActivation.append(editorPid);
        } else if (situation == QLatin1String("checkCopy")) {
            int asked = 0;
            // The check is asked more than once: the first answer lets the delivery begin, the
            // second comes just before the paste and stops it. The counter lives in the lambda, so
            // it is carried along when the request is copied into the coroutine.
            r.check = [asked]() mutable { return ++asked == 1 ? Check::go() : Check::copyOnly(QStringLiteral("Rewrite cancelled")); };
        } else if (situation == QLatin1String("focusMoved")) {
            // The last-moment check sees another process in front.
            int asked = 0;
            r.check = [&rig, asked]() mutable {
                if (++asked == 2)
                    rig.windows.setActive(otherPid);
                return Check::go();
            };
        } else if (situation == QLatin1String("passwordFocused")) {
            int asked = 0;
            r.check = [&rig, asked]() mutable {
                // The target was an ordinary field when the delivery began, so only a fresh look
                // at the focused element can find the password field.
                if (++asked == 2)
                    rig.ax.setFocused(editorPid, secret);
                return Check::go();
            };
        }
        const Result result = rig.run(r);
        QCOMPARE(result, Result::copied(why == QLatin1String("-") ? std::nullopt : std::optional<QString>(why)));
        QVERIFY(rig.presses.isEmpty());
        QCOMPARE(rig.clipboardText(), QStringLiteral("hello"));
        // The 0.05 s of room allows for short waits and polling steps, while still telling 0, 0.75
        // and 8 s apart.
        QVERIFY(rig.clock.now() >= elapsed && rig.clock.now() < elapsed + 0.05);
        // Not a clip: written past the history.
        QCOMPARE(rig.engine.suspends, rig.engine.resumes);
        QVERIFY(rig.engine.suspends >= 1);
        QCOMPARE(rig.engine.holds, 1);
    }

    void dropWritesNothingAndStillReleases()
    {
        Rig rig;
        auto r = rig.request(QStringLiteral("hello"), AfterDictating::pasteAndRestore);
        r.check = [] { return Check::drop(); };
        // The change count also catches a write that was undone afterwards, which comparing the
        // text would miss.
        const qint64 before = rig.pasteboard.changeCount();
        QCOMPARE(rig.run(r), Result::dropped());
        QCOMPARE(rig.pasteboard.changeCount(), before);
        QCOMPARE(rig.engine.releases, 0);
        // The hold outlasts the delivery by 0.6 s even when nothing was written: still held at
        // 0.59, released at 0.6.
        rig.clock.advance(0.59);
        QCOMPARE(rig.engine.releases, 0);
        rig.clock.advance(0.01);
        QCOMPARE(rig.engine.releases, 1);
    }

    void pasteAndKeep()
    {
        Rig rig;
        auto r = rig.request(QStringLiteral("hello"), AfterDictating::pasteAndKeep);
        r.asClip = true;
        QCOMPARE(rig.run(r), Result::pasted());
        QCOMPARE(rig.presses, QStringList{QStringLiteral("hello")});
        // A clip of the history: plain text and nothing that hides it.
        QCOMPARE(rig.pasteboard.types(), QStringList{PasteboardType::string});
        // With asClip the engine has to see the write, so it must not be suspended around it.
        QCOMPARE(rig.engine.suspends, 0);
    }

    void watchedPasteTiming_data()
    {
        QTest::addColumn<double>("readAt");        // < 0: never
        QTest::addColumn<double>("selectionMoves"); // < 0: never
        QTest::addColumn<double>("otherCopyAt");    // < 0: never
        QTest::addColumn<double>("restoredAt");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("pasted");
        // Times count from the press. This row and the next fit one rule, the later of 0.6 s and
        // 0.12 s after the read: 0.1 + 0.12 = 0.22 gives way to 0.6, while 1.0 + 0.12 = 1.12 is
        // used as it is.
        QTest::newRow("read at 0.1 restores at 0.6") << 0.1 << -1.0 << -1.0 << 0.6 << "old clip" << true;
        QTest::newRow("read at 1.0 restores at 1.12") << 1.0 << -1.0 << -1.0 << 1.12 << "old clip" << true;
        // The caret moves at 0.15 and is seen at 0.16, so the old clip is back at 0.21 without
        // waiting for 0.6.
        QTest::newRow("selection moves after the read: 0.05 s after it is seen")
            << 0.1 << 0.15 << -1.0 << 0.16 + 0.05 << "old clip" << true;
        // With no read the text may never have arrived, so it is left for the user to paste and
        // the result is copied, not pasted.
        QTest::newRow("never read: 2.5 + 0.12 s, the text stays") << -1.0 << -1.0 << -1.0 << 2.62 << "hello" << false;
        // Restoring here would destroy the newer copy made at 0.3, so the delivery ends at its
        // usual time and leaves the clipboard alone.
        QTest::newRow("someone copies meanwhile: their copy stays") << 0.1 << -1.0 << 0.3 << 0.6 << "theirs" << true;
    }
    void watchedPasteTiming()
    {
        QFETCH(double, readAt);
        QFETCH(double, selectionMoves);
        QFETCH(double, otherCopyAt);
        QFETCH(double, restoredAt);
        QFETCH(QString, clipboard);
        QFETCH(bool, pasted);
        Rig rig;
        // Starting away from 0 makes a mix-up between clock time and time since the press show in
        // the results.
        rig.clock.advanceTo(1); // the press happens at 1
        auto r = rig.request(QStringLiteral("hello"), AfterDictating::pasteAndRestore);
        if (readAt >= 0)
            rig.readAt(1 + readAt);
        if (selectionMoves >= 0)
            rig.clock.at(1 + selectionMoves, [&] { rig.ax.element(field)->range = TextRange{9, 0}; });
        if (otherCopyAt >= 0)
            rig.clock.at(1 + otherCopyAt, [&] {
                PasteboardItem theirs;
                theirs.setData(PasteboardType::string, "theirs");
                rig.pasteboard.setItems({theirs});
            });
        const Result result = rig.run(r);
        QCOMPARE(result, pasted ? Result::pasted() : Result::copied(TextInserter::notTakenSentence));
        QCOMPARE(rig.pressTimes, QList<double>{1.0});
        QVERIFY2(qAbs(rig.clock.now() - (1 + restoredAt)) < 1e-6, qPrintable(QString::number(rig.clock.now() - 1)));
        QCOMPARE(rig.clipboardText(), clipboard);
        if (clipboard == QLatin1String("old clip")) {
            // Every saved type comes back, marked so the history skips it.
            QCOMPARE(rig.pasteboard.data(PasteboardType::html), std::optional<QByteArray>("<b>old</b>"));
            // The restore is itself a clipboard write; without this mark it could be recorded as a
            // new clip.
            QVERIFY(rig.pasteboard.types().contains(PasteboardBridge::transientType));
        }
        QCOMPARE(rig.engine.suspends, rig.engine.resumes);
    }

    void readWatcherCountsFromItsMoment()
    {
        FakeDeliveryClock clock;
        // The accented letter takes two bytes in UTF-8, so the comparison below also checks the
        // encoding.
        ReadWatcher watcher(QStringLiteral("héllo"), &clock);
        clock.advanceTo(1);
        QCOMPARE(watcher.provideData(PasteboardType::string), std::optional<QByteArray>(QStringLiteral("héllo").toUtf8()));
        // The data is handed out in any case; only the counting depends on since. A read before
        // the press may come from some other program and says nothing about the paste.
        QVERIFY(!watcher.readAt); // before the press
        watcher.since = 1.5;
        clock.advanceTo(2);
        watcher.provideData(PasteboardType::string);
        clock.advanceTo(3);
        QVERIFY(watcher.provideData(PasteboardType::string));
        QCOMPARE(watcher.readAt, std::optional<double>(2)); // the first counted read
    }

    void emptyClipboardRestoresEmpty()
    {
        Rig rig;
        rig.pasteboard.clearContents();
        rig.readAt(0.1);
        QCOMPARE(rig.run(rig.request(QStringLiteral("hello"), AfterDictating::pasteAndRestore)), Result::pasted());
        // With nothing saved, restoring means clearing: the dictated text must not stay behind.
        QVERIFY(rig.pasteboard.types().isEmpty());
    }

    void backToBackDeliveriesKeepTheirOrder()
    {
        Rig rig;
        // The first read falls in the first delivery, pressed at 0 and restored at 0.6. The
        // second, at 0.8, comes after that restore.
        rig.readAt(0.1);
        rig.readAt(0.8);
        std::optional<Result> first;
        std::optional<Result> second;
        std::optional<double> firstEnd;
        [](TextInserter::Request r, std::optional<Result>* out, std::optional<double>* end, FakeDeliveryClock* c)
            -> QCoro::Task<> {
            *out = co_await TextInserter::deliver(r);
            *end = c->now();
        }(rig.request(QStringLiteral("one"), AfterDictating::pasteAndRestore), &first, &firstEnd, &rig.clock);
        [](TextInserter::Request r, std::optional<Result>* out) -> QCoro::Task<> {
            *out = co_await TextInserter::deliver(r);
        }(rig.request(QStringLiteral("two"), AfterDictating::pasteAndKeep), &second);
        // Both deliveries were started before the clock moved, so their order comes from
        // TextInserter and not from the test.
        rig.drive([&] { return first && second; });
        QCOMPARE(first, std::optional<Result>(Result::pasted()));
        QCOMPARE(second, std::optional<Result>(Result::pasted()));
        QCOMPARE(rig.presses, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        // The second starts only once the first has restored the clipboard.
        QVERIFY(rig.pressTimes[1] >= *firstEnd);
        QCOMPARE(rig.clipboardText(), QStringLiteral("two"));
        // Both holds end 0.6 s after their own delivery.
        rig.clock.advance(1);
        QCOMPARE(rig.engine.holds, 2);
        QCOMPARE(rig.engine.releases, 2);
    }

    // The app reads the clipboard a while after the keys: a second text
    // written before then would be pasted in place of the first.
    void keptPastesBackToBackPasteEachTheirOwnText()
    {
        Rig rig;
        QStringList pasted;
        // Replaces the press so that the application reads 0.3 s later and records what it finds
        // then. The text is captured from the request before the request is returned.
        const auto appReadsLater = [&rig, &pasted](TextInserter::Request r) {
            r.press = [&rig, &pasted, text = r.text] {
                rig.presses.append(text);
                rig.pressTimes.append(rig.clock.now());
                rig.clock.at(rig.clock.now() + 0.3, [&rig, &pasted] {
                    pasted.append(rig.pasteboard.string().value_or(QString()));
                });
            };
            return r;
        };
        std::optional<Result> first;
        std::optional<Result> second;
        [](TextInserter::Request r, std::optional<Result>* out) -> QCoro::Task<> {
            *out = co_await TextInserter::deliver(r);
        }(appReadsLater(rig.request(QStringLiteral("one"), AfterDictating::pasteAndKeep)), &first);
        [](TextInserter::Request r, std::optional<Result>* out) -> QCoro::Task<> {
            *out = co_await TextInserter::deliver(r);
        }(appReadsLater(rig.request(QStringLiteral("two"), AfterDictating::pasteAndKeep)), &second);
        // Also waits for both reads, since the second may come after its delivery has already
        // reported its result.
        rig.drive([&] { return first && second && pasted.size() == 2; });
        QCOMPARE(first, std::optional<Result>(Result::pasted()));
        QCOMPARE(second, std::optional<Result>(Result::pasted()));
        QCOMPARE(pasted, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        // The first press is at 0 and its read at 0.3, so a second press at 0.6 comes after that
        // read; the second read follows at 0.9.
        QCOMPARE(rig.pressTimes[1], 0.6);
        // Kept: the last text stays on the clipboard.
        QCOMPARE(rig.clipboardText(), QStringLiteral("two"));
    }

    // A field whose caret moved has taken the paste: the next may go soon after.
    void aKeptPasteSeenInTheFieldEndsTheWait()
    {
        Rig rig;
        rig.clock.at(0.1, [&rig] { rig.ax.element(field)->range = TextRange{9, 0}; });
        const double start = rig.clock.now();
        QCOMPARE(rig.run(rig.request(QStringLiteral("hello"), AfterDictating::pasteAndKeep)), Result::pasted());
        // The caret moves at 0.1 and the delivery ends before 0.2, well short of the 0.6 s that
        // the next paste has to wait when no sign is seen.
        QVERIFY(rig.clock.now() - start < 0.2);
    }

    void copySelection_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("result"); // empty: none
        QTest::addColumn<int>("strokes");
        // The rig's field starts with a range of length 0, and a copy with nothing selected could
        // only disturb the clipboard.
        QTest::newRow("caret without a selection: nothing pressed") << "caret" << "" << 0;
        QTest::newRow("selection read directly") << "selected" << "picked" << 0;
        QTest::newRow("selection in a web page goes through Ctrl+C") << "web" << "picked" << 1;
        QTest::newRow("copy that never lands") << "noCopy" << "" << 1;
        QTest::newRow("keys held") << "keysHeld" << "" << 0;
    }
    void copySelection()
    {
        QFETCH(QString, situation);
        QFETCH(QString, result);
        QFETCH(int, strokes);
        Rig rig;
        auto* f = rig.ax.element(field);
        if (situation != QLatin1String("caret")) {
            f->range = TextRange{0, 6};
            f->selected = QStringLiteral("picked");
        }
        // A parent with the web area role sends the copy through the keys instead of the
        // accessibility text. The two failing cases need it as well, or the selection would simply
        // be read directly.
        if (situation == QLatin1String("web") || situation == QLatin1String("noCopy") || situation == QLatin1String("keysHeld")) {
            const AccessibleElement page{field.service, QStringLiteral("/page")};
            MemoryAccessibility::Element p;
            p.pid = editorPid;
            p.role = AccessibleRole::webArea;
            rig.ax.add(page, p);
            f->parent = page;
        }
        if (situation == QLatin1String("keysHeld"))
            rig.keyboard.setPressed({55});
        if (situation == QLatin1String("web"))
            rig.keys.onPress = [&](const MemoryKeySender::Stroke& stroke) {
                QCOMPARE(stroke, (MemoryKeySender::Stroke{Paster::keyC, false}));
                // The copy lands 0.12 s after the stroke, so it has to be waited for; reading the
                // clipboard at once would return "old clip".
                rig.clock.at(rig.clock.now() + 0.12, [&] {
                    PasteboardItem copied;
                    copied.setData(PasteboardType::string, "picked");
                    rig.pasteboard.setItems({copied});
                });
            };
        // The outer optional tells whether the coroutine has finished, the inner one whether there
        // was a selection. A single optional couldn't tell an answer of none from no answer yet.
        std::optional<std::optional<QString>> got;
        [](CaptureHooks hooks, Pasteboard* pb, std::optional<std::optional<QString>>* out) -> QCoro::Task<> {
            *out = co_await TextInserter::copySelection(hooks, pb);
        }(rig.engine.hooks(&rig.clock), &rig.pasteboard, &got);
        rig.drive([&] { return got.has_value(); });
        QVERIFY(got);
        QCOMPARE(got->value_or(QString()), result);
        QCOMPARE(rig.keys.strokes().size(), strokes);
        // The user's clipboard is back after a copy.
        QCOMPARE(rig.clipboardText(), QStringLiteral("old clip"));
        QCOMPARE(rig.engine.suspends, rig.engine.resumes);
    }

    // Each window gets the paste its own default binding does: the xterm
    // family reads the primary selection, so the clip is offered there too.
    void pasteKeysByWindowClass_data()
    {
        using Stroke = MemoryKeySender::Stroke;
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QList<Stroke>>("strokes");
        QTest::addColumn<bool>("selection");
        // A stroke is the key, then Shift, then Control.
        const Stroke controlV{Paster::keyV, false, true};
        const Stroke controlShiftV{Paster::keyV, true, true};
        const Stroke shiftInsert{Paster::keyInsert, true, false};
        QTest::newRow("an editor") << QStringLiteral("Editor") << QList<Stroke>{controlV} << false;
        // An empty class falls back to Ctrl+V like an unlisted one.
        QTest::newRow("no class") << QString() << QList<Stroke>{controlV} << false;
        QTest::newRow("xterm") << QStringLiteral("XTerm") << QList<Stroke>{shiftInsert} << true;
        QTest::newRow("uxterm") << QStringLiteral("UXTerm") << QList<Stroke>{shiftInsert} << true;
        QTest::newRow("urxvt") << QStringLiteral("URxvt") << QList<Stroke>{shiftInsert} << true;
        QTest::newRow("rxvt") << QStringLiteral("Rxvt") << QList<Stroke>{shiftInsert} << true;
        QTest::newRow("gnome terminal") << QStringLiteral("Gnome-terminal") << QList<Stroke>{controlShiftV} << false;
        QTest::newRow("konsole") << QStringLiteral("konsole") << QList<Stroke>{controlShiftV} << false;
        QTest::newRow("kitty") << QStringLiteral("kitty") << QList<Stroke>{controlShiftV} << false;
    }

    void pasteKeysByWindowClass()
    {
        QFETCH(QString, windowClass);
        QFETCH(QList<MemoryKeySender::Stroke>, strokes);
        QFETCH(bool, selection);
        Rig rig;
        // The window class is the last field and the one thing that differs between the rows; the
        // name stays the same.
        rig.windows.addApp({400, QStringLiteral("Front"), std::nullopt, windowClass}, 13);
        rig.windows.setActive(400);
        Paster::pasteIntoFrontApp(&rig.pasteboard);
        QCOMPARE(rig.keys.strokes(), strokes);
        // Offered to the primary selection only where Shift+Insert is used, because elsewhere it
        // would replace what the user has selected for no gain.
        QCOMPARE(rig.pasteboard.selectionItems().size(), selection ? 1 : 0);
        if (selection)
            QCOMPARE(rig.pasteboard.selectionItems().first().data(PasteboardType::string), QByteArray("old clip"));
        // The mirror goes with the next write.
        rig.pasteboard.clearContents();
        QVERIFY(rig.pasteboard.selectionItems().isEmpty());
    }

    void noSelectionToOfferMeansNoShiftInsert()
    {
        Rig rig;
        rig.windows.addApp({400, QStringLiteral("Front"), std::nullopt, QStringLiteral("XTerm")}, 13);
        rig.windows.setActive(400);
        // With an empty clipboard, or no pasteboard at all, Shift+Insert would paste whatever the
        // primary selection holds, which isn't the clip. Pressing nothing is therefore the
        // expected result.
        rig.pasteboard.clearContents();
        Paster::pasteIntoFrontApp(&rig.pasteboard);
        Paster::pasteIntoFrontApp(nullptr);
        // Nor does a copy there send Ctrl+Shift+C, which xterm reads as Ctrl+C.
        Paster::copyInFrontApp();
        QVERIFY(rig.keys.strokes().isEmpty());
    }
};

// No widgets are used, so a core application is enough; drive needs it to process events.
QTEST_GUILESS_MAIN(TestTextInserter)
#include "TestTextInserter.moc"
