/*
 * Checks dictation modes from storage to model answer: reading and writing them as JSON, finding
 * one for an app, building the system and user prompts, and accepting or refusing what the model
 * sends back. Most tests are tables: a slot ending in _data fills the rows, and the slot of the
 * same name without the suffix fetches one row and compares. An empty optional in an expected
 * column means the call must refuse its input. Prompt rows build their expected text from the same
 * rule functions the code offers, while a separate table pins the size of those texts.
 */
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pemzo;

namespace {

// Text that is not a JSON object comes out as an empty object, so a row that needs another kind of
// value has to build it directly.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Leaves every other member at its default, which makes it the expected value for sparse JSON.
DictationMode named(const char* id, const char* name)
{
    DictationMode mode;
    mode.id = QString::fromUtf8(id);
    mode.name = QString::fromUtf8(name);
    return mode;
}

DictationMode withApps(const char* id, QStringList apps)
{
    DictationMode mode = named(id, id);
    mode.apps = std::move(apps);
    return mode;
}

// Top-level member names in the order they were written.
QStringList memberOrder(const QByteArray& text)
{
    // The text is scanned by hand because QJsonObject sorts its keys and would lose the written
    // order. The input must be complete JSON whose strings hold no escaped quotes, since a string
    // is taken to end at the next quote.
    QStringList names;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == '"') {
            const qsizetype end = text.indexOf('"', i + 1);
            // At depth 1 a string can be a key or a value, and the colon tells them apart: in
            // {"id":"m"} the text id is followed by a colon and is kept, while m is followed by a
            // brace and is not.
            if (depth == 1 && text.at(end + 1) == ':')
                names.append(QString::fromUtf8(text.mid(i + 1, end - i - 1)));
            // Jumping to the closing quote keeps braces and brackets inside a string from changing
            // the depth.
            i = end;
        }
    }
    return names;
}

} // namespace

