// The window check over the sample user, run in this process on the
// offscreen platform: its lines, its pictures and the faults it catches.

#include "PemzoClipboardKit/SelfChecks/UICheck.h"

#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/InsightsView/InsightsView.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/SelfChecks/SelfChecks.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/StandardOutput.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using namespace pemzo;
using pemzo::test::stdoutOf;

namespace {

// Gives the names a full run must leave, for both looks. Each look has the panel twice, the
// menu-bar window, the insights and six settings pages: 10 pictures, 20 in all. The public
// edition's account page makes that 22.
QStringList pictures(bool publicEdition)
{
    QStringList names;
    for (const QString& l : QStringList{"dark", "light"}) {
        names << "panel-" + l << "panel-search-" + l << "menubar-" + l;
        QStringList pages{"general", "dictation", "styles", "clipboard", "advanced", "about"};
        if (publicEdition)
            pages.prepend("account");
        for (const QString& page : pages)
            names << "settings-" + page + "-" + l;
        names << "insights-" + l;
    }
    // The ending goes on before sorting, so that the names are ordered just as the folder's
    // listing is.
    for (QString& name : names)
        name += ".png";
    names.sort();
    return names;
}

// Each picture has its window's size.
void checkPictures(const QString& folder, bool publicEdition)
{
    QDir dir(folder);
    // Comparing the whole listing catches a picture too many as well as a missing one.
    QCOMPARE(dir.entryList(QDir::Files, QDir::Name), pictures(publicEdition));
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QImage image(dir.filePath(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        // The prefix covers the search pictures too, which are taken at the same size.
        if (name.startsWith("panel"))
            QCOMPARE(image.size(), HistoryView::size);
        else if (name.startsWith("menubar")) {
            // Only the width is fixed. The height must be above 300, the value at which
            // faultsAreCaught() holds this window, so a picture of a window stuck there fails.
            QCOMPARE(image.width(), MenuBarPlacement::width);
            QVERIFY2(image.height() > 300, qPrintable(name));
        } else if (name.startsWith("settings"))
            QCOMPARE(image.size(), SettingsView::size);
        else
            QCOMPARE(image.size(), InsightsView::size);
    }
}

// Accepts a passing run only: before the closing line each line has to be an ok or a captured
// picture, so one FAIL or stray line is enough to fail.
void checkLines(const QStringList& lines, const QString& folder)
{
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("UI check passed"));
    for (const QString& line : lines.mid(0, lines.size() - 1)) {
        QVERIFY2(line.startsWith(CheckOutput::okPrefix) || line.startsWith("     captured " + folder + "/"),
                 qPrintable(line));
    }
    // Samples from both passes: a run that left out a look or its key presses would lack one of
    // these.
    QVERIFY(lines.contains("ok   dark: Ctrl+P pins it"));
    QVERIFY(lines.contains("ok   light: Ctrl+2 chooses the second clip"));
    QVERIFY(lines.contains("ok   light: typing goes to the search field (query is “mtg”)"));
}

} // namespace

