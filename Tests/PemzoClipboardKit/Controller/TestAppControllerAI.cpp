// The AI side through the application controller: what the settings pages
// show of the phone's AI settings, the chat key and the words, the hand-over
// of the words to dictation, and the AI and word actions.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/AISettingsStore.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoSyncCore/RelativeTime.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/ChatTestServer.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using namespace pemzo;

namespace {

const QString token = QStringLiteral("ai-token");

// The instruction text is built from the name: style("brief", "Brief") gives "Write it as Brief."
// Two styles therefore differ in more than their id, and comparing whole lists catches a mix-up.
AIProfile style(const QString& id, const QString& name)
{
    return AIProfile{id, name, QString(), QStringLiteral("Write it as ") + name + QStringLiteral("."), 0.4,
                     std::nullopt};
}

// A controller wired but not started, over a sync stand-in that holds no
// AI settings: the tests link it and put the record in its cache by hand.
class Rig {
public:
    // The chat client's waits run on real time when asked.
    explicit Rig(bool fakeTime = true)
    {
        // QVERIFY ends in a bare return, so it fits a constructor and void helpers such as
        // linkUp() and cache(), but not a helper that returns a value.
        QVERIFY(server.start());
        server.addToken(token, token);
        QVERIFY(chat.start());
        AppController::Services services = fakeTime ? fakes.tracedServices() : fakes.services();
        services.chatEndpoint = chat.chatUrl().toString();
        controller = std::make_unique<AppController>(std::move(services));
        controller->prepare();
    }

    // Builds an equal link on every call. That is what lets cache() seal a record with one copy
    // and load it with another, and match the link set by linkUp().
    LinkCode link() const { return LinkCode{server.url(), token, QByteArray(32, '\x42'), 1}; }
    void linkUp() { QVERIFY(controller->engine().setLink(link())); }

    // The phone's record as the cache would hold it after a fetch.
    void cache(const AISettings& settings)
    {
        // Writes to the file the settings store reads, inside the controller's own data folder, so
        // load() goes through the normal unsealing instead of being handed a ready object.
        QFile file(QDir(controller->dataFolder()).filePath(AISettingsStore::fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings.seal(link()));
        // The write is buffered, so the file must be closed before the store opens it again;
        // otherwise load() could find it empty or cut short.
        file.close();
        // This fills the store only. The tests call refreshAI(), refreshWords() or onChange()
        // afterwards to bring the record to the pages.
        controller->ai().store().load(link());
    }

    AISettings record(QList<AIProfile> styles) const
    {
        AISettings settings;
        // Three hours, 10,800,000 ms, before the fake clock's present. Pages that show the
        // record's age then have a fixed, non-zero age to show.
        settings.updated = fakes.clock.nowMillis() - 3 * 3'600'000LL;
        settings.profiles = std::move(styles);
        return settings;
    }

    QString ago(qint64 millis) const
    {
        // Measures from the fake clock, not the computer's, so the expected text agrees with a
        // record dated by the same clock however long the test runs.
        return RelativeTime::ago(millis, QDateTime::fromMSecsSinceEpoch(fakes.clock.nowMillis()));
    }

    AppState& state() { return controller->state(); }

    test::SyncTestServer server;
    test::ChatTestServer chat;
    test::ControllerFakes fakes;
    // Declared last so that it is destroyed first, while the servers and fakes it was built over
    // still exist. It is a pointer because it can only be built once the servers have started.
    std::unique_ptr<AppController> controller;
};

// Every message of every category, while installed.
QStringList& loggedLines()
{
    // A message handler is a plain function pointer and can capture nothing, so the lines are
    // collected in a static. It outlives a single test and has to be cleared before use.
    static QStringList lines;
    return lines;
}

void noteLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    loggedLines().append(message);
}

// Takes the text by value because replace() edits in place. Expected texts keep the %phone
// placeholder until they are compared, so they follow whichever edition is current at that moment.
QString withPhone(QString text)
{
    return text.replace(QStringLiteral("%phone"), Edition::phone());
}

} // namespace