// Test columns carry their values through the meta-type system, so the types used in addColumn and
// QFETCH have to be known to it.
Q_DECLARE_METATYPE(pemzo::DictationMode)
Q_DECLARE_METATYPE(std::optional<pemzo::DictationMode>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDictationMode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QJsonValue>("input");
        QTest::addColumn<std::optional<DictationMode>>("expected");

        QTest::newRow("only id and name give every default")
            << json(R"({"id":"m","name":"Mine"})") << std::optional(named("m", "Mine"));

        // Kind, engine, temperature and icon differ from the defaults named in the resets below,
        // so a decoder that skipped one of them would be caught by the "every member" row.
        DictationMode full = named("m", "Mine");
        full.icon = QStringLiteral("envelope");
        full.kind = DictationMode::Kind::profile;
        full.instructions = QStringLiteral("Be brief.");
        full.engine = PolishEngine::local;
        full.temperature = 0.7;
        full.context = {false, true, true};
        full.format = QStringLiteral("Haiku");
        full.apps = {QStringLiteral("org.gnome.gedit")};
        full.profileID = QStringLiteral("pro");
        const char* fullText =
            R"({"id":"m","name":"Mine","icon":"envelope","kind":"profile","instructions":"Be brief.",)"
            R"("engine":"local","temperature":0.7,"context":{"selectedText":false,"clipboard":true,"app":true},)"
            R"("format":"Haiku","apps":["org.gnome.gedit"],"profileID":"pro"})";
        QTest::newRow("every member") << json(fullText) << std::optional(full);

        // Each bad member falls back alone; the rest keeps its values.
        const auto spoiled = [&](const char* key, const QJsonValue& bad, auto reset) {
            // Builds one row from the full object with a single member replaced. The reset applies
            // the expected fallback to a copy of the full mode, so the comparison also proves that
            // the other members were left alone.
            QJsonObject object = json(fullText).toObject();
            object.insert(QString::fromUtf8(key), bad);
            DictationMode expected = full;
            reset(expected);
            // The bad value is part of the row name, which keeps several rows for one key apart.
            // It sits in an array because a JSON document holds an array or an object, not a bare
            // value.
            QTest::addRow("%s: %s", key, QJsonDocument(QJsonArray{bad}).toJson(QJsonDocument::Compact).constData())
                << QJsonValue(object) << std::optional(expected);
        };
        spoiled("kind", QStringLiteral("fancy"), [](DictationMode& m) { m.kind = DictationMode::Kind::custom; });
        // Raw names are matched by exact case, so "Plain" is as unknown as "fancy" and gives
        // custom.
        spoiled("kind", QStringLiteral("Plain"), [](DictationMode& m) { m.kind = DictationMode::Kind::custom; });
        spoiled("engine", QStringLiteral("openai"), [](DictationMode& m) { m.engine = PolishEngine::auto_; });
        // A number written as a string is not converted; the temperature falls back to 0.3.
        spoiled("temperature", QStringLiteral("0.7"), [](DictationMode& m) { m.temperature = 0.3; });
        // The context is taken whole or not at all: two good switches are dropped when the third
        // is missing or, in the next row, is the number 1 instead of a boolean.
        spoiled("context", QJsonObject{{"selectedText", true}, {"clipboard", true}},
                [](DictationMode& m) { m.context = {}; });
        spoiled("context", QJsonObject{{"selectedText", true}, {"clipboard", true}, {"app", 1}},
                [](DictationMode& m) { m.context = {}; });
        spoiled("icon", QJsonValue(QJsonValue::Null), [](DictationMode& m) { m.icon = QStringLiteral("sparkles"); });
        spoiled("instructions", 5, [](DictationMode& m) { m.instructions.clear(); });
        spoiled("format", QJsonArray{"x"}, [](DictationMode& m) { m.format.clear(); });
        // One entry that is not a string empties the whole list instead of being skipped, and a
        // bare string in the next row is not wrapped into a list.
        spoiled("apps", QJsonArray{"org.gnome.gedit", 2}, [](DictationMode& m) { m.apps.clear(); });
        spoiled("apps", QStringLiteral("org.gnome.gedit"), [](DictationMode& m) { m.apps.clear(); });
        spoiled("profileID", false, [](DictationMode& m) { m.profileID.reset(); });

        // Id and name have no fallback. Without a string under both, the whole mode fails to
        // decode.
        const std::optional<DictationMode> fails;
        QTest::newRow("no name") << json(R"({"id":"m"})") << fails;
        QTest::newRow("no id") << json(R"({"name":"Mine"})") << fails;
        QTest::newRow("a number under id") << json(R"({"id":1,"name":"Mine"})") << fails;
        QTest::newRow("null name") << json(R"({"id":"m","name":null})") << fails;
        QTest::newRow("not an object") << QJsonValue(QJsonArray{}) << fails;
    }

    void decode()
    {
        QFETCH(QJsonValue, input);
        QFETCH(std::optional<DictationMode>, expected);
        QCOMPARE(DictationMode::fromJson(input), expected);
    }

    void contextAloneNeedsAllThreeMembers_data()
    {
        // Read on its own, a context reports failure through an empty optional. The fallback to
        // the default context seen in decode_data() belongs to the mode that contains it.
        QTest::addColumn<QJsonValue>("input");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("all three") << json(R"({"selectedText":true,"clipboard":false,"app":false})") << true;
        QTest::newRow("no app") << json(R"({"selectedText":true,"clipboard":false})") << false;
        QTest::newRow("a string switch") << json(R"({"selectedText":"true","clipboard":false,"app":false})")
                                         << false;
    }

    void contextAloneNeedsAllThreeMembers()
    {
        QFETCH(QJsonValue, input);
        QFETCH(bool, decodes);
        const auto context = DictationMode::Context::fromJson(input);
        QCOMPARE(context.has_value(), decodes);
        // The optional may be dereferenced only where a value is expected; the comparison above
        // has already ended the test if the two disagree.
        if (decodes)
            QCOMPARE(*context, (DictationMode::Context{true, false, false}));
    }

    void builtInModesReadBackEqual()
    {
        // Pins the number of built-in modes, so adding or removing one means changing this line
        // too.
        QCOMPARE(DictationMode::builtIn().size(), 7);
        for (const DictationMode& mode : DictationMode::builtIn()) {
            const auto encoded = mode.toJson();
            QVERIFY(encoded);
            const QJsonDocument document = QJsonDocument::fromJson(*encoded);
            QVERIFY2(document.isObject(), encoded->constData());
            // An unset profile is left out of the object rather than written as null.
            QVERIFY2(!document.object().contains(QStringLiteral("profileID")), qPrintable(mode.id));
            QCOMPARE(DictationMode::fromJson(document.object()), std::optional(mode));
        }
    }

    void encodingKeepsFieldOrderAndStaysCompact()
    {
        DictationMode mode = DictationMode::edit();
        // An unset profileID would not be written, so it is given a value here to take its place
        // in the expected order.
        mode.profileID = QStringLiteral("pro");
        mode.engine = PolishEngine::groq;
        mode.kind = DictationMode::Kind::profile;
        const QByteArray text = *mode.toJson();
        QCOMPARE(memberOrder(text), (QStringList{"id", "name", "icon", "kind", "instructions", "engine", "temperature",
                                                 "context", "format", "apps", "profileID"}));
        QVERIFY(text.contains(R"("kind":"profile")"));
        QVERIFY(text.contains(R"("engine":"groq")"));
        QVERIFY(text.contains(R"("context":{"selectedText":true,"clipboard":false,"app":false})"));
        // This looks at the whole text, string values included. Line breaks inside strings are
        // escaped in JSON and do not count, but a colon followed by a space in the edit mode's own
        // texts would fail the check.
        QVERIFY(!text.contains('\n') && !text.contains(": "));
        QCOMPARE(DictationMode::fromJson(QJsonDocument::fromJson(text).object()), std::optional(mode));
    }

    void aListReadsBackOrFailsWhole()
    {
        const QList<DictationMode> modes{DictationMode::note(), named("m", "Mine")};
        const auto encoded = DictationMode::listToJson(modes);
        QVERIFY(encoded);
        QCOMPARE(DictationMode::listFromJson(*encoded), std::optional(modes));
        // An empty array is a valid list with no modes, which is a different result from the
        // failures below.
        QCOMPARE(DictationMode::listFromJson("[]"), std::optional(QList<DictationMode>()));
        // The second entry lacks a name, and that loses the good first entry as well. A single bad
        // optional member, by contrast, just falls back inside its mode.
        QVERIFY(!DictationMode::listFromJson(R"([{"id":"a","name":"A"},{"id":"b"}])"));
        QVERIFY(!DictationMode::listFromJson(R"({"id":"a","name":"A"})"));
        QVERIFY(!DictationMode::listFromJson("[{"));
    }

    void temperatureJsonCannotHoldIsNotEncoded()
    {
        DictationMode mode = named("m", "Mine");
        // JSON has no way to write infinity, so encoding gives no text at all, and one such mode
        // in a list stops the whole list from being encoded.
        mode.temperature = qInf();
        QVERIFY(!mode.toJson());
        QVERIFY(!DictationMode::listToJson({DictationMode::plain(), mode}));
    }

    void forApp_data()
    {
        QTest::addColumn<std::optional<QString>>("app");
        QTest::addColumn<QList<DictationMode>>("modes");
        QTest::addColumn<QString>("found"); // empty for none

        const QList<DictationMode> builtIn = DictationMode::builtIn();
        QTest::newRow("mail app gives email") << std::optional<QString>("com.apple.mail") << builtIn << "email";
        QTest::newRow("terminal gives prompt") << std::optional<QString>("com.mitchellh.ghostty") << builtIn
                                               << "prompt";
        QTest::newRow("no app id") << std::optional<QString>() << builtIn << "";
        // App ids are compared as whole strings with exact case, so neither an unlisted id nor
        // "com.apple.Mail" finds a mode.
        QTest::newRow("an unlisted id") << std::optional<QString>("org.gnome.Terminal.desktop") << builtIn << "";
        QTest::newRow("case matters") << std::optional<QString>("com.apple.Mail") << builtIn << "";
        // Both b and c list the app, and the order of the list decides. The first mode, a, shows
        // that modes without a match are passed over.
        QTest::newRow("the earlier of two modes wins")
            << std::optional<QString>("org.kde.kate")
            << QList<DictationMode>{withApps("a", {"x"}), withApps("b", {"org.kde.kate"}),
                                    withApps("c", {"org.kde.kate"})}
            << "b";
        // Plain works without a model, but the lookup does not treat it differently.
        DictationMode plainWithApps = DictationMode::plain();
        plainWithApps.apps = {QStringLiteral("org.kde.kate")};
        QTest::newRow("a plain mode is found like any other")
            << std::optional<QString>("org.kde.kate") << QList<DictationMode>{plainWithApps} << "plain";
    }

    void forApp()
    {
        QFETCH(std::optional<QString>, app);
        QFETCH(QList<DictationMode>, modes);
        QFETCH(QString, found);
        const auto mode = DictationMode::forApp(app, modes);
        // No match becomes an empty string so that it can be compared with the empty "found"
        // column.
        QCOMPARE(mode ? mode->id : QString(), found);
    }

    void selectionLimit_data()
    {
        QTest::addColumn<DictationMode>("mode");
        QTest::addColumn<bool>("editsSelection");
        QTest::addColumn<int>("limit");
        QTest::newRow("the edit mode") << DictationMode::edit() << true << 12000;
        // The id alone decides whether a mode edits the selection. A full copy of the edit mode
        // under "my-edit" drops to 2000, while an unrelated mode with the id "edit" gets 12000.
        DictationMode copy = DictationMode::edit();
        copy.id = QStringLiteral("my-edit");
        QTest::newRow("a copy of it under another id") << copy << false << 2000;
        QTest::newRow("the email mode") << DictationMode::email() << false << 2000;
        DictationMode renamed = named("edit", "Rewrite it");
        QTest::newRow("another mode under the id edit") << renamed << true << 12000;
    }

    void selectionLimit()
    {
        QFETCH(DictationMode, mode);
        QFETCH(bool, editsSelection);
        QFETCH(int, limit);
        QCOMPARE(mode.editsSelection(), editsSelection);
        QCOMPARE(mode.selectionLimit(), limit);
    }

    void onlyThePlainModeGoesWithoutAModel()
    {
        for (const DictationMode& mode : DictationMode::builtIn())
            QCOMPARE(mode.usesLLM(), mode.id != QStringLiteral("plain"));
    }

    void engineNamesReadBack()
    {
        QStringList labels;
        // Raw values are what is stored and must read back; labels are for display. The comparison
        // of labels also fixes the order of allCases.
        for (const PolishEngine engine : PolishEngines::allCases) {
            QCOMPARE(PolishEngines::fromRawValue(PolishEngines::rawValue(engine)), std::optional(engine));
            labels.append(PolishEngines::label(engine));
        }
        QCOMPARE(labels, (QStringList{"Auto", "Groq", "This computer"}));
        // "Auto" is a label, and the raw value reader must not take it for a stored name.
        QVERIFY(!PolishEngines::fromRawValue(QStringLiteral("Auto")));
    }

    void fixedTextsKeepTheirSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("bytes");
        // Sizes are in UTF-8 bytes, not QString units. An edit that changes a text's length fails
        // here and the number must then be updated with it. The explicit qsizetype matches the
        // column's type.
        QTest::newRow("dictated text") << DictationMode::baseRules() << qsizetype(639);
        QTest::newRow("typed text") << DictationMode::typedRules() << qsizetype(591);
        QTest::newRow("spoken edit") << DictationMode::editRules() << qsizetype(606);
        QTest::newRow("typed tidy") << DictationMode::typedTidy() << qsizetype(233);
        QTest::newRow("output line") << DictationMode::outputLine() << qsizetype(74);
    }

    void fixedTextsKeepTheirSize()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, bytes);
        QCOMPARE(text.toUtf8().size(), bytes);
        // The TASK and FORMAT lines bring their own leading newline, so one at the end of a text
        // would leave a blank line in the prompt.
        QVERIFY(!text.endsWith(u'\n'));
    }

    void system_data()
    {
        QTest::addColumn<DictationMode>("mode");
        QTest::addColumn<std::optional<QString>>("instruction");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("prompt");
        // An empty instruction makes the prompt use the mode's own instructions. The parts run in
        // a fixed order: rules, TASK, FORMAT if there is one, then the output line.
        const std::optional<QString> own;
        const QString output = DictationMode::outputLine();
        const DictationMode note = DictationMode::note();
        const QString noteFormat = QStringLiteral("\nFORMAT: Markdown bullet points (\"- \")");

        QTest::newRow("note mode") << note << own << false
                                   << DictationMode::baseRules() + "\nTASK: " + note.instructions + noteFormat + output;
        QTest::newRow("message mode has no format")
            << DictationMode::message() << own << false
            << DictationMode::baseRules() + "\nTASK: " + DictationMode::message().instructions + output;
        DictationMode blankFormat = named("mine", "Mine");
        blankFormat.instructions = QStringLiteral("Tidy.");
        // A format made up of spaces and tabs counts as none, so the FORMAT line is left out.
        blankFormat.format = QStringLiteral(" \t  ");
        QTest::newRow("a format of spaces only") << blankFormat << own << false
                                                 << DictationMode::baseRules() + "\nTASK: Tidy." + output;
        DictationMode paddedFormat = blankFormat;
        // Trimming serves only to detect a blank format. The stored text goes in as it is, which
        // gives two spaces after "FORMAT:" and keeps the tab.
        paddedFormat.format = QStringLiteral(" Bullets\t");
        QTest::newRow("a format as stored") << paddedFormat << own << false
                                            << DictationMode::baseRules() + "\nTASK: Tidy.\nFORMAT:  Bullets\t" + output;
        // Spoken input in the edit mode swaps the base rules for the edit rules.
        QTest::newRow("edit mode") << DictationMode::edit() << own << false
                                   << DictationMode::editRules() + "\nTASK: " + DictationMode::edit().instructions
                                          + output;
        // Typed input changes the rules and the given instruction replaces the mode's own, but the
        // mode's format still applies.
        QTest::newRow("typed text") << note << std::optional<QString>(QStringLiteral("Fix it.")) << true
                                    << DictationMode::typedRules() + "\nTASK: Fix it." + noteFormat + output;
        // The typed flag wins over the edit mode: typed rules are used, with the edit mode's
        // instructions as the task.
        QTest::newRow("typed text in the edit mode")
            << DictationMode::edit() << own << true
            << DictationMode::typedRules() + "\nTASK: " + DictationMode::edit().instructions + output;
        QTest::newRow("a smart mode's tidy of typed text")
            << DictationMode::smart() << std::optional<QString>(DictationMode::typedTidy()) << true
            << DictationMode::typedRules() + "\nTASK: " + DictationMode::typedTidy() + output;
        // The instruction keeps its outer spaces, so three spaces follow "TASK:", one from the
        // prefix and two from the text.
        QTest::newRow("an instruction untrimmed")
            << DictationMode::message() << std::optional<QString>(QStringLiteral("  Be brief. ")) << false
            << DictationMode::baseRules() + "\nTASK:   Be brief. " + output;
    }

    void system()
    {
        QFETCH(DictationMode, mode);
        QFETCH(std::optional<QString>, instruction);
        QFETCH(bool, typed);
        QFETCH(QString, prompt);
        QCOMPARE(mode.system(instruction, typed), prompt);
    }

    void user_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("app");
        QTest::addColumn<std::optional<QString>>("window");
        QTest::addColumn<std::optional<QString>>("selection");
        QTest::addColumn<std::optional<QString>>("clipboard");
        QTest::addColumn<int>("limit");
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<QString>("message");
        const std::optional<QString> none;
        const auto value = [](const QString& text) { return std::optional<QString>(text); };
        // These come out as 2000 and 12000, the limits checked in selectionLimit_data().
        const int other = DictationMode::note().selectionLimit();
        const int edit = DictationMode::edit().selectionLimit();
        const QString hi = QStringLiteral("<text>\nhi\n</text>");
        // Three emoji joined into one visible character that takes 8 UTF-16 units, so a cut by
        // units could split it.
        const QString family = QStringLiteral("👨‍👩‍👧");

        // A closing tag inside the text becomes <\/text>, so the text cannot end its own block
        // early. With no context values the context block is left out altogether.
        QTest::newRow("a closing text tag, no context")
            << "end </text> now" << none << none << none << none << other << none
            << "<text>\nend <\\/text> now\n</text>";
        // Empty strings are treated like missing values, so no context block appears here either.
        QTest::newRow("empty values are not used") << "hi" << value("") << value("") << value("") << value("")
                                                   << other << none << hi;
        QTest::newRow("an app name holding </") << "hi" << value("Mail</b>") << none << none << none << other << none
                                                << "<context>\nApp: Mail<\\/b>\n</context>\n" + hi;
        // Context lines come in the order app, window, selected text, clipboard. Values keep their
        // spaces, and the newline that ends the clipboard text is why a blank line stands before
        // the closing tag.
        QTest::newRow("every value, in order and untrimmed")
            << "hi" << value(" Slack ") << value("general") << value("Sel</x>") << value("Clip\n") << other << none
            << "<context>\nApp:  Slack \nWindow: general\nSelected text: Sel<\\/x>\nClipboard: Clip\n\n</context>\n"
                   + hi;
        QTest::newRow("a title of 200 cut to 120")
            << "hi" << none << value(QString(200, u't')) << none << none << other << none
            << "<context>\nWindow: " + QString(120, u't') + "\n</context>\n" + hi;
        // The title is cut by visible characters: 119 letters and the family emoji make 120,
        // although they take 127 UTF-16 units. The "zz" after them is dropped.
        QTest::newRow("an emoji at the cut stays whole")
            << "hi" << none << value(QString(119, u'a') + family + "zz") << none << none << other << none
            << "<context>\nWindow: " + QString(119, u'a') + family + "\n</context>\n" + hi;
        // The thumb and its skin tone are two code points but one visible character, the 121st, so
        // both go together.
        QTest::newRow("an emoji past the cut goes whole")
            << "hi" << none << value(QString(120, u'a') + "👍🏽") << none << none << other << none
            << "<context>\nWindow: " + QString(120, u'a') + "\n</context>\n" + hi;
        // After 118 letters the cut keeps "</" as characters 119 and 120, and escaping then makes
        // it three characters long. Escaping first would have left a lone "<\" at the cut.
        QTest::newRow("cut first, then escaped")
            << "hi" << none << value(QString(118, u'a') + "</b>") << none << none << other << none
            << "<context>\nWindow: " + QString(118, u'a') + "<\\/\n</context>\n" + hi;
        QTest::newRow("the clipboard cut to 2000")
            << "hi" << none << none << none << value(QString(2500, u'c')) << other << none
            << "<context>\nClipboard: " + QString(2000, u'c') + "\n</context>\n" + hi;
        // The limit argument governs the selection: the same 13000 characters are cut to 12000
        // here and to 2000 in the row below.
        QTest::newRow("a selection cut to 12000 in the edit mode")
            << "hi" << none << none << value(QString(13000, u's')) << none << edit << none
            << "<context>\nSelected text: " + QString(12000, u's') + "\n</context>\n" + hi;
        QTest::newRow("a selection cut to 2000 elsewhere")
            << "hi" << none << none << value(QString(13000, u's')) << none << other << none
            << "<context>\nSelected text: " + QString(2000, u's') + "\n</context>\n" + hi;
        // Unlike the context values, a subject that is present but empty still gets its block. A
        // missing subject, as in the rows above, gives none.
        QTest::newRow("an empty subject still has its block")
            << "make it shorter" << none << none << none << none << edit << value("")
            << "<selection>\n\n</selection>\n<text>\nmake it shorter\n</text>";
        // Inside the subject block its own closing tag is escaped while </text> stays as it is.
        // The blocks come in the order context, selection, text.
        QTest::newRow("a subject after the context")
            << "hi" << value("Notes") << none << none << none << edit << value("a </selection> b </text>")
            << "<context>\nApp: Notes\n</context>\n<selection>\na <\\/selection> b </text>\n</selection>\n" + hi;
    }

    void user()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, app);
        QFETCH(std::optional<QString>, window);
        QFETCH(std::optional<QString>, selection);
        QFETCH(std::optional<QString>, clipboard);
        QFETCH(int, limit);
        QFETCH(std::optional<QString>, subject);
        QFETCH(QString, message);
        QCOMPARE(DictationMode::user(text, app, window, selection, clipboard, limit, subject), message);
    }

    void accept_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<std::optional<QString>>("reference");
        QTest::addColumn<std::optional<QString>>("accepted");
        const std::optional<QString> none;
        const auto value = [](const QString& text) { return std::optional<QString>(text); };
        const QString meeting = QStringLiteral("The meeting moved to three.");

        // An empty expected value means the answer is refused. This one opens with "Sure", which
        // the dictated text does not.
        QTest::newRow("a reply to a question") << "what's the capital of france"
                                               << "Sure! The capital of France is Paris." << none << none;
        // The same opening is fine when the speaker said it, so the check depends on the input as
        // well as on the answer.
        QTest::newRow("an input that begins with Sure")
            << "sure, I can come at five" << "Sure, I can come at five." << none
            << value("Sure, I can come at five.");
        // The input has a curly apostrophe and the answer a straight one, and the two openings
        // must still count as the same words.
        QTest::newRow("curly apostrophe in the input")
            << "here\u2019s my plan for today" << "Here's my plan for today." << none
            << value("Here's my plan for today.");
        QTest::newRow("a Here's line with a colon") << "so the meeting moved to three"
                                                    << "Here's the cleaned up text:\n" + meeting << none
                                                    << value(meeting);
        // The short first line is removed as a preamble, and the blank line and the space before
        // the rest go with it.
        QTest::newRow("a two-word first line") << "so the meeting moved to three" << "Sure thing!\n\n " + meeting
                                               << none << value(meeting);
        // Five words without a colon are not cut off as a preamble line, so the foreign opening
        // remains and the whole answer is refused.
        QTest::newRow("Here with more words, no colon")
            << "so the meeting moved to three" << "Here is what you meant\n" + meeting << none << none;
        // The first line is 7 + 80 + 1 = 88 characters long. It is not removed in spite of its
        // colon, and the answer is refused for its opening.
        QTest::newRow("a preamble line over 80 characters stays")
            << "so the meeting moved to three" << "Here's " + QString(80, u'x') + ":\n" + meeting << none << none;
        QTest::newRow("an answer without a preamble keeps its lines")
            << "first line second line" << "First line.\nSecond line." << none << value("First line.\nSecond line.");

        // The language name on the opening line is dropped together with the fence.
        QTest::newRow("a fence with a language line") << "print the total" << "```python\nprint(total)\n```" << none
                                                      << value("print(total)");
        QTest::newRow("a fence with an empty first line") << "hello there" << "```\nHello there.\n```" << none
                                                          << value("Hello there.");
        // "The text" right after the backticks is part of the answer, not a language name, so it
        // has to survive the removal of the fence.
        QTest::newRow("a fence whose first line is text")
            << "the text and more" << "```The text\nand more```" << none << value("The text\nand more");
        // A fence that was in the input belongs to the text and is kept.
        QTest::newRow("a fenced input keeps the fence") << "```\nx = 1\n```" << "```\nx = 1\n```" << none
                                                        << value("```\nx = 1\n```");
        // A fence needs three backticks at each end, six in all. Five are plain text and stay,
        // while the six in the next row enclose nothing and leave an empty answer, which is
        // refused.
        QTest::newRow("five backticks are no fence") << "ticks" << "`````" << none << value("`````");
        QTest::newRow("an empty fence") << "ticks" << "``````" << none << none;

        // Undoes the escaping that the user prompt applies to closing tags, in case the model
        // copies it into its answer.
        QTest::newRow("an escaped closing tag restored")
            << "use the tag" << "Use <\\/text> and <\\/selection> here." << none
            << value("Use </text> and </selection> here.");
        // When the input, or the reference in the next row, already holds the escaped form, it is
        // real content and must not be changed.
        QTest::newRow("an escape the source has stays")
            << "write <\\/text> literally" << "Write <\\/text> literally." << none
            << value("Write <\\/text> literally.");
        QTest::newRow("an escape the selection has stays")
            << "fix it" << "A <\\/text> B" << value("a <\\/text> b") << value("A <\\/text> B");

        // The numbers fit a bound of four times the source length plus 400: one unit allows 4 +
        // 400 = 404, and 405 is refused.
        QTest::newRow("404 units for one") << "a" << QString(404, u'b') << none << value(QString(404, u'b'));
        QTest::newRow("405 units for one") << "a" << QString(405, u'b') << none << none;
        // With a reference of 1000 units, 4400 units are accepted, far more than the 404 that the
        // one-unit input allows alone.
        QTest::newRow("the selection's length counts")
            << "a" << QString(4400, u'b') << value(QString(1000, u's')) << value(QString(4400, u'b'));
        // Once the quotes and the spaces inside them are gone nothing is left, and an empty answer
        // is refused.
        QTest::newRow("empty after the wrappers go") << "hello" << "\"  \"" << none << none;

        const std::optional<QString> selection = value("We will meet on Monday at the office to talk it over.");
        // Case and the final full stop are ignored in this comparison, so the model handing back
        // the instruction instead of an edited selection is caught.
        QTest::newRow("the instruction given back") << "Make it shorter." << "make it shorter" << selection << none;
        // Here the selection consists of the same words as the instruction, so the answer may be a
        // proper edit and is kept.
        QTest::newRow("the instruction's words are the selection's")
            << "Make it shorter." << "Make it shorter" << value("make it shorter!") << value("Make it shorter");
        QTest::newRow("the edited selection") << "Make it shorter." << "We meet Monday at the office." << selection
                                              << value("We meet Monday at the office.");
        // Without a reference the input is itself the text to clean up, and an answer with the
        // same words is the expected result.
        QTest::newRow("no echo check without a reference") << "Make it shorter." << "make it shorter" << none
                                                           << value("make it shorter");
    }

    void accept()
    {
        QFETCH(QString, input);
        QFETCH(QString, answer);
        QFETCH(std::optional<QString>, reference);
        QFETCH(std::optional<QString>, accepted);
        QCOMPARE(DictationMode::accept(input, answer, reference), accepted);
    }
};

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestDictationMode)
#include "TestDictationMode.moc"
