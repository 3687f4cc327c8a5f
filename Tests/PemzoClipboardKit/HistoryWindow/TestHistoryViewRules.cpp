/*
 * Checks the rules that decide what the history window says and shows, apart from any widget:
 * menus, empty states, footer, key hints, colours, icons and text forms. Most rules have a data
 * table whose rows fix one case each, and a short slot that calls the rule and compares the
 * result. Small builders make the clips, starting from a text clip and changing only what a case
 * needs. The device name "Mac" stands for this computer throughout, so clips from any other device
 * count as coming from the phone.
 */
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using Action = HistoryViewRules::MenuEntry::Action;
using Entries = QList<HistoryViewRules::MenuEntry>;

// Data columns hold clips and optional clips, and QFETCH can only read types that are known to the
// meta-type system.
Q_DECLARE_METATYPE(pemzo::HistoryItem)
Q_DECLARE_METATYPE(std::optional<pemzo::HistoryItem>)

namespace {

// The default device is the same name the tests pass as this computer's own, so a clip counts as
// local unless a case says otherwise.
HistoryItem textClip(const QString& text, const QString& device = QStringLiteral("Mac"))
{
    HistoryItem item;
    item.edit().id = QStringLiteral("t1");
    item.edit().kind = HistoryItem::Kind::makeText(text);
    item.edit().device = device;
    item.edit().created = 1000;
    return item;
}

// Takes the clip by value and returns the changed copy, so builders can be nested inside a table
// row. The tables use it to give clips a "dictation-" id.
HistoryItem withId(HistoryItem item, const QString& id)
{
    item.edit().id = id;
    return item;
}

HistoryItem pinned(HistoryItem item)
{
    item.edit().pinnedAt = 5;
    return item;
}

// Starts from an empty text clip to get its id, device and time, then replaces the kind.
// filesClip() works the same way.
HistoryItem imageClip()
{
    HistoryItem item = textClip({});
    item.edit().kind = HistoryItem::Kind::makeImage(QStringLiteral("a.png"), 10, 10);
    return item;
}

HistoryItem filesClip(const QStringList& paths)
{
    HistoryItem item = textClip({});
    item.edit().kind = HistoryItem::Kind::makeFiles(paths);
    return item;
}

HistoryViewRules::MenuEntry e(Action action, const QString& title = {}) { return {action, title}; }
const auto divider = HistoryViewRules::MenuEntry{Action::divider, {}};

} // namespace

class TestHistoryViewRules : public QObject {
    Q_OBJECT
private slots:
    void clipMenu_data();
    void clipMenu();
    void emptyState_data();
    void emptyState();
    void footer_data();
    void footer();
    void hints_data();
    void hints();
    void syncColour_data();
    void syncColour();
    void rowIcon_data();
    void rowIcon();
    void textForm_data();
    void textForm();
    void longTextCut();
    void linkWithoutHost();
    void fileRows();
    void transcribable();
};

