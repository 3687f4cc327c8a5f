/*
 * Checks the menu bar panel: where it is placed, how tall it is, what it shows, and what its keys
 * and clicks call. The geometry is tested with plain numbers. The widget tests go through a local
 * Panel fixture, which joins a MenuBarPanel to an AppState and to callbacks that write down what
 * they are asked. Such a test fills the state and the clip lists, shows the panel, and compares
 * its widgets or the recorded calls. Where something changes after the first show, a redraw, an
 * icon refresh or another show comes before the next check.
 */
#include "Support/FakeClock.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/MenuBar/DictateControl.h"
#include "PemzoClipboardKit/MenuBar/FooterButton.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/MenuBar/LauncherRow.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoSyncCore/Edition.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QTest>

using namespace pemzo;

namespace {

using Rect = std::optional<QRect>;

// The id is reused in the text and as the fingerprint, so clips with different ids differ in all
// three. Times are in milliseconds, and the default device is the name that Panel gives as its
// own, so a clip counts as made here unless a test says otherwise.
HistoryItem item(const QString& id, qint64 created, const QString& device = "Mac")
{
    HistoryItem clip;
    clip.edit().id = id;
    clip.edit().kind = HistoryItem::Kind::makeText("text of " + id);
    clip.edit().device = device;
    clip.edit().created = created;
    clip.edit().fingerprint = id;
    return clip;
}

// Clips newest first, every 10 s from t; dictations likewise.
QList<HistoryItem> list(const QString& prefix, int count, qint64 newest, qint64 step)
{
    // The first clip gets the newest time and each later one is a step older: list("c", 8,
    // 1'750'000'100'000, 10'000) puts c0 at 1'750'000'100'000 and c7 at 1'750'000'030'000. A count
    // of 0 gives an empty list.
    QList<HistoryItem> out;
    for (int i = 0; i < count; ++i)
        out.append(item(prefix + QString::number(i), newest - i * step));
    return out;
}

// A panel wired to local lists and recorders. The callbacks hold this, so the object must stay
// where it was built. The panel is declared last and so destroyed first, while the state and the
// lists its callbacks read are still alive.
struct Panel {
    Panel()
    {
        MenuBarPanel::Content content;
        // The callbacks hand over the lists as they are at the moment of asking, so a test can
        // assign clips and dictations after construction.
        content.items = [this] { return clips; };
        content.dictations = [this] { return dictations; };
        content.me = [] { return QStringLiteral("Mac"); };
        content.phoneName = [] { return QStringLiteral("iPhone"); };
        content.choose = [this](const HistoryItem& clip) { chosen.append(clip->id); };
        content.send = [this](const HistoryItem& clip) { sent.append(clip->id); };
        // A fixed time keeps the clips' ages from depending on the day of the run. The clips in
        // these tests are created at this time or earlier, so none lies in the future.
        content.nowMillis = [] { return qint64(1'750'000'100'000); };
        // icon stays empty in tests that don't look at icons. Calling an empty std::function would
        // throw, hence the check and the default RowIconData.
        content.icon = [this](const HistoryItem& clip) { return icon ? icon(clip) : RowIconData(); };
        panel = std::make_unique<MenuBarPanel>(state, std::move(content));
        // A count and not a flag, so a test can tell one closing from the same closing reported
        // twice.
        panel->onClose = [this] { ++closes; };
        AppState::Actions& actions = state.actions();
        actions.openHistory = [this] { calls.append("openHistory"); };
        actions.openInsights = [this] { calls.append("openInsights"); };
        // The pages are folded into two words, general or other, which is enough to tell the gear
        // button from the problems badge.
        actions.openSettingsPage = [this](SettingsPage page) {
            calls.append(page == SettingsPage::general ? "settings general" : "settings other");
        };
        actions.quit = [this] { calls.append("quit"); };
        actions.transcribeFile = [this] { calls.append("transcribeFile"); };
        actions.toggleDictation = [this] { calls.append("toggleDictation"); };
    }

