/*
 * Checks the state object that holds a dictation and clipboard app's settings, mostly by walking
 * its Qt meta-object so that a newly declared field is tested without being named here. Field
 * tests run one row per announcing property, with a table keyed by property type supplying a
 * different value to write. Slot tests run one row per entry of the actions table and expect a
 * neutral reply from defaults. The remaining tests cover starting values, bundle versions, history
 * limits, and how bindings and forwarded calls look up the current slot and behave once the state
 * is gone. Test functions build their own state, so no order between them is needed.
 */
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/VocabularyView/SayItModel.h"

#include <QHash>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace pemzo;

namespace {

// Gives a value other than the one it is handed, for one property type.
using Change = std::function<QVariant(const QVariant&)>;

// Wraps a typed function so it takes and returns QVariant, filed under the type's runtime id. T
// has to be spelled out at the call, because it cannot be deduced from a lambda. A second entry
// for the same type replaces the first.
template <typename T>
void addChange(QHash<int, Change>& changes, std::function<T(T)> change)
{
    changes.insert(QMetaType::fromType<T>().id(),
                   [change](const QVariant& value) { return QVariant::fromValue(change(value.value<T>())); });
}

// Flips between empty and filled, so the result differs whatever the field holds: with 0.5, an
// empty optional becomes 0.5, while 0.6 or even 0.5 becomes empty.
template <typename T>
std::function<std::optional<T>(std::optional<T>)> toggleOptional(T present)
{
    return [present](std::optional<T> value) { return value ? std::nullopt : std::optional<T>(present); };
}

// A longer list is unequal to the old one whatever its elements hold, so a default-made element is
// enough and no sample row has to be written per type.
template <typename T>
std::function<QList<T>(QList<T>)> appendOne()
{
    return [](QList<T> list) {
        list.append(T{});
        return list;
    };
}

// Anything that is not the first value maps to the first, so two cases serve an enum of any size:
// with system and dark, system gives dark, while both dark and light give system. The two
// arguments must differ, or the result could equal the input.
template <typename E>
std::function<E(E)> otherCase(E first, E second)
{
    return [first, second](E value) { return value == first ? second : first; };
}

// Built once, on the first call, and shared by the test rows after that. A property of a type not
// entered here makes writingAnotherValueSendsOnceBeforeTheChange fail with the type's name, so a
// new field type needs a new entry.
const QHash<int, Change>& changes()
{
    static const QHash<int, Change> table = [] {
        QHash<int, Change> t;
        addChange<bool>(t, [](bool v) { return !v; });
        // A field starting at 500 is written as 501. This relies on no such field starting at the
        // largest qint64, where adding one overflows.
        addChange<qint64>(t, [](qint64 v) { return v + 1; });
        // The setter has to keep the result unaltered, since the test reads it back and compares:
        // the sound volume goes from 0.6 to 0.85.
        addChange<double>(t, [](double v) { return v + 0.25; });
        addChange<QString>(t, [](QString v) { return v + QLatin1Char('x'); });
        addChange<QStringList>(t, [](QStringList v) { return v << QStringLiteral("x"); });
        // The text stays as it was and just the tone moves (idle becomes good, good becomes bad),
        // so a setter comparing the text alone would miss the change.
        addChange<StatusLine>(t, [](StatusLine v) {
            v.tone = v.tone == StatusLine::Tone::good ? StatusLine::Tone::bad : StatusLine::Tone::good;
            return v;
        });
        addChange<std::optional<QString>>(t, toggleOptional(QStringLiteral("x")));
        addChange<std::optional<double>>(t, toggleOptional(0.5));
        // Going from empty to a stored false checks that "no answer" and "no" count as different
        // values.
        addChange<std::optional<bool>>(t, toggleOptional(false));
        addChange<std::optional<Shortcut>>(t, toggleOptional(Shortcut{9, 0x100}));
        addChange<std::optional<InputLevels>>(t, toggleOptional(InputLevels{}));
        addChange<HotKeyChoice>(t, otherCase(HotKeyChoice::controlCommandV, HotKeyChoice::off));
        addChange<AppearanceChoice>(t, otherCase(AppearanceChoice::system, AppearanceChoice::dark));
        addChange<SettingsPage>(t, otherCase(SettingsPage::general, SettingsPage::about));
        addChange<AfterDictating>(t, otherCase(AfterDictating::pasteAndKeep, AfterDictating::copyOnly));
        addChange<DictationRetention>(t, otherCase(DictationRetention::forever_, DictationRetention::week));
        addChange<PolishWith>(t, otherCase(PolishWith::auto_, PolishWith::off));
        addChange<PillTheme>(t, otherCase(PillTheme::paper, PillTheme::rado));
        // remove() returns how many entries it took out. The starting bindings include hold, so
        // there the change is a removal; a map without it gains a default hotkey instead.
        addChange<AppState::DictationBindings>(t, [](AppState::DictationBindings v) {
            if (v.remove(DictationAction::hold) == 0)
                v.insert(DictationAction::hold, Hotkey{});
            return v;
        });
        // Toggles membership: remove() is true when the action was in the set, and if it was not,
        // the action is inserted.
        addChange<QSet<DictationAction>>(t, [](QSet<DictationAction> v) {
            if (!v.remove(DictationAction::toggle))
                v.insert(DictationAction::toggle);
            return v;
        });
        // The key is made from the size, so an empty map gains "id0" and a map with one entry
        // gains "id1". Inserting under a key that is already there would replace its value, not
        // grow the map.
        addChange<AppState::ShortcutMap>(t, [](AppState::ShortcutMap v) {
            v.insert(QStringLiteral("id%1").arg(v.size()), Shortcut{});
            return v;
        });
        addChange<AppState::ModeShortcutMap>(t, [](AppState::ModeShortcutMap v) {
            v.insert(QStringLiteral("id%1").arg(v.size()), ModeShortcut{});
            return v;
        });
        addChange<QList<WordRow>>(t, appendOne<WordRow>());
        addChange<QList<AIProfile>>(t, appendOne<AIProfile>());
        addChange<QList<DictationMode>>(t, appendOne<DictationMode>());
        addChange<QList<PhoneProfileRow>>(t, appendOne<PhoneProfileRow>());
        addChange<QList<DiagnosticCheck>>(t, appendOne<DiagnosticCheck>());
        return t;
    }();
    return table;
}

// Every field that announces its changes, by name.
QList<QMetaProperty> publishedFields()
{
    QList<QMetaProperty> fields;
    const QMetaObject& meta = AppState::staticMetaObject;
    // Starting at the offset leaves out what QObject brings along, such as objectName, which has a
    // notify signal of its own but does not send objectWillChange.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        if (meta.property(i).hasNotifySignal())
            fields.append(meta.property(i));
    }
    return fields;
}