// Each row lists the full menu in order, dividers included, so a moved or extra entry fails too. A
// separate Copy entry appears only when choosing a clip pastes it; otherwise the first entry
// already copies.
void TestHistoryViewRules::clipMenu_data()
{
    QTest::addColumn<HistoryItem>("item");
    QTest::addColumn<bool>("pastes");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<Entries>("expected");

    const QString phone = QStringLiteral("Pixel");
    QTest::newRow("text, copying, not linked")
        << textClip("hello") << false << false
        << Entries{e(Action::choose, "Copy"), e(Action::choosePlain, "Copy as Plain Text"), divider, e(Action::pin, "Pin"),
                   divider, e(Action::remove, "Delete")};
    QTest::newRow("text, pasting, linked")
        << textClip("hello") << true << true
        << Entries{e(Action::choose, "Paste"), e(Action::choosePlain, "Paste as Plain Text"), e(Action::copyOnly, "Copy"),
                   divider, e(Action::send, "Send to Your Pixel"), e(Action::pin, "Pin"), divider,
                   e(Action::remove, "Delete")};
    // The URL has a host, which adds an entry naming it, and a pinned clip offers Unpin in the
    // place of Pin.
    QTest::newRow("pinned link with a host")
        << pinned(textClip("https://example.com/a")) << false << true
        << Entries{e(Action::choose, "Copy"), e(Action::choosePlain, "Copy as Plain Text"), divider,
                   e(Action::send, "Send to Your Pixel"), e(Action::pin, "Unpin"), e(Action::open, "Open example.com"),
                   divider, e(Action::remove, "Delete")};
    QTest::newRow("image has no plain entry")
        << imageClip() << true << true
        << Entries{e(Action::choose, "Paste"), e(Action::copyOnly, "Copy"), divider, e(Action::send, "Send to Your Pixel"),
                   e(Action::pin, "Pin"), divider, e(Action::remove, "Delete")};
    // The computer is linked here, so Send is missing because of the files and not for want of a
    // phone.
    QTest::newRow("files with a path: no plain, no send, reveal")
        << filesClip({"/tmp/a.txt"}) << false << true
        << Entries{e(Action::choose, "Copy"), divider, e(Action::pin, "Pin"), e(Action::reveal, "Show in Files"), divider,
                   e(Action::remove, "Delete")};
    QTest::newRow("files without a path: no reveal")
        << filesClip({}) << false << true
        << Entries{e(Action::choose, "Copy"), divider, e(Action::pin, "Pin"), divider, e(Action::remove, "Delete")};
}

void TestHistoryViewRules::clipMenu()
{
    QFETCH(HistoryItem, item);
    QFETCH(bool, pastes);
    QFETCH(bool, linked);
    QFETCH(Entries, expected);
    const Entries got = HistoryViewRules::clipMenu(item, pastes, linked, QStringLiteral("Pixel"));
    // The titles only serve the failure message; the comparison below uses the whole entries,
    // actions included.
    QStringList shown;
    for (const auto& entry : got)
        shown << (entry.action == Action::divider ? QStringLiteral("—") : entry.title);
    QVERIFY2(got == expected, qPrintable(shown.join(" | ")));
}

// The rows also fix which rule wins. A query comes first, then having no clips while not linked,
// and only then the text for the chosen filter.
void TestHistoryViewRules::emptyState_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("hasClips");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<bool>("button");

    QTest::newRow("query while not linked")
        << "abc" << false << false << "all" << "No matches"
        << "Nothing you copied matches \u201Cabc\u201D. Try fewer letters, or press Tab to look in another group."
        << "magnifyingglass" << false;
    QTest::newRow("nothing at all beats the dictations filter")
        << "" << false << false << "dictations" << "Link your Dodu"
        << "Copy on your computer, paste on your Dodu, and back. Your clipboard is end-to-end encrypted on the way." << "link"
        << true;
    // Clips exist, so the text of the filter is shown, but the link button is still offered
    // because nothing is linked.
    QTest::newRow("pinned empty, not linked, with clips")
        << "" << false << true << "pinned" << "No pinned clips"
        << "Pin clips you paste often (Ctrl+P) and they stay at the top." << "pin" << true;
    QTest::newRow("all") << "" << true << false << "all" << "Nothing copied yet"
                         << "Copy something on this computer or on your Dodu and it shows up here." << "doc.on.clipboard" << false;
    QTest::newRow("phone") << "" << true << true << "phone" << "Nothing here"
                           << "Copy something on your Dodu. It lands here and on this computer's clipboard."
                           << "doc.on.clipboard" << false;
    QTest::newRow("dictations") << "" << true << true << "dictations" << "Nothing here"
                                << "What you dictate shows up here, with its recording, to play or process again."
                                << "doc.on.clipboard" << false;
    // These five filters share one text, so each row takes its name from the filter alone.
    for (const char* filter : {"text", "links", "images", "files", "mac"}) {
        QTest::newRow(filter) << "" << true << true << filter << "Nothing here"
                              << "No clips of this kind yet. Press Tab to see another group." << "doc.on.clipboard" << false;
    }
}

void TestHistoryViewRules::emptyState()
{
    QFETCH(QString, query);
    QFETCH(bool, linked);
    QFETCH(bool, hasClips);
    QFETCH(QString, filter);
    const auto texts = HistoryViewRules::emptyState(query, linked, hasClips, filter, QStringLiteral("Dodu"));
    // QTEST compares with the named column of the current row, which is why the expected values
    // aren't fetched above.
    QTEST(texts.title, "title");
    QTEST(texts.message, "message");
    QTEST(texts.symbol, "symbol");
    QTEST(texts.linkButton, "button");
}

