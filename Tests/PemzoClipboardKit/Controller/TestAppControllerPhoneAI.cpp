// The phone's AI settings end to end through the application controller:
// a phone on the sync stand-in shares its styles and words, this computer's
// words travel back, and a style used as a mode polishes on the chat stand-in.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "Support/ChatTestServer.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QTest>

using namespace pemzo;

namespace {

// The server, the link code and the phone all use this one token, so the phone and this computer
// meet on the server.
const QString token = QStringLiteral("phone-ai-token");

// Builds a style whose instruction carries its own name, so a request to the chat service can be
// traced back to it: style("warm", "Warm") asks "Write it as Warm.".
AIProfile style(const QString& id, const QString& name)
{
    return AIProfile{id, name, QString(), QStringLiteral("Write it as ") + name + QStringLiteral("."), 0.4,
                     std::nullopt};
}

// False while there is no blob yet, so it can be polled until the word arrives. An entry marked
// deleted does not count, though its word is still in the list.
bool hasWord(const std::optional<MacWordsBlob>& blob, const QString& word)
{
    if (!blob)
        return false;
    return std::any_of(blob->words.cbegin(), blob->words.cend(),
                       [&](const MacWord& entry) { return entry.word == word && !entry.deleted; });
}

} // namespace

// One long run in which each part needs the one before: the link brings the phone's record, and
// the record brings the style and the key that the polish at the end uses.
class TestAppControllerPhoneAI : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void thePhonesStylesAndWordsComeAndGo()
    {
        test::SyncTestServer server;
        QVERIFY(server.start());
        server.addToken(token, token);
        const LinkCode link{server.url(), token, QByteArray(32, '\x42'), 1};
        test::ChatTestServer chat;
        QVERIFY(chat.start());
        // The server gives this answer whatever it is asked, so the answer alone does not show
        // which style was used. The request's body is checked for that.
        chat.setDefaultAnswer(QStringLiteral("Warmly: hello there."));

        // Made from the same address, token and key as the link code, so the phone and the
        // controller share one link.
        test::TestPhone phone(server.url(), token, link.key);
        AISettings shared;
        // One hour ago, 3 600 000 ms, so the phone's record is older than anything this computer
        // writes during the test.
        shared.updated = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
        shared.profiles = {style("brief", "Brief"), style("warm", "Warm")};
        shared.myWords = {QStringLiteral("Vantorix")};
        shared.groqKey = QStringLiteral("gsk_from_the_phone");
        // Stored before the controller links, so the record is already waiting when the link is
        // made.
        phone.storeAISettings(shared);

        test::ControllerFakes fakes;
        AppController::Services services = fakes.services();
        // Has to be set before the services are moved into the controller, or the polish would not
        // go to the test server.
        services.chatEndpoint = chat.chatUrl().toString();
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        AppState& state = controller.state();
        // The link action answers with an error or with nothing; nothing means the code was taken.
        QCOMPARE(state.actions().link(link.encoded()), std::nullopt);

        // The phone's record arrives: two styles counted and offered, its word merged.
        QTRY_VERIFY_WITH_TIMEOUT(state.aiFromPhone(), 20000);
        const QString phoneWord = Edition::phone();
        // Only the start and the end of the text are compared, because the age between them
        // depends on the time of the run.
        QVERIFY2(state.aiSource().startsWith(QStringLiteral("Your ") + phoneWord + QStringLiteral("'s 2 styles · updated ")),
                 qPrintable(state.aiSource()));
        QVERIFY(state.aiSource().endsWith(QStringLiteral(" My words (1) keep their spelling in rewrites and dictation.")));
        QCOMPARE(state.phoneProfiles().size(), 2);
        // The styles keep the order in which the phone listed them, so index 1 is the warm style
        // here and further down.
        QCOMPARE(state.phoneProfiles().at(1).id, QStringLiteral("warm"));
        QCOMPARE(state.aiKey(), std::optional<QString>(QStringLiteral("Your ") + phoneWord + QStringLiteral("'s key")));

        // A word saved here shows merged and reaches the phone's copy of this computer's words.
        state.actions().saveWord(std::nullopt, QStringLiteral("Zelkova"), {QStringLiteral("zel cova")});
        // One list holds the words of both sides, each with the name of where it came from. The
        // phone's word has no spoken variants, the one saved here has one.
        QCOMPARE(state.words(),
                 (QList<WordRow>{{QStringLiteral("Vantorix"), {}, QStringLiteral("Dodu")},
                                 {QStringLiteral("Zelkova"), {QStringLiteral("zel cova")}, QStringLiteral("This computer")}}));
        // The list above changes at once, but the phone sees the word only after it has travelled
        // through the server, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(hasWord(phone.macWords(), QStringLiteral("Zelkova")), 20000);

        // The warm style as the mode of the next dictation: its instruction reaches the chat service.
        state.actions().setProfileMode(QStringLiteral("warm"), true);
        // A style becomes a mode first and is selected second. Its mode id is the prefix followed
        // by the style's id, which keeps it apart from the built-in modes.
        state.actions().selectMode(ModeStore::profilePrefix() + QStringLiteral("warm"));
        state.actions().setPolishWith(PolishWith::groq);
        QVERIFY(state.phoneProfiles().at(1).used);
        QCOMPARE(state.selectedModeID(), ModeStore::profilePrefix() + QStringLiteral("warm"));
        const DictationMode mode = controller.modes().selected();
        // The run gives back a task, and runTask sees it through to its outcome, so the lines
        // below can look at the result directly.
        const Polisher::Outcome outcome = test::runTask(controller.polisher().run(
            QStringLiteral("hello there"), mode, TextTarget::Context{}, {}, Polisher::Waits::dictation(), false));
        QCOMPARE(outcome.text, std::optional<QString>(QStringLiteral("Warmly: hello there.")));
        const QList<test::ChatTestServer::Request> asked = chat.requests(test::ChatTestServer::Route::chat);
        // Exactly one request, so the checks on the first one cover all that was sent.
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().body.contains("Write it as Warm."));
        QVERIFY(asked.first().body.contains("hello there"));
        // No key was stored on this computer, so the one in the header can only have come with the
        // phone's settings.
        QCOMPARE(asked.first().header("authorization"), std::optional<QByteArray>("Bearer gsk_from_the_phone"));
        // Ended while both servers are still up. The controller is declared after them, so it is
        // also destroyed before them.
        controller.applicationWillTerminate();
    }
};

QTEST_MAIN(TestAppControllerPhoneAI)
#include "TestAppControllerPhoneAI.moc"
