#include "PemzoClipboardKit/Rewrite/RewriteController.h"

#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "Support/SyncEngineRig.h"

#include <QApplication>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

using namespace pemzo;
using Phase = PillModel::Phase;
using Result = TextInserter::Result;
using Check = TextInserter::Check;
using Outcome = Polisher::Outcome;

namespace {

// Stored as the number 6144 in the JSON the tests write by hand, so an entry with keyCode 8 and
// modifiers 6144 has to read back equal to key(8).
constexpr quint32 ctrlAlt = Shortcut::controlKey | Shortcut::optionKey;
const QString service = QStringLiteral("pemzo-test");

// Shared modifiers let the tests tell keys apart by code alone, as the loop over codes 1 to 10 in
// styleAndModeKeys does.
Shortcut key(quint32 code)
{
    return {code, ctrlAlt};
}

// The name is the id in capitals, so a test that finds "FORMAL" knows it came from the name and
// not from the id "formal". An instruction of blanks only makes a style that exists but can't be
// used.
AIProfile styleOf(const QString& id, const QString& instruction)
{
    AIProfile style;
    style.id = id;
    style.name = id.toUpper();
    style.emoji = QStringLiteral("✨");
    style.instruction = instruction;
    style.temperature = 0.4;
    return style;
}

// The temperature differs from styleOf's 0.4, so a menu row built from a mode can be told from one
// built from a style.
DictationMode custom(const QString& id, const QString& instructions)
{
    DictationMode mode;
    mode.id = id;
    mode.name = id + QStringLiteral(" mode");
    mode.kind = DictationMode::Kind::custom;
    mode.instructions = instructions;
    mode.temperature = 0.7;
    return mode;
}

// Has the same id as foldStyle gives for that style ("profile:formal" for "formal") but its own
// name, so a test can tell a saved mode from one folded on the spot. Without a style the id
// becomes "profile:none" and profileID stays empty.
DictationMode profileMode(const std::optional<QString>& styleID)
{
    DictationMode mode;
    mode.id = QStringLiteral("profile:") + styleID.value_or(QStringLiteral("none"));
    mode.name = QStringLiteral("Style mode");
    mode.kind = DictationMode::Kind::profile;
    mode.profileID = styleID;
    return mode;
}

// Only the range varies: two targets made here name the same app and process, so a difference
// between them can only mean that the selection moved.
InsertTarget targetWith(const TextRange& range)
{
    InsertTarget target;
    target.app = RunningApp{4242, QStringLiteral("Editor"), QStringLiteral("org.example.Editor"), QStringLiteral("editor")};
    target.context.app = QStringLiteral("Editor");
    target.context.bundleID = QStringLiteral("org.example.Editor");
    target.context.selectedRange = range;
    return target;
}

// Carries the one signal a held polisher waits for. A signal isn't remembered, so it must be
// emitted after run() has reached its wait. Q_OBJECT in a .cpp is also why the generated moc file
// is included at the end.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// Answers with the scripted outcome; held ones wait for the gate. A stop
// asked through the token ends the run as the real polisher does.
class FakePolisher final : public Polisher {
public:
    // The arguments of one run, kept by value, so they can still be compared after the rewrite has
    // ended.
    struct Call {
        QString text;
        DictationMode mode;
        Extras extras;
        Waits waits;
        bool typed = false;
    };

    std::optional<QString> label(const DictationMode&) const override { return QStringLiteral("Groq"); }
    void prepare(const DictationMode&) override {}
    QCoro::Task<Outcome> run(QString text, DictationMode mode, TextTarget::Context, Extras extras, Waits waits,
                             bool typed, std::stop_token cancel) override
    {
        // Recorded before the wait and with no suspension in between, so once a test sees the call
        // in the list, a held run is already listening to the gate.
        calls.append({text, mode, extras, waits, typed});
        if (hold)
            co_await qCoro(&gate, &Gate::opened);
        // Looked at after the gate, so a stop asked for while the run was held still counts. The
        // scripted outcome is then left out and a note with no text comes back.
        if (cancel.stop_requested())
            co_return Outcome{std::nullopt, std::nullopt, QStringLiteral("cancelled"), false};
        co_return outcome;
    }