void TestHistoryViewRules::footer_data()
{
    // The tone travels as a plain int and is cast back in footer(), so the enum needn't be
    // registered as a meta-type.
    QTest::addColumn<int>("tone");
    QTest::addColumn<bool>("hasPhoneLine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    // Only the good tone puts the phone line into the visible text. The other tones leave it to
    // the tooltip, and with no phone line the tooltip repeats the status.
    QTest::newRow("good joins the phone line") << int(StatusLine::Tone::good) << true << "Synced · Seen 2 min ago"
                                               << "Seen 2 min ago";
    QTest::newRow("busy keeps it to the tooltip") << int(StatusLine::Tone::busy) << true << "Synced" << "Seen 2 min ago";
    QTest::newRow("bad keeps it to the tooltip") << int(StatusLine::Tone::bad) << true << "Synced" << "Seen 2 min ago";
    QTest::newRow("no phone line") << int(StatusLine::Tone::good) << false << "Synced" << "Synced";
}

void TestHistoryViewRules::footer()
{
    QFETCH(int, tone);
    QFETCH(bool, hasPhoneLine);
    const StatusLine status{QStringLiteral("Synced"), StatusLine::Tone(tone)};
    const std::optional<QString> line = hasPhoneLine ? std::optional(QStringLiteral("Seen 2 min ago")) : std::nullopt;
    QTEST(HistoryViewRules::footerStatusText(status, line), "text");
    QTEST(HistoryViewRules::footerTooltip(status, line), "tooltip");
}

void TestHistoryViewRules::hints_data()
{
    QTest::addColumn<std::optional<HistoryItem>>("item");
    QTest::addColumn<bool>("pastes");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QStringList>("labels");
    // Without a selection there is nothing to act on, so even the Actions hint is missing.
    QTest::newRow("no selection") << std::optional<HistoryItem>() << true << true << QStringList{};
    QTest::newRow("text, pasting, linked") << std::optional(textClip("a")) << true << true
                                           << QStringList{"Paste Enter", "Send to Pixel Ctrl+S", "Actions Ctrl+K"};
    QTest::newRow("text, copying, not linked") << std::optional(textClip("a")) << false << false
                                               << QStringList{"Copy Enter", "Actions Ctrl+K"};
    QTest::newRow("files while linked") << std::optional(filesClip({"/a"})) << true << true
                                        << QStringList{"Paste Enter", "Actions Ctrl+K"};
    // A dictation gets its own label for Enter and, although a phone is linked, no Send hint.
    QTest::newRow("dictation") << std::optional(withId(textClip("a"), "dictation-7")) << true << true
                               << QStringList{"Insert again Enter", "Actions Ctrl+K"};
}

void TestHistoryViewRules::hints()
{
    QFETCH(std::optional<HistoryItem>, item);
    QFETCH(bool, pastes);
    QFETCH(bool, linked);
    QStringList labels;
    for (const auto& hint : HistoryViewRules::hints(item, pastes, linked, QStringLiteral("Pixel")))
        labels << hint.label + " " + hint.key;
    QTEST(labels, "labels");
}

void TestHistoryViewRules::syncColour_data()
{
    QTest::addColumn<HistoryItem>("item");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QString>("colour");
    QTest::newRow("files") << filesClip({"/a"}) << true << false << "faint";
    // Pending is true in this row and the next, yet both expect faint: a missing link and a
    // dictation each outrank it.
    QTest::newRow("not linked") << textClip("a") << false << true << "faint";
    QTest::newRow("dictation") << withId(textClip("a"), "dictation-1") << true << true << "faint";
    QTest::newRow("pending from this Mac") << textClip("a") << true << true << "amber";
    QTest::newRow("from this Mac") << textClip("a") << true << false << "good";
    QTest::newRow("from the phone") << textClip("a", "Pixel") << true << false << "teal";
}

void TestHistoryViewRules::syncColour()
{
    QFETCH(HistoryItem, item);
    QFETCH(bool, linked);
    QFETCH(bool, pending);
    QFETCH(QString, colour);
    // The table holds colours by name, and the name is turned into the palette colour here, so
    // DivuColor needn't be a column type.
    const QMap<QString, DivuColor> colours{{"faint", DivuPalette::faint()},
                                           {"amber", DivuPalette::amber()},
                                           {"good", DivuPalette::good()},
                                           {"teal", DivuPalette::teal()}};
    QVERIFY(HistoryViewRules::syncColour(item, linked, pending, QStringLiteral("Mac")) == colours[colour]);
}

void TestHistoryViewRules::rowIcon_data()
{
    QTest::addColumn<HistoryItem>("item");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<bool>("appIcon");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("glyph");
    using K = RowIconData::Kind;
    // Both clips name the same app and differ only in their device, so the two kinds of result
    // below come from the device alone.
    HistoryItem fromApp = textClip("a");
    fromApp.edit().app = QStringLiteral("org.kde.kate");
    HistoryItem phoneApp = textClip("a", "Pixel");
    phoneApp.edit().app = QStringLiteral("org.kde.kate");
    QTest::newRow("files with a path") << filesClip({"/a.txt"}) << false << false << int(K::fileIcon) << "";
    // With no path there is no file to take an icon from, so the glyph of the device the clip came
    // from is used.
    QTest::newRow("files without a path, here") << filesClip({}) << false << false << int(K::glyph) << "laptopcomputer";
    QTest::newRow("image loaded") << imageClip() << true << false << int(K::thumbnail) << "";
    QTest::newRow("image loading") << imageClip() << false << false << int(K::glyph) << "photo";
    QTest::newRow("text from an installed app") << fromApp << false << true << int(K::appIcon) << "";
    QTest::newRow("text from a removed app") << fromApp << false << false << int(K::glyph) << "laptopcomputer";
    QTest::newRow("lone link from nowhere") << textClip("https://a.example") << false << false << int(K::glyph) << "link";
    // An app icon is available here, but a phone clip still gets the phone glyph.
    QTest::newRow("phone clip, whatever app") << phoneApp << false << true << int(K::glyph) << "iphone";
}

void TestHistoryViewRules::rowIcon()
{
    QFETCH(HistoryItem, item);
    QFETCH(bool, thumbnail);
    QFETCH(bool, appIcon);
    // One picture serves as thumbnail, as app icon and as the last argument, so only the returned
    // kind tells which of them was chosen.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const auto icon = HistoryViewRules::rowIcon(item, QStringLiteral("Mac"), QStringLiteral("iphone"),
                                                thumbnail ? std::optional(image) : std::nullopt,
                                                appIcon ? std::optional(image) : std::nullopt, image);
    QTEST(int(icon.kind), "kind");
    QTEST(icon.glyph, "glyph");
    // Only the phone clip's row yields this glyph, so the tint is checked for that case alone.
    if (icon.glyph == QLatin1String("iphone"))
        QVERIFY(icon.tint == DivuPalette::teal());
}

