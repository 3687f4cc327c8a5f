/*
 * Drives LinkView through the AppState and LinkForm it is built over, then reads back its texts,
 * status line, buttons and drawn pixels. Most tests build a Rig, whose recorder notes the actions
 * the view asks for; a test that needs a certain answer puts its own lambda in the state's action
 * table. Text goes in through the form or through the field's editor, and a submit whose link
 * action returns no message moves the view from entry to linked. Pending events are run between a
 * state change and most checks, so that the view has caught up before it is read.
 */
#include "PemzoClipboardKit/Link/LinkView.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/DrawnTexts.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/Link/LinkForm.h"
#include "PemzoClipboardKit/Link/LinkPieces.h"
#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Handles the events that are pending now and returns. It does not wait for later timers, so a
// check that depends on those has to poll or wait, as aRealCodeShowsWhole does.
void settle() { QCoreApplication::processEvents(); }

// What the view asked for, without the questions it asks on each redraw.
QStringList acted(const RecordingActions& recorder)
{
    QStringList names = recorder.names();
    // Takes out every occurrence, since their number depends on how often the view redraws. The
    // other names keep their call order, so tests can compare against an exact list.
    names.removeAll(QStringLiteral("replacesLink"));
    return names;
}

// The view over a recording action table, shown off screen.
struct Rig {
    Rig()
    {
        // Child widgets report isVisible() only under a shown window, and the windowHandle() that
        // cancelAndEscape sends keys to exists only once the window has been created.
        view.show();
        settle();
    }
    // The order of these members matters: the recorder is built from the state, the form from the
    // pasteboard and the view from state and form. Members are destroyed in reverse, so the view
    // goes before the objects it was given.
    MemoryPasteboard pasteboard;
    AppState state;
    RecordingActions recorder{state};
    LinkForm form{pasteboard};
    LinkView view{state, form};
};

// Writes one picture per name and scheme, so "linked" with dark set becomes linked-dark.png. A
// failing QVERIFY here marks the test as failed but returns from this helper only; the caller
// carries on.
void saveRender(QWidget* widget, const QString& name, bool dark)
{
    const auto png = Snapshot::png(widget, widget->size(), dark);
    QVERIFY(png && !png->isEmpty());
    // The folder lies beside the test binary, whatever the working directory is. mkpath also
    // succeeds when the folder is already there, and opening for writing empties an older picture
    // of the same name.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/link-renders");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + u'/' + name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(*png);
}

} // namespace

