/*
 * Covers the chips that edit a list of app ids: the name found for an id, the look of installed
 * and missing apps, and adding and removing. The control reads and writes its list through a
 * binding from Apps, which records every write. Desktop files in a temporary folder play the
 * installed apps. The search path holds for the whole process, so initTestCase() sets it and a
 * test that changes it must set it back. A chooser function takes the place of the file dialog.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/AppChips.h"
#include "PemzoPlatform/Desktop/DesktopEntries.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

namespace {

// QVERIFY leaves the function with a plain return, so this helper has to return void.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The extra text lands in the same group after Exec, so it has to be whole lines, each with its
// own line end, as in the Icon line below.
QByteArray entry(const QByteArray& name, const QByteArray& extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/usr/bin/true\n" + extra;
}

// A list held by the test, with every write the control makes.
struct Apps {
    explicit Apps(QStringList initial = {})
        : list(std::move(initial))
    {
    }

    QStringList list;
    // Holds the whole list as of each write, oldest first, so a test can check the steps as well
    // as the end.
    QList<QStringList> writes;

    // Both functions capture this object, so it must outlive the chips and stay where it is. The
    // tests declare it before the chips for that reason.
    DivuBinding<QStringList> binding()
    {
        return {[this] { return list; },
                [this](const QStringList& value) {
                    // Stored at once, so a read straight after a write gives the new list. The
                    // handling of repeats in add() depends on that.
                    list = value;
                    writes.append(value);
                }};
    }
};

// Reads the ids from the chips themselves, to compare what is shown with the list behind it.
QStringList chipIds(const AppChips& chips)
{
    QStringList ids;
    for (const AppChip* chip : chips.chips())
        ids << chip->appId();
    return ids;
}

} // namespace

// Lets the type serve as a column of test data. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestAppChips : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_apps; // the applications folder
    QString m_elsewhere; // files the user may choose from outside it

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_apps = m_dir.filePath(QStringLiteral("applications"));
        m_elsewhere = m_dir.filePath(QStringLiteral("downloads"));
        QVERIFY(QDir().mkpath(m_apps));
        QVERIFY(QDir().mkpath(m_elsewhere));
        // A real picture named by its full path, so the icon is found without any icon theme on
        // the computer.
        const QString icon = m_dir.filePath(QStringLiteral("editor.png"));
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(icon));
        writeFile(m_apps + QStringLiteral("/org.example.Editor.desktop"), entry("Text Editor", "Icon=" + icon.toUtf8() + "\n"));
        // A name that merely looks like a bundle's keeps its ".app".
        writeFile(m_apps + QStringLiteral("/player.desktop"), entry("Player.app"));
        // Installed, so its own name wins over the known one.
        writeFile(m_apps + QStringLiteral("/com.google.Chrome.desktop"), entry("Google Chrome"));
        // Lies outside the search path: readable when chosen as a file, but not installed.
        writeFile(m_elsewhere + QStringLiteral("/org.example.Mail.desktop"), entry("Mail Client"));
        writeFile(m_elsewhere + QStringLiteral("/broken.desktop"), "no entry here\n");
        // Without its suffix this file name is empty, so the file gives no app id although its
        // entry is complete.
        writeFile(m_elsewhere + QStringLiteral("/.desktop"), entry("No Id"));
        // Done after the files are written, so that lookups begin with a complete folder.
        DesktopEntries::setSearchPathsForTesting({m_apps});
        AppIcons::resetForTesting();
    }

    void cleanupTestCase()
    {
        DesktopEntries::setSearchPathsForTesting({});
        AppIcons::resetForTesting();
    }

    // The rows follow the order in which a name is sought: the installed entry, then the known
    // names, then one made from the id itself.
    void names_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("name");
        QTest::newRow("installed: its Name") << "org.example.Editor" << "Text Editor";
        QTest::newRow("installed: .app kept") << "player" << "Player.app";
        QTest::newRow("installed and known: its Name") << "com.google.Chrome" << "Google Chrome";
        QTest::newRow("known, not installed") << "com.apple.MobileSMS" << "Messages";
        QTest::newRow("known, unlike its last piece") << "com.tinyspeck.slackmacgap" << "Slack";
        QTest::newRow("dashes become spaces") << "my-tool" << "My tool";
        // The last piece is "chat-desktop"; without the ending it is "chat", and the capital makes
        // "Chat".
        QTest::newRow("-desktop dropped") << "x.chat-desktop" << "Chat";
        QTest::newRow("no dots, no dashes") << "foo" << "Foo";
        QTest::newRow("empty") << "" << "";
        // The piece after the last dot is empty, so the one before it, "example", is used.
        QTest::newRow("empty pieces skipped") << "org.example." << "Example";
        // No piece is left at all, so the id is shown as it is.
        QTest::newRow("only dots") << "..." << "...";
        // The capital of this one letter is two letters, so the first letter has to be raised as a
        // string, not as a single character.
        QTest::newRow("full case mapping") << "\u00DFtool" << "SStool";
        // Only the first letter is raised: "iOS-app" becomes "iOS app" and then "IOS app", with
        // the other capitals kept.
        QTest::newRow("rest left as it is") << "com.example.iOS-app" << "IOS app";
    }

    void names()
    {
        QFETCH(QString, appId);
        QFETCH(QString, name);
        QCOMPARE(AppChips::name(appId), name);
    }

    // An installed app shows its icon and its name in text colour; one that
    // resolves nowhere shows its name muted, without an icon.
    void chipsShowWhatIsInstalled()
    {
        Apps apps{{QStringLiteral("org.example.Editor"), QStringLiteral("com.apple.MobileSMS")}};
        AppChips chips(apps.binding());
        QCOMPARE(chipIds(chips), apps.list);
        const AppChip* installed = chips.chips().at(0);
        const AppChip* missing = chips.chips().at(1);
        QCOMPARE(installed->nameText()->text(), QStringLiteral("Text Editor"));
        QCOMPARE(installed->nameText()->color(), DivuPalette::text());
        QVERIFY(installed->icon() && !installed->icon()->isNull());
        QCOMPARE(installed->toolTip(), QStringLiteral("org.example.Editor"));
        QCOMPARE(missing->nameText()->text(), QStringLiteral("Messages"));
        QCOMPARE(missing->nameText()->color(), DivuPalette::muted());
        QVERIFY(!missing->icon());
        QCOMPARE(missing->removeButton()->toolTip(), QStringLiteral("Remove"));
        QCOMPARE(chips.addButton()->text(), AppChips::addText);
        QCOMPARE(chips.addButton()->symbol(), QStringLiteral("plus"));
        // Building the chips must only read the list, never write it back.
        QVERIFY(apps.writes.isEmpty());
    }

    void emptyListShowsOnlyTheButton()
    {
        Apps apps;
        AppChips chips(apps.binding());
        QVERIFY(chips.chips().isEmpty());
        // Counts the real child widgets too, so a chip that is left over but no longer reported
        // would be noticed.
        QCOMPARE(chips.findChildren<AppChip*>().size(), 0);
        QCOMPARE(chips.addButton()->text(), QStringLiteral("Add App\u2026"));
    }

    void add_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<std::optional<QStringList>>("chosen");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("writes");
        // Relative to the temporary folder; the chooser in add() makes full paths of them.
        const QString editor = QStringLiteral("applications/org.example.Editor.desktop");
        const QString player = QStringLiteral("applications/player.desktop");
        const QString mail = QStringLiteral("downloads/org.example.Mail.desktop");
        // No value means the dialog was cancelled, which is different from an empty choice.
        QTest::newRow("cancel changes nothing") << QStringList{"player"} << std::optional<QStringList>() << QStringList{"player"} << 0;
        QTest::newRow("appended in the chosen order")
            << QStringList{"player"} << std::optional<QStringList>({mail, editor}) << QStringList{"player", "org.example.Mail", "org.example.Editor"} << 2;
        // The first editor is appended, the player is already listed, and the second editor is
        // found listed by then: one write.
        QTest::newRow("twice in one choice, once listed")
            << QStringList{"player"} << std::optional<QStringList>({editor, player, editor})
            << QStringList{"player", "org.example.Editor"} << 1;
        QTest::newRow("broken, missing and id-less files skipped")
            << QStringList{} << std::optional<QStringList>({"downloads/broken.desktop", "downloads/none.desktop", "downloads/.desktop", mail})
            << QStringList{"org.example.Mail"} << 1;
    }

    // Each new app is written at once, so a later copy in the same choice finds it listed.
    void add()
    {
        QFETCH(QStringList, before);
        QFETCH(std::optional<QStringList>, chosen);
        QFETCH(QStringList, after);
        QFETCH(int, writes);
        Apps apps{before};
        AppChips chips(apps.binding());
        int asked = 0;
        chips.setChooser([&](QWidget* parent) -> std::optional<QStringList> {
            ++asked;
            // QCOMPARE returns without a value, which the chooser's return type doesn't allow, so
            // it runs in a small void function of its own.
            [&] { QCOMPARE(parent, static_cast<QWidget*>(&chips)); }();
            if (!chosen)
                return std::nullopt;
            QStringList paths;
            for (const QString& file : *chosen)
                paths << m_dir.filePath(file);
            return paths;
        });
        chips.addButton()->click();
        QCOMPARE(asked, 1);
        QCOMPARE(apps.list, after);
        // Has to come before the loop, which takes this many entries from the writes.
        QCOMPARE(apps.writes.size(), writes);
        // Each write must hold one app more than the last. With three ids after two writes, write
        // 0 holds the first 3 - 2 + 0 + 1 = 2 ids and write 1 all three.
        for (int i = 0; i < writes; ++i)
            QCOMPARE(apps.writes[i], after.mid(0, after.size() - writes + i + 1));
        QCOMPARE(chipIds(chips), after);
    }

    // The first applications folder is the user's own, which often doesn't exist.
    void chooserStartsInAFolderThatExists()
    {
        const QString missing = m_dir.filePath(QStringLiteral("no-such-folder"));
        DesktopEntries::setSearchPathsForTesting({missing, m_elsewhere, m_apps});
        // The first folder doesn't exist, so the second is taken although the third exists too.
        // With none left, the home folder serves.
        QCOMPARE(AppChips::chooserFolder(), m_elsewhere);
        DesktopEntries::setSearchPathsForTesting({missing});
        QCOMPARE(AppChips::chooserFolder(), QDir::homePath());
        DesktopEntries::setSearchPathsForTesting({m_apps});
    }

    void removeTakesEveryCopyOfOneApp()
    {
        // Written by hand elsewhere, the list can hold a repeat.
        Apps apps{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}};
        AppChips chips(apps.binding());
        // Clicks the second "a", at position 2. The first one goes as well, since the removal is
        // by id, and both go in a single write.
        chips.chips().at(2)->removeButton()->click();
        QCOMPARE(apps.list, (QStringList{"b", "c"}));
        QCOMPARE(apps.writes.size(), 1);
        // Objects handed to deleteLater() are deleted here at once; until then they would still
        // count as children below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(chipIds(chips), (QStringList{"b", "c"}));
        QCOMPARE(chips.findChildren<AppChip*>().size(), 2);
    }
};

QTEST_MAIN(TestAppChips)
#include "TestAppChips.moc"