// Text of up to 40 characters without an inner line break takes the short form, and a character is
// what a reader sees as one. The flags row has 4 × 10 = 40 flags and is still short, although the
// string holds 160 UTF-16 units.
void TestHistoryViewRules::textForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<bool>("shortForm");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<bool>("mono");
    QTest::addColumn<qreal>("kerning");
    QTest::newRow("40 characters") << QString(40, 'a') << false << true << 26.0 << false << 0.0;
    QTest::newRow("41 characters") << QString(41, 'a') << false << false << 0.0 << false << 0.0;
    // The final line break is trimmed before counting, which leaves 11 characters on one line and
    // the large size. The 13 letters further down already get the smaller size and no kerning.
    QTest::newRow("trailing line break is trimmed") << "hello there\n" << false << true << 40.0 << false << 1.5;
    QTest::newRow("inner line break") << "a\nb" << false << false << 0.0 << false << 0.0;
    QTest::newRow("inner U+2028") << QString("a\u2028b") << false << false << 0.0 << false << 0.0;
    QTest::newRow("six digits") << "123456" << false << true << 40.0 << true << 1.5;
    QTest::newRow("13 characters") << "abcdefghijklm" << false << true << 26.0 << false << 0.0;
    // Seven characters would fit the short form, so it is the colour flag that rules it out.
    QTest::newRow("colour takes the long form") << "#ff8800" << true << false << 0.0 << false << 0.0;
    // Four flags are four clusters of eight UTF-16 units each.
    QTest::newRow("grapheme clusters are counted")
        << QString("🇩🇪🇫🇷🇮🇹🇪🇸").repeated(10) << false << true << 26.0 << false << 0.0;
}