    // Tests script `outcome` before they start a rewrite. With `hold` set, each run needs its own
    // opened() signal, so a test clears it before a later rewrite that should go straight through.
    QList<Call> calls;
    Outcome outcome;
    bool hold = false;
    Gate gate;
};

// What the controller handed to the picker, kept so the test can play the user. Calling `done`
// with a row chooses it, and calling it with nothing closes the picker without a choice.
struct Presented {
    QList<AIProfile> rows;
    QMap<QString, Shortcut> shortcuts;
    QString preview;
    std::function<void(const std::optional<AIProfile>&)> done;
};

// Declared ahead because the Rig's constructor calls recordDelivery, whose body in turn needs the
// whole Rig.
struct Rig;

// Acts as the text inserter does around its check: asked once before the
// keys would go down, then pasted unless told otherwise.
QCoro::Task<Result> recordDelivery(Rig* rig, TextInserter::Request request);

// One controller with everything it leans on. The callbacks read the fields at the time of each
// call, so a test may change a field between two steps. They hold `this`, and the services hold
// pointers to members, so a Rig has to stay where it was built.
struct Rig {
    Rig()
    {
        // Comes first because sync.engine is dereferenced further down.
        sync.make();
        // The address is on the local machine, and the answers in these tests come from the fake
        // polisher, not from this client.
        groq = std::make_unique<GroqClient>(QUrl(QStringLiteral("http://127.0.0.1:9/openai/v1/chat/completions")),
                                            &session, sync.clock, sync.clock);
        AIController::Services services{&sync.clock, &sync.clock, &keychain, &session};
        ai = std::make_unique<AIController>(*sync.engine, sync.defaults, sync.directory,
                                            GroqKeyStore(service, GroqKeyStore::defaultAccount, keychain), *groq,
                                            service, services);
        pill = std::make_unique<DictationPill>(sync.clock, sync.clock, std::make_unique<MemoryOverlayWindows>());
        RewriteController::Services given;
        given.hotKeys = &hotKeys;
        given.scheduler = &sync.clock;
        // Shared with the Rig, so playEsc() feeds the same source the controller watches.
        given.escSource = esc;
        given.pasteboard = &pasteboard;
        controller = std::make_unique<RewriteController>(*ai, *sync.engine, *pill, sync.defaults, given);
        controller->styles = [this] { return styles; };
        controller->modes = [this] { return modes; };
        controller->trusted = [this] { return trusted; };
        controller->after = [this] { return after; };
        controller->asClip = [this] { return asClip; };
        controller->polisher = polisher;
        // The first snapshot is the target as captured, the later ones are what the check sees.
        // With movedTo at {4, 0}, call 1 gives the range {0, 11} and call 2 gives {4, 0}. `later`
        // wins over movedTo. The count runs for the Rig's whole life and doesn't start again with
        // a second rewrite.
        controller->snapshot = [this] {
            ++snapshots;
            if (snapshots > 1 && later)
                return *later;
            return snapshots == 1 || !movedTo ? target : targetWith(*movedTo);
        };
        // Counts each attempt, even one that finds nothing, so the refusal tests can tell a stop
        // before the copy (0) from a stop after it (1).
        controller->copySelection = [this]() -> QCoro::Task<std::optional<QString>> {
            ++copies;
            const std::optional<QString> text = selected;
            co_return text;
        };
        // A plain lambda that passes on to a coroutine: the request is moved into recordDelivery's
        // own parameter and lives as long as that coroutine does.
        controller->deliver = [this](TextInserter::Request request) { return recordDelivery(this, std::move(request)); };
        // Opens nothing. The rewrite stays pending, and the controller busy, until the test calls
        // the kept `done`.
        controller->present = [this](const QList<AIProfile>& rows, const QMap<QString, Shortcut>& shortcuts,
                                     const QString& preview, std::function<void(const std::optional<AIProfile>&)> done) {
            presented = Presented{rows, shortcuts, preview, std::move(done)};
        };
    }

    // The order matters. Fields declared after the controller would otherwise be destroyed before
    // it, while its callbacks still point at them. The pill and the AI controller go next because
    // the controller was built on references to both.
    ~Rig()
    {
        controller.reset();
        pill.reset();
        ai.reset();
    }

    // Writes the raw bytes past the controller's setters, which is how damaged values get in. Hot
    // keys don't follow from this alone: a test that wants them calls registerKeys() afterwards.
    void storeData(const QString& key, const QByteArray& json) { sync.defaults.set(key, json); }

    // A rewrite by a style's road, waited for to its end.
    void rewrite(const DictationMode& mode)
    {
        // start() returns before the rewrite is over, so the wait runs the event loop until busy()
        // is false, for at most five seconds. A failed QVERIFY here leaves only this helper, and
        // the calling test goes on with its next line.
        controller->start(mode);
        QVERIFY(QTest::qWaitFor([this] { return !controller->busy(); }, 5000));
    }

    void playEsc()
    {
        // play() must report true, so a press that nothing takes fails here. The events are then
        // processed so that whatever the press queued has run before the test looks.
        QVERIFY(esc->play({true, RewriteController::escapeKey, false, 0}));
        QCoreApplication::processEvents();
    }

    const PillModel& shown() const { return pill->model(); }

    test::SyncEngineRig sync{test::SyncEngineRig::EditionKind::personal};
    MemoryKeychain keychain;
    QNetworkAccessManager session;
    std::unique_ptr<GroqClient> groq;
    std::unique_ptr<AIController> ai;
    std::unique_ptr<DictationPill> pill;
    MemoryGlobalHotKeys hotKeys;
    std::shared_ptr<MemoryKeyEventSource> esc = std::make_shared<MemoryKeyEventSource>();
    MemoryPasteboard pasteboard;
    std::shared_ptr<FakePolisher> polisher = std::make_shared<FakePolisher>();
    std::unique_ptr<RewriteController> controller;

    // The same style that formal() folds, so a rewrite with formal() finds its style by id without
    // further setup.
    QList<AIProfile> styles{styleOf(QStringLiteral("formal"), QStringLiteral("Make it formal."))};
    QList<DictationMode> modes;
    bool trusted = true;
    AfterDictating after = AfterDictating::pasteAndKeep;
    bool asClip = false;
    // The range covers the 11 units of "teh cat sat", the default selection below.
    InsertTarget target = targetWith({0, 11});
    // The range seen from the second snapshot on, in the same app. Empty means the selection
    // stayed where it was.
    std::optional<TextRange> movedTo;
    // What the check's snapshot sees instead, when set.
    std::optional<InsertTarget> later;
    std::optional<QString> selected = QStringLiteral("teh cat sat");
    int snapshots = 0;
    // How often the selection was asked for, whether or not there was one.
    int copies = 0;
    QList<TextInserter::Request> delivered;
    // Runs between the arrival of the request and its check, the last moment at which something
    // can still stop the paste.
    std::function<void()> beforeCheck;
    std::optional<Result> lastResult;
    std::optional<Presented> presented;
};

QCoro::Task<Result> recordDelivery(Rig* rig, TextInserter::Request request)
{
    // Listed before the check is asked, so dropped requests appear in `delivered` too.
    rig->delivered.append(request);
    if (rig->beforeCheck)
        rig->beforeCheck();
    Result result = Result::pasted();
    // The check outranks the request's own wishes: drop beats everything, then a forced copy with
    // its reason, then a copy-only setting, then missing permission. A selection that moved under
    // the copy-only setting therefore still gives a copy with a sentence. A request without a
    // check counts as go.
    const Check answer = request.check ? request.check() : Check::go();
    if (answer.kind == Check::Kind::drop)
        result = Result::dropped();
    else if (answer.kind == Check::Kind::copyOnly)
        result = Result::copied(answer.sentence);
    else if (request.mode == AfterDictating::copyOnly)
        result = Result::copied();
    else if (!request.canPaste)
        result = Result::copied(TextInserter::accessibilitySentence);
    rig->lastResult = result;
    co_return result;
}

// A successful outcome: text and label, no note, and not flagged as unchanged. The text is passed
// on untrimmed, which the spacing and blank-answer tests rely on.
Outcome answer(const QString& text)
{
    return Outcome{text, QStringLiteral("Groq · test"), std::nullopt, false};
}

// Folded from an equal copy of the Rig's default style. The result carries the id "profile:formal"
// and points back to the style through profileID.
DictationMode formal()
{
    return RewriteController::foldStyle(styleOf(QStringLiteral("formal"), QStringLiteral("Make it formal.")));
}

} // namespace