// Rows carry the property's name both as their tag, so a failure says which field broke, and as
// data, from which the test looks the property up again with fieldNamed().
void addFieldRows()
{
    QTest::addColumn<QByteArray>("field");
    for (const QMetaProperty& property : publishedFields())
        QTest::newRow(property.name()) << QByteArray(property.name());
}

// An unknown name gives index -1 and so an invalid property, whose read() returns an invalid
// QVariant. A misspelt name in a data row therefore fails in the comparison rather than crashing.
QMetaProperty fieldNamed(const QByteArray& name)
{
    const int index = AppState::staticMetaObject.indexOfProperty(name.constData());
    return AppState::staticMetaObject.property(index);
}

// Calls one slot of a table with sample arguments and tells whether it gave
// its neutral result.
using SlotCall = std::function<bool(AppState::Actions&)>;

// Keeps the member pointer and copies of the arguments, and picks the slot out of whichever table
// it is handed, so one call can be tried on several tables. The result is true whenever the call
// returns: for a slot without a reply, the point is that it can be called at all, as an empty
// std::function would throw std::bad_function_call.
template <typename F, typename... Args>
SlotCall plain(F AppState::Actions::*slot, Args... args)
{
    return [slot, args...](AppState::Actions& table) {
        (table.*slot)(args...);
        return true;
    };
}

// Pairs a slot's call with the tag of its test row. The name is a string literal, so the bare
// pointer stays valid.
struct SlotRow {
    const char* name;
    SlotCall call;
};

