/*
 * Pins the lookup that turns a style into an icon key and then into a symbol name. A data table
 * hands hand-built and built-in styles to one test, which compares both results for each row. A
 * second test walks the library's own lookup tables and default styles so that no entry ends at an
 * unknown symbol. A third fixes the built-in list and its symbols, order included.
 */
#include "PemzoSyncCore/AI/AIProfiles.h"

#include <QTest>

using namespace pemzo;

namespace {

// Only the id, the emoji and the icon vary from row to row; the name, the instruction and 0.5 are
// filler that no row looks at.
AIProfile style(const QString& id, const QString& emoji, std::optional<QString> icon = std::nullopt)
{
    return AIProfile{id, QStringLiteral("Style"), emoji, QStringLiteral("Do it."), 0.5, std::move(icon)};
}

// Returns a copy of the default style with this id. An unknown id ends the whole run through
// qFatal, which does not return, so no value is needed after the loop.
AIProfile builtIn(const QString& id)
{
    for (const AIProfile& style : AIProfiles::defaults()) {
        if (style.id == id)
            return style;
    }
    qFatal("no built-in style %s", qPrintable(id));
}

} // namespace

// Lets a style travel through a QtTest column and QFETCH. The macro has to stand outside any
// namespace, hence the qualified name.
Q_DECLARE_METATYPE(pemzo::AIProfile)

class TestAIProfiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows follow the order of the lookup: a known icon wins, then the id, then the emoji, and
    // "sparkles" is left when none of them matches.
    void symbolOfAStyle_data()
    {
        QTest::addColumn<AIProfile>("style");
        QTest::addColumn<QString>("iconKey");
        QTest::addColumn<QString>("symbol");

        QTest::newRow("icon quote") << style(QStringLiteral("u1"), QString(), QStringLiteral("quote")) << "quote"
                                    << "quote.opening";
        // The id "pro" alone would give "briefcase", so "zap" shows that the icon is asked first.
        QTest::newRow("own icon beats the id")
            << style(QStringLiteral("pro"), QString(), QStringLiteral("zap")) << "zap" << "bolt";
        // "rocket" is no known icon. The fire emoji would give "flame", so "briefcase" also shows
        // that the id goes before the emoji.
        QTest::newRow("unknown icon falls to the id")
            << style(QStringLiteral("pro"), QStringLiteral("\U0001F525"), QStringLiteral("rocket")) << "briefcase"
            << "briefcase";
        QTest::newRow("unknown icon and id fall to the emoji")
            << style(QStringLiteral("u1"), QStringLiteral("\U0001F525"), QStringLiteral("rocket")) << "flame"
            << "flame";
        QTest::newRow("pro without icon") << style(QStringLiteral("pro"), QString()) << "briefcase" << "briefcase";
        // The id table is wider than the default list: "ask" gets a key of its own though no
        // built-in style has that id.
        QTest::newRow("ask belongs to no built-in style") << style(QStringLiteral("ask"), QString()) << "pen"
                                                          << "pencil.line";
        QTest::newRow("built-in ur") << builtIn(QStringLiteral("ur")) << "languages" << "character.bubble";
        QTest::newRow("built-in ar, no emoji") << builtIn(QStringLiteral("ar")) << "languages" << "character.bubble";
        QTest::newRow("a flag not in the emoji table")
            << style(QStringLiteral("u1"), QStringLiteral("\U0001F1EF\U0001F1F5")) << "languages"
            << "character.bubble";
        // A single regional indicator anywhere in the text is enough for "languages"; it need be
        // neither first nor part of a pair.
        QTest::newRow("one regional letter among other text")
            << style(QStringLiteral("u1"), QStringLiteral("x\U0001F1FF")) << "languages" << "character.bubble";
        QTest::newRow("check mark with variation selector")
            << style(QStringLiteral("u1"), QStringLiteral("\u2714\uFE0F")) << "check" << "checkmark.circle";
        // The emoji is matched scalar for scalar: without U+FE0F the same check mark misses the
        // table and drops to the fallback. The two heart rows below pin the same rule.
        QTest::newRow("check mark without variation selector")
            << style(QStringLiteral("u1"), QStringLiteral("\u2714")) << "sparkles" << "sparkles";
        QTest::newRow("red heart, two scalars")
            << style(QStringLiteral("u1"), QStringLiteral("\u2764\uFE0F")) << "heart-handshake" << "heart";
        QTest::newRow("bare heart") << style(QStringLiteral("u1"), QStringLiteral("\u2764")) << "sparkles"
                                    << "sparkles";
        QTest::newRow("emoji found nowhere") << style(QStringLiteral("u1"), QStringLiteral("\U0001F680"))
                                             << "sparkles" << "sparkles";
        QTest::newRow("id matched exactly") << style(QStringLiteral("Pro"), QString()) << "sparkles" << "sparkles";
    }

    void symbolOfAStyle()
    {
        // The names given to QFETCH must equal the column names. The local variable hides the
        // helper function style() from here on.
        QFETCH(AIProfile, style);
        QFETCH(QString, iconKey);
        QFETCH(QString, symbol);
        // Key and symbol are compared apart because they often differ, as with "quote" and
        // "quote.opening".
        QCOMPARE(AIProfiles::iconKey(style), iconKey);
        QCOMPARE(AIProfiles::symbol(style), symbol);
    }

    // A key that names no symbol would draw the fallback for every style that reaches it.
    void everyLookupNamesAKnownSymbol()
    {
        // Walks both tables through pointers, so neither hash is copied.
        for (const QHash<QString, QString>* table : {&AIProfiles::byID(), &AIProfiles::byEmoji()}) {
            for (auto it = table->cbegin(); it != table->cend(); ++it)
                QVERIFY2(AIProfiles::symbols().contains(*it), qPrintable(it.key() + QStringLiteral(" → ") + *it));
        }
        for (const AIProfile& style : AIProfiles::defaults()) {
            // The icon is optional; a default style without one is covered by the id and emoji
            // tables above.
            if (style.icon)
                QVERIFY2(AIProfiles::symbols().contains(*style.icon), qPrintable(style.id));
        }
    }

    void builtInStylesShowTheirOwnSymbols()
    {
        QStringList ids;
        QStringList symbols;
        for (const AIProfile& style : AIProfiles::defaults()) {
            ids.append(style.id);
            symbols.append(AIProfiles::symbol(style));
        }
        // Both lists are filled in one loop, so position n in one belongs to position n in the
        // other. Adding, dropping or moving a built-in style means changing both.
        QCOMPARE(ids, (QStringList{"fix", "pro", "casual", "short", "clear", "kind", "bullets", "es", "ur", "ar"}));
        QCOMPARE(symbols, (QStringList{"textformat.abc.dottedunderline", "briefcase", "cup.and.saucer", "scissors",
                                       "lightbulb", "leaf", "list.bullet", "character.bubble", "character.bubble",
                                       "character.bubble"}));
    }
};

QTEST_GUILESS_MAIN(TestAIProfiles)
#include "TestAIProfiles.moc"
