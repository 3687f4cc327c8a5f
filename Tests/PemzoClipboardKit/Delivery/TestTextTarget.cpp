#include "PemzoClipboardKit/FakeDeliveryClock.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoPlatform/Accessibility/MemoryAccessibility.h"
#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::FakeDeliveryClock;

// Lets InsertTarget be the type of a test data column, as selectionMoved_data needs. The macro has
// to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(InsertTarget)

namespace {

constexpr qint64 editorPid = 200;
constexpr qint64 otherPid = 300;
// These three elements share one service name and differ only in their path, so the path alone
// tells them apart.
const AccessibleElement field{QStringLiteral(":1.5"), QStringLiteral("/field")};
const AccessibleElement window{QStringLiteral(":1.5"), QStringLiteral("/window")};
const AccessibleElement otherField{QStringLiteral(":1.5"), QStringLiteral("/other")};

// Serves both as the application registered in Desk and as the value a snapshot is expected to
// report, so the two can't drift apart.
RunningApp editor()
{
    return {editorPid, QStringLiteral("Editor"), QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
}

// One application with a window and a line edit, the other with nothing readable.
struct Desk {
    // The services hold the addresses of these members, so a Desk has to stay where it was built.
    // The members outlive the destructor's body, which means the services are reset before the
    // objects they point to are gone.
    MemoryAccessibility ax;
    MemoryWindowSystem windows;
    FakeDeliveryClock clock;

    Desk()
    {
        // This title differs from the accessible window's "Draft" on purpose: snapshotOfAField
        // expects "Draft", which shows that the accessible title is the one reported.
        windows.addApp(editor(), 11, QStringLiteral("Draft — Editor"));
        // The other application has no bundle identifier and no accessible elements; it is there
        // to take the front away from the editor.
        windows.addApp({otherPid, QStringLiteral("Other"), std::nullopt, QStringLiteral("Other")}, 12);
        windows.setActive(editorPid);
        MemoryAccessibility::Element w;
        w.pid = editorPid;
        w.role = AccessibleRole::other;
        w.title = QStringLiteral("Draft");
        ax.add(window, w);
        MemoryAccessibility::Element f;
        f.pid = editorPid;
        // The run of spaces and the line break show where whitespace is collapsed: the raw hint
        // keeps them, the field description doesn't.
        f.placeholder = QStringLiteral("Write a   message\n here");
        f.window = window;
        f.parent = window;
        f.value = QStringLiteral("Hello world");
        // A caret without a selection, after five units of "Hello world", so the text before it is
        // "Hello".
        f.range = TextRange{5, 0};
        ax.add(field, f);
        // The second field copies everything from the first, its parent window included, and loses
        // only the placeholder. It is somewhere else in the same application for the focus to be.
        MemoryAccessibility::Element o = f;
        o.placeholder.reset();
        ax.add(otherField, o);
        ax.setFocused(editorPid, field);
        // Comes last, once the accessible tree and the focus are in place. The null entries are
        // services that these tests don't supply.
        DeliveryServices::setForTesting({&ax, &windows, nullptr, &clock, nullptr});
    }
    ~Desk() { DeliveryServices::resetForTesting(); }

    // Gives the stored element itself, not a copy, so a change made through it shows in the next
    // snapshot.
    MemoryAccessibility::Element& f() { return *ax.element(field); }
};

// Runs a refocus to its end on the virtual clock.
bool runRefocus(const InsertTarget& target, FakeDeliveryClock& clock)
{
    // Stays empty until the coroutine ends, and an empty result counts as false below. It has to
    // outlive the coroutine's last step, which is why the clock is run to idle before returning.
    std::optional<bool> result;
    // The lambda captures nothing and takes its inputs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement, before the coroutine resumes.
    [](InsertTarget t, std::optional<bool>* out) -> QCoro::Task<> { *out = co_await t.refocus(); }(target, &result);
    clock.runUntilIdle();
    return result.value_or(false);
}

} // namespace

class TestTextTarget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void snapshotOfAField()
    {
        Desk desk;
        const InsertTarget target = TextTarget::snapshot();
        QCOMPARE(target.app, std::optional<RunningApp>(editor()));
        QCOMPARE(target.element, std::optional<AccessibleElement>(field));
        QVERIFY(!target.inPlace);
        const auto& c = target.context;
        QCOMPARE(c.app, QStringLiteral("Editor"));
        QCOMPARE(c.bundleID, std::optional<QString>(QStringLiteral("org.example.Editor")));
        QCOMPARE(c.before, QStringLiteral("Hello"));
        QCOMPARE(c.hint, QStringLiteral("Write a   message\n here"));
        QCOMPARE(c.field, QStringLiteral("single-line text box · “Write a message here”"));
        QCOMPARE(c.windowTitle, QStringLiteral("Draft"));
        QVERIFY(!c.selected);
        QCOMPARE(c.selectedRange, std::optional<TextRange>(TextRange{5, 0}));
        QVERIFY(!c.secure);
    }