// One row per slot of the table. rowsCoverEverySlot goes by the number of rows, not by the digits
// in their names, so a slot added or removed needs its row added or removed here. Slots with a
// reply spell out what neutral means: no message from link, false from replacesLink.
QList<SlotRow> slotRows()
{
    using A = AppState::Actions;
    const QString text = QStringLiteral("any text");
    return {
        {"00 setPaused", plain(&A::setPaused, true)},
        {"01 setHistoryLimit", plain(&A::setHistoryLimit, qint64(2000))},
        {"02 setHotKey", plain(&A::setHotKey, HotKeyChoice::off)},
        {"03 setPasteDirectly", plain(&A::setPasteDirectly, false)},
        {"04 allowPasting", plain(&A::allowPasting)},
        {"05 setLaunchAtLogin", plain(&A::setLaunchAtLogin, true)},
        {"06 setAppearance", plain(&A::setAppearance, AppearanceChoice::dark)},
        {"07 copyLinkCode", plain(&A::copyLinkCode)},
        {"08 showLink", plain(&A::showLink)},
        {"09 unlink", plain(&A::unlink)},
        {"10 clearHistory", plain(&A::clearHistory)},
        {"11 clearImages", plain(&A::clearImages, qint64(30))},
        {"12 syncNow", plain(&A::syncNow)},
        {"13 openHistory", plain(&A::openHistory)},
        {"14 link", [text](A& table) { return !table.link(text).has_value(); }},
        {"15 replacesLink", [text](A& table) { return !table.replacesLink(text); }},
        {"16 closeLink", plain(&A::closeLink)},
        {"17 setUseOriginal", plain(&A::setUseOriginal, true)},
        {"18 checkVoice", plain(&A::checkVoice)},
        {"19 downloadVoice", plain(&A::downloadVoice)},
        {"20 requestMicrophone", plain(&A::requestMicrophone)},
        {"21 openMicrophoneSettings", plain(&A::openMicrophoneSettings)},
        {"22 setDictationShortcut",
         plain(&A::setDictationShortcut, DictationAction::cancel, std::optional<Hotkey>(Hotkey{}))},
        {"23 setAfterDictating", plain(&A::setAfterDictating, AfterDictating::pasteAndRestore)},
        {"24 setSendDictations", plain(&A::setSendDictations, true)},
        {"25 setSoundsOn", plain(&A::setSoundsOn, false)},
        {"26 setSoundVolume", plain(&A::setSoundVolume, 0.2)},
        {"27 setInsertedTick", plain(&A::setInsertedTick, true)},
        {"28 previewSound", plain(&A::previewSound, qint64(3))},
        {"29 setKeepModelReady", plain(&A::setKeepModelReady, true)},
        {"30 setUnloadAfterMinutes", plain(&A::setUnloadAfterMinutes, qint64(10))},
        {"31 showDictations", plain(&A::showDictations)},
        {"32 clearDictations", plain(&A::clearDictations)},
        {"33 setDictationRetention", plain(&A::setDictationRetention, DictationRetention::week)},
        {"34 saveWord", plain(&A::saveWord, std::optional<QString>(text), text, QStringList{text})},
        {"35 removeWord", plain(&A::removeWord, text)},
        {"36 setHelpTrain", plain(&A::setHelpTrain, true)},
        {"37 prepareSayIt",
         [](A& table) {
             // A new model is made for each call and lives until that call returns, whereas
             // plain() would hold one copy for the life of the row.
             SayItModel model;
             table.prepareSayIt(model);
             return true;
         }},
        {"38 saveGroqKey",
         [text](A& table) {
             // Readiness is tested first, and the && stops there if the task is still pending, so
             // a default that suspends gives a failed row instead of a wait.
             QCoro::Task<std::optional<QString>> task = table.saveGroqKey(text);
             // The default finishes at once: nothing has to run the event loop.
             return task.isReady() && !QCoro::waitFor(task).has_value();
         }},
        {"39 removeGroqKey", plain(&A::removeGroqKey)},
        {"40 setSmartDictation", plain(&A::setSmartDictation, true)},
        {"41 setRewriteShortcut", plain(&A::setRewriteShortcut, std::optional<Shortcut>())},
        {"42 setProfileShortcut", plain(&A::setProfileShortcut, text, std::optional<Shortcut>(Shortcut{}))},
        {"43 setStyleShortcut", plain(&A::setStyleShortcut, text, std::optional<Shortcut>())},
        {"44 selectMode", plain(&A::selectMode, text)},
        {"45 saveMode", plain(&A::saveMode, DictationMode::email())},
        {"46 deleteMode", plain(&A::deleteMode, text)},
        {"47 restoreModes", plain(&A::restoreModes)},
        {"48 setModeShortcut", plain(&A::setModeShortcut, text, std::optional<ModeShortcut>(ModeShortcut{}))},
        {"49 setAutoSwitchModes", plain(&A::setAutoSwitchModes, true)},
        {"50 setProfileMode", plain(&A::setProfileMode, text, true)},
        {"51 setPolishWith", plain(&A::setPolishWith, PolishWith::local)},
        {"52 setLocalModel", plain(&A::setLocalModel, text)},
        {"53 downloadLocalModel", plain(&A::downloadLocalModel)},
        {"54 removeLocalModel", plain(&A::removeLocalModel)},
        {"55 openInsights", plain(&A::openInsights)},
        {"56 runChecks", plain(&A::runChecks)},
        {"57 fixCheck", plain(&A::fixCheck, text)},
        {"58 exportLogs", plain(&A::exportLogs)},
        {"59 freeMemory", plain(&A::freeMemory)},
        {"60 toggleDictation", plain(&A::toggleDictation)},
        {"61 transcribeFile", plain(&A::transcribeFile)},
        {"62 openSettingsPage", plain(&A::openSettingsPage, SettingsPage::words)},
        {"63 quit", plain(&A::quit)},
        {"64 clearInsights", plain(&A::clearInsights)},
        {"65 checkForUpdates", plain(&A::checkForUpdates)},
        {"66 setReduceNoise", plain(&A::setReduceNoise, false)},
        {"68 setBackupAuto", plain(&A::setBackupAuto, false)},
        {"69 setBackupRecordings", plain(&A::setBackupRecordings, true)},
        {"70 backUpNow", plain(&A::backUpNow)},
        {"71 restoreBackup", plain(&A::restoreBackup)},
        {"72 setVoiceProcessing", plain(&A::setVoiceProcessing, true)},
        {"73 setPillTheme", plain(&A::setPillTheme, PillTheme::rado)},
        {"74 chooseMicMode", plain(&A::chooseMicMode)},
        {"75 testMicrophone", plain(&A::testMicrophone)},
        {"76 stopMicTest", plain(&A::stopMicTest)},
    };
}

} // namespace