void TestHistoryViewRules::textForm()
{
    QFETCH(QString, text);
    QFETCH(bool, colour);
    QFETCH(bool, shortForm);
    QCOMPARE(HistoryViewRules::usesShortForm(text, colour), shortForm);
    // Long text has no short style, so the zeros in its rows are never compared.
    if (!shortForm)
        return;
    // The style is chosen from the trimmed text, the same text whose length decides about the
    // short form.
    const auto style = HistoryViewRules::shortStyle(HistoryViewRules::trimmed(text));
    QTEST(style.size, "size");
    QTEST(style.monospaced, "mono");
    QTEST(style.kerning, "kerning");
}

void TestHistoryViewRules::longTextCut()
{
    // Exactly 20000 characters pass unchanged. One more, and the text is cut to 20000, with a
    // blank line and an ellipsis added after the cut.
    QCOMPARE(HistoryViewRules::longText(QString(20000, 'x')), QString(20000, 'x'));
    QCOMPARE(HistoryViewRules::longText(QString(20001, 'x')), QString(20000, 'x') + "\n\n\u2026");
}

void TestHistoryViewRules::linkWithoutHost()
{
    // Three slashes leave the host empty, so a general title takes its place.
    QCOMPARE(HistoryViewRules::linkTitle(QUrl("https:///only/a/path")), QString("Link"));
    QCOMPARE(HistoryViewRules::linkTitle(QUrl("https://news.example.org/a")), QString("news.example.org"));
}

void TestHistoryViewRules::fileRows()
{
    QStringList paths;
    // 31 paths, one more than the 30 rows allowed, so the last one must be dropped.
    for (int i = 0; i < 31; ++i)
        paths << QStringLiteral("/home/ann/f%1.txt").arg(i);
    const auto rows = HistoryViewRules::fileRows(paths, QStringLiteral("/home/ann"));
    QCOMPARE(rows.size(), 30);
    // The file lies directly in the home folder, so its folder is shown as "~" alone. Deeper
    // folders keep the rest of their path, and those outside the home folder stay as they are.
    QCOMPARE(rows.first(), (HistoryViewRules::FileRow{"f0.txt", "~"}));
    const auto nested = HistoryViewRules::fileRows({"/home/ann/Music/a.mp3", "/srv/b"}, QStringLiteral("/home/ann"));
    QCOMPARE(nested[0], (HistoryViewRules::FileRow{"a.mp3", "~/Music"}));
    QCOMPARE(nested[1], (HistoryViewRules::FileRow{"b", "/srv"}));
}

void TestHistoryViewRules::transcribable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the folder exists on disk, so it can be recognised as one. The files are never created
    // and have to be judged by their names.
    QVERIFY(QDir(dir.path()).mkdir("takes"));
    auto url = [&](const char* name) { return QUrl::fromLocalFile(dir.filePath(name)); };
    // The last address ends in .mp3 but isn't a local file, so it is left out. The three that
    // remain keep the order in which they were dropped.
    const QList<QUrl> dropped{url("notes.pdf"), url("takes"),    url("song.mp3"),   url("clip.mp4"),
                              url("readme.txt"), url("what.zzq9"), QUrl("https://a.example/x.mp3")};
    QCOMPARE(HistoryViewRules::transcribable(dropped), (QList<QUrl>{url("takes"), url("song.mp3"), url("clip.mp4")}));
    QCOMPARE(HistoryViewRules::transcribable({url("readme.txt")}), QList<QUrl>{});
}

// Runs without a GUI application, so nothing tested here may create a widget. QImage works without
// one.
QTEST_GUILESS_MAIN(TestHistoryViewRules)
#include "TestHistoryViewRules.moc"
