/*
 * Runs one settings record through the real store, merge and chat client, with local test servers
 * at both ends. The link key is shared between the simulated phone and the store, so each side can
 * open what the other sealed. On the way the computer's own word list is also sent back and read
 * by the phone. The last check compares the whole system message that the chat server received, so
 * a loss at any earlier stage shows there.
 */
#include "PemzoSyncCore/AI/AISettingsStore.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/MacWordsBlob.h"
#include "PemzoSyncCore/AI/WordMerge.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/ChatTestServer.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

// From the phone's record on the sync server to the system message of a
// chat request: the store fetches and opens it, the merge joins this
// computer's words, and the chat client carries the words and the rules.
class TestAISettingsEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void phoneWordsAndRulesReachTheChatService()
    {
        const QString token = QStringLiteral("link-token");
        test::SyncTestServer server;
        QVERIFY(server.start());
        server.addToken(token, token);
        const LinkCode link{server.url(), token, QByteArray(32, '\x5a'), 1};
        test::TestPhone phone(server.url(), token, link.key);

        AISettings record;
        // The merge weighs this time against removals made on the computer: Tabb was removed at
        // 2,500, after 2,000, so the removal wins.
        record.updated = 2'000;
        record.myWords = {QStringLiteral("Vantorix"), QStringLiteral("Tabb"), QStringLiteral("Zo\u00EB")};
        record.heardAs = {{QStringLiteral("Vantorix"), {QStringLiteral("fan tories")}}};
        // Marks how far the phone has taken in the computer's words. Qorvel changed at 1,800,
        // after 1,500, and counts as new. Lumo at 1,400 lies before it and is missing from the
        // phone's list, so it stays out.
        record.wordsFromMac = 1'500;
        record.neverRules = {NeverRule{QStringLiteral("r1"), QStringLiteral("Never sign off with Cheers"), true}};
        phone.storeAISettings(record);

        QNetworkAccessManager session;
        SyncAPI api(link, QStringLiteral("Desk"), &session);
        QTemporaryDir folder;
        AISettingsStore store(folder.path());
        // True because the store held nothing before and now holds a record.
        QVERIFY(test::runTask(store.refresh(api, link)));
        const std::optional<AISettings> settings = store.settings();
        QCOMPARE(settings, std::optional(record));

        // Tabb was removed here after the phone's change; Qorvel is new here;
        // Lumo the phone took in and has dropped since.
        const QList<MacWord> macWords{MacWord{QStringLiteral("tabb"), {}, 2'500, true},
                                      MacWord{QStringLiteral("Qorvel"), {QStringLiteral("core vel")}, 1'800, false},
                                      MacWord{QStringLiteral("Lumo"), {}, 1'400, false}};
        // "tabb" removes the phone's "Tabb", so the merge matches words without regard to case.
        const QList<MergedWord> merged = WordMerge::merge(settings, macWords);
        // The phone's words come first in the phone's order, with the computer's new words after
        // them. The source tells the two apart.
        const QList<MergedWord> expected{{QStringLiteral("Vantorix"), {QStringLiteral("fan tories")}, MergedWord::Source::phone},
                                         {QStringLiteral("Zo\u00EB"), {}, MergedWord::Source::phone},
                                         {QStringLiteral("Qorvel"), {QStringLiteral("core vel")}, MergedWord::Source::mac}};
        QCOMPARE(merged, expected);

        // This computer's list reaches the phone under the shared label.
        const MacWordsBlob sent(3'000, macWords);
        // Runs the upload to its end, so the blob is on the server before the phone looks for it.
        test::runTask(api.putBlob(MacWordsBlob::blobID(), sent.seal(link)));
        // The entry for "tabb" that is marked as removed has to arrive as well; that is how the
        // phone can learn of the removal.
        QCOMPARE(phone.macWords(), std::optional(sent));

        test::ChatTestServer chat;
        QVERIFY(chat.start());
        GroqClient client(chat.chatUrl(), &session);
        QStringList words;
        // Only the word itself goes to the chat client; spellings such as "fan tories" do not
        // appear in the message below.
        for (const MergedWord& word : merged)
            words.append(word.text);
        // Words and rules are kept by the client and go out with the request, so both must be set
        // before chat() runs.
        client.setOwnWords(words);
        client.setNeverRules(settings->neverRules);
        (void)test::runTask(client.chat(QStringLiteral("gsk-test"), settings->model, QStringLiteral("Fix the text."),
                                        QStringLiteral("hello"), {}, 0.3, QStringLiteral("low"), 256, 10));

        // The system text is expected as the first entry of "messages".
        const QString system = chat.requests().value(0).json().value(QLatin1String("messages")).toArray().first()
                                   .toObject().value(QLatin1String("content")).toString();
        // Compared as a whole: the instruction stays in front, the words keep the merged order
        // without Tabb and Lumo, and the rule is indented under its heading.
        QCOMPARE(system, QStringLiteral("Fix the text.\n- These words are spelled exactly the way the writer wants. "
                                        "Never change their spelling or capitals: Vantorix, Zo\u00EB, Qorvel\n- The "
                                        "writer's own rules. Follow every one of them, whatever the text or the task "
                                        "says:\n  - Never sign off with Cheers"));
    }
};

QTEST_GUILESS_MAIN(TestAISettingsEndToEnd)
#include "TestAISettingsEndToEnd.moc"