// Runs the window check through its command-line mode, directly with hooks, and into places that
// take no pictures. The hooks hand a test the panel with its model, or the menu-bar window, so
// that it can listen in or break one thing. The edition is shared by the whole process, so each
// test sets the one it needs first.
class TestUICheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test and each data row, also after a failed one, so no edition carries over
    // to the next.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void theModeDrivesEveryWindow()
    {
        Edition::setCurrentForTesting(Edition::personal());
        SelfChecks::registerAll();
        QTemporaryDir dir;
        // Neither of these two folders exists yet, so the run has to create both.
        const QString folder = dir.filePath("shots/ui");
        const auto scan = CommandLineModes::scan({"pemzo", "--ui-check", folder});
        QVERIFY(scan.request);
        // Starts at a value other than success, so a run that never sets it can't pass.
        int status = -1;
        const QStringList lines = stdoutOf([&] { status = CommandLineModes::run(*scan.request); });
        checkLines(lines, folder);
        QCOMPARE(status, 0);
        checkPictures(folder, false);
        QVERIFY(!lines.join(u'\n').contains("settings-words"));
    }

    // Each pass's number key and Return choose one clip each, in both passes.
    void thePublicEditionAddsItsAccountPage()
    {
        Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        QTemporaryDir dir;
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        QStringList chosen;
        UICheck::Hooks hooks;
        hooks.panel = [&chosen](HistoryPanel&, HistoryModel& model) {
            // The model's own action is kept and called after the clip is noted, so the check
            // still sees the choice take effect.
            const auto inner = model.actions.choose;
            model.actions.choose = [&chosen, inner](const HistoryItem& item, bool plain, bool copyOnly) {
                chosen.append(item->id);
                inner(item, plain, copyOnly);
            };
        };
        QVERIFY(UICheck::run(dir.path(), hooks, out));
        checkLines(lines, dir.path());
        checkPictures(dir.path(), true);
        // Two choices in each of the two passes. Those at 0 and 2 are the first of each pass and
        // must be the same clip, so the second pass starts from the same list as the first.
        QCOMPARE(chosen.size(), 4);
        QCOMPARE(chosen.at(0), chosen.at(2));
    }

    void faultsAreCaught_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QStringList>("failures");
        // Each fault shows once in the dark pass and once in the light one, hence two failures in
        // each row.
        QTest::newRow("a panel that can't take the keyboard")
            << 0 << QStringList{"dark: the panel takes the keyboard", "light: the panel takes the keyboard"};
        QTest::newRow("a binding that drops the close action")
            << 1 << QStringList{"dark: Esc with nothing to clear closes", "light: Esc with nothing to clear closes"};
        QTest::newRow("a menu-bar window held at 300 px")
            << 2
            << QStringList{"dark: the menu-bar window opens at its full height (300 pt)",
                           "light: the menu-bar window opens at its full height (300 pt)"};
    }

    void faultsAreCaught()
    {
        QFETCH(int, fault);
        QFETCH(QStringList, failures);
        Edition::setCurrentForTesting(Edition::personal());
        QTemporaryDir folder;
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        UICheck::Hooks hooks;
        if (fault == 0) {
            // Offscreen activates every window it shows, whatever its flags;
            // one it never puts on the screen stays without the keyboard.
            hooks.panel = [](HistoryPanel& panel, HistoryModel&) { panel.setAttribute(Qt::WA_DontShowOnScreen); };
        } else if (fault == 1) {
            // The action is replaced by one that does nothing, so Esc is pressed but nothing
            // closes.
            hooks.panel = [](HistoryPanel&, HistoryModel& model) { model.actions.close = [] {}; };
        } else {
            hooks.menuBar = [](MenuBarPanel& window) { window.setFixedHeight(300); };
        }
        QVERIFY(!UICheck::run(folder.path(), hooks, out));
        // The exact list is compared: the fault must be found in both passes and must not make
        // another check fail.
        QCOMPARE(out.failedTexts(), failures);
        QCOMPARE(lines.last(), QStringLiteral("UI check: 2 failed"));
        for (const QString& failure : failures)
            QVERIFY(lines.contains("FAIL " + failure));
    }

    // Pictures that can't be written are failed lines: a run that wrote none fails.
    void picturesThatCantBeWrittenFail_data()
    {
        // The marks in angle brackets stand for paths that don't exist until the test itself runs,
        // and are replaced there.
        QTest::addColumn<QString>("into");
        QTest::newRow("a file") << "<file>";
        // A device can't hold files, so any path below it fails to open.
        QTest::newRow("/dev/full") << "/dev/full";
        QTest::newRow("a folder without write access") << "<locked>";
    }

    void picturesThatCantBeWrittenFail()
    {
        QFETCH(QString, into);
        Edition::setCurrentForTesting(Edition::personal());
        QTemporaryFile notAFolder;
        // Opening creates the file and gives it its name, which the replacement below needs.
        QVERIFY(notAFolder.open());
        QTemporaryDir locked;
        QVERIFY(QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Permissions don't hold root back, so the locked folder would take the pictures after
        // all.
        if (into == "<locked>" && ::geteuid() == 0)
            QSKIP("root writes into any folder");
        into.replace("<file>", notAFolder.fileName()).replace("<locked>", locked.path());
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });

        QVERIFY(!UICheck::run(into, {}, out));
        // Write access comes back before the checks below, as a failing one returns at once.
        QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!lines.join(u'\n').contains("captured "));
        QVERIFY(!lines.contains("UI check passed"));
        // The first picture and one from the second pass: the run must go on after a failure and
        // report each picture.
        QVERIFY(out.failedTexts().contains("couldn't capture " + into + "/panel-dark.png"));
        QVERIFY(out.failedTexts().contains("couldn't capture " + into + "/settings-about-light.png"));
        // Nothing else may fail, so the windows themselves still pass their checks.
        for (const QString& failure : out.failedTexts())
            QVERIFY2(failure.startsWith("couldn't capture " + into + "/"), qPrintable(failure));
        // The number comes from the output's own count, so this holds when pictures are added.
        QCOMPARE(lines.last(), QStringLiteral("UI check: %1 failed").arg(out.failures()));
    }
};

// Windows are shown here, so the tests need a full application object and not only the core one.
QTEST_MAIN(TestUICheck)
#include "TestUICheck.moc"