    // The views of the current content; a redraw leaves the old ones until they are deleted.
    template <typename View>
    QList<View*> shown() const
    {
        // findChildren goes through the whole tree below the panel. isVisibleTo asks about the
        // view and the widgets between it and the panel, so the answer doesn't depend on the panel
        // itself being on screen.
        QList<View*> out;
        for (View* view : panel->findChildren<View*>()) {
            if (view->isVisibleTo(panel.get()))
                out.append(view);
        }
        return out;
    }

    // Gives the first visible button with this symbol, or nullptr if there is none, so the result
    // has to be checked before use.
    FooterButton* footerButton(const QString& symbol) const
    {
        for (FooterButton* button : shown<FooterButton>()) {
            if (button->symbol() == symbol)
                return button;
        }
        return nullptr;
    }

    AppState state;
    std::function<RowIconData(const HistoryItem&)> icon;
    QStringList calls;
    QList<HistoryItem> clips;
    QList<HistoryItem> dictations;
    QStringList chosen;
    QStringList sent;
    int closes = 0;
    std::unique_ptr<MenuBarPanel> panel;
};

} // namespace

// QTest runs the private slots, and calls a slot once for each row of its _data partner. A test
// that needs the whole panel builds its own, so clips, calls and state don't carry over from one
// row to the next.
class TestMenuBarPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected positions come from a panel 340 wide with a gap of 6 to the icon and to the
    // screen's sides. An icon at x 1000 and 24 wide has its centre at 1012; less half the panel,
    // 170, that gives x 842. The icon's lower edge at 24 plus 6 gives y 30.
    void placement_data()
    {
        QTest::addColumn<Rect>("button");
        QTest::addColumn<Rect>("buttonScreen");
        QTest::addColumn<Rect>("mainScreen");
        QTest::addColumn<QPoint>("origin");
        const QRect screen(0, 24, 1920, 1056);
        // Panel 400 high throughout.
        QTest::newRow("centred under the icon") << Rect(QRect(1000, 0, 24, 24)) << Rect(screen) << Rect(screen)
                                                << QPoint(1012 - 170, 30);
        // The centre is 100, so x would be 100 - 170 = -70; it is held at 0 + 6.
        QTest::newRow("near the left edge") << Rect(QRect(88, 0, 24, 24)) << Rect(screen) << Rect(screen)
                                            << QPoint(6, 30);
        // The centre is 1910, so x would be 1740 and the panel would end at 2080. The limit is
        // 1920 - 340 - 6 = 1574.
        QTest::newRow("near the right edge") << Rect(QRect(1900, 0, 20, 24)) << Rect(screen) << Rect(screen)
                                             << QPoint(1920 - 346, 30);
        // On a screen 300 wide the two limits cross: the left one asks for at least 6, the right
        // one for at most 300 - 346 = -46. The right one has the last word, so x is -46 and the
        // panel's left part lies off the screen.
        QTest::newRow("narrow screen: the right edge wins")
            << Rect(QRect(100, 0, 20, 24)) << Rect(QRect(0, 0, 300, 800)) << Rect(screen) << QPoint(300 - 346, 30);
        // The centre is 1012.5, so x is 842.5 and becomes 843; cutting off the fraction would give
        // 842.
        QTest::newRow("half points round away from zero")
            << Rect(QRect(1000, 0, 25, 24)) << Rect(screen) << Rect(screen) << QPoint(843, 30);
        // With no screen for the button, the main screen sets the limits: the centre of -38 less
        // 170 is -208, which is raised to 6.
        QTest::newRow("button on no screen: the main one clamps")
            << Rect(QRect(-50, 0, 24, 24)) << Rect() << Rect(screen) << QPoint(6, 30);
        // The button's screen ends at 1056, just where the icon begins, so there is no room below
        // it. The panel's lower edge goes 6 above the icon's top instead, which puts y at 650.
        QTest::newRow("tray at the bottom: above the icon")
            << Rect(QRect(1000, 1056, 24, 24)) << Rect(QRect(0, 0, 1920, 1056)) << Rect(screen)
            << QPoint(842, 1056 - 6 - 400);
        // Without an icon the panel keeps 12 from the right edge, 1920 - 340 - 12 = 1568, and 6
        // from the top of the main screen, which starts at 24.
        QTest::newRow("no button: top right of the main screen")
            << Rect() << Rect() << Rect(screen) << QPoint(1920 - 352, 24 + 6);
        // A default QRect has no area, so it is treated like a missing button although the
        // optional holds a value.
        QTest::newRow("empty button rectangle counts as none")
            << Rect(QRect()) << Rect(screen) << Rect(screen) << QPoint(1920 - 352, 30);
        // Nothing is left to measure against, so the answer is the last argument that placement()
        // passes, (77, 88).
        QTest::newRow("no screen at all: keeps its place") << Rect() << Rect() << Rect() << QPoint(77, 88);
    }

    void placement()
    {
        QFETCH(Rect, button);
        QFETCH(Rect, buttonScreen);
        QFETCH(Rect, mainScreen);
        QFETCH(QPoint, origin);
        // 400 is the panel's height and (77, 88) the place it keeps when there is no screen. No
        // other row expects these two numbers, so they would show at once if the old place leaked
        // into another case.
        QCOMPARE(MenuBarPlacement::origin(button, buttonScreen, mainScreen, 400, QPoint(77, 88)), origin);
    }

    // A fitting height counts from 100 upwards. Below that the intrinsic height is taken if it is
    // above 100, and otherwise 520. The two limits differ at the number itself: a fitting height
    // of 100 is accepted, an intrinsic height of 100 is not.
    void height_data()
    {
        QTest::addColumn<int>("fitting");
        QTest::addColumn<int>("intrinsic");
        QTest::addColumn<int>("height");
        QTest::newRow("fitting used") << 430 << 0 << 430;
        QTest::newRow("exactly 100 used unchanged") << 100 << 0 << 100;
        QTest::newRow("low fitting, intrinsic above 100") << 80 << 300 << 300;
        QTest::newRow("low fitting, intrinsic 90") << 80 << 90 << 520;
        QTest::newRow("low fitting, intrinsic exactly 100") << 80 << 100 << 520;
    }

    void height()
    {
        QFETCH(int, fitting);
        QFETCH(int, intrinsic);
        QFETCH(int, height);
        QCOMPARE(MenuBarPlacement::height(fitting, intrinsic), height);
    }

    // The panel fits its content when it opens and when the content changes
    // while it is open: no gap left between the header, the voice line and
    // the rows.
    void thePanelFitsItsContent_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("linked, the phone active") << true;
        QTest::newRow("not linked") << false;
    }

    void thePanelFitsItsContent()
    {
        QFETCH(bool, linked);
        Panel p;
        // The state is filled before the first show, so the opening height already has to take in
        // the status, the phone line, the problems, the voice line and a row.
        p.state.setLinked(linked);
        p.state.setStatus({QStringLiteral("Connected"), StatusLine::Tone::good});
        p.state.setPhoneLine(QStringLiteral("Dodu · active now"));
        p.state.setProblems(3);
        p.state.setVoiceReady(false);
        p.clips = list(QStringLiteral("c"), 1, 1'750'000'000'000, 10'000);
        p.panel->show(std::nullopt);
        QVERIFY(QTest::qWaitForWindowExposed(p.panel.get()));
        const int fits = p.panel->height();
        // The layout works out the height that its content needs at the panel's real width,
        // wrapped text included. Equality rules out both a gap and a cut-off.
        QCOMPARE(fits, p.panel->layout()->totalHeightForWidth(p.panel->width()));
        // News while it is open redraws it in place, as the controller's refresh does.
        p.state.setPhoneLine(QStringLiteral("Dodu · active 1 min ago"));
        p.panel->rebuild();
        // Checked straight after the redraw and again after the event loop has run, because a late
        // layout pass or old views that are still waiting to be deleted could change the height in
        // between.
        QCOMPARE(p.panel->height(), fits);
        QTest::qWait(20);
        QCOMPARE(p.panel->height(), fits);
        // A second opening must come out at the same height, with nothing left over from the
        // redraw.
        p.panel->hidePanel();
        p.panel->show(std::nullopt);
        QCOMPARE(p.panel->height(), fits);
    }

    void recentMergesSixByTime()
    {
        Panel p;
        // Clips at 100, 90, ... s; dictations at 95, 85, 75 s.
        p.clips = list("c", 8, 1'750'000'100'000, 10'000);
        // Merged by time the order is 100, 95, 90, 85, 80, 75 s, which makes six. c3 at 70 s and
        // the older clips fall off the end.
        p.dictations = list("dictation-", 3, 1'750'000'095'000, 10'000);
        p.panel->show(std::nullopt);
        QStringList ids;
        for (MenuBarRow* row : p.panel->rows())
            ids.append(row->clip()->id);
        QCOMPARE(ids, (QStringList{"c0", "dictation-0", "c1", "dictation-1", "c2", "dictation-2"}));
        // Ctrl and a digit choose by position in the merged list, counted from 1, so Ctrl+6 below
        // takes the dictation in the sixth row.
        QTest::keyClick(p.panel.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(p.chosen, QStringList{"c0"});
        QTest::keyClick(p.panel.get(), Qt::Key_6, Qt::ControlModifier);
        QCOMPARE(p.chosen, (QStringList{"c0", "dictation-2"}));
        // Only six rows: Ctrl+7 chooses nothing.
        QTest::keyClick(p.panel.get(), Qt::Key_7, Qt::ControlModifier);
        QCOMPARE(p.chosen.size(), 2);
    }

    void emptyHistoryShowsNoRows()
    {
        Panel p;
        // With both lists left empty, show() must still work and rows() gives an empty list.
        p.panel->show(std::nullopt);
        QVERIFY(p.panel->rows().isEmpty());
    }

    void escapeHidesOnce()
    {
        Panel p;
        p.panel->show(std::nullopt);
        QVERIFY(p.panel->isVisible());
        // One hide must give exactly one onClose: the closing may not be reported once for the key
        // and again for the hiding that follows from it.
        QTest::keyClick(p.panel.get(), Qt::Key_Escape);
        QVERIFY(!p.panel->isVisible());
        QCOMPARE(p.closes, 1);
    }

    void closeOnlyHides()
    {
        Panel p;
        p.panel->show(std::nullopt);
        // close() sends the widget a close event. The panel must stay alive after it, because the
        // unique_ptr in Panel owns it and the same object is shown again below.
        p.panel->close();
        QVERIFY(!p.panel->isVisible());
        QCOMPARE(p.closes, 1);
        p.panel->show(std::nullopt);
        QVERIFY(p.panel->isVisible());
    }

    // When the pointer moves from one row to the next, the old row's leave may come after the new
    // row's enter. The leave of c0 may clear the hover just when c0 is still the hovered row, so
    // here c1 keeps it.
    void hoverFollowsTheLastEnteredRow()
    {
        Panel p;
        // Without a link the rows would have no send button at all, and the checks below would
        // have nothing to look at.
        p.state.setLinked(true);
        p.clips = list("c", 2, 1'750'000'100'000, 10'000);
        p.panel->show(std::nullopt);
        MenuBarRow* a = p.panel->rows().at(0);
        MenuBarRow* b = p.panel->rows().at(1);
        // The signals are sent by hand with the clips' ids, which fixes their order without moving
        // a real pointer.
        Q_EMIT a->entered(a->clip()->id);
        Q_EMIT b->entered(b->clip()->id);
        Q_EMIT a->left(a->clip()->id);
        QCOMPARE(p.panel->hovered(), std::optional<QString>("c1"));
        QVERIFY(b->isHovered() && !a->isHovered());
        // The send button shows on the hovered row only.
        QVERIFY(b->sendButton() && !b->sendButton()->isHidden());
        QVERIFY(a->sendButton()->isHidden());
        b->sendButton()->click();
        QCOMPARE(p.sent, QStringList{"c1"});
    }

    // A row can send when the computer is linked, the clip was made on this device and it isn't a
    // file list. Each of the last three rows breaks one of these conditions and keeps the other
    // two.
    void sendNeedsALinkAndOwnClip_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("files");
        QTest::addColumn<bool>("canSend");
        QTest::newRow("own text, linked") << true << "Mac" << false << true;
        QTest::newRow("not linked") << false << "Mac" << false << false;
        QTest::newRow("from the phone") << true << "iPhone" << false << false;
        QTest::newRow("file list") << true << "Mac" << true << false;
    }

    void sendNeedsALinkAndOwnClip()
    {
        QFETCH(bool, linked);
        QFETCH(QString, device);
        QFETCH(bool, files);
        QFETCH(bool, canSend);
        Panel p;
        p.state.setLinked(linked);
        HistoryItem clip = item("c", 1'750'000'000'000, device);
        if (files)
            clip.edit().kind = HistoryItem::Kind::makeFiles({"/tmp/a"});
        p.clips = {clip};
        p.panel->show(std::nullopt);
        // A clip that can't be sent has no button at all. This differs from a row that merely
        // isn't hovered, whose button exists but is hidden.
        QCOMPARE(p.panel->rows().at(0)->sendButton() != nullptr, canSend);
    }

    void footerShortcutsWorkFromAnywhereInThePanel()
    {
        Panel p;
        p.clips = list("c", 2, 1'750'000'100'000, 10'000);
        p.panel->show(std::nullopt);
        // The shortcuts end in different places: the comma and Q in the state's actions, the
        // digits in the choose callback.
        QTest::keyClick(p.panel.get(), Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(p.calls, QStringList{"settings general"});
        // From a row that holds the focus, the keys still reach the window.
        QAbstractButton* row = p.panel->rows().at(1);
        QTest::keyClick(row, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(p.calls, (QStringList{"settings general", "quit"}));
        // The key is sent to the second row, yet the digit decides, so c0 from the first row is
        // chosen.
        QTest::keyClick(row, Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(p.chosen, QStringList{"c0"});
        // Without Ctrl the letters do nothing.
        QTest::keyClick(p.panel.get(), Qt::Key_Q);
        // The count must stay at 2, or a stray letter typed into the panel could quit the program.
        QCOMPARE(p.calls.size(), 2);
    }

    // A titled button takes its title as its accessible name. One without a title would have
    // nothing to tell a screen reader, so its name is the tooltip.
    void footerButtons_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("titled");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("call");
        QTest::newRow("history") << "clock.arrow.circlepath" << true << "History" << "Clipboard history"
                                 << "openHistory";
        QTest::newRow("insights") << "chart.bar" << true << "Insights" << "Insights" << "openInsights";
        QTest::newRow("settings: named by its tooltip") << "gearshape" << false << "Settings (Ctrl+,)"
                                                        << "Settings (Ctrl+,)" << "settings general";
        // The name is taken from the current edition, so the row holds for whichever edition is in
        // force when the rows are made.
        const QString quit = "Quit " + Edition::current().appName + " (Ctrl+Q)";
        QTest::newRow("quit: named by its tooltip") << "power" << false << quit << quit << "quit";
    }

    void footerButtons()
    {
        QFETCH(QString, symbol);
        QFETCH(bool, titled);
        QFETCH(QString, name);
        QFETCH(QString, help);
        QFETCH(QString, call);
        Panel p;
        p.panel->show(std::nullopt);
        FooterButton* button = p.footerButton(symbol);
        QVERIFY(button);
        QCOMPARE(button->hasTitle(), titled);
        QCOMPARE(button->accessibleName(), name);
        QCOMPARE(button->toolTip(), help);
        // The padding counts for each side: 9 with a title, 7 around a lone symbol.
        QCOMPARE(button->horizontalPadding(), titled ? 9 : 7);
        button->click();
        QCOMPARE(p.calls, QStringList{call});
    }

    void footerButtonWithoutTitleIsNarrower()
    {
        // An empty title still takes the titled padding and the gap before it.
        FooterButton symbolOnly("gearshape", std::nullopt, "Settings", {});
        // A QString() inside the optional is still a title, while std::nullopt is none. The first
        // gives an empty accessible name; the second falls back to the tooltip.
        FooterButton emptyTitle("gearshape", QString(), "Settings", {});
        // The widths differ by 2 on each of the two sides and by the gap of 6 between symbol and
        // title, 10 in all. The empty text itself adds nothing.
        QCOMPARE(emptyTitle.sizeHint().width() - symbolOnly.sizeHint().width(), 2 * (9 - 7) + 6);
        QCOMPARE(symbolOnly.sizeHint().height(), 26);
        QCOMPARE(symbolOnly.accessibleName(), QStringLiteral("Settings"));
        QCOMPARE(emptyTitle.accessibleName(), QString());
    }

    void dictationSectionCallsTheStateActions()
    {
        Panel p;
        // Voice has to be ready, because a click on a disabled button does nothing and the first
        // call would be missing.
        p.state.setVoiceReady(true);
        p.panel->show(std::nullopt);
        QCOMPARE(p.shown<DictateControl>().size(), 1);
        // The control follows the state on the next turn of the event loop.
        QTRY_VERIFY(p.shown<DictateControl>().first()->dictateButton()->isEnabled());
        p.shown<DictateControl>().first()->dictateButton()->click();
        QCOMPARE(p.shown<LauncherRow>().size(), 1);
        LauncherRow* transcribe = p.shown<LauncherRow>().first();
        QCOMPARE(transcribe->text(), QStringLiteral("Transcribe a File…"));
        QCOMPARE(transcribe->accessibleName(), QStringLiteral("Transcribe a File…"));
        QVERIFY(transcribe->toolTip().startsWith("Audio or video: a transcript with timestamps"));
        transcribe->click();
        QCOMPARE(p.calls, (QStringList{"toggleDictation", "transcribeFile"}));
    }

    void rowTooltip_data()
    {
        QTest::addColumn<HistoryItem::Kind>("kind");
        QTest::addColumn<QString>("tooltip");
        // One thumb with a skin tone is two code points and four UTF-16 units, so 350 of them make
        // 1400 units. The tooltip must keep 300 whole ones, 1200 units; a cut at 300 units would
        // leave 75.
        QString thumbs;
        for (int i = 0; i < 350; ++i)
            thumbs += QStringLiteral("👍🏽");
        QTest::newRow("short text whole") << HistoryItem::Kind::makeText("hello") << "hello";
        QTest::newRow("long text cut at 300") << HistoryItem::Kind::makeText(QString(500, u'a')) << QString(300, u'a');
        QTest::newRow("300 characters, not UTF-16 units")
            << HistoryItem::Kind::makeText(thumbs) << thumbs.left(300 * QStringLiteral("👍🏽").size());
        QTest::newRow("link is text") << HistoryItem::Kind::makeText("https://example.com/a")
                                      << "https://example.com/a";
        // An image or a file list has no text to show, so the expected tooltip is empty and not
        // the file's name.
        QTest::newRow("image: none") << HistoryItem::Kind::makeImage("a.png", 4, 4) << QString();
        QTest::newRow("file list: none") << HistoryItem::Kind::makeFiles({"/tmp/a"}) << QString();
    }

    void rowTooltip()
    {
        QFETCH(HistoryItem::Kind, kind);
        QFETCH(QString, tooltip);
        Panel p;
        HistoryItem clip = item("c", 1'750'000'000'000);
        // Replaces the text kind that item() has put in.
        clip.edit().kind = kind;
        p.clips = {clip};
        p.panel->show(std::nullopt);
        QCOMPARE(p.panel->rows().at(0)->toolTip(), tooltip);
    }

    void rowIconComesFromTheModel()
    {
        // The clock and the model are declared before the panel and so outlive it; the icon
        // callback refers to the model.
        test::FakeClock clock;
        HistoryModel model(QStringLiteral("Mac"), clock, clock);
        Panel p;
        HistoryModelBinding::Icons icons;
        // Both lookups come back empty, so the icons checked below can't come from an app or a
        // file on the machine that runs the test.
        icons.app = [](const QString&) { return std::optional<QImage>(); };
        icons.file = [](const QString&) { return QImage(); };
        p.icon = [&](const HistoryItem& clip) { return HistoryModelBinding::iconOf(model, clip, icons, true); };
        HistoryItem image = item("img", 1'750'000'000'000);
        image.edit().kind = HistoryItem::Kind::makeImage("img.png", 4, 4);
        // Made on another device than the model's own, this clip gets the phone glyph. It is older
        // than the image, which puts it in the second row.
        HistoryItem phone = item("phone", 1'740'000'000'000, "iPhone");
        p.clips = {image, phone};
        p.panel->show(std::nullopt);
        // Not in the cache yet: the photo glyph.
        const RowIconData loading = p.panel->rows().at(0)->rowIcon();
        QCOMPARE(loading.kind, RowIconData::Kind::glyph);
        QCOMPARE(loading.glyph, QStringLiteral("photo"));
        QCOMPARE(p.panel->rows().at(1)->rowIcon().glyph, HistoryModel::phoneSymbol());

        QImage thumbnail(8, 8, QImage::Format_ARGB32);
        thumbnail.fill(Qt::red);
        // The thumbnail is stored under the clip's id, img. refreshIcons() is then called in place
        // of rebuild() to bring the icons of the open panel up to date.
        model.images().preload("img", 200, thumbnail);
        p.panel->refreshIcons();
        const RowIconData loaded = p.panel->rows().at(0)->rowIcon();
        QCOMPARE(loaded.kind, RowIconData::Kind::thumbnail);
        QCOMPARE(loaded.image, thumbnail);
        // The refresh must not disturb a row whose icon has no news.
        QCOMPARE(p.panel->rows().at(1)->rowIcon().glyph, HistoryModel::phoneSymbol());
    }

    // The cases go down by rank: a pause comes before the phone's own line, then the hint for a
    // linked phone that hasn't been heard from, and last the invitation to link.
    void subtitle_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<std::optional<QString>>("phoneLine");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("paused wins over the phone line")
            << true << true << std::optional<QString>("iPhone · just now") << "Copies stay on this computer until you resume";
        QTest::newRow("phone line") << true << false << std::optional<QString>("iPhone · just now") << "iPhone · just now";
        QTest::newRow("linked, phone silent") << true << false << std::optional<QString>()
                                              << "Your phone hasn't connected yet";
        QTest::newRow("not linked, personal") << false << false << std::optional<QString>()
                                              << "Link with Pemzo on your phone to share one clipboard";
    }

    void subtitle()
    {
        QFETCH(bool, linked);
        QFETCH(bool, paused);
        QFETCH(std::optional<QString>, phoneLine);
        QFETCH(QString, subtitle);
        // The edition decides the wording, so it is set for this test. The setting outlives the
        // test function, which is why the last line clears it for the tests that follow.
        Edition::setCurrentForTesting(Edition::personal());
        Panel p;
        p.state.setLinked(linked);
        p.state.setPaused(paused);
        p.state.setPhoneLine(phoneLine);
        // The rows say phone, and the edition's own word for it is put in before comparing.
        // replace() minds the case, so iPhone with its capital P stays as it is. The subtitle is
        // read without showing the panel.
        QCOMPARE(p.panel->subtitle(), subtitle.replace("phone", Edition::phone()));
        Edition::setCurrentForTesting(std::nullopt);
    }

    void dictationControlOutlivesRedraws()
    {
        Panel p;
        p.panel->show(std::nullopt);
        QCOMPARE(p.shown<DictateControl>().size(), 1);
        // Comparing the pointer, and not just the count, proves that the very same widget is kept.
        // A new control after a redraw would lose whatever state the old one held.
        DictateControl* control = p.shown<DictateControl>().first();
        p.panel->rebuild();
        QCoreApplication::processEvents();
        QCOMPARE(p.shown<DictateControl>(), QList<DictateControl*>{control});
    }

    // One problem takes the singular, and no problems means no badge.
    void problemsBadge_data()
    {
        QTest::addColumn<int>("problems");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << "1 problem: open Diagnostics";
        QTest::newRow("three") << 3 << "3 problems: open Diagnostics";
    }

    void problemsBadge()
    {
        QFETCH(int, problems);
        QFETCH(QString, label);
        Panel p;
        p.state.setProblems(problems);
        p.panel->show(std::nullopt);
        QAbstractButton* badge = nullptr;
        // The badge is found by its tooltip, because its accessible name changes with the count
        // and is itself under test.
        for (QAbstractButton* button : p.shown<QAbstractButton>()) {
            if (button->toolTip() == QStringLiteral("Something needs attention: Diagnostics"))
                badge = button;
        }
        // An empty label in the row stands for no badge. The test ends there, since there is
        // nothing to click.
        QCOMPARE(badge != nullptr, !label.isEmpty());
        if (!badge)
            return;
        QCOMPARE(badge->accessibleName(), label);
        badge->click();
        // Diagnostics is a page other than the general one, which the recorder writes down as
        // settings other.
        QCOMPARE(p.calls, QStringList{"settings other"});
    }

    void hiddenIconNoteShowsOnlyWithoutTheIcon()
    {
        Panel p;
        // Searches the visible texts afresh at each call and keeps no pointer to a view that a
        // redraw may have replaced in the meantime.
        const auto noteShown = [&p] {
            for (DivuText* text : p.shown<DivuText>()) {
                if (text->text() == MenuBarPanel::hiddenIconTitle)
                    return true;
            }
            return false;
        };
        p.panel->show(std::nullopt);
        QVERIFY(!noteShown());
        p.panel->hidePanel();
        // The state changes while the panel is hidden, so the next show has to pick it up.
        p.state.setMenuIconHidden(true);
        p.panel->show(std::nullopt);
        QVERIFY(noteShown());
    }

    // 0 stands for a state without an account model, 1 for a model that is signed out and 2 for
    // one that is signed in. The first two must read alike.
    void publicSubtitleFollowsTheAccount_data()
    {
        QTest::addColumn<int>("account");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("no account model") << 0 << "Dictation works offline · sign in to sync";
        QTest::newRow("signed out") << 1 << "Dictation works offline · sign in to sync";
        QTest::newRow("signed in") << 2 << "Pair with your phone to share one clipboard";
    }

    void publicSubtitleFollowsTheAccount()
    {
        QFETCH(int, account);
        QFETCH(QString, subtitle);
        Edition::setCurrentForTesting(Edition::publicEdition(QStringLiteral("app.pemzo.mac.tests")));
        // Declared before the panel because the state is given its address. Locals are destroyed
        // in reverse order, so the pointer stays valid to the end.
        AccountModel model;
        model.setSignedIn(account == 2);
        Panel p;
        if (account > 0)
            p.state.setAccount(&model);
        QCOMPARE(p.panel->subtitle(), subtitle);
        Edition::setCurrentForTesting(std::nullopt);
    }
};

int main(int argc, char** argv)
{
    // A QApplication has to exist before the first widget is made. qExec returns the number of
    // failed tests, so the process ends with 0 when they pass.
    QApplication app(argc, argv);
    TestMenuBarPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestMenuBarPanel.moc"