    void passwordFieldIsNeverRead()
    {
        Desk desk;
        // Only the role changes; the value and the selection stay readable, so a snapshot that
        // looked at them would show it in the context or in the read count.
        desk.f().role = AccessibleRole::passwordField;
        desk.f().selected = QStringLiteral("secret");
        const InsertTarget target = TextTarget::snapshot();
        TextTargetContext expected = TextTargetContext::empty(QStringLiteral("Editor"),
                                                              QStringLiteral("org.example.Editor"));
        expected.secure = true;
        QCOMPARE(target.context, expected);
        // An empty context alone could also come from reading the text and throwing it away. The
        // counter shows that it wasn't read at all.
        QCOMPARE(desk.ax.textReads(), 0);
    }

    void hiddenFieldIsNotRead()
    {
        Desk desk;
        desk.f().hidden = true;
        const InsertTarget target = TextTarget::snapshot();
        // The expected context is not marked secure: a hidden field gives up as little as a
        // password field but isn't reported as one.
        QCOMPARE(target.context, TextTargetContext::empty(QStringLiteral("Editor"), QStringLiteral("org.example.Editor")));
        QCOMPARE(desk.ax.textReads(), 0);
    }

    void unreadableElementStillNamesTheApp()
    {
        Desk desk;
        // Accessibility is off as a whole here, so the application's name can only come from the
        // window system.
        desk.ax.available = false;
        const InsertTarget target = TextTarget::snapshot();
        QVERIFY(!target.element);
        QCOMPARE(target.context, TextTargetContext::empty(QStringLiteral("Editor"), QStringLiteral("org.example.Editor")));
    }

