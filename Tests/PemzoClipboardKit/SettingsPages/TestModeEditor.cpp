/*
 * Tests the sheet that edits one dictation style: which rows a kind gets, how title and Save
 * follow the name, what Save sends, and how it can be left without saving. A helper builds the
 * sheet from a ready-made style on an AppState; the tests then work its fields, menus and keys and
 * read the recorded calls together with a count of how often it closed. Saving sends the style
 * first and its shortcut second, then closes once; cancelling, Escape and closing the window send
 * nothing. Keyboard layout, desktop entries and icons are shared by the whole process, so they are
 * set up before the first test and put back after the last.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCheckBox.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSlider.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/SettingsPages/AppChips.h"
#include "PemzoClipboardKit/SettingsPages/ModeEditor.h"
#include "PemzoPlatform/Desktop/DesktopEntries.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::testing;

namespace {

using Kind = DictationMode::Kind;
using Calls = QList<RecordedCall>;

// The shortcut editorFor() gives a sheet unless told otherwise, so tests compare with it to see
// whether the key was kept.
const Hotkey rightAlt = Hotkey::modifier(ModifierKey::rightOption);
// Hardware key codes, passed to pressKey() as scan codes rather than as Qt keys.
constexpr quint32 xBackspace = 22;
constexpr quint32 xEscape = 9;

// A complete style with fixed values, so a test can tell what changed from what must stay. It has
// one app, which is why a sheet built from it starts with one chip.
DictationMode styleOf(Kind kind)
{
    DictationMode mode;
    mode.id = QStringLiteral("7f1c2e9a-0b4d-4c55-9e1e-2a5d8f3b6c10");
    mode.name = QStringLiteral("Email");
    mode.icon = QStringLiteral("envelope");
    mode.kind = kind;
    mode.instructions = QStringLiteral("Write it as a short email.");
    mode.temperature = 0.3;
    mode.apps = {QStringLiteral("org.example.Mail")};
    // Only a profile style carries this id, and saving has to hand it back untouched.
    if (kind == Kind::profile)
        mode.profileID = QStringLiteral("phone-email");
    return mode;
}

// Counts the calls to the sheet's closing callback. The callback holds a reference, so the counter
// is declared before the editor and outlives it.
struct Closed {
    int count = 0;
};

// The shortcut, the hold flag and the apps go in beside the style as arguments of their own.
// Passing std::nullopt gives a sheet without a key.
std::unique_ptr<ModeEditor> editorFor(AppState& state, const DictationMode& mode, Closed& closed,
                                      std::optional<Hotkey> shortcut = rightAlt, bool hold = false)
{
    return std::make_unique<ModeEditor>(state, mode, shortcut, hold, mode.apps, [&closed] { ++closed.count; });
}

// Sends a press and a release straight to the widget. The Qt key is left unknown, so the scan code
// alone says which key it is; QTest::keyClick takes a Qt key and has no place for one.
void pressKey(QWidget* widget, quint32 x11)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, x11, 0, 0);
        QCoreApplication::sendEvent(widget, &event);
    }
}

// Finds an entry by the data it carries, not by its text. It gives null when there is none, and
// the callers use the result directly, so they must ask for an entry that exists.
QAction* actionWithData(QMenu* menu, const QString& data)
{
    for (QAction* a : menu->actions()) {
        if (a->data().toString() == data)
            return a;
    }
    return nullptr;
}

// The index is the position in the picker's menu, so a new order of entries changes what the
// callers choose. It must lie within the menu.
void choose(DivuMenuPicker* picker, int index)
{
    picker->click();
    picker->menu()->actions().at(index)->trigger();
    picker->menu()->hide();
}

} // namespace

// Lets Kind travel in a test data column. The macro has to stand at global scope, outside the
// namespaces above.
Q_DECLARE_METATYPE(pemzo::DictationMode::Kind)

class TestModeEditor : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;
    // The folder is deleted along with the test object, so the files written into it stay
    // available to all the tests.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // The keyboard is a member of the test object, so the global pointer set here is cleared
        // in cleanupTestCase() before the object goes away.
        Keyboard::setCurrentForTesting(&m_usLayout);
        // The picture is saved first, because the desktop entry below names it by its full path.
        const QString icon = m_dir.filePath(QStringLiteral("notes.png"));
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(QColor(0x3B, 0x82, 0xF6));
        QVERIFY(picture.save(icon));
        QFile file(m_dir.filePath(QStringLiteral("org.example.Notes.desktop")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\nIcon=" + icon.toUtf8() + "\n");
        // Closing writes out what is still buffered, so the entry is complete on disk before the
        // folder becomes the search path.
        file.close();
        // With this folder as the search path, the entries found are the ones the tests wrote, not
        // those of the machine they run on.
        DesktopEntries::setSearchPathsForTesting({m_dir.path()});
        AppIcons::resetForTesting();
    }

    void cleanupTestCase()
    {
        Keyboard::setCurrentForTesting(nullptr);
        DesktopEntries::setSearchPathsForTesting({});
        AppIcons::resetForTesting();
    }

    void rowsByKind_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{"Name", "Instructions", "Format", "Runs on", "Send along", "Dictate shortcut", "Turns on in"};
        // A plain style has no engine row, smart and profile styles share the same four rows, and
        // a custom style has all seven.
        QTest::newRow("plain") << Kind::plain << QStringList{"Name", "Dictate shortcut", "Turns on in"};
        QTest::newRow("smart") << Kind::smart << QStringList{"Name", "Runs on", "Dictate shortcut", "Turns on in"};
        QTest::newRow("profile") << Kind::profile << QStringList{"Name", "Runs on", "Dictate shortcut", "Turns on in"};
        QTest::newRow("custom") << Kind::custom << all;
    }

    void rowsByKind()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, rows);
        AppState state;
        Closed closed;
        auto editor = editorFor(state, styleOf(kind), closed);
        // The labels are compared as a list, so their order counts as well as their presence.
        QCOMPARE(editor->rowLabels(), rows);
        // Parts that a kind doesn't have are absent, not hidden: the accessors give null, or an
        // empty list for the context boxes.
        QCOMPARE(editor->instructionsEditor() != nullptr, kind == Kind::custom);
        QCOMPARE(editor->contextBoxes().size(), kind == Kind::custom ? 3 : 0);
        QCOMPARE(editor->enginePicker() != nullptr, kind != Kind::plain);
        QCOMPARE(editor->width(), ModeEditor::sheetWidth);
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
    }

    void title_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("saves");
        QTest::newRow("a name") << "Notes" << "Edit \u201CNotes\u201D" << true;
        // Only a truly empty name falls back to "New style". A name of spaces or a tab stays
        // quoted in the title, yet still can't be saved, so the two rules differ on blank names.
        QTest::newRow("empty") << "" << "New style" << false;
        QTest::newRow("spaces, kept in the title") << "   " << "Edit \u201C   \u201D" << false;
        QTest::newRow("a tab") << "\t" << "Edit \u201C\t\u201D" << false;
        QTest::newRow("spaced name") << "  Notes " << "Edit \u201C  Notes \u201D" << true;
    }

    // The title follows the name as it is typed; Save and Return do nothing
    // while it is blank.
    void title()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(bool, saves);
        AppState state;
        RecordingActions recorder(state);
        Closed closed;
        auto editor = editorFor(state, styleOf(Kind::custom), closed);
        QCOMPARE(editor->titleText()->text(), QStringLiteral("Edit \u201CEmail\u201D"));
        // The name is emptied by keys, as a person would do it, which also checks the step through
        // "New style" with Save off before the row's name goes in.
        editor->nameField()->selectAll();
        QTest::keyClick(editor->nameField(), Qt::Key_Backspace);
        QCOMPARE(editor->titleText()->text(), ModeEditor::newTitle);
        QVERIFY(!editor->saveButton()->isEnabled());
        // The text is inserted, not typed key by key, since a Tab key press would move the focus
        // instead of ending up in the name.
        editor->nameField()->insert(name);
        QCOMPARE(editor->titleText()->text(), title);
        QCOMPARE(editor->saveButton()->isEnabled(), saves);
        // Rows with a usable name are done here; what saving sends is tested further down.
        if (saves)
            return;
        editor->saveButton()->click();
        QTest::keyClick(editor->nameField(), Qt::Key_Return);
        // Calling save() directly goes round the disabled button, so the function itself must
        // refuse a blank name.
        editor->save();
        QCOMPARE(recorder.calls(), Calls{});
        QCOMPARE(closed.count, 0);
    }

    // A new style arrives without a name.
    void newStyleWaitsForAName()
    {
        AppState state;
        Closed closed;
        DictationMode fresh;
        // Nothing but the id is set, and no shortcut is passed. Save is therefore off for want of
        // a name, and the behaviour menu for want of a key.
        fresh.id = QStringLiteral("b3f0");
        auto editor = editorFor(state, fresh, closed, std::nullopt);
        QCOMPARE(editor->titleText()->text(), QStringLiteral("New style"));
        QVERIFY(!editor->saveButton()->isEnabled());
        QVERIFY(!editor->holdPicker()->isEnabled());
        QTest::keyClicks(editor->nameField(), QStringLiteral("Tweet"));
        QVERIFY(editor->saveButton()->isEnabled());
    }

    void iconMenuListsTheSymbols()
    {
        AppState state;
        Closed closed;
        auto editor = editorFor(state, styleOf(Kind::smart), closed);
        QStringList listed;
        for (const QAction* a : editor->iconMenu()->actions())
            listed << a->data().toString();
        QCOMPARE(listed, ModeEditor::icons());
        // The count is fixed here, so adding or dropping a symbol means changing this number too.
        QCOMPARE(listed.size(), 16);
        QCOMPARE(editor->iconButton()->accessibleName(), QStringLiteral("Icon"));
        // The signal is sent by hand, so the menu gets its chance to mark the current icon without
        // being opened on screen.
        Q_EMIT editor->iconMenu()->aboutToShow();
        QVERIFY(actionWithData(editor->iconMenu(), QStringLiteral("envelope"))->isChecked());
        actionWithData(editor->iconMenu(), QStringLiteral("heart"))->trigger();
        QCOMPARE(editor->mode().icon, QStringLiteral("heart"));
    }

    void temperatureShowsOneDecimal()
    {
        AppState state;
        Closed closed;
        auto editor = editorFor(state, styleOf(Kind::smart), closed);
        DivuSlider* slider = editor->temperatureSlider();
        QCOMPARE(slider->minimum(), 0.0);
        QCOMPARE(slider->maximum(), 1.0);
        QCOMPARE(editor->temperatureText()->text(), QStringLiteral("0.3"));
        // End moves the slider to its maximum, where the text must read "1.0" and not lose its
        // decimal.
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(editor->mode().temperature, 1.0);
        QCOMPARE(editor->temperatureText()->text(), QStringLiteral("1.0"));
    }

    // Everything edited goes to saveMode with the editor's apps, then the key
    // with its behaviour; the style's identity stays.
    void saveStoresTheStyleThenItsKey_data()
    {
        // Custom has the most fields to change, while profile has an id of its own that must
        // survive the save.
        QTest::addColumn<Kind>("kind");
        QTest::newRow("custom") << Kind::custom;
        QTest::newRow("profile") << Kind::profile;
    }

    void saveStoresTheStyleThenItsKey()
    {
        QFETCH(Kind, kind);
        AppState state;
        RecordingActions recorder(state);
        Closed closed;
        // Kept unchanged, since the expected style is built from it further down by applying the
        // same edits.
        const DictationMode original = styleOf(kind);
        auto editor = editorFor(state, original, closed);
        editor->nameField()->setText(QStringLiteral("Work email"));
        actionWithData(editor->iconMenu(), QStringLiteral("briefcase"))->trigger();
        // Entry 2 of the engine menu is the local engine, as the expected style below has it.
        choose(editor->enginePicker(), 2);
        QTest::keyClick(editor->temperatureSlider(), Qt::Key_Right);
        if (kind == Kind::custom) {
            editor->instructionsEditor()->setPlainText(QStringLiteral("Formal."));
            editor->formatField()->setText(QStringLiteral("one paragraph"));
            // The first and third boxes are ticked and the middle one is left, which gives true,
            // false, true in the saved context.
            editor->contextBoxes().at(0)->click();
            editor->contextBoxes().at(2)->click();
        }
        // Entry 1 of the behaviour menu stands for holding the key, and arrives as true in the
        // saved shortcut.
        choose(editor->holdPicker(), 1);
        // The chooser is replaced, so no file dialog opens. It returns the path of a desktop
        // entry, but what gets saved is the app's id, org.example.Notes.
        editor->appChips()->setChooser([this](QWidget*) {
            return std::optional<QStringList>(QStringList{m_dir.filePath(QStringLiteral("org.example.Notes.desktop"))});
        });
        editor->appChips()->addButton()->click();
        // Everything so far has changed the sheet alone; nothing may be sent before Save.
        QVERIFY(recorder.calls().isEmpty());

        editor->saveButton()->click();
        const Calls calls = recorder.take();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].name, QStringLiteral("saveMode"));
        DictationMode expected = original;
        expected.name = QStringLiteral("Work email");
        expected.icon = QStringLiteral("briefcase");
        expected.engine = PolishEngine::local;
        // Starting from 0.3, one step of 0.05 gives 0.35.
        expected.temperature = original.temperature + 1.0 / 20; // one keyboard step
        if (kind == Kind::custom) {
            expected.instructions = QStringLiteral("Formal.");
            expected.format = QStringLiteral("one paragraph");
            expected.context = {true, false, true};
        }
        expected.apps = {QStringLiteral("org.example.Mail"), QStringLiteral("org.example.Notes")};
        const DictationMode saved = calls[0].arguments.value(0).value<DictationMode>();
        // Compared by itself ahead of the whole style, so a wrong slider step shows up as two
        // numbers.
        QCOMPARE(saved.temperature, expected.temperature);
        QCOMPARE(saved, expected);
        QCOMPARE(saved.id, original.id);
        QCOMPARE(saved.kind, original.kind);
        QCOMPARE(saved.profileID, original.profileID);
        // The shortcut follows the style and refers to it by the id it was saved under, so the
        // order of the two calls matters.
        QCOMPARE(calls[1].name, QStringLiteral("setModeShortcut"));
        QCOMPARE(calls[1].arguments.value(0).toString(), original.id);
        QCOMPARE(calls[1].arguments.value(1).value<std::optional<ModeShortcut>>(),
                 std::optional<ModeShortcut>(ModeShortcut{rightAlt, true}));
        QCOMPARE(closed.count, 1);
        QCOMPARE(editor->result(), int(QDialog::Accepted));
    }

    // Clearing the key turns the behaviour menu off, and Save clears the
    // style's key whatever the menu said before.
    void clearedKeySavesNone()
    {
        AppState state;
        RecordingActions recorder(state);
        Closed closed;
        // The sheet starts with a key and with holding turned on, so there is an old behaviour
        // that could wrongly be saved.
        auto editor = editorFor(state, styleOf(Kind::smart), closed, rightAlt, true);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        QVERIFY(editor->holdPicker()->isEnabled());
        editor->shortcutField()->click();
        // While the field records, Backspace clears the key instead of becoming the new one.
        pressKey(editor->shortcutField(), xBackspace);
        QCOMPARE(editor->shortcut(), std::nullopt);
        QVERIFY(!editor->holdPicker()->isEnabled());
        QTest::keyClick(editor->nameField(), Qt::Key_Return);
        const Calls calls = recorder.take();
        // Saving still makes two calls. The second carries an empty shortcut, which is how the
        // style loses the key it had.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[1].name, QStringLiteral("setModeShortcut"));
        QCOMPARE(calls[1].arguments.value(1).value<std::optional<ModeShortcut>>(), std::nullopt);
        QCOMPARE(closed.count, 1);
    }

    // Return saves, except where it is typed: in the instructions, and in a
    // shortcut field while it records.
    void returnKey()
    {
        AppState state;
        RecordingActions recorder(state);
        Closed closed;
        auto editor = editorFor(state, styleOf(Kind::custom), closed);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        QPlainTextEdit* instructions = editor->instructionsEditor();
        instructions->setFocus();
        // The cursor is moved to the end, so the line break typed next lands after the text and
        // the expected string is simple.
        instructions->moveCursor(QTextCursor::End);
        QTest::keyClick(instructions, Qt::Key_Return);
        QCOMPARE(editor->mode().instructions, QStringLiteral("Write it as a short email.\n"));
        QVERIFY(recorder.calls().isEmpty());

        editor->shortcutField()->click();
        // The field is recording after the click, so Return belongs to it and must neither save
        // nor close the sheet.
        QTest::keyClick(editor->shortcutField(), Qt::Key_Return);
        QVERIFY(recorder.calls().isEmpty());
        QVERIFY(editor->isVisible());
        // Recording is ended by hand, so the next click starts a fresh one for the Escape check.
        editor->shortcutField()->recording().stop();

        // Escape in a recording field ends the recording, not the sheet.
        editor->shortcutField()->click();
        QVERIFY(editor->shortcutField()->recording().recording());
        pressKey(editor->shortcutField(), xEscape);
        QVERIFY(!editor->shortcutField()->recording().recording());
        // Escape gives up the recording and leaves the earlier key as it was, unlike Backspace,
        // which clears it.
        QCOMPARE(editor->shortcut(), std::optional<Hotkey>(rightAlt));
        QVERIFY(editor->isVisible());
        QCOMPARE(closed.count, 0);

        // Return is sent to the Cancel button on purpose: even there it saves, and doesn't press
        // the button.
        QTest::keyClick(editor->cancelButton(), Qt::Key_Return);
        QCOMPARE(recorder.names(), (QStringList{"saveMode", "setModeShortcut"}));
        QCOMPARE(closed.count, 1);
    }

    // More apps wrap onto more lines, and the sheet grows to show them.
    void growsWithItsChips()
    {
        AppState state;
        Closed closed;
        QStringList files;
        // Twelve entries with long names, added to the one app the style already has, make 13
        // chips, enough to fill several lines.
        for (int i = 0; i < 12; ++i) {
            const QString path = m_dir.filePath(QStringLiteral("org.example.Tool%1.desktop").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Desktop Entry]\nType=Application\nName=Tool with a long name\nExec=tool\n");
            files << path;
        }
        auto editor = editorFor(state, styleOf(Kind::plain), closed);
        editor->open();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        // Measured once the window is up, so the starting heights are those of a finished layout.
        const int before = editor->height();
        const int chipsBefore = editor->appChips()->height();
        editor->appChips()->setChooser([&](QWidget*) { return std::optional<QStringList>(files); });
        editor->appChips()->addButton()->click();
        // Gives the layout a chance to take in the new chips before the heights are read again.
        QCoreApplication::processEvents();
        QCOMPARE(editor->appChips()->chips().size(), 13);
        // The sheet must gain at least three more lines of chips, each as tall as a chip plus the
        // spacing.
        QVERIFY2(editor->height() >= before + 3 * (AppChip::chipHeight + AppChips::spacing),
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(editor->height())));
        // The sheet grows by exactly as much as the chips do, so no other row is squeezed or
        // stretched to make room.
        QCOMPARE(editor->height() - before, editor->appChips()->height() - chipsBefore);
        // The last chip lies inside the sheet.
        AppChip* last = editor->appChips()->chips().last();
        // The chip's corner is mapped through its parents into the sheet's coordinates before it
        // is compared with the sheet's own rectangle.
        QVERIFY(editor->rect().contains(last->mapTo(editor.get(), last->rect().bottomRight())));
        QCOMPARE(editor->width(), ModeEditor::sheetWidth);
    }

    void dropsChanges_data()
    {
        QTest::addColumn<QString>("how");
        // Three ways out that must behave alike: nothing recorded, one call to the closing
        // callback and a rejected result.
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window closed") << "close";
    }

    void dropsChanges()
    {
        QFETCH(QString, how);
        AppState state;
        RecordingActions recorder(state);
        Closed closed;
        auto editor = editorFor(state, styleOf(Kind::custom), closed);
        editor->open();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        // Name, context, apps and key are each changed, so there is something to lose in every
        // part before the sheet is left.
        editor->nameField()->setText(QStringLiteral("Changed"));
        editor->contextBoxes().at(1)->click();
        editor->appChips()->chips().at(0)->removeButton()->click();
        editor->shortcutField()->click();
        pressKey(editor->shortcutField(), xBackspace);
        // Escape goes to the name field here, so it reaches the sheet; sent to a recording
        // shortcut field, it would end the recording instead.
        if (how == QLatin1String("cancel"))
            editor->cancelButton()->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(editor->nameField(), Qt::Key_Escape);
        else
            editor->close();
        QCOMPARE(recorder.calls(), Calls{});
        // Closing the window has to run the callback too, and no way out may run it twice.
        QCOMPARE(closed.count, 1);
        QCOMPARE(editor->result(), int(QDialog::Rejected));
        QVERIFY(!editor->isVisible());
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void renders()
    {
        QFETCH(bool, dark);
        AppState state;
        Closed closed;
        DictationMode mode = styleOf(Kind::custom);
        mode.format = QStringLiteral("one paragraph");
        mode.context.selectedText = true;
        // The first app has an entry and an icon in the test folder, while the other two have no
        // entry there, so the picture shows both sorts of chip.
        mode.apps = {QStringLiteral("org.example.Notes"), QStringLiteral("com.apple.mail"), QStringLiteral("my-tool")};
        ModeEditor editor(state, mode, rightAlt, true, mode.apps, [&closed] { ++closed.count; });
        // The picture is taken at the size the sheet chose for itself, then kept as editor-light
        // or editor-dark after the row's tag.
        const QImage image = picture(&editor, dark, editor.size());
        QVERIFY(keepPicture(image, QStringLiteral("style-renders"),
                            QStringLiteral("editor-") + QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(TestModeEditor)
#include "TestModeEditor.moc"
