/*
 * Checks what a LinkForm holds as it is opened, typed into, pasted into and submitted: the code,
 * the mark for a code found on opening, the error sentence and the done flag. reset() opens the
 * form afresh from a prefill or else the clipboard, and submit() hands the code to the link action
 * of an AppState. A lambda plays that action: an empty answer means linked, a text means refused
 * and becomes the error. A MemoryPasteboard serves as the clipboard.
 */
#include "PemzoClipboardKit/Link/LinkForm.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Codes made with different key characters differ only in the key, which is that character 32
// times. This lets a test tell which source a code came from.
QString aCode(char key = 'k')
{
    LinkCode link;
    link.url = QUrl(QStringLiteral("https://sync.example.org"));
    link.token = QStringLiteral("t-1");
    link.key = QByteArray(32, key);
    return link.encoded();
}

// No text empties the pasteboard altogether, which is not the same as putting an empty text on it.
void copy(MemoryPasteboard& pasteboard, const std::optional<QString>& text)
{
    if (!text) {
        pasteboard.clearContents();
        return;
    }
    PasteboardItem item;
    item.setData(PasteboardType::string, text->toUtf8());
    pasteboard.setItems({item});
}

} // namespace

class TestLinkForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opening_data()
    {
        QTest::addColumn<std::optional<QString>>("prefill");
        QTest::addColumn<std::optional<QString>>("clipboard");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("found");
        const QString code = aCode();
        // The clipboard holds a valid code too, made with 'z', so a form that preferred the
        // clipboard would fail here.
        QTest::newRow("a prefill, whatever the clipboard holds")
            << std::optional(code) << std::optional(aCode('z')) << code << true;
        // The found mark is expected for a prefill even when the clipboard holds no code.
        QTest::newRow("a prefill over plain text") << std::optional(code) << std::optional<QString>("hello") << code
                                                   << true;
        QTest::newRow("a padded code on the clipboard, trimmed")
            << std::optional<QString>() << std::optional("  \n" + code + "\t\n ") << code << true;
        // The right prefix isn't enough: the code must also parse, or the field stays empty.
        QTest::newRow("a prefixed code that won't parse")
            << std::optional<QString>() << std::optional<QString>("pemzo1:not-a-code") << QString() << false;
        // mid(7) cuts off the seven characters of "pemzo1:", so the rest is still a valid code and
        // only the capitals can be the reason for turning it down.
        QTest::newRow("the prefix in capitals") << std::optional<QString>() << std::optional("PEMZO1:" + code.mid(7))
                                                << QString() << false;
        QTest::newRow("other text") << std::optional<QString>() << std::optional<QString>("hello") << QString()
                                    << false;
        QTest::newRow("nothing on the clipboard")
            << std::optional<QString>() << std::optional<QString>() << QString() << false;
    }

    void opening()
    {
        QFETCH(std::optional<QString>, prefill);
        QFETCH(std::optional<QString>, clipboard);
        QFETCH(QString, code);
        QFETCH(bool, found);
        MemoryPasteboard pasteboard;
        copy(pasteboard, clipboard);
        LinkForm form(pasteboard);
        // A form left with an earlier code, mark and sentence starts over.
        form.setCode(QStringLiteral("earlier"));
        form.reset(aCode('e'));
        AppState state;
        state.actions().link = [](const QString&) { return std::optional<QString>("no"); };
        form.setCode(QStringLiteral("earlier"));
        form.submit(state);
        // Makes sure there is an error to clear, otherwise the check after the reset would prove
        // nothing.
        QVERIFY(form.error());

        form.reset(prefill);
        QCOMPARE(form.code(), code);
        QCOMPARE(form.foundOnClipboard(), found);
        QCOMPARE(form.error(), std::nullopt);
        QVERIFY(!form.done());
    }

    void theChangeRule()
    {
        MemoryPasteboard pasteboard;
        LinkForm form(pasteboard);
        AppState state;
        RecordingActions recorder(state);
        state.actions().link = [](const QString&) { return std::optional<QString>("A link code starts with “pemzo1:”."); };
        form.setCode(QStringLiteral("abc"));
        form.submit(state);
        QCOMPARE(form.error(), std::optional<QString>("A link code starts with “pemzo1:”."));
        // The same value changes nothing.
        int changes = 0;
        // Connected only now, so the count covers the setCode() calls below and not the submit
        // above.
        connect(&form, &LinkForm::changed, this, [&changes] { ++changes; });
        form.setCode(QStringLiteral("abc"));
        QVERIFY(form.error());
        QCOMPARE(changes, 0);
        // One character more clears the sentence.
        form.setCode(QStringLiteral("abcd"));
        QCOMPARE(form.error(), std::nullopt);
        // Code and error both changed, yet one signal covers them.
        QCOMPARE(changes, 1);
        // Typing into a prefilled field drops the found mark.
        form.reset(aCode());
        QVERIFY(form.foundOnClipboard());
        form.setCode(aCode() + "x");
        QVERIFY(!form.foundOnClipboard());
    }

    // Unlike opening, pasting takes any text. Only the ends are trimmed, so the space inside
    // "hello there" stays.
    void paste_data()
    {
        QTest::addColumn<std::optional<QString>>("clipboard");
        QTest::addColumn<QString>("code");
        QTest::newRow("other text, trimmed") << std::optional<QString>("  hello there \n") << "hello there";
        QTest::newRow("a code") << std::optional(aCode()) << aCode();
        QTest::newRow("nothing") << std::optional<QString>() << QString();
    }

    void paste()
    {
        QFETCH(std::optional<QString>, clipboard);
        QFETCH(QString, code);
        MemoryPasteboard pasteboard;
        LinkForm form(pasteboard);
        // Typed text has to give way to the paste, even when the clipboard is empty and the field
        // ends up blank.
        form.setCode(QStringLiteral("typed"));
        copy(pasteboard, clipboard);
        form.pasteFromClipboard();
        QCOMPARE(form.code(), code);
        // Holds for the valid code as well: the mark belongs to opening, not to pasting.
        QVERIFY(!form.foundOnClipboard());
        QCOMPARE(form.error(), std::nullopt);
    }

    void submit_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("refused: the sentence") << std::optional<QString>("The keyring wouldn't store the code. Try again.");
        QTest::newRow("linked: done") << std::optional<QString>();
    }

    void submit()
    {
        QFETCH(std::optional<QString>, answer);
        MemoryPasteboard pasteboard;
        LinkForm form(pasteboard);
        AppState state;
        // Keeps every call, so the comparison below also shows that the action ran exactly once.
        QStringList asked;
        state.actions().link = [&](const QString& code) {
            asked << code;
            return answer;
        };
        // Handed over as typed: the link action trims it itself.
        form.setCode(" " + aCode() + "\n");
        form.submit(state);
        QCOMPARE(asked, QStringList{" " + aCode() + "\n"});
        QCOMPARE(form.error(), answer);
        // Done is the opposite of having an error: a refusal leaves the form open, an empty answer
        // finishes it.
        QCOMPARE(form.done(), !answer);
    }

    // One form goes through three openings. Each reset has to drop the done flag or code left by
    // the round before and go by what the clipboard holds at that moment.
    void reopeningAfterALinkReadsTheClipboardAgain()
    {
        MemoryPasteboard pasteboard;
        copy(pasteboard, aCode('a'));
        LinkForm form(pasteboard);
        form.reset(std::nullopt);
        QCOMPARE(form.code(), aCode('a'));
        AppState state;
        state.actions().link = [](const QString&) { return std::optional<QString>(); };
        form.submit(state);
        QVERIFY(form.done());

        copy(pasteboard, aCode('b'));
        form.reset(std::nullopt);
        QVERIFY(!form.done());
        QCOMPARE(form.code(), aCode('b'));
        QVERIFY(form.foundOnClipboard());
        // The form still holds the 'b' code and its mark here, and plain text must clear both
        // rather than leave them standing.
        copy(pasteboard, QStringLiteral("plain"));
        form.reset(std::nullopt);
        QCOMPARE(form.code(), QString());
        QVERIFY(!form.foundOnClipboard());
    }
};

// Runs without a GUI application, so nothing in these tests may create a widget.
QTEST_GUILESS_MAIN(TestLinkForm)
#include "TestLinkForm.moc"