class TestLinkView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests and fixes the locale, so expected texts do not depend on the
    // settings of the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void stepTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("bold runs") << "open **A › B** and tap **C**." << "open <b>A › B</b> and tap <b>C</b>.";
        // Only the tags made from ** may be real markup. Angle brackets and ampersands from the
        // text are escaped both outside and inside a bold run, so the typed <b> within the run
        // shows as text.
        QTest::newRow("markup is escaped") << "a <i>x</i> & **<b>y</b>**"
                                           << "a &lt;i&gt;x&lt;/i&gt; &amp; <b>&lt;b&gt;y&lt;/b&gt;</b>";
        // Without a closing pair the asterisks are kept, and nothing after them turns bold.
        QTest::newRow("an unclosed run stays as typed") << "starts with **pemzo1:" << "starts with **pemzo1:";
        QTest::newRow("plain") << "Get it here." << "Get it here.";
    }

    void stepTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(Step::html(text), html);
    }

    void theEntryState()
    {
        Rig rig;
        QVERIFY(!rig.view.showsLinked());
        // LinkView has its own member called size, which hides the inherited function; the
        // qualified call reaches the widget's actual size, to compare with the fixed one.
        QCOMPARE(rig.view.QWidget::size(), LinkView::size);
        // The word for the phone comes from Edition on both sides, so the check holds whichever
        // edition is current.
        QCOMPARE(rig.view.title(), QStringLiteral("Share one clipboard with your ") + Edition::phone());
        QCOMPARE(rig.view.steps().size(), 3);
        QCOMPARE(rig.view.steps().at(2)->plainText(), QStringLiteral("Paste it below. It starts with pemzo1:"));
        QVERIFY(rig.view.steps().at(0)->plainText().contains(QStringLiteral("open Pemzo › More › Universal clipboard")));
        QCOMPARE(rig.view.codeField()->prompt(), QStringLiteral("pemzo1:…"));
        QCOMPARE(rig.view.status(), QString());
        // Looks at the text that is really painted. The pieces are joined with spaces, so a note
        // drawn in several pieces that break between words is still found; on failure the pieces
        // are printed with bars between them.
        const QStringList drawn = pemzo::testing::DrawnTexts::of(&rig.view);
        QVERIFY2(drawn.join(u' ').contains(LinkView::lockNote), qPrintable(drawn.join(u'|')));
    }

    // A code with a real server's address fits whole: every wrapped line in
    // view, none scrolled away, whether it was there when the window opened
    // (found on the clipboard) or typed in later; the bottom row stays in.
    void aRealCodeShowsWhole_data()
    {
        QTest::addColumn<bool>("beforeOpening");
        QTest::newRow("found when the window opens") << true;
        QTest::newRow("pasted into the open window") << false;
    }

    void aRealCodeShowsWhole()
    {
        QFETCH(bool, beforeOpening);
        LinkCode link;
        // The address, the 43 character token and the 32 byte key only have to make the encoded
        // code long enough to wrap past three lines, which is checked further down.
        link.url = QUrl(QStringLiteral("https://clipboard-sync.pemzo-example.org"));
        link.token = QString(43, u'T');
        link.key = QByteArray(32, '\x5a');
        const QString code = link.encoded();
        // Built by hand and not with Rig, because the clipboard has to be filled and the form
        // reset before the view exists.
        MemoryPasteboard pasteboard;
        AppState state;
        RecordingActions recorder{state};
        LinkForm form{pasteboard};
        if (beforeOpening) {
            PasteboardItem item;
            item.setData(PasteboardType::string, code.toUtf8());
            pasteboard.setItems({item});
            // No code is handed over, so the form takes the one just put on the pasteboard; the
            // comparison of the field's text below depends on that.
            form.reset(std::nullopt);
        }
        LinkView view{state, form};
        view.show();
        // Wrapping depends on the real width of the field, so the window has to be on screen
        // before lines are counted.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        if (!beforeOpening)
            form.setCode(code);
        DivuCodeField* field = view.codeField();
        QTRY_COMPARE(field->text(), code);
        // The field can hold the right text before its layout has followed, so this leaves time
        // for that before heights and scroll ranges are read.
        QTest::qWait(50);
        // Guards the checks below: a code of only a few lines could fit without the field having
        // to grow, and the scroll checks would then prove little.
        QVERIFY2(field->lines() > 3, qPrintable(QString::number(field->lines())));
        QPlainTextEdit* editor = field->editor();
        // A maximum of 0 means there is nothing to scroll to, so the whole document fits in the
        // editor. The value of 0 means the view still stands at the first line.
        QCOMPARE(editor->verticalScrollBar()->maximum(), 0);
        QCOMPARE(editor->verticalScrollBar()->value(), 0);
        DivuButton* button = view.linkButton();
        // The button's rectangle is moved into the view's coordinates first. A field that grew too
        // far would push the bottom row past the edge, and contains() would fail.
        QVERIFY(view.rect().contains(QRect(button->mapTo(&view, QPoint()), button->size())));
    }

    // The rows fix which message wins: an error first, then the found notice, then the warning
    // about a different code, then nothing. The first two rows also set the conditions of the
    // warning, to show that it gives way.
    void statusLine_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("replaces");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("symbol");
        // The 12 is the clip count that statusLine() sets on the state.
        const QString replaced = QStringLiteral("A different code: this computer's history (12 clips) starts again.");
        QTest::newRow("an error over everything") << true << false << true << true << "Bad code."
                                                  << "exclamationmark.triangle.fill";
        QTest::newRow("found over the warning")
            << false << true << true << true << LinkForm::foundMessage << "checkmark.circle.fill";
        QTest::newRow("linked, a different code") << false << false << true << true << replaced << "info.circle";
        QTest::newRow("linked, the same code") << false << false << true << false << QString() << QString();
        // While unlinked there is no warning, even though replacesLink would answer true.
        QTest::newRow("not linked") << false << false << false << true << QString() << QString();
    }

    void statusLine()
    {
        QFETCH(bool, error);
        QFETCH(bool, found);
        QFETCH(bool, linked);
        QFETCH(bool, replaces);
        QFETCH(QString, status);
        QFETCH(QString, symbol);
        Rig rig;
        rig.state.setLinked(linked);
        rig.state.setClipCount(12);
        QStringList asked;
        // Takes the recorder's place for this action, so that the row decides the answer and the
        // codes asked about are kept.
        rig.state.actions().replacesLink = [&](const QString& code) {
            asked << code;
            return replaces;
        };
        // A code passed to reset() counts as found and brings up the found notice; one given to
        // setCode() counts as typed and does not.
        if (found)
            rig.form.reset(QStringLiteral("pemzo1:given"));
        else
            rig.form.setCode(QStringLiteral("pemzo1:typed"));
        if (error) {
            // The link action answers with an error message, or with an empty optional on success.
            // The form keeps this message, and the view shows it.
            rig.state.actions().link = [](const QString&) { return std::optional<QString>("Bad code."); };
            rig.form.submit(rig.state);
        }
        settle();
        QCOMPARE(rig.view.status(), status);
        QCOMPARE(rig.view.statusSymbol(), symbol);
        QCOMPARE(rig.view.codeField()->hasError(), error);
        // Only here can the warning be shown, so only here must the view have asked. contains() is
        // used because redraws may ask more than once.
        if (linked && !error && !found)
            QVERIFY(asked.contains(QStringLiteral("pemzo1:typed")));
        // Cancel only while this computer is linked.
        QCOMPARE(rig.view.cancelButton()->isVisible(), linked);
    }

    void linkIsOfferedForACodeOnly_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        // Text made only of white space counts as no code, although the form keeps it unchanged.
        QTest::newRow("blanks and line breaks") << " \n\t " << false;
        // The button does not judge whether a code is valid; "x" is enough to enable it, and the
        // link action decides the rest.
        QTest::newRow("any text") << "x" << true;
    }

    void linkIsOfferedForACodeOnly()
    {
        QFETCH(QString, code);
        QFETCH(bool, enabled);
        Rig rig;
        // Typed into the field, as a person would.
        rig.view.codeField()->editor()->setPlainText(code);
        settle();
        QCOMPARE(rig.form.code(), code);
        QCOMPARE(rig.view.linkButton()->isEnabled(), enabled);
        // click() does nothing on a disabled button. The enabled row skips the click, so its
        // single "link" call can only come from the Return key below.
        if (!enabled)
            rig.view.linkButton()->click();
        // Return in the field links too.
        QTest::keyClick(rig.view.codeField()->editor(), Qt::Key_Return);
        QCOMPARE(acted(rig.recorder), enabled ? QStringList({"link"}) : QStringList());
        if (enabled) {
            QCOMPARE(rig.recorder.calls().first().arguments, QVariantList{code});
            QVERIFY(rig.view.showsLinked());
        }
    }

    void typingAfterAnErrorClearsIt()
    {
        Rig rig;
        rig.state.actions().link = [](const QString&) { return std::optional<QString>("Bad code."); };
        rig.view.codeField()->editor()->setPlainText(QStringLiteral("pemzo1"));
        // setPlainText leaves the cursor at the start. Without this move the colon would land in
        // front, giving ":pemzo1" and not "pemzo1:".
        rig.view.codeField()->editor()->moveCursor(QTextCursor::End);
        rig.view.linkButton()->click();
        settle();
        QCOMPARE(rig.view.status(), QStringLiteral("Bad code."));
        QVERIFY(rig.view.codeField()->hasError());
        // One more typed character is enough to drop both the message and the error look of the
        // field, without a new submit.
        QTest::keyClick(rig.view.codeField()->editor(), Qt::Key_Colon);
        settle();
        QCOMPARE(rig.form.code(), QStringLiteral("pemzo1:"));
        QCOMPARE(rig.view.status(), QString());
        QVERIFY(!rig.view.codeField()->hasError());
    }

    void cancelAndEscape()
    {
        Rig rig;
        rig.state.setLinked(true);
        settle();
        // Sent to the window and not to a chosen widget, so the key finds its way to the focus or
        // a shortcut as a real key press would.
        QTest::keyClick(rig.view.windowHandle(), Qt::Key_Escape);
        QCOMPARE(acted(rig.recorder), (QStringList{"closeLink"}));
        rig.view.cancelButton()->click();
        // The outer parentheses keep the comma inside the braces from splitting the arguments of
        // the macro.
        QCOMPARE(acted(rig.recorder), (QStringList{"closeLink", "closeLink"}));
        rig.recorder.clear();
        // Once unlinked, Escape must ask for nothing, just as Cancel is hidden then.
        rig.state.setLinked(false);
        settle();
        QTest::keyClick(rig.view.windowHandle(), Qt::Key_Escape);
        QVERIFY(acted(rig.recorder).isEmpty());
    }

    void firstTip_data()
    {
        QTest::addColumn<HotKeyChoice>("choice");
        QTest::addColumn<QString>("keys");
        // The command part of a choice is shown as Super and the option part as Alt, so
        // optionCommandV reads "Alt+Super+V".
        QTest::newRow("Ctrl+Super+V") << HotKeyChoice::controlCommandV << "Ctrl+Super+V";
        QTest::newRow("Shift+Super+V") << HotKeyChoice::shiftCommandV << "Shift+Super+V";
        QTest::newRow("Alt+Super+V") << HotKeyChoice::optionCommandV << "Alt+Super+V";
        // With the hot key off there is no key to name, so the tip points to the menu.
        QTest::newRow("off") << HotKeyChoice::off << "Menu";
    }

    void firstTip()
    {
        QFETCH(HotKeyChoice, choice);
        QFETCH(QString, keys);
        Rig rig;
        rig.state.setHotKey(choice);
        // An empty optional means success, so the submit below brings up the linked state without
        // a server.
        rig.state.actions().link = [](const QString&) { return std::optional<QString>(); };
        rig.form.setCode(QStringLiteral("pemzo1:x"));
        rig.form.submit(rig.state);
        settle();
        QVERIFY(rig.view.showsLinked());
        QCOMPARE(rig.view.title(), QStringLiteral("You're linked"));
        const QList<Tip*> tips = rig.view.tips();
        QCOMPARE(tips.size(), 3);
        // Only the first tip follows the chosen hot key; the other two read the same in all four
        // rows.
        QCOMPARE(tips[0]->keys(), keys);
        QCOMPARE(tips[1]->keys(), QStringLiteral("Ctrl+1–9"));
        QCOMPARE(tips[2]->keys(), QStringLiteral("Ctrl+S"));
        QCOMPARE(tips[2]->text(), QStringLiteral("Send any clip to your ") + Edition::phone()
                                      + QStringLiteral(", even an old one."));
    }

    void theLinkedState_data()
    {
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<std::optional<QString>>("phoneLine");
        QTest::addColumn<QString>("status");
        QTest::newRow("without Accessibility, no phone yet") << false << std::optional<QString>() << "Connected";
        // The phone line is added after the status text with " · " between them. It holds such a
        // dot itself, hence the two in the expected text; without a phone line no dot is left
        // trailing.
        QTest::newRow("with Accessibility and the phone")
            << true << std::optional<QString>("Dodu · active now") << "Connected · Dodu · active now";
    }

    void theLinkedState()
    {
        QFETCH(bool, accessibility);
        QFETCH(std::optional<QString>, phoneLine);
        QFETCH(QString, status);
        Rig rig;
        rig.state.setAccessibilityAllowed(accessibility);
        rig.state.setPhoneLine(phoneLine);
        rig.state.setStatus({QStringLiteral("Connected"), StatusLine::Tone::busy});
        rig.state.actions().link = [](const QString&) { return std::optional<QString>(); };
        rig.form.setCode(QStringLiteral("pemzo1:x"));
        rig.form.submit(rig.state);
        settle();
        QCOMPARE(rig.view.linkedStatus(), status);
        // The colour is compared with the rule the history window uses, so the same tone has to
        // look the same in both places.
        QCOMPARE(rig.view.linkedDot()->color(), HistoryViewRules::toneColour(StatusLine::Tone::busy));
        // The row asking for Accessibility is there only while the permission is missing.
        QCOMPARE(rig.view.allowRow()->isVisible(), !accessibility);
        rig.recorder.clear();
        if (!accessibility)
            rig.view.allowButton()->click();
        rig.view.openHistoryButton()->click();
        rig.view.doneButton()->click();
        // Opening the history closes the link window first, which gives closeLink and then
        // openHistory; Done adds the last closeLink. Without the permission, allowPasting comes in
        // front, making four calls.
        QStringList calls{"closeLink", "openHistory", "closeLink"};
        if (!accessibility)
            calls.prepend("allowPasting");
        QCOMPARE(acted(rig.recorder), calls);
        rig.recorder.clear();
        // Return in the linked state does what Done does.
        QTest::keyClick(&rig.view, Qt::Key_Return);
        QCOMPARE(acted(rig.recorder), QStringList{"closeLink"});
    }

    void renders_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("dark");
        QTest::newRow("entry-light") << false << false;
        QTest::newRow("entry-dark") << false << true;
        QTest::newRow("linked-light") << true << false;
        QTest::newRow("linked-dark") << true << true;
    }

    void renders()
    {
        QFETCH(bool, linked);
        QFETCH(bool, dark);
        Rig rig;
        rig.state.setStatus({QStringLiteral("Connected"), StatusLine::Tone::good});
        rig.state.setPhoneLine(QStringLiteral("Dodu · active now"));
        // Linked, with a differing code typed in, is the fullest entry state: the warning about
        // the 12 clips and the Cancel button are both in the picture.
        rig.state.setLinked(true);
        rig.state.setClipCount(12);
        rig.state.actions().replacesLink = [](const QString&) { return true; };
        rig.state.actions().link = [](const QString&) { return std::optional<QString>(); };
        rig.form.setCode(QStringLiteral("pemzo1:eyJrIjoiYWJjIn0"));
        if (linked)
            rig.form.submit(rig.state);
        settle();
        // Drawn at the fixed view size, so the pixel positions used below stay meaningful.
        const QImage picture = Snapshot::image(&rig.view, LinkView::size, dark);
        // The title reads against the ground in both schemes.
        const QColor ground = picture.pixelColor(8, 300);
        // The box covers x from 60 to 439 and y from 110 to 149, where the title lies, and its
        // strongest contrast with the ground must be at least 4.5 to 1. The check comes before
        // saving, so a failing scheme writes no new picture.
        QVERIFY(pemzo::testing::strongestContrast(picture, QRect(60, 110, 380, 40), ground) >= 4.5);
        saveRender(&rig.view, linked ? QStringLiteral("linked") : QStringLiteral("entry"), dark);
    }
};

// Supplies main() with the application object. The moc include below is needed because a class
// with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestLinkView)
#include "TestLinkView.moc"