    void beforeWindow_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("caret");
        QTest::addColumn<QString>("before");
        // The change from a to b sits at unit 700, exactly 300 before the caret at 1000, so a
        // window that started one unit early or late would differ in its content or its length.
        const QString thousand = QString(700, QLatin1Char('a')) + QString(300, QLatin1Char('b'));
        QTest::newRow("caret at 120 reads from 0") << QString(200, QLatin1Char('x')) << qint64(120)
                                                   << QString(120, QLatin1Char('x'));
        QTest::newRow("caret at 1000 reads the 300 units from 700") << thousand << qint64(1000)
                                                                    << QString(300, QLatin1Char('b'));
        // 150 emoji are 300 UTF-16 units: all of them fit.
        QString emoji;
        // Each emoji is a surrogate pair of two units. After "ab" they fill units 2 to 301, so
        // with the caret at 302 the window starts on a pair's first half. With only "a" in front,
        // the first pair sits at units 1 and 2, the window starts on its second half, and 299
        // units remain: 149 emoji and the "z".
        for (int i = 0; i < 150; ++i)
            emoji += QStringLiteral("😀");
        QTest::newRow("emoji fill the window exactly") << QStringLiteral("ab") + emoji << qint64(302) << emoji;
        // One unit further the window starts inside a pair; the lone half is dropped.
        QTest::newRow("a window starting inside a pair") << QStringLiteral("a") + emoji + QStringLiteral("z")
                                                         << qint64(302) << emoji.mid(2) + QStringLiteral("z");
        QTest::newRow("caret at 0") << QStringLiteral("abc") << qint64(0) << QString();
        // A negative position must not be used as an index or a length; it gives the same empty
        // text as a caret at the start.
        QTest::newRow("negative caret counts as 0") << QStringLiteral("abc") << qint64(-4) << QString();
    }
    void beforeWindow()
    {
        QFETCH(QString, value);
        QFETCH(qint64, caret);
        QFETCH(QString, before);
        Desk desk;
        desk.f().value = value;
        desk.f().range = TextRange{caret, 0};
        const auto context = TextTarget::snapshot().context;
        QCOMPARE(context.before, before);
        QVERIFY(context.before.size() <= TextTarget::beforeUnits);
    }

    void refocus_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("result");
        // Virtual seconds. The rows show the parts they are made of: 0.06 passes after an
        // activation or a focus request, polls for the front window come 0.03 apart, and 0.75 is
        // where waiting for the front gives up.
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<int>("activations");
        QTest::addColumn<int>("focusRequests");
        QTest::newRow("in place") << true << "inPlace" << true << 0.0 << 0 << 0;
        QTest::newRow("application quit") << true << "quit" << false << 0.0 << 0 << 0;
        QTest::newRow("untrusted, already in front") << false << "front" << true << 0.0 << 0 << 0;
        // Without accessibility the element can't be checked, so reaching the front is enough for
        // success and no focus is requested.
        QTest::newRow("untrusted, comes to the front") << false << "behind" << true << 0.06 << 1 << 0;
        QTest::newRow("never comes to the front") << true << "refuses" << false << 0.75 << 1 << 0;
        // The editor comes forward at 0.08, between the polls at 0.06 and 0.09. The third poll
        // sees it, and the usual 0.06 follows, which gives 0.15 in all.
        QTest::newRow("comes to the front after three polls") << true << "slow" << true << 0.09 + 0.06 << 1 << 0;
        QTest::newRow("element already focused") << true << "front" << true << 0.0 << 0 << 0;
        QTest::newRow("another field focused") << true << "otherField" << true << 0.06 << 0 << 1;
        // Differs from the row above only in the result: one request is made, and after the wait
        // the focus is still elsewhere, so the refocus fails without a second try.
        QTest::newRow("field refuses the focus") << true << "fieldRefuses" << false << 0.06 << 0 << 1;
    }
    void refocus()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, situation);
        QFETCH(bool, result);
        QFETCH(double, elapsed);
        QFETCH(int, activations);
        QFETCH(int, focusRequests);
        Desk desk;
        // Captured while everything is still readable, so the target holds the field even in the
        // untrusted rows. The situation is changed only afterwards, as it would between a capture
        // and an insertion.
        InsertTarget target = TextTarget::snapshot();
        desk.ax.available = trusted;
        if (situation == QLatin1String("inPlace")) {
            // An in-place target carries neither application nor element; the flag alone has to
            // make it succeed.
            target = {};
            target.inPlace = true;
        } else if (situation == QLatin1String("quit")) {
            desk.windows.quit(editorPid);
        } else if (situation == QLatin1String("behind")) {
            desk.windows.setActive(otherPid);
        } else if (situation == QLatin1String("refuses")) {
            desk.windows.setActive(otherPid);
            desk.windows.refusesActivation.append(editorPid);
        } else if (situation == QLatin1String("slow")) {
            desk.windows.setActive(otherPid);
            desk.windows.refusesActivation.append(editorPid);
            // Refusing activation keeps the single request from having an effect, and the clock
            // brings the editor forward on its own at 0.08. The callback refers to the Desk, which
            // lives until the clock has run.
            desk.clock.at(0.08, [&] { desk.windows.setActive(editorPid); });
        } else if (situation == QLatin1String("otherField")) {
            desk.ax.setFocused(editorPid, otherField);
        } else if (situation == QLatin1String("fieldRefuses")) {
            desk.ax.setFocused(editorPid, otherField);
            desk.f().acceptsFocus = false;
        }
        // Has to come before the other checks, since it is what moves the clock and causes the
        // counted requests.
        QCOMPARE(runRefocus(target, desk.clock), result);
        QCOMPARE(desk.clock.now(), elapsed);
        QCOMPARE(desk.windows.activations().size(), activations);
        QCOMPARE(desk.ax.focusRequests().size(), focusRequests);
    }

    void selectionMoved_data()
    {
        QTest::addColumn<InsertTarget>("earlier");
        QTest::addColumn<InsertTarget>("fresh");
        QTest::addColumn<bool>("moved");
        // Builds a target from just the three things the rows vary: process, range and selected
        // text. An empty argument leaves that part unknown.
        auto make = [](std::optional<qint64> pid, std::optional<TextRange> range, std::optional<QString> selected) {
            InsertTarget t;
            if (pid)
                t.app = RunningApp{*pid, QStringLiteral("App"), std::nullopt, {}};
            t.context.selectedRange = range;
            t.context.selected = selected;
            return t;
        };
        const QString hi = QStringLiteral("hi");
        const QString ho = QStringLiteral("ho");
        QTest::newRow("same range") << make(1, TextRange{3, 2}, hi) << make(1, TextRange{3, 2}, hi) << false;
        // The texts are looked at only when a range is missing on either side; with two equal
        // ranges, "hi" against "ho" counts as not moved.
        QTest::newRow("ranges win over texts") << make(1, TextRange{3, 2}, hi) << make(1, TextRange{3, 2}, ho) << false;
        QTest::newRow("range moved") << make(1, TextRange{3, 2}, hi) << make(1, TextRange{4, 2}, hi) << true;
        QTest::newRow("range grew") << make(1, TextRange{3, 2}, {}) << make(1, TextRange{3, 3}, {}) << true;
        QTest::newRow("other application") << make(1, TextRange{3, 2}, hi) << make(2, TextRange{3, 2}, hi) << true;
        // Losing the application counts as a move, although neither side knows a range or a text.
        QTest::newRow("application gone") << make(1, {}, {}) << make({}, {}, {}) << true;
        QTest::newRow("no applications, nothing known") << make({}, {}, {}) << make({}, {}, {}) << false;
        QTest::newRow("texts only, differing") << make(1, {}, hi) << make(1, {}, ho) << true;
        QTest::newRow("one range missing, same text") << make(1, TextRange{3, 2}, hi) << make(1, {}, hi) << false;
        // A missing text is unknown, not different, so it gives no ground for reporting a move.
        QTest::newRow("one text missing") << make(1, {}, hi) << make(1, {}, {}) << false;
    }
    void selectionMoved()
    {
        QFETCH(InsertTarget, earlier);
        QFETCH(InsertTarget, fresh);
        QFETCH(bool, moved);
        QCOMPARE(earlier.selectionMoved(fresh), moved);
    }

    void textInputsAndWebAreas()
    {
        Desk desk;
        QVERIFY(TextTarget::isTextInput(field));
        QVERIFY(!TextTarget::isTextInput(window)); // no range
        // The window has the role "other", so this shows that a range on an editable element is
        // enough, whatever its role.
        desk.ax.element(window)->range = TextRange{0, 0};
        QVERIFY(TextTarget::isTextInput(window)); // editable with a range
        desk.ax.element(window)->editable = false;
        QVERIFY(!TextTarget::isTextInput(window));

        QVERIFY(!TextTarget::isInWebArea(field));
        // The field itself is no web area; the answer comes from climbing to its parent.
        desk.ax.element(window)->role = AccessibleRole::webArea;
        QVERIFY(TextTarget::isInWebArea(field));
        // Twelve elements are looked at, no more.
        AccessibleElement below = field;
        // Hangs a chain of eleven elements below the field. Climbing from the last one, the chain
        // takes the first eleven looks and the field the twelfth, so the window, still a web area,
        // would be the thirteenth and stays out of reach.
        for (int i = 0; i < 11; ++i) {
            const AccessibleElement next{field.service, QStringLiteral("/deep/%1").arg(i)};
            MemoryAccessibility::Element e;
            e.pid = editorPid;
            e.role = AccessibleRole::other;
            e.parent = below;
            desk.ax.add(next, e);
            below = next;
        }
        QVERIFY(!TextTarget::isInWebArea(below));
    }

    void smartTargetOfAChatField()
    {
        Desk desk;
        desk.f().role = AccessibleRole::textArea;
        desk.f().placeholder = QStringLiteral("Reply to ChatGPT");
        desk.f().value = QStringLiteral("  The deploy script works now. ");
        // Puts the caret at the very end so that the whole value comes before it. The expected
        // text loses its leading spaces but keeps the trailing one, which matters to what is
        // inserted next.
        desk.f().range = TextRange{desk.f().value.size(), 0};
        const SmartDictation::Target expected{QStringLiteral("Editor"),
                                              QStringLiteral("multi-line text box · “Reply to ChatGPT”"),
                                              QStringLiteral("The deploy script works now. "),
                                              SmartDictation::Style::prompt};
        QCOMPARE(TextTarget::snapshot().context.smartTarget(), expected);

        // The window title counts for the style as the hint does.
        desk.f().placeholder = QStringLiteral("Message");
        desk.ax.element(window)->title = QStringLiteral("Claude — Browser");
        QCOMPARE(TextTarget::snapshot().context.smartTarget().style, SmartDictation::Style::prompt);
        // With neither the hint nor the title pointing to a prompt any more, the same field gets
        // the message style. Each snapshot is taken anew, because a context already captured
        // doesn't follow the Desk.
        desk.ax.element(window)->title = QStringLiteral("Draft");
        QCOMPARE(TextTarget::snapshot().context.smartTarget().style, SmartDictation::Style::message);
    }

    void searchFieldWhenTheBackEndTellsOne()
    {
        Desk desk;
        // The role is left alone, so it is the subrole that turns "single-line text box" into
        // "search box".
        desk.f().subrole = AccessibleSubrole::searchField;
        desk.f().placeholder = QStringLiteral("Search");
        QCOMPARE(TextTarget::snapshot().context.field, QStringLiteral("search box · “Search”"));
    }

    void smartTargetOfAPasswordFieldIsEmpty()
    {
        Desk desk;
        desk.f().role = AccessibleRole::passwordField;
        const TextTargetContext context = TextTarget::snapshot().context;
        QVERIFY(context.secure);
        QCOMPARE(context.smartTarget(), SmartDictation::Target::none());
        // Even a context that names the field says nothing of it once secure.
        TextTargetContext named = context;
        named.field = QStringLiteral("single-line text box");
        named.before = QStringLiteral("hunter2");
        QCOMPARE(named.smartTarget(), SmartDictation::Target::none());
    }
};

// Everything here runs on in-memory services, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestTextTarget)
#include "TestTextTarget.moc"