// The data tables keep these types in QVariants, and addColumn and QFETCH need a metatype for
// that. The macro has to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<Shortcut>)
Q_DECLARE_METATYPE(DictationMode)
Q_DECLARE_METATYPE(QList<AIProfile>)
Q_DECLARE_METATYPE(std::optional<DictationMode>)
Q_DECLARE_METATYPE(AfterDictating)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestRewriteController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- Settings and hot keys

    void pickerShortcut_data()
    {
        // An empty optional in "stored" means that no value was ever written, which is not the
        // same as the stored bytes "null". Only the first gives the default key. Damaged JSON
        // gives no key at all and doesn't fall back to the default.
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::addColumn<std::optional<Shortcut>>("expected");
        QTest::newRow("nothing stored: Ctrl+Alt+R") << std::optional<QByteArray>() << std::optional<Shortcut>(key(15));
        QTest::newRow("removed by the user") << std::optional<QByteArray>("null") << std::optional<Shortcut>();
        QTest::newRow("damaged") << std::optional<QByteArray>("{\"keyCode\":") << std::optional<Shortcut>();
        QTest::newRow("an array") << std::optional<QByteArray>("[15]") << std::optional<Shortcut>();
        QTest::newRow("another key") << std::optional<QByteArray>("{\"keyCode\":3,\"modifiers\":4352}")
                                     << std::optional<Shortcut>(Shortcut{3, Shortcut::cmdKey | Shortcut::controlKey});
    }

    void pickerShortcut()
    {
        QFETCH(std::optional<QByteArray>, stored);
        QFETCH(std::optional<Shortcut>, expected);
        Rig rig;
        if (stored)
            rig.storeData(RewriteController::pickerShortcutKey, *stored);
        QCOMPARE(rig.controller->pickerShortcut(), expected);
        rig.controller->registerKeys();
        QCOMPARE(rig.controller->hasPickerKey(), expected.has_value());
        // The picker's key is the only one that can count here, because no style or mode shortcuts
        // are stored.
        QCOMPARE(rig.hotKeys.registrationCount(), expected ? 1 : 0);
        if (!expected)
            return;
        // Follows the key all the way: the press copies the selection, and the picker is presented
        // with it as the preview.
        QVERIFY(rig.hotKeys.press(quint16(expected->keyCode), expected->modifiers));
        QTRY_VERIFY(rig.presented.has_value());
        QCOMPARE(rig.presented->preview, QStringLiteral("teh cat sat"));
    }

    void writingStoresJsonAndRegistersAgain()
    {
        Rig rig;
        rig.controller->registerKeys();
        // Removing the key writes a literal null. Deleting the entry instead would bring the
        // default key back at the next read.
        rig.controller->setPickerShortcut(std::nullopt);
        QCOMPARE(rig.sync.defaults.data(RewriteController::pickerShortcutKey), std::optional<QByteArray>("null"));
        QCOMPARE(rig.hotKeys.registrationCount(), 0);
        rig.controller->setPickerShortcut(key(2));
        // The setter registers by itself, with no registerKeys() call in between.
        QVERIFY(rig.hotKeys.isRegistered(2, ctrlAlt));
        const auto stored = QJsonDocument::fromJson(*rig.sync.defaults.data(RewriteController::pickerShortcutKey));
        QCOMPARE(Shortcut::fromJson(stored.object()), std::optional<Shortcut>(key(2)));

        // A style's mode keeps its key under the style's id, any other mode under its own.
        rig.modes = {custom(QStringLiteral("tidy"), QStringLiteral("Tidy it.")), formal()};
        // formal() has the id "profile:formal", yet its key goes into the profile map under
        // "formal". The merged map from styleShortcuts() goes by mode id again, so the same key
        // shows up there under "profile:formal".
        rig.controller->setShortcut(key(5), formal());
        rig.controller->setShortcut(key(6), rig.modes.first());
        QCOMPARE(rig.controller->profileShortcuts(), (QMap<QString, Shortcut>{{QStringLiteral("formal"), key(5)}}));
        QCOMPARE(rig.controller->modeShortcuts(), (QMap<QString, Shortcut>{{QStringLiteral("tidy"), key(6)}}));
        QCOMPARE(rig.controller->styleShortcuts(),
                 (QMap<QString, Shortcut>{{QStringLiteral("tidy"), key(6)}, {QStringLiteral("profile:formal"), key(5)}}));
        QVERIFY(rig.hotKeys.isRegistered(5, ctrlAlt));
        QVERIFY(rig.hotKeys.isRegistered(6, ctrlAlt));
        rig.controller->setShortcut(std::nullopt, formal());
        QVERIFY(rig.controller->profileShortcuts().isEmpty());
        QVERIFY(!rig.hotKeys.isRegistered(5, ctrlAlt));
    }

    // One bad entry spoils the whole map: "formal" is well formed on its own, but the 3 beside it
    // leaves the map empty. Text that isn't JSON ends the same way.
    void damagedMapsAreEmpty()
    {
        Rig rig;
        rig.storeData(RewriteController::profileShortcutsKey, "{\"formal\":{\"keyCode\":1,\"modifiers\":6144},\"x\":3}");
        rig.storeData(RewriteController::modeShortcutsKey, "not json");
        QVERIFY(rig.controller->profileShortcuts().isEmpty());
        QVERIFY(rig.controller->modeShortcuts().isEmpty());
    }

    void styleAndModeKeys()
    {
        Rig rig;
        // Switches the picker's default key off, so the registration counts below are about style
        // and mode keys alone.
        rig.storeData(RewriteController::pickerShortcutKey, "null");
        rig.styles = {styleOf(QStringLiteral("formal"), QStringLiteral("Make it formal.")),
                      styleOf(QStringLiteral("blank"), QStringLiteral(" \n "))};
        rig.modes = {custom(QStringLiteral("tidy"), QStringLiteral("Tidy it.")),
                     custom(QStringLiteral("empty"), QStringLiteral("  ")),
                     DictationMode::plain(),
                     DictationMode::smart(),
                     DictationMode::edit(),
                     profileMode(QStringLiteral("formal"))};
        // Each code stands for one case. In this map 1 has a usable style, 2 a blank one and 3 no
        // style at all.
        rig.controller->setProfileShortcuts({{QStringLiteral("formal"), key(1)},
                                             {QStringLiteral("blank"), key(2)},
                                             {QStringLiteral("gone"), key(3)}});
        // Here 4 and 7 belong to modes that can rewrite. 5 has blank instructions, 6 and 8 are the
        // plain and edit modes, and 10 has no mode. 9 is a style's mode with its key in the wrong
        // map: such a key counts only in the profile map, under the style's id.
        rig.controller->setModeShortcuts({{QStringLiteral("tidy"), key(4)},
                                          {QStringLiteral("empty"), key(5)},
                                          {DictationMode::plain().id, key(6)},
                                          {DictationMode::smart().id, key(7)},
                                          {DictationMode::edit().id, key(8)},
                                          {QStringLiteral("profile:formal"), key(9)},
                                          {QStringLiteral("unknown"), key(10)}});
        // Asks for each code in turn, so the result is in rising order and can be compared with a
        // plain list.
        const auto registered = [&rig] {
            QList<quint32> codes;
            for (quint32 code = 1; code <= 10; ++code)
                if (rig.hotKeys.isRegistered(quint16(code), ctrlAlt))
                    codes.append(code);
            return codes;
        };
        QCOMPARE(registered(), (QList<quint32>{1, 4, 7}));
        QCOMPARE(rig.controller->styleKeyCount(), 3);

        // Nothing while a shortcut is recorded, all of it again after.
        ShortcutRecording::raise();
        // Waited for, since the keys may be let go only once the event loop runs. The recording
        // state is reached through static calls and so isn't part of this Rig: raise() and drop()
        // have to stay paired.
        QTRY_COMPARE(rig.hotKeys.registrationCount(), 0);
        // An explicit call must not bring the keys back while a recording is going on.
        rig.controller->registerKeys();
        QCOMPARE(rig.hotKeys.registrationCount(), 0);
        ShortcutRecording::drop();
        QTRY_COMPARE(registered(), (QList<quint32>{1, 4, 7}));

        // The blank style's key comes back once the style has an instruction.
        rig.styles[1].instruction = QStringLiteral("Shorter.");
        // Needed because the controller isn't told when the list behind its `styles` callback
        // changes. Which keys are usable is settled at registration.
        rig.controller->registerKeys();
        QCOMPARE(registered(), (QList<quint32>{1, 2, 4, 7}));

        // A style's key rewrites in the style as it is at the press.
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.styles[0].instruction = QStringLiteral("Make it very formal.");
        QVERIFY(rig.hotKeys.press(1, ctrlAlt));
        QTRY_COMPARE(rig.polisher->calls.size(), 1);
        // The second press has to wait for this, as a press during a running rewrite is ignored.
        QTRY_VERIFY(!rig.controller->busy());
        QCOMPARE(rig.polisher->calls.first().mode, RewriteController::foldStyle(rig.styles[0]));
        QVERIFY(rig.hotKeys.press(4, ctrlAlt));
        QTRY_COMPARE(rig.polisher->calls.size(), 2);
        QCOMPARE(rig.polisher->calls.last().mode, rig.modes.first());
    }

    // ---- Styles

    void canRewrite_data()
    {
        // Custom modes are judged by their own instructions, style modes by the instruction of the
        // style they name. Blanks and line breaks count as nothing in both.
        QTest::addColumn<DictationMode>("mode");
        QTest::addColumn<bool>("expected");
        QTest::newRow("the edit mode") << DictationMode::edit() << false;
        QTest::newRow("plain") << DictationMode::plain() << false;
        QTest::newRow("smart") << DictationMode::smart() << true;
        QTest::newRow("custom with instructions") << custom(QStringLiteral("c"), QStringLiteral("Do it.")) << true;
        QTest::newRow("custom, blank instructions") << custom(QStringLiteral("c"), QStringLiteral(" \n\t")) << false;
        QTest::newRow("style mode, usable style") << profileMode(QStringLiteral("formal")) << true;
        QTest::newRow("style mode, blank style") << profileMode(QStringLiteral("blank")) << false;
        QTest::newRow("style mode, no such style") << profileMode(QStringLiteral("gone")) << false;
        QTest::newRow("style mode without a style") << profileMode(std::nullopt) << false;
    }

    void canRewrite()
    {
        QFETCH(DictationMode, mode);
        QFETCH(bool, expected);
        // Passed in as an argument, so the answer depends on the mode and this list alone and no
        // Rig is needed.
        const QList<AIProfile> phone{styleOf(QStringLiteral("formal"), QStringLiteral("Formal.")),
                                     styleOf(QStringLiteral("blank"), QStringLiteral("\n"))};
        QCOMPARE(RewriteController::canRewrite(mode, phone), expected);
    }

    void foldStyle()
    {
        AIProfile style = styleOf(QStringLiteral("formal"), QStringLiteral("Formal."));
        style.icon = QStringLiteral("briefcase");
        const DictationMode mode = RewriteController::foldStyle(style);
        QCOMPARE(mode.id, QStringLiteral("profile:formal"));
        QCOMPARE(mode.name, QStringLiteral("FORMAL"));
        QCOMPARE(mode.icon, AIProfiles::symbol(style));
        QCOMPARE(mode.kind, DictationMode::Kind::profile);
        // The style's wording isn't copied. The mode points to the style through profileID, so the
        // instruction has to be looked up there when it is needed.
        QCOMPARE(mode.instructions, QString());
        QCOMPARE(mode.engine, PolishEngine::auto_);
        QCOMPARE(mode.temperature, 0.4);
        QCOMPARE(mode.context, DictationMode::Context{});
        QCOMPARE(mode.format, QString());
        QVERIFY(mode.apps.isEmpty());
        QCOMPARE(mode.profileID, std::optional<QString>(QStringLiteral("formal")));
    }

    // Rows come in two runs, usable styles first and then usable modes, each in its list's order.
    // Here "b" is blank, plain can't rewrite and neither can edit. The mode for style "a" is left
    // out too, so that the style has one row and not two.
    void menuStyles()
    {
        Rig rig;
        rig.styles = {styleOf(QStringLiteral("a"), QStringLiteral("A.")), styleOf(QStringLiteral("b"), QStringLiteral(" ")),
                      styleOf(QStringLiteral("c"), QStringLiteral("C."))};
        rig.modes = {DictationMode::smart(), DictationMode::plain(), custom(QStringLiteral("tidy"), QStringLiteral("Tidy.")),
                     profileMode(QStringLiteral("a")), DictationMode::edit()};
        rig.storeData(RewriteController::profileShortcutsKey, "{\"c\":{\"keyCode\":8,\"modifiers\":6144}}");
        rig.storeData(RewriteController::modeShortcutsKey, "{\"tidy\":{\"keyCode\":9,\"modifiers\":6144}}");
        const QList<RewriteController::Row> rows = rig.controller->menuStyles();
        QStringList ids;
        for (const auto& row : rows)
            ids.append(row.first.id);
        // Mode rows carry the prefix "mode:", which keeps them apart from style ids and lets
        // style() find the way back.
        QCOMPARE(ids, (QStringList{"a", "c", "mode:smart", "mode:tidy"}));
        QCOMPARE(rows.at(0).second, std::optional<Shortcut>());
        QCOMPARE(rows.at(1).second, std::optional<Shortcut>(key(8)));
        QCOMPARE(rows.at(2).second, std::optional<Shortcut>());
        QCOMPARE(rows.at(3).second, std::optional<Shortcut>(key(9)));
        // A mode has to be dressed up as a style to fit the list: name, instruction and
        // temperature come from the mode, while emoji and icon stay empty. A style's row is the
        // style itself, unaltered.
        const AIProfile& tidy = rows.at(3).first;
        QCOMPARE(tidy.name, QStringLiteral("tidy mode"));
        QCOMPARE(tidy.emoji, QString());
        QCOMPARE(tidy.instruction, QStringLiteral("Tidy."));
        QCOMPARE(tidy.temperature, 0.7);
        QCOMPARE(tidy.icon, std::optional<QString>());
        QCOMPARE(rows.at(0).first, rig.styles.at(0));
    }

    void styleForMenuID_data()
    {
        // The prefix decides which list is searched, and neither search falls back to the other:
        // "tidy" finds nothing although a mode has that id. Only the first prefix is taken off, so
        // "mode:profile:a" looks for the mode id "profile:a" and gives the saved mode with its own
        // name. Being blank doesn't matter here; that is judged elsewhere.
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<DictationMode>>("expected");
        const AIProfile a = styleOf(QStringLiteral("a"), QStringLiteral("A."));
        const AIProfile blank = styleOf(QStringLiteral("blank"), QStringLiteral(""));
        QTest::newRow("a style") << "a" << std::optional<DictationMode>(RewriteController::foldStyle(a));
        QTest::newRow("a blank style still resolves")
            << "blank" << std::optional<DictationMode>(RewriteController::foldStyle(blank));
        QTest::newRow("a mode") << "mode:tidy"
                                << std::optional<DictationMode>(custom(QStringLiteral("tidy"), QStringLiteral("Tidy.")));
        QTest::newRow("a style's own mode by its mode id")
            << "mode:profile:a" << std::optional<DictationMode>(profileMode(QStringLiteral("a")));
        QTest::newRow("no such mode") << "mode:gone" << std::optional<DictationMode>();
        QTest::newRow("no such style") << "gone" << std::optional<DictationMode>();
        QTest::newRow("a mode id without its prefix") << "tidy" << std::optional<DictationMode>();
    }

    void styleForMenuID()
    {
        QFETCH(QString, id);
        QFETCH(std::optional<DictationMode>, expected);
        Rig rig;
        rig.styles = {styleOf(QStringLiteral("a"), QStringLiteral("A.")), styleOf(QStringLiteral("blank"), QString())};
        rig.modes = {custom(QStringLiteral("tidy"), QStringLiteral("Tidy.")), profileMode(QStringLiteral("a"))};
        QCOMPARE(rig.controller->style(id), expected);
    }

    // ---- The flow

    void refusals_data()
    {
        // The "copies" column pins the order of the checks: permission and the password field are
        // looked at before the selection is copied, emptiness and length after it.
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("detail");
        QTest::addColumn<int>("copies");
        // Rows refused before the copy still have a good selection, so an empty one can't be the
        // reason for their refusal.
        const auto some = std::optional<QString>(QStringLiteral("teh cat"));
        QTest::newRow("not trusted") << false << false << some << RewriteController::needsAccessibility
                                     << std::optional<QString>(RewriteController::needsAccessibilityDetail) << 0;
        QTest::newRow("password field") << true << true << some << RewriteController::passwordField
                                        << std::optional<QString>() << 0;
        QTest::newRow("nothing selected") << true << false << std::optional<QString>() << RewriteController::selectFirst
                                          << std::optional<QString>(RewriteController::selectFirstDetail) << 1;
        QTest::newRow("only blanks and line breaks")
            << true << false << std::optional<QString>(QStringLiteral("  \n\t")) << RewriteController::selectFirst
            << std::optional<QString>(RewriteController::selectFirstDetail) << 1;
        // The emoji takes two UTF-16 units, so 11,999 letters and the emoji make 12,001, one over
        // the limit. Counted as characters it would be 12,000 and would pass.
        QTest::newRow("12,001 UTF-16 units")
            << true << false << std::optional<QString>(QString(11999, QLatin1Char('a')) + QStringLiteral("😀"))
            << RewriteController::tooLong << std::optional<QString>(QStringLiteral("Select up to about 12k characters."))
            << 1;
    }

    void refusals()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, secure);
        QFETCH(std::optional<QString>, selected);
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, detail);
        QFETCH(int, copies);
        Rig rig;
        rig.trusted = trusted;
        rig.target.context.secure = secure;
        rig.selected = selected;
        // The polisher has no scripted outcome here. It must not be reached at all, which the
        // empty call list confirms.
        rig.rewrite(formal());
        QCOMPARE(rig.shown().phase(), Phase::failed(title));
        QCOMPARE(rig.shown().detail(), detail);
        QCOMPARE(rig.copies, copies);
        QVERIFY(rig.polisher->calls.isEmpty());
        QVERIFY(rig.delivered.isEmpty());
        QVERIFY(!rig.controller->rewriting());
    }

    // The largest selection that is let through: 11,998 letters and a two-unit emoji are exactly
    // 12,000 units. It must reach the polisher whole, marked as typed, with no other selection or
    // clipboard text as extras.
    void twelveThousandUnitsGo()
    {
        Rig rig;
        rig.selected = QString(11998, QLatin1Char('a')) + QStringLiteral("😀");
        QCOMPARE(rig.selected->size(), 12000);
        rig.polisher->outcome = answer(QStringLiteral("Short."));
        rig.rewrite(formal());
        QCOMPARE(rig.polisher->calls.size(), 1);
        const FakePolisher::Call& call = rig.polisher->calls.first();
        QCOMPARE(call.text, *rig.selected);
        QVERIFY(call.typed);
        QVERIFY(!call.extras.selected && !call.extras.clipboard);
        // Limits that a rewrite passes along with the call; a changed value in the controller
        // shows up here.
        QCOMPARE(call.waits.chat, 20.0);
        QCOMPARE(call.waits.localAnswer, 45.0);
        QCOMPARE(call.waits.localStart, 30.0);
        QCOMPARE(call.waits.deadline, 60.0);
        QCOMPARE(rig.shown().phase(), Phase::done(RewriteController::pasted, true));
    }

    void spacingAroundTheSelectionSurvives()
    {
        Rig rig;
        rig.selected = QStringLiteral("  teh cat sat\n");
        rig.asClip = true;
        // The answer's own outer blanks are thrown away and the selection's are put back: "\nThe
        // cat sat. " shrinks to "The cat sat.", then gets the two leading spaces and the closing
        // line break of the selection. The pill shows the trimmed text, without them.
        rig.polisher->outcome = answer(QStringLiteral("\nThe cat sat. "));
        rig.rewrite(formal());
        QCOMPARE(rig.delivered.size(), 1);
        const TextInserter::Request& request = rig.delivered.first();
        QCOMPARE(request.text, QStringLiteral("  The cat sat.\n"));
        QCOMPARE(request.mode, AfterDictating::pasteAndKeep);
        QVERIFY(request.asClip);
        QVERIFY(request.canPaste);
        QCOMPARE(request.readWait, 2.5);
        QCOMPARE(request.minWait, 0.6);
        QCOMPARE(request.pasteboard, static_cast<Pasteboard*>(&rig.pasteboard));
        QVERIFY(request.target && request.target->app && request.target->app->pid == 4242);
        // With asClip set, a successful paste gets this title in place of
        // RewriteController::pasted.
        QCOMPARE(rig.shown().phase(), Phase::done(QStringLiteral("Rewritten and copied · Ctrl+Z undoes it"), true));
        QCOMPARE(rig.shown().detail(), std::optional<QString>(QStringLiteral("The cat sat.")));
        QVERIFY(!rig.controller->busy());
        // The watch on Esc ends with the rewrite. Left running, it would go on taking key events
        // with nothing to cancel.
        QVERIFY(!rig.controller->watchingEsc());
        QVERIFY(!rig.esc->isRunning());
    }

    void afterDictating_data()
    {
        // "setting" is what the user chose, "delivered" the mode in the request. They differ only
        // for paste and restore, which a rewrite turns into paste and keep.
        QTest::addColumn<AfterDictating>("setting");
        QTest::addColumn<AfterDictating>("delivered");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("ok");
        QTest::newRow("paste and keep") << AfterDictating::pasteAndKeep << AfterDictating::pasteAndKeep
                                        << RewriteController::pasted << true;
        QTest::newRow("paste and restore pastes and keeps")
            << AfterDictating::pasteAndRestore << AfterDictating::pasteAndKeep << RewriteController::pasted << true;
        // A copy the user asked for counts as a success and has its own title. A copy forced by
        // the check or by missing permission is shown as not ok, with the reason as its detail.
        QTest::newRow("copy only") << AfterDictating::copyOnly << AfterDictating::copyOnly
                                   << QStringLiteral("Rewrite copied") << true;
    }

    void afterDictating()
    {
        QFETCH(AfterDictating, setting);
        QFETCH(AfterDictating, delivered);
        QFETCH(QString, title);
        QFETCH(bool, ok);
        Rig rig;
        rig.after = setting;
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.rewrite(formal());
        QCOMPARE(rig.delivered.size(), 1);
        QCOMPARE(rig.delivered.first().mode, delivered);
        QCOMPARE(rig.shown().phase(), Phase::done(title, ok));
        QCOMPARE(rig.shown().detail(), std::optional<QString>(QStringLiteral("The cat sat.")));
    }

    void movedSelectionIsCopiedWithTheReason()
    {
        Rig rig;
        // The check's snapshot now reports {4, 0} where {0, 11} was captured. Pasting there would
        // put the rewrite in the wrong place, so the check answers copy only and gives its
        // sentence.
        rig.movedTo = TextRange{4, 0};
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.rewrite(formal());
        QCOMPARE(rig.lastResult, std::optional<Result>(Result::copied(RewriteController::selectionMoved)));
        QCOMPARE(rig.shown().phase(), Phase::done(QStringLiteral("Copied. Press Ctrl+V."), false));
        QCOMPARE(rig.shown().detail(),
                 std::optional<QString>(QStringLiteral("The selection moved. Press Ctrl+V to put the rewrite in.")));
    }

    // The inserter brings the target back and asks again before the keys go down.
    void keyboardNowhereOrWithUsIsNoMovedSelection_data()
    {
        QTest::addColumn<bool>("ours");
        QTest::newRow("no window has the keyboard") << false;
        QTest::newRow("our own window has it") << true;
    }

    void keyboardNowhereOrWithUsIsNoMovedSelection()
    {
        QFETCH(bool, ours);
        Rig rig;
        // Without an app, a target stands for no window having the keyboard.
        InsertTarget elsewhere;
        if (ours) {
            // The range differs from the captured one on purpose. The process id is our own, so
            // the difference must not be taken for a moved selection, and the paste goes ahead.
            elsewhere = targetWith({0, 0});
            elsewhere.app->pid = QCoreApplication::applicationPid();
        }
        rig.later = elsewhere;
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.rewrite(formal());
        QCOMPARE(rig.lastResult, std::optional<Result>(Result::pasted()));
    }

    void inserterRefusalShowsItsReason()
    {
        Rig rig;
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        // Trusted while capturing, not when the rewrite comes back.
        rig.controller->trusted = [&rig] { return rig.copies == 0 || rig.polisher->calls.isEmpty(); };
        // The callback set above turns false once the polisher has been called. The request then
        // arrives with canPaste off, its check still says go, and recordDelivery falls through to
        // the copy with the accessibility sentence.
        rig.rewrite(formal());
        QCOMPARE(rig.shown().phase(), Phase::done(RewriteController::copiedPress, false));
        QCOMPARE(rig.shown().detail(), std::optional<QString>(TextInserter::accessibilitySentence));
    }

    void escAfterTheAnswerStopsThePaste()
    {
        Rig rig;
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.beforeCheck = [&rig] {
            // The watch has to outlast the polisher's answer, or Esc could no longer stop the
            // paste at this point.
            QVERIFY(rig.controller->watchingEsc());
            rig.playEsc();
        };
        rig.rewrite(formal());
        // The request had already been handed over, so the proof is in the result: the check saw
        // the cancel and answered drop.
        QCOMPARE(rig.lastResult, std::optional<Result>(Result::dropped()));
        QCOMPARE(rig.shown().phase(), Phase::done(QStringLiteral("Cancelled"), false));
        QCOMPARE(rig.shown().detail(), std::optional<QString>(QStringLiteral("Nothing was changed.")));
        QVERIFY(!rig.esc->isRunning());
    }

    void escDuringThePolishCancels()
    {
        Rig rig;
        rig.polisher->hold = true;
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.controller->start(formal());
        // Once the call is listed the fake is waiting at the gate, so everything up to the signal
        // below happens in the middle of the polish.
        QTRY_COMPARE(rig.polisher->calls.size(), 1);
        QCOMPARE(rig.shown().phase(), Phase::rewriting(QStringLiteral("FORMAL")));
        QCOMPARE(rig.shown().detail(), std::optional<QString>(QStringLiteral("…")));
        // Other keys do nothing.
        QVERIFY(rig.esc->play({true, 12, false, 0}));
        QCoreApplication::processEvents();
        QVERIFY(!rig.controller->cancelRequested());
        rig.playEsc();
        // The request to stop is noted at once, but the rewrite ends only when the polisher
        // returns. Opening the gate lets it see the stop.
        QVERIFY(rig.controller->cancelRequested());
        Q_EMIT rig.polisher->gate.opened();
        QTRY_VERIFY(!rig.controller->busy());
        QVERIFY(rig.delivered.isEmpty());
        // A cancel outranks the note in the outcome: the pill says "Cancelled", not "Couldn't
        // rewrite".
        QCOMPARE(rig.shown().phase(), Phase::done(QStringLiteral("Cancelled"), false));
        QCOMPARE(rig.shown().detail(), std::optional<QString>(QStringLiteral("Nothing was changed.")));
    }

    void secondPressWhileBusyDoesNothing()
    {
        Rig rig;
        rig.polisher->hold = true;
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.controller->start(formal());
        QTRY_COMPARE(rig.polisher->calls.size(), 1);
        // Both ways in are refused while a rewrite is busy. The counts below show that the refusal
        // comes before a second copy of the selection and before the picker.
        rig.controller->start(formal());
        rig.controller->openPicker();
        QCoreApplication::processEvents();
        QCOMPARE(rig.polisher->calls.size(), 1);
        QCOMPARE(rig.copies, 1);
        QVERIFY(!rig.presented);
        Q_EMIT rig.polisher->gate.opened();
        QTRY_VERIFY(!rig.controller->busy());
        QCOMPARE(rig.delivered.size(), 1);
        // Without this the next run would wait for a signal that nobody sends, and rewrite() would
        // time out. That next rewrite shows the busy state was fully let go.
        rig.polisher->hold = false;
        rig.rewrite(formal());
        QCOMPARE(rig.polisher->calls.size(), 2);
    }

    void outcomes_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<std::optional<QString>>("detail");
        // The flag alone is enough for "Already fine", and with no text in the outcome there is no
        // detail to show.
        QTest::newRow("unchanged") << Outcome{std::nullopt, std::nullopt, std::nullopt, true}
                                   << Phase::done(QStringLiteral("Already fine. Nothing changed."), true)
                                   << std::optional<QString>();
        // Compared after trimming, so an answer that differs from the selection only in its outer
        // blanks isn't pasted.
        QTest::newRow("answer equal to the text")
            << answer(QStringLiteral(" teh cat sat\n")) << Phase::done(QStringLiteral("Already fine. Nothing changed."), true)
            << std::optional<QString>(QStringLiteral("teh cat sat"));
        QTest::newRow("no note") << Outcome{} << Phase::failed(QStringLiteral("Couldn't rewrite"))
                                 << std::optional<QString>(QStringLiteral("No AI answered. Nothing was changed."));
        // The note becomes a sentence: its first letter is raised, a full stop is added and
        // "Nothing was changed." follows. With no note at all, "No AI answered" takes its place.
        QTest::newRow("a note") << Outcome{std::nullopt, std::nullopt, QStringLiteral("you're offline"), false}
                                << Phase::failed(QStringLiteral("Couldn't rewrite"))
                                << std::optional<QString>(QStringLiteral("You're offline. Nothing was changed."));
        // Blanks alone count as no answer. Delivered, they would wipe out the user's selection.
        QTest::newRow("empty answer") << answer(QStringLiteral(" \n ")) << Phase::failed(QStringLiteral("Nothing came back"))
                                      << std::optional<QString>(QStringLiteral("Nothing was changed."));
    }

    void outcomes()
    {
        QFETCH(Outcome, outcome);
        QFETCH(Phase, phase);
        QFETCH(std::optional<QString>, detail);
        Rig rig;
        rig.polisher->outcome = outcome;
        rig.rewrite(formal());
        // None of these endings may touch the user's text or clipboard, so the inserter isn't
        // asked in any of them.
        QVERIFY(rig.delivered.isEmpty());
        QCOMPARE(rig.shown().phase(), phase);
        QCOMPARE(rig.shown().detail(), detail);
    }

    // The polisher is optional. Without one the rewrite must still come to an end and not leave
    // the controller busy, since that would block each later press.
    void noPolisherEnds()
    {
        Rig rig;
        rig.controller->polisher.reset();
        rig.rewrite(formal());
        QVERIFY(!rig.controller->busy());
        QVERIFY(rig.delivered.isEmpty());
    }

    void pickerRoad()
    {
        Rig rig;
        rig.styles = {styleOf(QStringLiteral("formal"), QStringLiteral("Formal.")),
                      styleOf(QStringLiteral("blank"), QString())};
        rig.modes = {custom(QStringLiteral("tidy"), QStringLiteral("Tidy."))};
        rig.storeData(RewriteController::modeShortcutsKey, "{\"tidy\":{\"keyCode\":9,\"modifiers\":6144}}");
        rig.polisher->outcome = answer(QStringLiteral("The cat sat."));
        rig.controller->openPicker();
        QTRY_VERIFY(rig.presented);
        // The blank style has no row, which leaves "formal" and the mode.
        QCOMPARE(rig.presented->rows.size(), 2);
        QCOMPARE(rig.presented->rows.at(1).id, QStringLiteral("mode:tidy"));
        // Shortcuts go to the picker under the ids of its rows, so "tidy" from storage arrives as
        // "mode:tidy".
        QCOMPARE(rig.presented->shortcuts, (QMap<QString, Shortcut>{{QStringLiteral("mode:tidy"), key(9)}}));
        QCOMPARE(rig.presented->preview, QStringLiteral("teh cat sat"));
        QVERIFY(rig.controller->busy());
        // A style's key while the picker is open does nothing.
        rig.controller->start(formal());
        QVERIFY(rig.polisher->calls.isEmpty());

        // Choosing a row doesn't start the polisher at once: there is a short wait on the
        // scheduler first. The clock moves only by advance(), so the two steps pin the wait down:
        // nothing yet at 0.11 seconds, and the call follows by 0.12.
        rig.presented->done(rig.presented->rows.at(1));
        rig.sync.clock.advance(0.11);
        QVERIFY(rig.polisher->calls.isEmpty());
        rig.sync.clock.advance(0.01);
        QTRY_VERIFY(!rig.controller->busy());
        QCOMPARE(rig.polisher->calls.size(), 1);
        // The row was only a style-shaped copy. Its id leads back to the real mode, and that is
        // what the polisher gets.
        QCOMPARE(rig.polisher->calls.first().mode, rig.modes.first());
        QCOMPARE(rig.delivered.size(), 1);
        QCOMPARE(rig.shown().phase(), Phase::done(RewriteController::pasted, true));
    }

    void pickerClosedWithNoChoice()
    {
        Rig rig;
        rig.controller->openPicker();
        QTRY_VERIFY(rig.presented);
        rig.presented->done(std::nullopt);
        // The busy state ends inside the callback itself, with no waiting. The second added next
        // goes well past the picker's wait and shows that nothing was left scheduled.
        QVERIFY(!rig.controller->busy());
        rig.sync.clock.advance(1);
        QVERIFY(rig.polisher->calls.isEmpty());
        // A row whose style went away meanwhile ends the same way.
        rig.presented.reset();
        rig.controller->openPicker();
        QTRY_VERIFY(rig.presented);
        // Copied before the style list is emptied. The row is still complete, but its id "formal"
        // no longer leads to a style, so there is nothing to rewrite with and the controller lets
        // go at once.
        const AIProfile row = rig.presented->rows.first();
        rig.styles.clear();
        rig.presented->done(row);
        QVERIFY(!rig.controller->busy());
    }

    // The selection is checked before the picker opens, so an empty one ends with the same message
    // as a direct rewrite and the user isn't asked for a style in vain.
    void pickerRoadWithoutSelection()
    {
        Rig rig;
        rig.selected.reset();
        rig.controller->openPicker();
        QTRY_VERIFY(!rig.controller->busy());
        QVERIFY(!rig.presented);
        QCOMPARE(rig.shown().phase(), Phase::failed(RewriteController::selectFirst));
    }
};

int main(int argc, char** argv)
{
    // Has to exist before the tests run, since their waits and processEvents() calls need an
    // application object. qExec returns the number of failures, which becomes the exit code, so 0
    // means that all tests passed.
    QApplication app(argc, argv);
    TestRewriteController test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRewriteController.moc"
