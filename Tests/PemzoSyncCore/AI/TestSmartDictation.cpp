/*
 * Checks the tidying of dictated text by a chat model, from the request to the decision whether
 * the answer may be used. A Target describes where the text will go and in which style; system(),
 * examples() and user() build the messages from it. The answer has to pass accept(), which refuses
 * chatter, echoes, bad lengths and rewrites, the last measured as in mostlyNew(). Most tests call
 * these steps directly. The last three run tidy() against a test server and tell a refused answer,
 * which is nullopt, from a failed request, which throws GroqError.
 */
#include "PemzoSyncCore/AI/SmartDictation.h"

#include "Support/ChatTestServer.h"
#include "Support/RunTask.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

using namespace pemzo;
using test::ChatTestServer;
using Style = SmartDictation::Style;
using Target = SmartDictation::Target;

// Column types have to be known to the meta type system. The macro must stand at global scope,
// outside the namespace below, and therefore names the types in full.
Q_DECLARE_METATYPE(pemzo::SmartDictation::Style)
Q_DECLARE_METATYPE(pemzo::SmartDictation::Target)
Q_DECLARE_METATYPE(pemzo::AccessibleRole)
Q_DECLARE_METATYPE(std::optional<pemzo::AccessibleSubrole>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString gptOss = QStringLiteral("openai/gpt-oss-120b");

// Words of ASCII letters, one space apart, exactly `units` long.
QString wordsOfLength(qsizetype units)
{
    // A word takes six units with its blank, and its last letter runs from a to z and starts over.
    // The truncate() may cut inside a word or leave a blank at the end: 1000 units are 166 whole
    // words and then "word".
    QString text;
    for (int i = 0; text.size() < units; ++i)
        text += QStringLiteral("word%1 ").arg(QChar(u'a' + i % 26));
    text.truncate(units);
    return text;
}

// A client of the chat stand-in.
struct Chat {
    // Members are destroyed in reverse order, so the client goes before the network manager it
    // points to. Keep client last.
    ChatTestServer server;
    QNetworkAccessManager session;
    std::unique_ptr<GroqClient> client;

    // Must succeed before tidy() is called, which dereferences client. The client is made after
    // the server has started, from the server's URL.
    bool start()
    {
        if (!server.start())
            return false;
        client = std::make_unique<GroqClient>(server.chatUrl(), &session);
        return true;
    }

    QCoro::Task<std::optional<QString>> tidy(const QString& text, const Target& target)
    {
        return SmartDictation::tidy(*client, QStringLiteral("gsk-key"), gptOss, text, 5, target);
    }
};

} // namespace

