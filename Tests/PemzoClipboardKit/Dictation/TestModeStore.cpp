/*
 * Runs a ModeStore over UserDefaults and checks what it loads, what it writes back and what it
 * announces. Most tests plant raw values in a Rig, call open() to build the store from them, run
 * one operation, and then compare the store's getters with the stored keys, the onChange count and
 * the signal names. The order matters, because the store reads its keys while it is being built.
 * Tests about restarts use a settings file in a temporary folder instead and open it again with a
 * second UserDefaults.
 */
#include "PemzoClipboardKit/Dictation/ModeStore.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/AIProfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <functional>
#include <memory>

using namespace pemzo;

namespace {

// The tests plant and read raw values under these keys, so the names must match the ones the store
// uses; with a different name a planted value would simply go unseen.
const QString listKey = QStringLiteral("modes.list");
const QString selectedKey = QStringLiteral("modes.selected");
const QString autoSwitchKey = QStringLiteral("modes.autoSwitch");
const QString profilesKey = QStringLiteral("modes.profiles");
const QString shortcutsKey = QStringLiteral("modes.shortcuts");
const QString addedEditKey = QStringLiteral("modes.addedEdit");

// Gives a mode that differs from a default one in id and name: "a" becomes id "a", name "A". The
// name matters, since an entry without one makes a stored list unreadable.
DictationMode mode(const char* id)
{
    DictationMode m;
    m.id = QString::fromUtf8(id);
    m.name = QString::fromUtf8(id).toUpper();
    return m;
}

QStringList ids(const QList<DictationMode>& modes)
{
    QStringList list;
    for (const DictationMode& m : modes)
        list.append(m.id);
    return list;
}

void storeList(UserDefaults& defaults, const QList<DictationMode>& modes)
{
    // The dereference needs a list that can be encoded, so a mode with a NaN temperature must not
    // come through here.
    defaults.set(listKey, *DictationMode::listToJson(modes));
}

// Decodes the stored bytes afresh, so a test sees what a restart would load and not the store's
// memory. A missing key and an unreadable list both come back as an empty list.
QList<DictationMode> storedList(const UserDefaults& defaults)
{
    const auto data = defaults.data(listKey);
    if (!data)
        return {};
    return DictationMode::listFromJson(*data).value_or(QList<DictationMode>());
}

AIProfile styleNamed(const char* id, const char* name, const QString& emoji = {}, double temperature = 0.5)
{
    return AIProfile{QString::fromUtf8(id), QString::fromUtf8(name), emoji, QStringLiteral("Do it."), temperature,
                     std::nullopt};
}

const ModeShortcut rightAltHold{Hotkey::modifier(ModifierKey::rightOption), true};
const ModeShortcut ctrlSpace{Hotkey::combo(49, {ModifierKey::leftControl}), false};

// A store over in-memory defaults that already hold the edit-mode marker, so
// that only what a test sets up is stored, with a count of onChange calls
// and the names of the change signals in order.
struct Rig {
    // Declared before the store, so it is destroyed after it; the store works on this object for
    // as long as it lives.
    UserDefaults defaults;
    std::unique_ptr<ModeStore> store;
    int changes = 0;
    QStringList signalsSent;

    // An empty argument leaves its key unset, which the store treats as nothing chosen yet. The
    // marker keeps a planted list as it is: without it, a list of a and b would load as a, b,
    // edit.
    explicit Rig(const QList<DictationMode>& modes = {}, const QString& selected = {})
    {
        defaults.set(addedEditKey, QStringLiteral("0.10.6"));
        if (!modes.isEmpty())
            storeList(defaults, modes);
        if (!selected.isEmpty())
            defaults.set(selectedKey, selected);
    }

    // Kept apart from the constructor so that a test can plant more defaults before the store
    // reads them. The handlers are attached after the store is built, so nothing from loading is
    // counted. They capture this, so the Rig must stay where it is.
    ModeStore& open()
    {
        store = std::make_unique<ModeStore>(defaults);
        store->onChange = [this] { ++changes; };
        // Returns a slot that remembers its name. Keeping the bare pointer works because the names
        // passed in are string literals, which live as long as the program.
        const auto note = [this](const char* name) { return [this, name] { signalsSent.append(QString::fromUtf8(name)); }; };
        QObject::connect(store.get(), &ModeStore::modesChanged, note("modes"));
        QObject::connect(store.get(), &ModeStore::selectedIDChanged, note("selectedID"));
        QObject::connect(store.get(), &ModeStore::autoSwitchChanged, note("autoSwitch"));
        QObject::connect(store.get(), &ModeStore::profileModesChanged, note("profileModes"));
        QObject::connect(store.get(), &ModeStore::shortcutsChanged, note("shortcuts"));
        return *store;
    }
};

} // namespace

