#include "PemzoSyncCore/AI/DictationMode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pemzo;

namespace {

QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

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
            if (depth == 1 && text.at(end + 1) == ':')
                names.append(QString::fromUtf8(text.mid(i + 1, end - i - 1)));
            i = end;
        }
    }
    return names;
}

} // namespace

Q_DECLARE_METATYPE(pemzo::DictationMode)
Q_DECLARE_METATYPE(std::optional<pemzo::DictationMode>)

class TestDictationMode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QJsonValue>("input");
        QTest::addColumn<std::optional<DictationMode>>("expected");

        QTest::newRow("only id and name give every default")
            << json(R"({"id":"m","name":"Mine"})") << std::optional(named("m", "Mine"));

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
            QJsonObject object = json(fullText).toObject();
            object.insert(QString::fromUtf8(key), bad);
            DictationMode expected = full;
            reset(expected);
            QTest::addRow("%s: %s", key, QJsonDocument(QJsonArray{bad}).toJson(QJsonDocument::Compact).constData())
                << QJsonValue(object) << std::optional(expected);
        };
        spoiled("kind", QStringLiteral("fancy"), [](DictationMode& m) { m.kind = DictationMode::Kind::custom; });
        spoiled("kind", QStringLiteral("Plain"), [](DictationMode& m) { m.kind = DictationMode::Kind::custom; });
        spoiled("engine", QStringLiteral("openai"), [](DictationMode& m) { m.engine = PolishEngine::auto_; });
        spoiled("temperature", QStringLiteral("0.7"), [](DictationMode& m) { m.temperature = 0.3; });
        spoiled("context", QJsonObject{{"selectedText", true}, {"clipboard", true}},
                [](DictationMode& m) { m.context = {}; });
        spoiled("context", QJsonObject{{"selectedText", true}, {"clipboard", true}, {"app", 1}},
                [](DictationMode& m) { m.context = {}; });
        spoiled("icon", QJsonValue(QJsonValue::Null), [](DictationMode& m) { m.icon = QStringLiteral("sparkles"); });
        spoiled("instructions", 5, [](DictationMode& m) { m.instructions.clear(); });
        spoiled("format", QJsonArray{"x"}, [](DictationMode& m) { m.format.clear(); });
        spoiled("apps", QJsonArray{"org.gnome.gedit", 2}, [](DictationMode& m) { m.apps.clear(); });
        spoiled("apps", QStringLiteral("org.gnome.gedit"), [](DictationMode& m) { m.apps.clear(); });
        spoiled("profileID", false, [](DictationMode& m) { m.profileID.reset(); });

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
        if (decodes)
            QCOMPARE(*context, (DictationMode::Context{true, false, false}));
    }

    void builtInModesReadBackEqual()
    {
        QCOMPARE(DictationMode::builtIn().size(), 7);
        for (const DictationMode& mode : DictationMode::builtIn()) {
            const auto encoded = mode.toJson();
            QVERIFY(encoded);
            const QJsonDocument document = QJsonDocument::fromJson(*encoded);
            QVERIFY2(document.isObject(), encoded->constData());
            QVERIFY2(!document.object().contains(QStringLiteral("profileID")), qPrintable(mode.id));
            QCOMPARE(DictationMode::fromJson(document.object()), std::optional(mode));
        }
    }

    void encodingKeepsFieldOrderAndStaysCompact()
    {
        DictationMode mode = DictationMode::edit();
        mode.profileID = QStringLiteral("pro");
        mode.engine = PolishEngine::groq;
        mode.kind = DictationMode::Kind::profile;
        const QByteArray text = *mode.toJson();
        QCOMPARE(memberOrder(text), (QStringList{"id", "name", "icon", "kind", "instructions", "engine", "temperature",
                                                 "context", "format", "apps", "profileID"}));
        QVERIFY(text.contains(R"("kind":"profile")"));
        QVERIFY(text.contains(R"("engine":"groq")"));
        QVERIFY(text.contains(R"("context":{"selectedText":true,"clipboard":false,"app":false})"));
        QVERIFY(!text.contains('\n') && !text.contains(": "));
        QCOMPARE(DictationMode::fromJson(QJsonDocument::fromJson(text).object()), std::optional(mode));
    }

    void aListReadsBackOrFailsWhole()
    {
        const QList<DictationMode> modes{DictationMode::note(), named("m", "Mine")};
        const auto encoded = DictationMode::listToJson(modes);
        QVERIFY(encoded);
        QCOMPARE(DictationMode::listFromJson(*encoded), std::optional(modes));
        QCOMPARE(DictationMode::listFromJson("[]"), std::optional(QList<DictationMode>()));
        QVERIFY(!DictationMode::listFromJson(R"([{"id":"a","name":"A"},{"id":"b"}])"));
        QVERIFY(!DictationMode::listFromJson(R"({"id":"a","name":"A"})"));
        QVERIFY(!DictationMode::listFromJson("[{"));
    }

    void temperatureJsonCannotHoldIsNotEncoded()
    {
        DictationMode mode = named("m", "Mine");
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
        QTest::newRow("an unlisted id") << std::optional<QString>("org.gnome.Terminal.desktop") << builtIn << "";
        QTest::newRow("case matters") << std::optional<QString>("com.apple.Mail") << builtIn << "";
        QTest::newRow("the earlier of two modes wins")
            << std::optional<QString>("org.kde.kate")
            << QList<DictationMode>{withApps("a", {"x"}), withApps("b", {"org.kde.kate"}),
                                    withApps("c", {"org.kde.kate"})}
            << "b";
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
        QCOMPARE(mode ? mode->id : QString(), found);
    }

    void selectionLimit_data()
    {
        QTest::addColumn<DictationMode>("mode");
        QTest::addColumn<bool>("editsSelection");
        QTest::addColumn<int>("limit");
        QTest::newRow("the edit mode") << DictationMode::edit() << true << 12000;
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
        for (const PolishEngine engine : PolishEngines::allCases) {
            QCOMPARE(PolishEngines::fromRawValue(PolishEngines::rawValue(engine)), std::optional(engine));
            labels.append(PolishEngines::label(engine));
        }
        QCOMPARE(labels, (QStringList{"Auto", "Groq", "This computer"}));
        QVERIFY(!PolishEngines::fromRawValue(QStringLiteral("Auto")));
    }
};

QTEST_GUILESS_MAIN(TestDictationMode)
#include "TestDictationMode.moc"