// Each test function, and each row of the data-driven one, builds its own Rig, so servers, fakes
// and controller start afresh. Most tests change something through the controller or its actions
// and then read the result back from the page state.
class TestAppControllerAI : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, also after a failed one, so an
    // edition override can't leak into the next.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void refreshAIShowsThePhonesSettings_data()
    {
        // The rows below stream their values in the order the columns are added here, and QFETCH
        // finds them by name and type. A new column needs a value at the same place in each row.
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("record");   // "none", "two" styles, "empty" list
        QTest::addColumn<bool>("phoneKey");     // the record carries a chat key
        QTest::addColumn<bool>("keyHere");      // a chat key is saved on this computer
        QTest::addColumn<bool>("fetched");      // the stand-in was asked (and has no record)
        QTest::addColumn<QString>("smartHere"); // "-", "on", "off"
        QTest::addColumn<bool>("phoneSmart");
        QTest::addColumn<bool>("words");        // the record has a word
        QTest::addColumn<QString>("key");       // "-" for none
        QTest::addColumn<bool>("builtIns");
        QTest::addColumn<QString>("source");    // %ago: the record's age
        QTest::addColumn<QString>("note");

        // Without a switch on this computer, the note depends only on whether there is a record:
        // sharedNote with one, offNote without.
        const QString sharedNote = QStringLiteral("Same as your %phone");
        const QString offNote = QStringLiteral("Off until your %phone shares its settings, or switch it on here");
        QTest::newRow("not linked, no record")
            << false << "none" << false << false << false << "-" << false << false << "-" << true
            << "Link with your %phone to bring its styles, My words and Smart dictation setting." << offNote;
        QTest::newRow("linked, not fetched yet")
            << true << "none" << false << false << false << "-" << false << false << "-" << true
            << "Checking your %phone's AI settings…" << offNote;
        QTest::newRow("linked, the phone never shared")
            << true << "none" << false << false << true << "-" << false << false << "-" << true
            << "Your %phone hasn't shared its AI settings yet, so these are Pemzo's built-in styles. "
               "Update Pemzo on the phone to bring yours."
            << offNote;
        // The sentence about My words appears because the record has a word; the rows with styles
        // but no word end after the age.
        QTest::newRow("two styles, the phone's key and a word")
            << true << "two" << true << false << false << "-" << false << true << "Your %phone's key" << false
            << "Your %phone's 2 styles · updated %ago. My words (1) keep their spelling in rewrites and dictation."
            << sharedNote;
        // A record without styles is still a record: the source line counts the phone's 0 styles
        // and the note says the setting is shared, while the list falls back to the built-ins.
        QTest::newRow("no styles: built-ins shown, 0 counted")
            << true << "empty" << false << false << false << "-" << false << false << "-" << true
            << "Your %phone's 0 styles · updated %ago." << sharedNote;
        QTest::newRow("a key here beats the phone's")
            << true << "two" << true << true << false << "-" << false << false << "This computer's key" << false
            << "Your %phone's 2 styles · updated %ago." << sharedNote;
        // A stored "off" must win over the phone's "on", so smart dictation is expected to be off
        // although phoneSmart is true.
        QTest::newRow("changed here, the phone has it on")
            << true << "two" << false << false << false << "off" << true << false << "-" << false
            << "Your %phone's 2 styles · updated %ago."
            << "Changed on this computer (your %phone has it on)";
        // With no record to read, the phone's side counts as off, and the note says so.
        QTest::newRow("changed here, no record")
            << false << "none" << false << false << false << "on" << false << false << "-" << true
            << "Link with your %phone to bring its styles, My words and Smart dictation setting."
            << "Changed on this computer (your %phone has it off)";
    }

    void refreshAIShowsThePhonesSettings()
    {
        QFETCH(bool, linked);
        QFETCH(QString, record);
        QFETCH(bool, phoneKey);
        QFETCH(bool, keyHere);
        QFETCH(bool, fetched);
        QFETCH(QString, smartHere);
        QFETCH(bool, phoneSmart);
        QFETCH(bool, words);
        QFETCH(QString, key);
        QFETCH(bool, builtIns);
        QFETCH(QString, source);
        QFETCH(QString, note);

        Rig rig;
        if (linked)
            rig.linkUp();
        const QList<AIProfile> styles{style("brief", "Brief"), style("warm", "Warm")};
        // "none" and "empty" both build a record without styles here; the difference is that only
        // "empty" is written to the cache below.
        AISettings settings = rig.record(record == u"two" ? styles : QList<AIProfile>{});
        // Unlike the default model, so the check below can tell a model read from the record from
        // the fallback.
        settings.model = QStringLiteral("phone/model");
        if (phoneKey)
            settings.groqKey = QStringLiteral("gsk_phone");
        if (words)
            settings.myWords = {QStringLiteral("Vantorix")};
        settings.smartDictation.enabled = phoneSmart;
        if (record != u"none")
            rig.cache(settings);
        if (keyHere)
            QVERIFY(rig.controller->ai().keys().save(QStringLiteral("gsk_here")));
        if (fetched) {
            rig.controller->ai().refresh(true);
            // Keeps the event loop running while it waits, which the network answer needs in order
            // to arrive.
            QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->ai().refreshing(), 20000);
            QVERIFY(rig.controller->ai().store().missing());
        }
        // Written only for "on" and "off". With "-" the setting stays absent, which is not the
        // same as a stored false: an absent one lets the phone decide.
        if (smartHere != u"-")
            rig.fakes.defaults.set(AIController::smartDictationKey, smartHere == u"on");

        rig.controller->refreshAI();
        AppState& state = rig.state();
        QCOMPARE(state.aiFromPhone(), record != u"none");
        QCOMPARE(state.aiKey(), key == u"-" ? std::nullopt : std::optional<QString>(withPhone(key)));
        QCOMPARE(state.aiKeyOnMac(), keyHere);
        QCOMPARE(state.aiModel(), record != u"none" ? QStringLiteral("phone/model") : AISettings::defaultModel());
        QCOMPARE(state.aiProfiles(), builtIns ? AIProfiles::defaults() : styles);
        QCOMPARE(state.aiWords(), qint64(words ? 1 : 0));
        // With no switch here, the phone's setting counts only if its record was cached. A stored
        // switch decides alone: "off" gives false even when the phone has it on.
        QCOMPARE(state.smartDictation(), smartHere == u"-" ? phoneSmart && record != u"none" : smartHere == u"on");
        QCOMPARE(state.smartDictationNote(), withPhone(note));
        // Rows without a record have no %ago in their source, so the age of the uncached settings
        // changes nothing there.
        QCOMPARE(state.aiSource(), withPhone(source).replace(QStringLiteral("%ago"), rig.ago(settings.updated)));
        // The key itself is shown nowhere.
        QVERIFY(!state.aiKey().value_or(QString()).contains(QStringLiteral("gsk_")));
    }

    void refreshAIShowsTheRewriteShortcuts()
    {
        Rig rig;
        const Shortcut picker{3, Shortcut::controlKey | Shortcut::shiftKey};
        const Shortcut brief{11, Shortcut::controlKey | Shortcut::optionKey};
        rig.state().actions().setRewriteShortcut(picker);
        // No refresh is called in between: the action itself has to bring the new shortcut to the
        // page state.
        QCOMPARE(rig.state().rewriteShortcut(), std::optional<Shortcut>(picker));
        rig.state().actions().setProfileShortcut(QStringLiteral("brief"), brief);
        QCOMPARE(rig.state().profileShortcuts(), (AppState::ShortcutMap{{QStringLiteral("brief"), brief}}));
    }

    void refreshWordsMergesAndNamesTheSources()
    {
        Rig rig;
        rig.linkUp();
        AISettings settings = rig.record({style("brief", "Brief")});
        settings.myWords = {QStringLiteral("Vantorix"), QStringLiteral("Kubernetes")};
        rig.cache(settings);
        // "Kubernetes" is on both sides, with a spoken form only here, so two words from the phone
        // and two from this computer must make three rows.
        MacWords& mine = rig.controller->ai().macWords();
        mine.set(QStringLiteral("Kubernetes"), {QStringLiteral("cube netties")});
        mine.set(QStringLiteral("Zelkova"), {});

        rig.controller->refreshWords();
        // The phone's words come first in their own order, then those known only here. The shared
        // word stays in the phone's place, carries the form kept here and names both sources.
        QCOMPARE(rig.state().words(),
                 (QList<WordRow>{{QStringLiteral("Vantorix"), {}, QStringLiteral("Dodu")},
                                 {QStringLiteral("Kubernetes"), {QStringLiteral("cube netties")},
                                  QStringLiteral("Dodu and this computer")},
                                 {QStringLiteral("Zelkova"), {}, QStringLiteral("This computer")}}));
    }

    void helpTrainIsTurnedOffNeverOn()
    {
        Rig rig;
        // Starts from on, so the check after refreshWords() proves that it was switched off and
        // not merely left alone.
        rig.state().setHelpTrain(true);
        rig.controller->refreshWords();
        QVERIFY(!rig.state().helpTrain());
        // The switch is stored; the page still shows it off.
        rig.state().actions().setHelpTrain(true);
        QVERIFY(rig.fakes.defaults.boolValue(QStringLiteral("words.helpTrain")));
        QVERIFY(!rig.state().helpTrain());
    }

    void applyAIHandsOverOnlyAChangedVocabulary()
    {
        Rig rig;
        VoiceController& voice = rig.controller->voice();
        rig.controller->ai().macWords().set(QStringLiteral("Kessa"), {QStringLiteral("kesa")});
        const QList<VocabEntry> vocab{VocabEntry{QStringLiteral("Kessa"), {QStringLiteral("kesa")}, true}};
        // Already equal before applyAI() is called: changing a word is enough to hand the list to
        // dictation.
        QCOMPARE(voice.words(), vocab);

        // The same list: no engine preload, but the rewrite keys register
        // again (here a picker key written behind the controller's back).
        const Shortcut other{3, Shortcut::controlKey | Shortcut::shiftKey};
        // Going straight to the defaults tells the rewrite controller nothing, so the key can be
        // registered below only if applyAI() reads the stored shortcuts again.
        rig.fakes.defaults.set(RewriteController::pickerShortcutKey,
                               QJsonDocument(other.toJson()).toJson(QJsonDocument::Compact));
        const int preloads = voice.preloads();
        rig.controller->applyAI();
        QCOMPARE(voice.preloads(), preloads);
        QVERIFY(rig.fakes.hotKeys.isRegistered(3, other.modifiers));

        // Another list is handed over and preloads.
        voice.setWords({});
        // Counted after setWords(), which may preload by itself, so the difference of one belongs
        // to applyAI() alone.
        const int before = voice.preloads();
        rig.controller->applyAI();
        QCOMPARE(voice.words(), vocab);
        QCOMPARE(voice.preloads(), before + 1);
    }

    void anAIChangeRefreshesThePages()
    {
        Rig rig;
        rig.linkUp();
        rig.cache(rig.record({style("brief", "Brief"), style("warm", "Warm")}));
        // Calls the callback by hand, as the AI side would after a change. The two cached styles
        // must then appear in both lists without a call to refreshAI().
        rig.controller->ai().onChange();
        QCOMPARE(rig.state().aiProfiles().size(), 2);
        QCOMPARE(rig.state().phoneProfiles().size(), 2);
        QCOMPARE(rig.state().phoneProfiles().first().id, QStringLiteral("brief"));
    }

    void theWordActionsStoreAndRefresh()
    {
        Rig rig;
        AppState::Actions& actions = rig.state().actions();
        actions.saveWord(std::nullopt, QStringLiteral("Zelkova"), {QStringLiteral("zel cova")});
        QCOMPARE(rig.state().words(),
                 (QList<WordRow>{{QStringLiteral("Zelkova"), {QStringLiteral("zel cova")}, QStringLiteral("This computer")}}));

        // Moves the clock on so that the removal gets a later time than the save; the comparison
        // below then fails if the entry keeps its old time.
        rig.fakes.clock.advance(5);
        actions.removeWord(QStringLiteral("Zelkova"));
        QVERIFY(rig.state().words().isEmpty());
        // Kept as a deleted entry, so the removal reaches the phone.
        const QList<MacWord> stored = rig.controller->ai().macWords().all();
        QCOMPARE(stored.size(), 1);
        // The entry keeps the word but loses its spoken forms, is stamped with the time of removal
        // and is marked deleted. The page skips it, so its list is empty while one entry is
        // stored.
        QCOMPARE(stored.first(), (MacWord{QStringLiteral("Zelkova"), {}, rig.fakes.clock.nowMillis(), true}));
    }

    void theKeyActionsPassOnTheAnswer()
    {
        Rig rig(false);
        // The service's refusal comes back as it words it; the key is kept
        // nowhere and said in no log.
        loggedLines().clear();
        const QtMessageHandler previous = qInstallMessageHandler(&noteLine);
        // A failing QVERIFY returns early, so the old handler is put back by a guard and not by a
        // last statement that might not be reached.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        // Queued before the action runs, since saving a key first asks the models route whether
        // the service accepts it.
        rig.chat.enqueue(test::ChatTestServer::Route::models,
                         test::ChatTestServer::Reply::error(403, QStringLiteral("Organization restricted")));
        const std::optional<QString> refused =
            test::runTask(rig.state().actions().saveGroqKey(QStringLiteral("gsk_secret_pasted")));
        QCOMPARE(refused, std::optional<QString>(QStringLiteral("Organization restricted")));
        QVERIFY(!rig.controller->ai().keys().load());
        // Without this check the loop would also pass if nothing had been logged, and so prove
        // nothing about the key.
        QVERIFY(!loggedLines().isEmpty());
        for (const QString& line : loggedLines())
            QVERIFY2(!line.contains(QStringLiteral("gsk_secret")), qPrintable(line));
        rig.controller->refreshAI();
        QCOMPARE(rig.state().aiKey(), std::nullopt);

        // An empty key is refused before anything is asked of the service.
        const std::optional<QString> answer = test::runTask(rig.state().actions().saveGroqKey(QStringLiteral("  ")));
        QCOMPARE(answer, std::optional<QString>(AIController::pasteKeyFirst));
        QVERIFY(!rig.controller->ai().keys().load());

        // Saved directly in the key store, past the action and its check with the service, to give
        // the removal something to remove.
        QVERIFY(rig.controller->ai().keys().save(QStringLiteral("gsk_here")));
        rig.controller->refreshAI();
        QVERIFY(rig.state().aiKeyOnMac());
        rig.state().actions().removeGroqKey();
        QVERIFY(!rig.controller->ai().keys().load());
        // Removed, then the AI side's change callback: the page follows.
        QVERIFY(!rig.state().aiKeyOnMac());
        QCOMPARE(rig.state().aiKey(), std::nullopt);
    }

    void smartDictationFollowsTheSwitch()
    {
        Rig rig;
        rig.state().actions().setSmartDictation(true);
        QVERIFY(rig.controller->ai().smartDictation());
        QVERIFY(rig.state().smartDictation());
        // Nothing was cached in this Rig, so the phone counts as off and the switch set here is
        // reported as differing from it.
        QCOMPARE(rig.state().smartDictationNote(),
                 withPhone(QStringLiteral("Changed on this computer (your %phone has it off)")));
    }

    void aProfileShortcutChangesItsOwnEntryOnly()
    {
        Rig rig;
        RewriteController& rewrite = rig.controller->rewrite();
        const Shortcut brief{11, Shortcut::controlKey | Shortcut::optionKey};
        const Shortcut warm{13, Shortcut::controlKey | Shortcut::optionKey};
        // Both entries exist before the action runs, so a version that replaced the whole map
        // would lose "brief" and fail the first comparison.
        rewrite.setProfileShortcuts({{QStringLiteral("brief"), brief}, {QStringLiteral("warm"), warm}});
        const Shortcut other{17, Shortcut::controlKey | Shortcut::shiftKey};
        rig.state().actions().setProfileShortcut(QStringLiteral("warm"), other);
        QCOMPARE(rewrite.profileShortcuts(),
                 (QMap<QString, Shortcut>{{QStringLiteral("brief"), brief}, {QStringLiteral("warm"), other}}));
        // No shortcut means the entry is taken out of the map, not kept with an empty value;
        // "warm" must still hold the key set just before.
        rig.state().actions().setProfileShortcut(QStringLiteral("brief"), std::nullopt);
        QCOMPARE(rewrite.profileShortcuts(), (QMap<QString, Shortcut>{{QStringLiteral("warm"), other}}));
        QCOMPARE(rig.state().profileShortcuts(), rewrite.profileShortcuts());
    }
};

// Supplies main() with an application object, which the event loop behind the network waits
// depends on. The .moc include is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestAppControllerAI)
#include "TestAppControllerAI.moc"