using Operation = std::function<void(ModeStore&)>;
// Lets a test data column carry a function, so that a row can hold the operation it runs.
Q_DECLARE_METATYPE(Operation)

class TestModeStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;

    QString settingsFile() const { return m_folder->filePath(QStringLiteral("settings.json")); }

private Q_SLOTS:
    // QTest calls this before each test function and again for each data row, so the settings file
    // does not exist yet when a test first opens it.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    // With nothing stored, the built-in modes and the plain selection are supplied without being
    // written, so those two keys stay absent. That absence is what lets migrate(true) choose smart
    // afterwards. The choice is then stored, and so migrate(false) leaves it alone.
    void firstStartWritesOnlyTheMarker()
    {
        UserDefaults defaults;
        ModeStore store(defaults);
        QCOMPARE(store.modes(), DictationMode::builtIn());
        QCOMPARE(store.selectedID(), QStringLiteral("plain"));
        QCOMPARE(store.selected(), DictationMode::plain());
        QVERIFY(!store.autoSwitch());
        QVERIFY(store.profileModes().isEmpty());
        QVERIFY(store.shortcuts().isEmpty());
        QCOMPARE(defaults.string(addedEditKey), std::optional<QString>("0.10.6"));
        QVERIFY(!defaults.contains(listKey));
        QVERIFY(!defaults.contains(selectedKey));

        store.migrate(true);
        QCOMPARE(store.selectedID(), QStringLiteral("smart"));
        QCOMPARE(defaults.string(selectedKey), std::optional<QString>("smart"));
        store.migrate(false);
        QCOMPARE(store.selectedID(), QStringLiteral("smart"));
    }

    void migrateKeepsAnEarlierChoice_data()
    {
        QTest::addColumn<bool>("smartDictation");
        QTest::addColumn<QString>("stored"); // empty: nothing stored
        QTest::addColumn<QString>("selected");
        QTest::newRow("switch off, nothing chosen") << false << "" << "plain";
        QTest::newRow("switch on, nothing chosen") << true << "" << "smart";
        QTest::newRow("switch on, email chosen") << true << "email" << "email";
        // An id that matches no mode still counts as a choice, so it is neither replaced nor
        // cleared.
        QTest::newRow("switch off, an unknown id chosen") << false << "gone" << "gone";
    }

    void migrateKeepsAnEarlierChoice()
    {
        QFETCH(bool, smartDictation);
        QFETCH(QString, stored);
        QFETCH(QString, selected);
        Rig rig({}, stored);
        ModeStore& store = rig.open();
        store.migrate(smartDictation);
        QCOMPARE(store.selectedID(), selected);
        // The selection is on record after migrate in all four rows, even when it is just the
        // default: with the switch off and nothing stored, "plain" is written.
        QCOMPARE(rig.defaults.string(selectedKey), std::optional(selected));
        QCOMPARE(rig.changes, 0);
    }

    // Plays three runs of the program over one settings file. The inner blocks end each run by
    // destroying its UserDefaults before the next one opens the file. Run one leaves a list
    // without the marker, run two gets the edit mode at the end and deletes it, and run three must
    // not bring it back.
    void anOlderListGainsTheEditModeOnce()
    {
        {
            UserDefaults defaults(settingsFile());
            storeList(defaults, {DictationMode::plain(), mode("mine")});
        }
        {
            UserDefaults defaults(settingsFile());
            ModeStore store(defaults);
            QCOMPARE(ids(store.modes()), (QStringList{"plain", "mine", "edit"}));
            QCOMPARE(store.modes().last(), DictationMode::edit());
            QCOMPARE(defaults.string(addedEditKey), std::optional<QString>("0.10.6"));
            // The extended list is written at once and not only kept in memory; the marker alone
            // would keep the next start from adding the mode again.
            QCOMPARE(storedList(defaults), store.modes());
            store.deleteMode(QStringLiteral("edit"));
        }
        UserDefaults restarted(settingsFile());
        ModeStore store(restarted);
        QCOMPARE(ids(store.modes()), (QStringList{"plain", "mine"}));
        QCOMPARE(ids(storedList(restarted)), (QStringList{"plain", "mine"}));
    }

    void aListThatHasTheEditModeIsNotRewritten()
    {
        UserDefaults defaults;
        const QByteArray stored = *DictationMode::listToJson({mode("mine"), DictationMode::edit()});
        defaults.set(listKey, stored);
        ModeStore store(defaults);
        QCOMPARE(ids(store.modes()), (QStringList{"mine", "edit"}));
        QCOMPARE(defaults.data(listKey), std::optional(stored));
        // The marker is set although nothing had to be added. Without it, deleting the edit mode
        // later would be undone at the next start.
        QCOMPARE(defaults.string(addedEditKey), std::optional<QString>("0.10.6"));
    }

    // Each row plants one value under one key, and the expected columns say what all three loaded
    // fields hold then. A value is taken whole or not at all: one bad entry drops its good
    // neighbours too. The "styles" and "shortcuts" rows are readable, to show that the dropped
    // ones fail for their content.
    void storedValuesThatDoNotReadAreDropped_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<QStringList>("profileModes");
        QTest::addColumn<int>("shortcuts");

        const QStringList builtIn = ids(DictationMode::builtIn());
        QTest::newRow("an empty list") << listKey << QVariant(QByteArray("[]")) << builtIn << QStringList() << 0;
        QTest::newRow("a list that is not JSON") << listKey << QVariant(QByteArray("[{")) << builtIn << QStringList()
                                                 << 0;
        // Mode a is fine by itself, but b has no name, so the built-in modes load and a is lost
        // with it.
        QTest::newRow("a list with a nameless mode")
            << listKey << QVariant(QByteArray(R"([{"id":"a","name":"A"},{"id":"b"}])")) << builtIn << QStringList()
            << 0;
        // The text would decode if it were stored as bytes; the type of the stored value counts as
        // well.
        QTest::newRow("a list as a string") << listKey << QVariant(QStringLiteral(R"([{"id":"a","name":"A"}])"))
                                            << builtIn << QStringList() << 0;
        QTest::newRow("styles with a number")
            << profilesKey << QVariant(QVariantList{QStringLiteral("pro"), 3}) << builtIn << QStringList() << 0;
        QTest::newRow("styles as one string") << profilesKey << QVariant(QStringLiteral("pro")) << builtIn
                                              << QStringList() << 0;
        QTest::newRow("styles") << profilesKey << QVariant(QStringList{"pro", "es"}) << builtIn
                                << QStringList{"pro", "es"} << 0;
        const QByteArray good = R"({"hotkey":{"first":{"modifiers":["rightOption"]}},"hold":true})";
        const QByteArray noHold = R"({"hotkey":{"first":{"modifiers":["rightOption"]}}})";
        QTest::newRow("shortcuts") << shortcutsKey << QVariant(QByteArray("{\"email\":" + good + "}")) << builtIn
                                   << QStringList() << 1;
        QTest::newRow("a shortcut without hold drops them all")
            << shortcutsKey << QVariant(QByteArray("{\"email\":" + good + ",\"note\":" + noHold + "}")) << builtIn
            << QStringList() << 0;
        QTest::newRow("shortcuts as an array") << shortcutsKey << QVariant(QByteArray("[" + good + "]")) << builtIn
                                               << QStringList() << 0;
    }

    void storedValuesThatDoNotReadAreDropped()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QStringList, modes);
        QFETCH(QStringList, profileModes);
        QFETCH(int, shortcuts);
        Rig rig;
        // Planted between the Rig's constructor and open(), since the store reads the key while it
        // is built.
        rig.defaults.set(key, stored);
        ModeStore& store = rig.open();
        QCOMPARE(ids(store.modes()), modes);
        QCOMPARE(store.profileModes(), profileModes);
        QCOMPARE(store.shortcuts().size(), shortcuts);
        // Bad data stays until the store writes that key.
        QCOMPARE(rig.defaults.object(key), UserDefaults::decode(UserDefaults::encode(stored)));
    }

    void otherStoredFieldsLoad()
    {
        Rig rig({mode("a"), mode("b")}, QStringLiteral("b"));
        rig.defaults.set(autoSwitchKey, true);
        ModeStore& store = rig.open();
        QCOMPARE(ids(store.modes()), (QStringList{"a", "b"}));
        QCOMPARE(store.selectedID(), QStringLiteral("b"));
        QVERIFY(store.autoSwitch());
    }

    // Every row starts with the style pro switched on and a shortcut on each offered mode, style
    // included. Deleting the selected mode selects the first one left: from a, b, c, deleting b
    // gives a, and deleting a gives b. Deleting another mode leaves the selection alone.
    void deleteMode_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<QString>("selectedAfter");
        QTest::addColumn<QStringList>("shortcutsAfter");
        QTest::addColumn<QStringList>("profileModesAfter");

        QTest::newRow("the selected mode")
            << QStringList{"a", "b", "c"} << "b" << "b" << QStringList{"a", "c"} << "a" << QStringList{"a", "c", "profile:pro"}
            << QStringList{"pro"};
        QTest::newRow("the first, selected")
            << QStringList{"a", "b", "c"} << "a" << "a" << QStringList{"b", "c"} << "b" << QStringList{"b", "c", "profile:pro"}
            << QStringList{"pro"};
        QTest::newRow("another mode") << QStringList{"a", "b", "c"} << "c" << "a" << QStringList{"b", "c"} << "c"
                                      << QStringList{"b", "c", "profile:pro"} << QStringList{"pro"};
        // The list may not become empty, so plain takes the place of the last mode and is
        // selected. It has no shortcut, because the one that went belonged to a.
        QTest::newRow("the only mode") << QStringList{"a"} << "a" << "a" << QStringList{"plain"} << "plain"
                                       << QStringList{"profile:pro"} << QStringList{"pro"};
        // Deleting goes by id and takes both copies of a, not just the first.
        QTest::newRow("a twice-stored id") << QStringList{"a", "b", "a"} << "b" << "a" << QStringList{"b"} << "b"
                                           << QStringList{"b", "profile:pro"} << QStringList{"pro"};
        // Deleting a style's mode switches the style off and nothing more: the mode list, the
        // selected id and even the style's shortcut stay.
        QTest::newRow("a style's mode") << QStringList{"a", "b"} << "profile:pro" << "profile:pro"
                                        << QStringList{"a", "b"} << "profile:pro"
                                        << QStringList{"a", "b", "profile:pro"} << QStringList();
    }

    void deleteMode()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, selected);
        QFETCH(QString, deleted);
        QFETCH(QStringList, modes);
        QFETCH(QString, selectedAfter);
        QFETCH(QStringList, shortcutsAfter);
        QFETCH(QStringList, profileModesAfter);

        QList<DictationMode> list;
        for (const QString& id : stored)
            list.append(mode(id.toUtf8().constData()));
        Rig rig(list, selected);
        ModeStore& store = rig.open();
        // Has to be set before all() is called below, or the style would have no mode and would
        // get no shortcut.
        store.profiles = [] { return QList<AIProfile>{styleNamed("pro", "Professional")}; };
        store.setProfile(QStringLiteral("pro"), true);
        for (const QString& id : ids(store.all()))
            store.setShortcut(ctrlSpace, id);
        const auto storedShortcuts = rig.defaults.data(shortcutsKey);
        // The setup above has already called onChange several times; from zero, the count of 1
        // below belongs to the deletion alone.
        rig.changes = 0;

        store.deleteMode(deleted);
        QCOMPARE(ids(store.modes()), modes);
        QCOMPARE(store.selectedID(), selectedAfter);
        QCOMPARE(store.shortcuts().keys(), shortcutsAfter);
        QCOMPARE(store.profileModes(), profileModesAfter);
        QCOMPARE(rig.changes, 1);
        QCOMPARE(rig.defaults.string(selectedKey), std::optional(selectedAfter));
        QCOMPARE(ids(storedList(rig.defaults)), modes);
        QCOMPARE(rig.defaults.array(profilesKey)->size(), profileModesAfter.size());
        // The stored shortcuts are rewritten only by the next setShortcut.
        QCOMPARE(rig.defaults.data(shortcutsKey), storedShortcuts);
    }

    // next() looks up the position of the given id in all(), adds the step and wraps around at
    // both ends. With a at 0, b at 1 and the style at 2, a step of -1 from a gives -1, which wraps
    // to 2. An id that isn't found gives the selected mode itself, with no step added.
    void next_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("by");
        QTest::addColumn<QString>("expected");
        // all(): a, b, profile:pro; "b" is selected.
        QTest::newRow("an unknown id gives the selected") << "zzz" << 1 << "b";
        QTest::newRow("one on") << "a" << 1 << "b";
        QTest::newRow("into the styles") << "b" << 1 << "profile:pro";
        QTest::newRow("+1 on the last") << "profile:pro" << 1 << "a";
        QTest::newRow("-1 on the first") << "a" << -1 << "profile:pro";
        QTest::newRow("a step equal to the count") << "b" << 3 << "b";
        // From position 1, a step of -4 gives -3, which wraps to 0; a single added count would
        // leave it negative.
        QTest::newRow("-(count + 1)") << "b" << -4 << "a";
        QTest::newRow("no step") << "b" << 0 << "b";
        // Position 1 plus INT_MAX does not fit an int, so the step has to be reduced or widened
        // first. INT_MAX leaves 1 when divided by 3, and 1 + 1 is position 2.
        QTest::newRow("the largest step") << "b" << INT_MAX << "profile:pro";
        // INT_MIN cannot be negated within an int. It leaves -2 when divided by 3, and 0 - 2 wraps
        // to position 1.
        QTest::newRow("the smallest step") << "a" << INT_MIN << "b";
    }

    void next()
    {
        QFETCH(QString, after);
        QFETCH(int, by);
        QFETCH(QString, expected);
        Rig rig({mode("a"), mode("b")}, QStringLiteral("b"));
        ModeStore& store = rig.open();
        store.profiles = [] { return QList<AIProfile>{styleNamed("pro", "Professional")}; };
        store.setProfile(QStringLiteral("pro"), true);
        QCOMPARE(store.next(after, by).id, expected);
    }

    // The store keeps only the ids of the styles switched on and asks profiles for the styles
    // themselves whenever modes are built. The lambda returns the local list by reference capture,
    // so changing phone below acts like the phone changing its styles.
    void stylesAreOfferedWhileThePhoneHasThem()
    {
        Rig rig({mode("a")});
        ModeStore& store = rig.open();
        QList<AIProfile> phone{styleNamed("pro", "Professional", QString(), 0.6),
                               styleNamed("pirate", "Pirate", QStringLiteral("\U0001F525"), 0.9)};
        int reads = 0;
        store.profiles = [&] {
            ++reads;
            return phone;
        };

        store.setProfile(QStringLiteral("pirate"), true);
        store.setProfile(QStringLiteral("pro"), true);
        store.setProfile(QStringLiteral("pirate"), true);
        // Switching pirate on a second time adds no duplicate, and the result is not the order of
        // first switching on, which would be pirate, pro. The repeated call still counts as a
        // change, hence 3.
        QCOMPARE(store.profileModes(), (QStringList{"pro", "pirate"}));
        QCOMPARE(rig.defaults.array(profilesKey), std::optional(QVariantList{"pro", "pirate"}));
        QCOMPARE(rig.changes, 3);

        reads = 0;
        const QList<DictationMode> all = store.all();
        // One read serves both styles; asking once per style would count 2.
        QCOMPARE(reads, 1);
        QCOMPARE(ids(all), (QStringList{"a", "profile:pro", "profile:pirate"}));
        // Spells out how a style becomes a mode: the id gets the prefix "profile:", the emoji
        // U+1F525 turns into the icon flame, and the temperature 0.9 is carried over.
        DictationMode pirate;
        pirate.id = QStringLiteral("profile:pirate");
        pirate.name = QStringLiteral("Pirate");
        pirate.icon = QStringLiteral("flame");
        pirate.kind = DictationMode::Kind::profile;
        pirate.temperature = 0.9;
        pirate.profileID = QStringLiteral("pirate");
        QCOMPARE(all.last(), pirate);
        // This style has no emoji, yet its mode still gets an icon.
        QCOMPARE(store.mode(QStringLiteral("profile:pro"))->icon, QStringLiteral("briefcase"));

        phone.removeFirst();
        QCOMPARE(ids(store.all()), (QStringList{"a", "profile:pirate"}));
        QVERIFY(!store.mode(QStringLiteral("profile:pro")));
        // A style that the phone no longer has is not offered, but it stays switched on, so it is
        // offered again once the phone has it.
        QCOMPARE(store.profileModes(), (QStringList{"pro", "pirate"}));

        store.setSelectedID(QStringLiteral("profile:pirate"));
        reads = 0;
        QCOMPARE(store.selected(), pirate);
        QCOMPARE(store.next(QStringLiteral("zzz"), 1), pirate);
        QCOMPARE(reads, 2);

        phone.clear();
        // The selected style can no longer be built, so selected() falls back to the first mode in
        // the list.
        QCOMPARE(store.selected().id, QStringLiteral("a"));
        // Switching a style off works by id alone, so it succeeds although the phone has no styles
        // left.
        store.setProfile(QStringLiteral("pirate"), false);
        QCOMPARE(store.profileModes(), QStringList{"pro"});
    }

    // The id decides: the edited a has a known id and keeps its place at the front, while c is new
    // and goes to the end. Each save rewrites the list and calls onChange once.
    void saveReplacesInPlaceOrAppends()
    {
        Rig rig({mode("a"), mode("b")});
        ModeStore& store = rig.open();
        DictationMode edited = mode("a");
        edited.name = QStringLiteral("Edited");
        store.save(edited);
        store.save(mode("c"));
        QCOMPARE(store.modes(), (QList<DictationMode>{edited, mode("b"), mode("c")}));
        QCOMPARE(storedList(rig.defaults), store.modes());
        QCOMPARE(rig.changes, 2);
    }

    // Built-in modes already in the list are reset where they stand, so the changed email
    // instructions are lost but email stays second. Missing built-ins follow at the end, and a
    // mode with an id of the user's own is left alone.
    void restoreBuiltInsKeepsTheUsersModes()
    {
        DictationMode email = DictationMode::email();
        email.instructions = QStringLiteral("Short, please.");
        Rig rig({mode("mine"), email, DictationMode::plain()});
        ModeStore& store = rig.open();
        store.restoreBuiltIns();
        QCOMPARE(ids(store.modes()), (QStringList{"mine", "email", "plain", "smart", "message", "note", "prompt", "edit"}));
        QCOMPARE(store.modes()[1], DictationMode::email());
        QCOMPARE(storedList(rig.defaults), store.modes());
        QCOMPARE(rig.changes, 1);
    }

    void shortcutsAndStylesSurviveARestart()
    {
        {
            UserDefaults defaults(settingsFile());
            ModeStore store(defaults);
            store.setShortcut(rightAltHold, QStringLiteral("email"));
            store.setShortcut(ctrlSpace, QStringLiteral("note"));
            // An empty shortcut removes the entry, so after the restart only email has one.
            store.setShortcut(std::nullopt, QStringLiteral("note"));
            store.setProfile(QStringLiteral("pro"), true);
            store.setAutoSwitch(true);
            // Shortcuts, styles and the switch have keys of their own; changing them does not
            // store the mode list, so the built-in modes remain unstored.
            QVERIFY(!defaults.contains(listKey));
            const QByteArray text = *defaults.data(shortcutsKey);
            // The shortcuts are stored as compact JSON; indented output would have line breaks and
            // a space after each colon.
            QVERIFY(!text.contains('\n') && !text.contains(": "));
        }
        UserDefaults restarted(settingsFile());
        ModeStore store(restarted);
        QCOMPARE(store.shortcuts(), (ModeStore::Shortcuts{{QStringLiteral("email"), rightAltHold}}));
        QCOMPARE(store.profileModes(), QStringList{"pro"});
        QVERIFY(store.autoSwitch());
        QCOMPARE(store.modes(), DictationMode::builtIn());
    }

    // Each row runs one operation on a store with the built-in modes and plain selected. onChange
    // and the signals are separate: the switch, the selection and migrate send a signal without
    // onChange, while the other operations call onChange once. A signal is sent when the value
    // really differs, so restoring untouched built-ins counts as a change but sends none.
    void operationsAnnounceWhatTheyChange_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("changes");
        QTest::addColumn<QStringList>("signalsSent");

        QTest::newRow("autoSwitch") << Operation([](ModeStore& s) { s.setAutoSwitch(true); }) << 0
                                    << QStringList{"autoSwitch"};
        QTest::newRow("autoSwitch unchanged") << Operation([](ModeStore& s) { s.setAutoSwitch(false); }) << 0
                                              << QStringList();
        QTest::newRow("selectedID") << Operation([](ModeStore& s) { s.setSelectedID(QStringLiteral("email")); }) << 0
                                    << QStringList{"selectedID"};
        QTest::newRow("selectedID unknown") << Operation([](ModeStore& s) { s.setSelectedID(QStringLiteral("gone")); })
                                            << 0 << QStringList{"selectedID"};
        QTest::newRow("migrate") << Operation([](ModeStore& s) { s.migrate(true); }) << 0 << QStringList{"selectedID"};
        QTest::newRow("save") << Operation([](ModeStore& s) { s.save(mode("mine")); }) << 1 << QStringList{"modes"};
        QTest::newRow("delete") << Operation([](ModeStore& s) { s.deleteMode(QStringLiteral("note")); }) << 1
                                << QStringList{"modes"};
        // The order is part of the check: the list is announced before the selection that follows
        // from it.
        QTest::newRow("delete the selected")
            << Operation([](ModeStore& s) { s.deleteMode(QStringLiteral("plain")); }) << 1
            << QStringList{"modes", "selectedID"};
        QTest::newRow("restoreBuiltIns") << Operation([](ModeStore& s) { s.restoreBuiltIns(); }) << 1 << QStringList();
        QTest::newRow("setShortcut") << Operation([](ModeStore& s) { s.setShortcut(ctrlSpace, QStringLiteral("note")); })
                                     << 1 << QStringList{"shortcuts"};
        QTest::newRow("setProfile") << Operation([](ModeStore& s) { s.setProfile(QStringLiteral("pro"), true); }) << 1
                                    << QStringList{"profileModes"};
        QTest::newRow("delete a style's mode")
            << Operation([](ModeStore& s) { s.deleteMode(QStringLiteral("profile:pro")); }) << 1 << QStringList();
    }

    void operationsAnnounceWhatTheyChange()
    {
        QFETCH(Operation, operation);
        QFETCH(int, changes);
        QFETCH(QStringList, signalsSent);
        Rig rig;
        ModeStore& store = rig.open();
        operation(store);
        QCOMPARE(rig.changes, changes);
        QCOMPARE(rig.signalsSent, signalsSent);
    }

    // Setting a value writes its key even when it equals the one in force, though no signal is
    // sent then. Here false and plain are already the values in use, and both end up stored.
    void assignmentsWriteTheirKeys()
    {
        Rig rig;
        ModeStore& store = rig.open();
        store.setAutoSwitch(false);
        QCOMPARE(rig.defaults.object(autoSwitchKey), QVariant(false));
        store.setSelectedID(QStringLiteral("plain"));
        QCOMPARE(rig.defaults.string(selectedKey), std::optional<QString>("plain"));
        store.setSelectedID(QStringLiteral("gone"));
        QCOMPARE(rig.defaults.string(selectedKey), std::optional<QString>("gone"));
        // An unknown id is stored and kept as it is; selected() bridges the gap by giving the
        // first mode.
        QCOMPARE(store.selected(), DictationMode::plain());
        QVERIFY(!rig.defaults.contains(listKey));
    }

    void aListThatCannotBeWrittenKeepsTheStoredOne()
    {
        Rig rig({mode("a"), mode("b")});
        ModeStore& store = rig.open();
        const auto before = rig.defaults.data(listKey);
        DictationMode broken = mode("c");
        // JSON has no form for NaN, so the whole list fails to encode.
        broken.temperature = qQNaN();
        store.save(broken);
        QCOMPARE(ids(store.modes()), (QStringList{"a", "b", "c"}));
        QCOMPARE(rig.defaults.data(listKey), before);
        // The mode is in memory and is announced like any other save; just the stored list stays
        // at a and b, which is what a restart would load.
        QCOMPARE(rig.changes, 1);
    }
};

// The store needs no window, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestModeStore)
#include "TestModeStore.moc"