// Lets a SlotCall travel through a test data column. The macro specialises a Qt template, so it
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(SlotCall)

// Notes what it can read of the state while the change signals run.
class Probe : public QObject {
    Q_OBJECT
public:
    // The field's notify signal is known only at run time, so it is joined to the slot through
    // QMetaMethod objects instead of member pointers. The slot may take fewer arguments than the
    // signal sends. State and probe live on the same thread, so both slots run inside the emit,
    // before the setter goes on.
    Probe(AppState* state, QMetaProperty field) : m_state(state), m_field(field)
    {
        const QMetaObject* own = metaObject();
        connect(state, &AppState::objectWillChange, this, &Probe::objectSignal);
        // The slot is found by its text signature. If fieldSignal is renamed without changing this
        // string, the code still compiles but the connection fails at run time, and "field" is
        // missing from the order.
        connect(state, field.notifySignal(), this, own->method(own->indexOfSlot("fieldSignal()")));
    }

    // Names of the signals in order of arrival; a signal sent twice would show up as an extra
    // entry.
    QStringList order;
    // What the getter returned while the field's signal was running, which has to be the old
    // value.
    QVariant seenDuringSignal;

private Q_SLOTS:
    void objectSignal() { order << QStringLiteral("object"); }
    void fieldSignal()
    {
        order << QStringLiteral("field");
        seenDuringSignal = m_field.read(m_state);
    }

private:
    // Not owned. The test declares the state before the probe, so the probe is destroyed first.
    AppState* m_state;
    QMetaProperty m_field;
};

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the one
// it is named after.
class TestAppState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writingTheSameValueSendsNothing_data() { addFieldRows(); }
    void writingTheSameValueSendsNothing()
    {
        QFETCH(QByteArray, field);
        AppState state;
        const QMetaProperty property = fieldNamed(field);
        // A value equal to the current one but held in another object, so the
        // setter has to compare contents.
        const QVariant same = property.read(&state);
        QSignalSpy fieldSpy(&state, property.notifySignal());
        QSignalSpy objectSpy(&state, &AppState::objectWillChange);

        // The write reports success although nothing is announced: it tells that the setter
        // accepted the value's type, not that the field changed.
        QVERIFY(property.write(&state, same));

        QCOMPARE(fieldSpy.count(), 0);
        QCOMPARE(objectSpy.count(), 0);
    }

    void writingAnotherValueSendsOnceBeforeTheChange_data() { addFieldRows(); }
    // Covers the whole contract of a setter: the general signal first, then the field's own signal
    // carrying the new value, and only then the store. A listener can thus get the old value from
    // the getter and the new one from the argument.
    void writingAnotherValueSendsOnceBeforeTheChange()
    {
        QFETCH(QByteArray, field);
        AppState state;
        const QMetaProperty property = fieldNamed(field);
        // QHash::value() returns an empty function for an unknown type, which the next line
        // catches before it could be called.
        const Change change = changes().value(property.metaType().id());
        if (!change)
            QFAIL(qPrintable(QStringLiteral("no other value known for type %1").arg(property.typeName())));
        const QVariant before = property.read(&state);
        const QVariant after = change(before);
        // Guards the table of changes: if it handed back an equal value, the setter would rightly
        // stay silent and the checks below would fail for a misleading reason.
        QVERIFY(after != before);
        // Has to be connected before the write, since it can only record signals sent from then
        // on.
        Probe probe(&state, property);
        QSignalSpy fieldSpy(&state, property.notifySignal());

        QVERIFY(property.write(&state, after));

        // The exact list checks the order and also that each signal came once.
        QCOMPARE(probe.order, (QStringList{QStringLiteral("object"), QStringLiteral("field")}));
        QCOMPARE(probe.seenDuringSignal, before);
        QCOMPARE(fieldSpy.count(), 1);
        QCOMPARE(fieldSpy.at(0).at(0), after);
        QCOMPARE(property.read(&state), after);

        // The same value again is no change any more.
        QVERIFY(property.write(&state, after));
        // The spy keeps counting from the first write, so a total still at 1 means the repeated
        // write sent nothing.
        QCOMPARE(fieldSpy.count(), 1);
    }

    // Closes the gap left by publishedFields(), which skips fields without a notify signal: a new
    // field declared without one would escape the setter tests, but it lands in the silent list
    // and fails here. The two permitted ones must also be read-only, as a write to them would go
    // unannounced.
    void everyFieldButTheConstantsAnnounces()
    {
        const QMetaObject& meta = AppState::staticMetaObject;
        QStringList silent;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            if (!meta.property(i).hasNotifySignal())
                silent << QString::fromLatin1(meta.property(i).name());
        }
        QCOMPARE(silent, (QStringList{QStringLiteral("version"), QStringLiteral("build")}));
        QVERIFY(!meta.property(meta.indexOfProperty("version")).isWritable());
        QVERIFY(!meta.property(meta.indexOfProperty("build")).isWritable());
    }

    void statusLineTone_data()
    {
        QTest::addColumn<StatusLine>("next");
        QTest::addColumn<int>("emitted");

        QTest::newRow("same text and tone") << StatusLine{QStringLiteral("Connected"), StatusLine::Tone::good} << 0;
        QTest::newRow("same text, other tone") << StatusLine{QStringLiteral("Connected"), StatusLine::Tone::bad} << 1;
        QTest::newRow("other text, same tone") << StatusLine{QStringLiteral("Connected · 1 waiting to send"),
                                                             StatusLine::Tone::good}
                                               << 1;
    }

    // A status counts as changed if either its text or its tone differs; "Connected" turning from
    // good to bad sends one signal.
    void statusLineTone()
    {
        QFETCH(StatusLine, next);
        QFETCH(int, emitted);
        AppState state;
        // Set before the spy exists, so the signal for leaving the empty starting status is not
        // counted.
        state.setStatus({QStringLiteral("Connected"), StatusLine::Tone::good});
        QSignalSpy spy(&state, &AppState::statusWillChange);

        state.setStatus(next);

        QCOMPARE(spy.count(), emitted);
        QCOMPARE(state.status(), next);
    }

    // The expected column holds QVariant so that one table can carry fields of many types; the
    // app's own types need fromValue() to be wrapped.
    void initialValues_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QVariant>("expected");

        const auto row = [](const char* field, const QVariant& expected) {
            QTest::newRow(field) << QByteArray(field) << expected;
        };
        row("status", QVariant::fromValue(StatusLine{QString(), StatusLine::Tone::idle}));
        // Starts empty rather than false, so "not known yet" can be told from "refused".
        row("micAllowed", QVariant::fromValue(std::optional<bool>()));
        row("voiceProgress", QVariant::fromValue(std::optional<double>()));
        row("rewriteShortcut", QVariant::fromValue(std::optional<Shortcut>(Shortcut{15, 0x1800})));
        row("selectedModeID", QStringLiteral("plain"));
        row("micMode", QStringLiteral("Standard"));
        row("soundVolume", 0.6);
        row("unloadAfterMinutes", qint64(5));
        row("historyLimit", qint64(500));
        row("voiceModel", QStringLiteral("Not on this computer yet"));
        row("aiModel", QStringLiteral("openai/gpt-oss-120b"));
        row("localModelID", QStringLiteral("gemma4-e4b-q4_0"));
        row("localModelName", QStringLiteral("Gemma 4 E4B"));
        row("hotKey", QVariant::fromValue(HotKeyChoice::controlCommandV));
        row("appearance", QVariant::fromValue(AppearanceChoice::system));
        row("settingsPage", QVariant::fromValue(SettingsPage::general));
        row("afterDictating", QVariant::fromValue(AfterDictating::pasteAndKeep));
        row("dictationRetention", QVariant::fromValue(DictationRetention::forever_));
        row("polishWith", QVariant::fromValue(PolishWith::auto_));
        row("pillTheme", QVariant::fromValue(PillTheme::paper));
    }

    void initialValues()
    {
        QFETCH(QByteArray, field);
        QFETCH(QVariant, expected);
        AppState state;
        QCOMPARE(fieldNamed(field).read(&state), expected);
    }

    void onlyFourSwitchesStartOn()
    {
        AppState state;
        QStringList on;
        for (const QMetaProperty& property : publishedFields()) {
            // The exact type is compared, so an optional bool is passed over and only plain
            // switches are collected.
            if (property.metaType() == QMetaType::fromType<bool>() && property.read(&state).toBool())
                on << QString::fromLatin1(property.name());
        }
        QCOMPARE(on, (QStringList{QStringLiteral("pasteDirectly"), QStringLiteral("soundsOn"),
                                  QStringLiteral("reduceNoise"), QStringLiteral("backupAuto")}));
    }

    // The ids are compared as lists, so moving, adding or dropping a built-in mode or style fails
    // here as much as renaming one.
    void initialListsInTheirOrder()
    {
        AppState state;
        QStringList modeIDs;
        for (const DictationMode& mode : state.modes())
            modeIDs << mode.id;
        QCOMPARE(modeIDs, (QStringList{"plain", "smart", "message", "email", "note", "prompt", "edit"}));
        QStringList styleIDs;
        for (const AIProfile& style : state.aiProfiles())
            styleIDs << style.id;
        QCOMPARE(styleIDs, (QStringList{"fix", "pro", "casual", "short", "clear", "kind", "bullets", "es", "ur", "ar"}));
        QCOMPARE(state.dictationBindings().keys(),
                 (QList<DictationAction>{DictationAction::hold, DictationAction::toggle, DictationAction::cancel,
                                         DictationAction::switchMode}));
        QCOMPARE(state.dictationBindings().value(DictationAction::toggle),
                 (Hotkey{KeyChord{{ModifierKey::leftControl, ModifierKey::leftOption}, quint16(49)}, std::nullopt}));
        QVERIFY(state.account() == nullptr);
    }

    // The bundle's values count only if its identifier starts with "app.pemzo.", with the case
    // matching and the second dot present. Otherwise the version reads "development build" and the
    // build is empty, even where a build key was given, as in the "other identifier" row. A
    // missing version, or one stored as a JSON number such as 2.3, has the same outcome.
    void versionFromBundle_data()
    {
        QTest::addColumn<QJsonObject>("values");
        QTest::addColumn<QString>("version");
        QTest::addColumn<std::optional<QString>>("build");

        const QString development = QStringLiteral("development build");
        const QString ours = QStringLiteral("app.pemzo.mac");
        QTest::newRow("own bundle") << QJsonObject{{"BundleIdentifier", ours},
                                                   {"CFBundleShortVersionString", "2.3"},
                                                   {"CFBundleVersion", "41"}}
                                    << "2.3" << std::optional<QString>("41");
        QTest::newRow("other identifier") << QJsonObject{{"BundleIdentifier", "com.example.mac"},
                                                         {"CFBundleShortVersionString", "2.3"},
                                                         {"CFBundleVersion", "41"}}
                                          << development << std::optional<QString>();
        QTest::newRow("prefix in other case") << QJsonObject{{"BundleIdentifier", "App.Pemzo.mac"},
                                                             {"CFBundleShortVersionString", "2.3"}}
                                              << development << std::optional<QString>();
        QTest::newRow("prefix without its dot") << QJsonObject{{"BundleIdentifier", "app.pemzomac"},
                                                               {"CFBundleShortVersionString", "2.3"}}
                                                << development << std::optional<QString>();
        QTest::newRow("no identifier") << QJsonObject{{"CFBundleShortVersionString", "2.3"}} << development
                                       << std::optional<QString>();
        QTest::newRow("no version key") << QJsonObject{{"BundleIdentifier", ours}} << development
                                        << std::optional<QString>();
        QTest::newRow("version as a number") << QJsonObject{{"BundleIdentifier", ours},
                                                            {"CFBundleShortVersionString", 2.3},
                                                            {"CFBundleVersion", 41}}
                                             << development << std::optional<QString>();
    }

    void versionFromBundle()
    {
        QFETCH(QJsonObject, values);
        QFETCH(QString, version);
        QFETCH(std::optional<QString>, build);

        // The braces matter: with round brackets, this line would declare a function taking a
        // parameter named values.
        const AppState state{BundleInfo(values)};
        QCOMPARE(state.version(), version);
        QCOMPARE(state.build(), build);
    }

    // The choices are the standard limits plus the current one, in rising order and without
    // repeats: 750 slots in between 500 and 2000, while 500 adds nothing. The largest qint64
    // stands for "no limit" and so stays last, even after 100000.
    void historyLimits_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<QList<qint64>>("expected");
        const qint64 unlimited = std::numeric_limits<qint64>::max();

        QTest::newRow("standard 500") << qint64(500) << QList<qint64>{500, 2000, 10000, 50000, unlimited};
        QTest::newRow("between choices") << qint64(750) << QList<qint64>{500, 750, 2000, 10000, 50000, unlimited};
        QTest::newRow("zero") << qint64(0) << QList<qint64>{0, 500, 2000, 10000, 50000, unlimited};
        QTest::newRow("no limit") << unlimited << QList<qint64>{500, 2000, 10000, 50000, unlimited};
        QTest::newRow("above the largest standard")
            << qint64(100000) << QList<qint64>{500, 2000, 10000, 50000, 100000, unlimited};
    }

    void historyLimits()
    {
        QFETCH(qint64, current);
        QFETCH(QList<qint64>, expected);
        QCOMPARE(AppState::historyLimits(current), expected);
    }

    // Sharing is the opposite of paused, turned round on both reading and writing. Setting it to
    // false asks for setPaused(true), but the binding still reads true until someone stores the
    // answer in the field.
    void sharingAsksAndLeavesTheFieldAlone()
    {
        AppState state;
        QList<bool> asked;
        state.actions().setPaused = [&asked](bool paused) { asked << paused; };
        QSignalSpy changes(&state, &AppState::objectWillChange);
        Binding<bool> sharing = state.sharing();

        QVERIFY(sharing.value());
        sharing.setValue(false);

        QCOMPARE(asked, QList<bool>{true});
        QVERIFY(!state.paused());
        QVERIFY(sharing.value());
        QCOMPARE(changes.count(), 0);

        // The field follows only when the controller writes it back.
        state.setPaused(true);
        QVERIFY(!sharing.value());
        // Asks for setPaused(false), adding the second entry; the field itself is still paused
        // afterwards.
        sharing.setValue(true);
        QCOMPARE(asked, (QList<bool>{true, false}));
    }

    // A binding joins a getter to a slot: reading goes through the getter each time, and writing
    // looks up the slot at that moment. The state sits in a unique_ptr so that it can be destroyed
    // while the bindings are still in use.
    void bindingCallsTheSlotOfTheMomentAndWritesNothing()
    {
        auto state = std::make_unique<AppState>();
        QList<double> first;
        QList<double> second;
        state->actions().setSoundVolume = [&first](double v) { first << v; };
        const DivuBinding<double> volume = state->binding(&AppState::soundVolume, &AppState::Actions::setSoundVolume);
        // Getter and slot need not share a name, just a value type: here the model's name is read,
        // and a write would go to setLocalModel.
        const DivuBinding<QString> name =
            state->binding(&AppState::localModelName, &AppState::Actions::setLocalModel);
        QSignalSpy changes(state.get(), &AppState::objectWillChange);

        QCOMPARE(volume.value(), 0.6);
        volume.write(0.3);
        QCOMPARE(first, QList<double>{0.3});
        QCOMPARE(state->soundVolume(), 0.6);
        QCOMPARE(changes.count(), 0);

        // A slot installed after the binding was made is the one called.
        state->actions().setSoundVolume = [&second](double v) { second << v; };
        volume.write(0.9);
        QCOMPARE(first.size(), 1);
        QCOMPARE(second, QList<double>{0.9});

        // The owner's write-back is what the binding reads.
        state->setSoundVolume(0.9);
        QCOMPARE(volume.value(), 0.9);
        QCOMPARE(name.value(), state->localModelName());

        // With the state gone, reading falls back to the type's default, 0.0 for a double, and
        // writing reaches no slot, so the second list keeps its single entry. The binding must
        // therefore notice the state's end rather than use a stale pointer.
        state.reset();
        QCOMPARE(volume.value(), 0.0);
        volume.write(0.5);
        QCOMPARE(second.size(), 1);
    }

    // Starting from a stored true, the turned binding reads false; writing true to it stores
    // false, after which it reads true.
    void invertedTurnsBothWays()
    {
        bool stored = true;
        const Binding<bool> plainBinding{[&stored] { return stored; }, [&stored](bool v) { stored = v; }};
        const Binding<bool> turned = inverted(plainBinding);

        QVERIFY(!turned.value());
        turned.setValue(true);
        QVERIFY(!stored);
        QVERIFY(turned.value());
    }

    // Only the exact raw text is accepted: no trimming and no folding of case, so "Dark" and "
    // dark" give nothing.
    void appearanceChoice_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<AppearanceChoice>>("expected");

        QTest::newRow("system") << "system" << std::optional(AppearanceChoice::system);
        QTest::newRow("light") << "light" << std::optional(AppearanceChoice::light);
        QTest::newRow("dark") << "dark" << std::optional(AppearanceChoice::dark);
        QTest::newRow("capitalised") << "Dark" << std::optional<AppearanceChoice>();
        QTest::newRow("empty") << "" << std::optional<AppearanceChoice>();
        QTest::newRow("padded") << " dark" << std::optional<AppearanceChoice>();
    }

    void appearanceChoice()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<AppearanceChoice>, expected);
        // The namespace has to be written out, because this test method has the same name and
        // hides the free function inside the class.
        QCOMPARE(pemzo::appearanceChoice(raw), expected);
        // Accepted texts must also survive the way back: "dark" becomes the enum value and then
        // "dark" again.
        if (expected)
            QCOMPARE(rawValue(*expected), raw);
    }

    void appearanceLabels()
    {
        QStringList labels;
        for (AppearanceChoice choice : appearanceChoices())
            labels << label(choice);
        QCOMPARE(labels, (QStringList{"System", "Light", "Dark"}));
    }

    void freshSlotGivesNeutralResult_data()
    {
        QTest::addColumn<SlotCall>("call");
        for (const SlotRow& row : slotRows())
            QTest::newRow(row.name) << row.call;
    }

    // Runs each call on two tables, the one inside a new state and one made on its own, so a
    // default may not depend on belonging to a state. The signal count shows that the defaults
    // leave the state's fields alone.
    void freshSlotGivesNeutralResult()
    {
        QFETCH(SlotCall, call);
        AppState state;
        QSignalSpy changes(&state, &AppState::objectWillChange);
        AppState::Actions fresh;

        QVERIFY(call(state.actions()));
        QVERIFY(call(fresh));
        QCOMPARE(changes.count(), 0);
    }

    // C++ offers no way to list a struct's members, so sizes are compared instead: where a
    // std::function takes 32 bytes, the 76 rows call for a table of 2432. This holds as long as
    // the table contains nothing but such slots.
    void rowsCoverEverySlot()
    {
        // Every slot is a std::function of one size, so a slot added to the
        // table without a row above changes the table's size.
        QCOMPARE(slotRows().size() * sizeof(std::function<void()>), sizeof(AppState::Actions));
    }

    void forwardingReachesTheCurrentSlot_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reached");

        QTest::newRow("whole table stored again") << "store table" << "replacement";
        QTest::newRow("slot installed in place") << "install in place" << "replacement";
        QTest::newRow("only a copy changed") << "change copy" << "first";
    }

    // One slot calls another through forwarding(), which looks the target up in the state at the
    // time of the call. Storing a new table or changing the slot in place is therefore seen by
    // showLink, while changing a copy of the table is not.
    void forwardingReachesTheCurrentSlot()
    {
        QFETCH(QString, how);
        QFETCH(QString, reached);
        AppState state;
        QStringList calls;

        AppState::Actions table;
        table.openSettingsPage = [&calls](SettingsPage) { calls << QStringLiteral("first"); };
        // Taken from the state before the table is stored there, which works because nothing is
        // looked up yet. Capturing table.openSettingsPage itself would tie showLink to "first" for
        // good.
        table.showLink = [page = state.forwarding(&AppState::Actions::openSettingsPage)] {
            page(SettingsPage::account);
        };
        state.setActions(table);

        const auto replacement = [&calls](SettingsPage page) {
            // On a mismatch, QCOMPARE returns from this lambda alone, so "replacement" is not
            // noted and the final comparison fails as well.
            QCOMPARE(page, SettingsPage::account);
            calls << QStringLiteral("replacement");
        };
        if (how == QLatin1String("store table")) {
            // The copy brings showLink along, so after it is stored the same forwarding call is
            // still in place, now next to a different target.
            AppState::Actions next = state.actions();
            next.openSettingsPage = replacement;
            state.setActions(next);
        } else if (how == QLatin1String("install in place")) {
            state.actions().openSettingsPage = replacement;
        } else {
            AppState::Actions copy = state.actions();
            copy.openSettingsPage = replacement;
        }

        state.actions().showLink();
        QCOMPARE(calls, QStringList{reached});
    }

    // The installed slots answer with non-neutral values first, so the empty optional and the
    // false after the reset cannot have come from them.
    void forwardingWithoutTheStateIsNeutral()
    {
        auto state = std::make_unique<AppState>();
        state->actions().link = [](const QString&) { return std::optional<QString>(QStringLiteral("message")); };
        state->actions().replacesLink = [](const QString&) { return true; };
        const auto link = state->forwarding(&AppState::Actions::link);
        const auto replaces = state->forwarding(&AppState::Actions::replacesLink);
        QCOMPARE(link(QStringLiteral("code")), std::optional<QString>(QStringLiteral("message")));
        QVERIFY(replaces(QStringLiteral("code")));

        state.reset();

        QCOMPARE(link(QStringLiteral("code")), std::optional<QString>());
        QVERIFY(!replaces(QStringLiteral("code")));
    }

    void forwardedKeyCheckAwaitsTheCurrentSlot()
    {
        auto state = std::make_unique<AppState>();
        const auto save = state->forwarding(&AppState::Actions::saveGroqKey);
        // The key is taken by value so that the coroutine keeps its own copy; a reference could
        // outlive the caller's string if the body were to suspend.
        state->actions().saveGroqKey = [](QString key) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("rejected: ") + key;
        };
        QCOMPARE(QCoro::waitFor(save(QStringLiteral("k1"))), std::optional<QString>(QStringLiteral("rejected: k1")));

        state.reset();

        // Without the state the task has already finished, with no error text.
        QCoro::Task<std::optional<QString>> task = save(QStringLiteral("k2"));
        QVERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>());
    }
};

// Creates a QCoreApplication without any GUI, so the tests need no display, yet waitFor() has an
// event loop to use. The generated moc source is included below because classes with Q_OBJECT are
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TestAppState)
#include "TestAppState.moc"