class TestSmartDictation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixedTextsKeepTheirSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("bytes");
        // UTF-8 byte counts, not characters. They pin the wording: an edit that changes the length
        // of one of these texts has to change its number here too.
        QTest::newRow("plain system") << SmartDictation::plainSystem() << qsizetype(1268);
        QTest::newRow("context rules") << SmartDictation::contextRules() << qsizetype(379);
        QTest::newRow("prompt rules") << SmartDictation::promptRules() << qsizetype(1242);
    }
    void fixedTextsKeepTheirSize()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, bytes);
        QCOMPARE(text.toUtf8().size(), bytes);
        // system() puts these texts together with line feeds, so one at the end would leave an
        // empty line in the prompt.
        QVERIFY(!text.endsWith(u'\n'));
    }

    void styleFor_data()
    {
        QTest::addColumn<std::optional<QString>>("bundleID");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<Style>("style");
        const std::optional<QString> none;
        QTest::newRow("code editor") << std::optional<QString>(QStringLiteral("com.apple.dt.Xcode")) << " " << Style::prompt;
        QTest::newRow("ChatGPT in a window title") << std::optional<QString>(QStringLiteral("org.mozilla.firefox"))
                                                   << "Message CHATgpt - Firefox" << Style::prompt;
        QTest::newRow("prompt in the hint") << none << "Enter a prompt here Untitled" << Style::prompt;
        // The word has to stand alone: gpt as the start of "gptbot" does not count.
        QTest::newRow("gpt inside a word") << none << "Ask gptbot anything" << Style::message;
        QTest::newRow("a letter beyond ASCII joins the word") << none << "Überprompt notes" << Style::message;
        QTest::newRow("desktop-file id of a terminal") << std::optional<QString>(QStringLiteral("org.gnome.Terminal"))
                                                       << "Terminal" << Style::prompt;
        QTest::newRow("nothing") << none << " " << Style::message;
    }
    void styleFor()
    {
        QFETCH(std::optional<QString>, bundleID);
        QFETCH(QString, hint);
        QFETCH(Style, style);
        QCOMPARE(SmartDictation::styleFor(bundleID, hint), style);
    }

    void appName_data()
    {
        QTest::addColumn<std::optional<QString>>("bundleID");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        // Terminals get a note about what often runs in them. Other apps, and a name that comes
        // without an id, pass unchanged.
        QTest::newRow("terminal") << std::optional<QString>(QStringLiteral("com.apple.Terminal")) << "Terminal"
                                  << "Terminal (a terminal, often running Claude Code)";
        QTest::newRow("kitty") << std::optional<QString>(QStringLiteral("net.kovidgoyal.kitty")) << "kitty"
                               << "kitty (a terminal, often running Claude Code)";
        QTest::newRow("chat app") << std::optional<QString>(QStringLiteral("com.openai.chat")) << "ChatGPT" << "ChatGPT";
        QTest::newRow("no id") << std::optional<QString>() << "Editor" << "Editor";
    }
    void appName()
    {
        QFETCH(std::optional<QString>, bundleID);
        QFETCH(QString, name);
        QFETCH(QString, result);
        QCOMPARE(SmartDictation::appName(bundleID, name), result);
    }

    void fieldDescription_data()
    {
        QTest::addColumn<AccessibleRole>("role");
        QTest::addColumn<std::optional<AccessibleSubrole>>("subrole");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("field");
        const std::optional<AccessibleSubrole> none;
        const std::optional<AccessibleSubrole> search = AccessibleSubrole::searchField;
        const QString twoLines = QString(40, u'a') + u'\n' + QString(39, u'b');
        QTest::newRow("search field") << AccessibleRole::textField << search << "" << "search box";
        // The subrole wins over the role: a text area marked as a search field is still a search
        // box.
        QTest::newRow("search field with a hint") << AccessibleRole::textArea << search << "Search"
                                                  << "search box · “Search”";
        // The line feed becomes a space and then the cut is made: 40 a, the space and 19 b are the
        // 60 characters kept of 80.
        QTest::newRow("80 characters on two lines")
            << AccessibleRole::textArea << none << twoLines
            << QStringLiteral("multi-line text box · “") + QString(40, u'a') + u' ' + QString(19, u'b')
                   + QStringLiteral("”");
        QTest::newRow("line, no hint") << AccessibleRole::textField << none << "  " << "single-line text box";
        QTest::newRow("area") << AccessibleRole::textArea << none << "Notes" << "multi-line text box · “Notes”";
        QTest::newRow("web area") << AccessibleRole::webArea << none << "" << "multi-line text box";
        QTest::newRow("blanks folded and trimmed") << AccessibleRole::comboBox << none << "\t Write a \u00A0 message \n"
                                                   << "single-line text box · “Write a message”";
        // The emoji is the 60th character though it takes five UTF-16 units, so 64 units are kept;
        // a cut at 60 units would break it apart.
        QTest::newRow("an emoji at the cut stays whole")
            << AccessibleRole::textField << none << QString(59, u'h') + QStringLiteral("👩‍💻 rest")
            << QStringLiteral("single-line text box · “") + QString(59, u'h') + QStringLiteral("👩‍💻”");
    }
    void fieldDescription()
    {
        QFETCH(AccessibleRole, role);
        QFETCH(std::optional<AccessibleSubrole>, subrole);
        QFETCH(QString, hint);
        QFETCH(QString, field);
        QCOMPARE(SmartDictation::fieldDescription(role, subrole, hint), field);
    }

    void cutBeforeStartsAtAWord()
    {
        // The last 300 of the 1000 units begin at index 700, on the final letter of a word, as 700
        // = 116 * 6 + 4. That letter and its blank go, so the cut begins at index 702 and is 298
        // units long.
        const QString text = wordsOfLength(1000);
        const QString cut = SmartDictation::cutBefore(text);
        QVERIFY(cut.size() <= SmartDictation::beforeChars);
        QVERIFY(cut.size() > SmartDictation::beforeChars - 10);
        QVERIFY(text.endsWith(cut));
        QCOMPARE(text.at(text.size() - cut.size() - 1), u' ');
        QVERIFY(cut.startsWith(QLatin1String("word")));
    }

    void cutBefore_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cut");
        QTest::newRow("blanks") << " \n\t " << "";
        QTest::newRow("short keeps its trailing space") << "\n  See you there. " << "See you there. ";
        QTest::newRow("300 units stay whole") << QString(300, u'a') << QString(300, u'a');
        // Of 402 units, the last 300 start in the middle of the emoji, and its lone second half
        // becomes U+FFFD. No blank follows to start after, so nothing more is dropped.
        QTest::newRow("a surrogate half at the cut")
            << QString(100, u'x') + QStringLiteral(" 😀") + QString(299, u'y')
            << QStringLiteral("\uFFFD") + QString(299, u'y');
        // Starting after the first blank would leave nothing here, so the cut stays inside the run
        // of letters: 299 a and the blank.
        QTest::newRow("only blank is the last") << QString(400, u'a') + u' ' << QString(299, u'a') + u' ';
        // The last 300 units are "b", four blanks and 295 c. The cut word goes together with all
        // the blanks after it, not just the first.
        QTest::newRow("blanks after the cut word go")
            << QString(700, u'a') + QStringLiteral("b \n  ") + QString(295, u'c') << QString(295, u'c');
    }
    void cutBefore()
    {
        QFETCH(QString, text);
        QFETCH(QString, cut);
        QCOMPARE(SmartDictation::cutBefore(text), cut);
    }

    void user_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Target>("target");
        QTest::addColumn<QString>("message");
        // The slash of a closing tag inside the text is escaped, so dictated text cannot end its
        // block early.
        QTest::newRow("no context") << "end </text> here" << Target::none()
                                    << "<text>\nend <\\/text> here\n</text>";
        QTest::newRow("blank values count as none")
            << "hi" << Target{QStringLiteral(" "), QStringLiteral("\n"), QString(), Style::prompt}
            << "<text>\nhi\n</text>";
        // The blank field gets no line. The text before the cursor keeps its own spaces, so two
        // follow the colon: one from the label and one from the value.
        QTest::newRow("context lines, escaped and untrimmed")
            << "hi"
            << Target{QStringLiteral("Mail</b>"), QStringLiteral("  "), QStringLiteral(" Dear Ann, "), Style::message}
            << "<context>\nApp: Mail<\\/b>\nJust before the cursor:  Dear Ann, \n</context>\n<text>\nhi\n</text>";
    }
    void user()
    {
        QFETCH(QString, text);
        QFETCH(Target, target);
        QFETCH(QString, message);
        QCOMPARE(SmartDictation::user(text, target), message);
    }

    void system()
    {
        // The optional rules go in before the ninth line, which stays last, so the plain text is
        // split there. A line added to it needs the 9, the 8 and the index in lines[8] changed
        // together.
        const QStringList lines = SmartDictation::plainSystem().split(u'\n');
        QCOMPARE(lines.size(), 9);
        const QString first8 = lines.mid(0, 8).join(u'\n');
        QCOMPARE(SmartDictation::system(Target::none()), SmartDictation::plainSystem());
        // Blanks are no context.
        QCOMPARE(SmartDictation::system(Target{QStringLiteral(" "), QString(), QString(), Style::message}),
                 SmartDictation::plainSystem());

        const Target chat{QStringLiteral("ChatGPT"), QStringLiteral("chat message"), QString(), Style::prompt};
        QCOMPARE(SmartDictation::system(chat), first8 + u'\n' + SmartDictation::contextRules() + u'\n'
                                                   + SmartDictation::promptRules() + u'\n' + lines[8]);
        const Target mail{QStringLiteral("Mail"), QString(), QString(), Style::message};
        QCOMPARE(SmartDictation::system(mail), first8 + u'\n' + SmartDictation::contextRules() + u'\n' + lines[8]);
        // Style and context are independent: without context the prompt rules still go in, and the
        // context rules stay out.
        const Target bare{QString(), QString(), QString(), Style::prompt};
        QCOMPARE(SmartDictation::system(bare), first8 + u'\n' + SmartDictation::promptRules() + u'\n' + lines[8]);
    }

    void examples()
    {
        const GroqClient::Examples message = SmartDictation::examples(Target::none());
        QCOMPARE(message.size(), 3);
        QCOMPARE(message, SmartDictation::messageExamples());
        QCOMPARE(message[1].first,
                 QStringLiteral("<text>\nCan you send me the the report by Friday? Scratch that, by Monday.\n</text>"));

        const GroqClient::Examples prompt = SmartDictation::examples(Target{{}, {}, {}, Style::prompt});
        // The prompt style keeps the first two message examples, drops the third and adds three of
        // its own: 2 + 3 = 5.
        QCOMPARE(prompt.size(), 5);
        QCOMPARE(prompt.mid(0, 2), message.mid(0, 2));
        QCOMPARE(prompt.mid(2), SmartDictation::promptExamples());
        QCOMPARE(prompt[3].first,
                 QStringLiteral("<context>\nApp: ChatGPT\nField: chat message\nJust before the cursor: The deploy "
                                "script works now. \n</context>\n<text>\nokay so three things first rename get user "
                                "to fetch user second add a dash dash dry run flag to deploy dot sh and third uh "
                                "update the read me\n</text>"));
        QCOMPARE(prompt[3].second.count(u'\n'), 3);
        QVERIFY(prompt[2].first.startsWith(QLatin1String("<context>\nApp: Claude\nField: chat message\n</context>")));
    }

    void accept_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<Style>("style");
        QTest::addColumn<QString>("before");
        QTest::addColumn<std::optional<QString>>("accepted");
        const std::optional<QString> refused;
        const auto same = [](const QString& text) { return std::optional<QString>(text); };

        // The answer is trimmed before it is compared, so blanks around it do not make it a
        // change. An unchanged text is refused like a bad one.
        QTest::newRow("equal to the text") << "see you at six" << "  see you at six \n" << Style::message << ""
                                           << refused;
        QTest::newRow("empty") << "see you at six" << " \n" << Style::message << "" << refused;
        QTest::newRow("tidied") << "um see you at uh six" << " See you at six. " << Style::message << ""
                                << same(QStringLiteral("See you at six."));
        QTest::newRow("starts with Sure") << "what time is it in Tokyo" << "Sure! It is noon in Tokyo."
                                          << Style::message << "" << refused;
        // An opening "Sure" is taken for chatter unless the speaker said it too.
        QTest::newRow("Sure when the text says it") << "sure thing I can come" << "Sure thing, I can come."
                                                    << Style::message << ""
                                                    << same(QStringLiteral("Sure thing, I can come."));
        QTest::newRow("code fence") << "print the total" << "```print(total)```" << Style::prompt << "" << refused;

        const QString spokenList = QStringLiteral("three things first buy milk second call mom third pay rent");
        const QString list = QStringLiteral("Three things:\n1. Buy milk.\n2. Call mom.\n3. Pay rent.");
        QTest::newRow("a list in the prompt style") << spokenList << list << Style::prompt << "" << same(list);
        // Same text and answer as above in the other style. The answer's 52 units are below the
        // limit of 58*5/4+20 = 92, so it is the line breaks that get it refused.
        QTest::newRow("a list in the message style") << spokenList << list << Style::message << "" << refused;
        QTest::newRow("lines that are no list")
            << spokenList << QStringLiteral("Three things:\nBuy milk.\nCall mom.\nPay rent.") << Style::prompt << ""
            << refused;
        // The text has a line break of its own, so one in the answer is accepted without the
        // prompt style and without a list.
        QTest::newRow("a line break the text had") << QStringLiteral("dear Ann\nsee you") << "Dear Ann,\nSee you."
                                                   << Style::message << "" << same(QStringLiteral("Dear Ann,\nSee you."));

        // 100 units of text: n*5/4+20 and n*3/2+24 are the longest answers; n/4 the shortest.
        const QString hundred(100, u'x');
        // A run of one letter is a single word, which keeps the check for new words out of these
        // rows: at most one word is new, and four are allowed.
        QTest::newRow("message 145") << hundred << QString(145, u'x') << Style::message << ""
                                     << same(QString(145, u'x'));
        QTest::newRow("message 146") << hundred << QString(146, u'x') << Style::message << "" << refused;
        QTest::newRow("prompt 174") << hundred << QString(174, u'x') << Style::prompt << "" << same(QString(174, u'x'));
        QTest::newRow("prompt 175") << hundred << QString(175, u'x') << Style::prompt << "" << refused;
        QTest::newRow("24 too short") << hundred << QString(24, u'x') << Style::message << "" << refused;
        QTest::newRow("25 long enough") << hundred << QString(25, u'x') << Style::message << ""
                                        << same(QString(25, u'x'));
        QTest::newRow("short texts have no floor") << "okay then" << "OK." << Style::message << ""
                                                   << same(QStringLiteral("OK."));

        // The answer repeats what already stands before the cursor. That text is trimmed for the
        // comparison. The answer's 31 units are under the limit of 16*5/4+20 = 40 and just two
        // words are new, so it is the echo that gets it refused.
        QTest::newRow("echo of 12 characters before the cursor")
            << "bring the slides" << "Thanks again. Bring the slides." << Style::message << "  Thanks again. "
            << refused;
        // Eleven characters before the cursor are too few to be taken for an echo, so the answer
        // is kept although it repeats them.
        QTest::newRow("11 characters are no echo")
            << "bring the slides" << "Thanks now. Bring the slides." << Style::message << "Thanks now."
            << same(QStringLiteral("Thanks now. Bring the slides."));
        QTest::newRow("echo the text has too")
            << "Thanks again. bring the slides" << "Thanks again. Bring the slides." << Style::message
            << "Thanks again." << same(QStringLiteral("Thanks again. Bring the slides."));

        QTest::newRow("camelCase words are the spoken ones")
            << "rename get user to fetch user" << "Rename `getUser` to `fetchUser`." << Style::prompt << ""
            << same(QStringLiteral("Rename `getUser` to `fetchUser`."));
        // Of the seven words, could, ring, tomorrow, evening and instead are new. Five is more
        // than the four allowed, so the answer counts as a rewrite.
        QTest::newRow("mostly new words") << "can you call me later today please"
                                          << "Could you ring me tomorrow evening instead" << Style::message << ""
                                          << refused;
    }
    void accept()
    {
        QFETCH(QString, text);
        QFETCH(QString, answer);
        QFETCH(Style, style);
        QFETCH(QString, before);
        QFETCH(std::optional<QString>, accepted);
        const Target target{QStringLiteral("Notes"), QString(), before, style};
        QCOMPARE(SmartDictation::accept(text, answer, target), accepted);
    }

    void mostlyNew_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mostlyNew");
        // Four new words pass however short the answer is; the share of 4*2/5 alone would allow
        // just one.
        QTest::newRow("four new of few") << "one two three four" << "five" << false;
        QTest::newRow("five new of few") << "one two three four six" << "five" << true;
        // Ten words allow 10*2/5 = 4 new ones.
        QTest::newRow("four new of ten") << "a b c d e f g h i j" << "e f g h i j" << false;
        QTest::newRow("five new of ten") << "a b c d e f g h i j" << "f g h i j" << true;
        // Spoken words are also compared run together: "readme" and "setup" are found in
        // "readmesetup", so none of the five words counts as new.
        QTest::newRow("spoken apart, written together") << "readme setup readme setup readme" << "read me set up"
                                                        << false;
        // These words occur inside spoken ones, yet they count as new because they are so short.
        // Repeats count too: there are four different words, and it takes the second "ad" to reach
        // five.
        QTest::newRow("short words are new inside spoken ones") << "ad up it pi ad" << "add upit" << true;
        QTest::newRow("digits are no words") << "1 2 3 4 5 6" << "" << false;
        QTest::newRow("camelCase taken apart") << "refreshPredictions fetchUser" << "refresh predictions fetch user"
                                               << false;
    }
    void mostlyNew()
    {
        QFETCH(QString, answer);
        QFETCH(QString, text);
        QFETCH(bool, mostlyNew);
        QCOMPARE(SmartDictation::mostlyNew(answer, text), mostlyNew);
    }

    void words()
    {
        // Splits at a capital inside a word and at the apostrophe, drops the number, keeps letters
        // beyond ASCII and lowers the case.
        QCOMPARE(SmartDictation::words(QStringLiteral("refreshPredictions at 42 Ünïcode's")),
                 (QStringList{QStringLiteral("refresh"), QStringLiteral("predictions"), QStringLiteral("at"),
                              QStringLiteral("ünïcode"), QStringLiteral("s")}));
    }

    void tidySendsTheRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("allowance");
        QTest::newRow("short") << QStringLiteral("um see you at uh six") << 1034;
        QTest::newRow("capped") << wordsOfLength(6200) << 4096;
    }
    void tidySendsTheRequest()
    {
        QFETCH(QString, text);
        QFETCH(int, allowance);
        Chat chat;
        QVERIFY(chat.start());
        // The same quoted answer serves both rows. Its 15 units suit a text of 20 units, but a
        // text of 6200 needs at least 6200/4 = 1550.
        chat.server.enqueue(ChatTestServer::Reply::completion(QStringLiteral("\"See you at six.\"")));
        const Target target{QStringLiteral("Signal"), QStringLiteral("single-line text box"), QString(), Style::prompt};

        std::optional<QString> tidied;
        try {
            tidied = test::runTask(chat.tidy(text, target));
        } catch (const GroqError& error) {
            QFAIL(qPrintable(error.message));
        }
        // The quotes go; a long text's answer is too short and refused.
        QCOMPARE(tidied, text.size() < 100 ? std::optional<QString>(QStringLiteral("See you at six.")) : std::nullopt);

        const QJsonObject body = chat.server.requests().first().json();
        QCOMPARE(body.value(QLatin1String("temperature")).toDouble(), 0.2);
        QCOMPARE(body.value(QLatin1String("reasoning_effort")).toString(), QStringLiteral("low"));
        QCOMPARE(body.value(QLatin1String("max_completion_tokens")).toInt(), allowance);
        QCOMPARE(body.value(QLatin1String("model")).toString(), gptOss);
        const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
        const GroqClient::Examples pairs = SmartDictation::examples(target);
        // One system message, a question and an answer for each example, then the text itself. The
        // prompt style has five pairs, which makes 12 messages, and pair i stands at 1 + 2i and 2
        // + 2i.
        QCOMPARE(messages.size(), 2 + 2 * pairs.size());
        QCOMPARE(messages.first().toObject().value(QLatin1String("content")).toString(), SmartDictation::system(target));
        for (qsizetype i = 0; i < pairs.size(); ++i) {
            QCOMPARE(messages[1 + 2 * i].toObject().value(QLatin1String("content")).toString(), pairs[i].first);
            QCOMPARE(messages[2 + 2 * i].toObject().value(QLatin1String("content")).toString(), pairs[i].second);
        }
        QCOMPARE(messages.last().toObject().value(QLatin1String("content")).toString(),
                 SmartDictation::user(text, target));
    }

    void tidyRefusesAReply()
    {
        Chat chat;
        QVERIFY(chat.start());
        chat.server.enqueue(ChatTestServer::Reply::completion(QStringLiteral("Sure! It is noon in Tokyo right now.")));
        // A refused answer comes back as nullopt and not as an exception, so the request itself
        // counts as a success.
        QCOMPARE(test::runTask(chat.tidy(QStringLiteral("what time is it in Tokyo right now"), Target::none())),
                 std::nullopt);
    }

    void tidyPassesClientErrors()
    {
        Chat chat;
        QVERIFY(chat.start());
        chat.server.enqueue(ChatTestServer::Reply::error(429));
        // Reaching QFAIL means that no exception came. tidy() has to let the client's error
        // through with its message and code, or a caller could not tell a failed request from a
        // refused answer.
        try {
            (void)test::runTask(chat.tidy(QStringLiteral("see you"), Target::none()));
            QFAIL("the tidy did not fail");
        } catch (const GroqError& error) {
            QCOMPARE(error.message, QStringLiteral("Groq rate limit reached."));
            QCOMPARE(error.code, 429);
        }
    }
};

// This main() creates a QCoreApplication, so there is an event loop for the network calls and no
// display is needed. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestSmartDictation)
#include "TestSmartDictation.moc"
