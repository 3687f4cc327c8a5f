// Two takes typed into another program's line edit on a real X server,
// through the real clipboard and XTest, in the order they were spoken though
// the first one polishes longer.

#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoClipboardKit/Delivery/DesktopDelivery.h"
#include "Support/AccessibleDesktopMain.h"
#include "Support/AccessibilitySession.h"
#include "Support/ChildProgram.h"
#include "Support/XvfbSession.h"
#include "TakeRig.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Handed to execOnAccessibleDesktop() in main() and read in initTestCase(), so a machine without
// the needed desktop gets a skip with a reason instead of failures.
QString g_skipReason;

// The child: one line edit with the focus, reporting its text.
int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Takes Window"));
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit;
    layout->addWidget(edit);
    // Base64 keeps each report on one line whatever the field holds, and a space at the end of the
    // text survives the trip through the pipe.
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString& t) { say("text " + t.toUtf8().toBase64()); });
    window.resize(400, 80);
    window.show();
    // The window gets 200 ms to appear before it is activated, and the focus another 300 ms to
    // arrive. Only then does "ready" tell the parent that it may type.
    QTimer::singleShot(200, [&] {
        window.activateWindow();
        edit->setFocus();
        QTimer::singleShot(300, [] { say("ready"); });
    });
    // Ties the child's life to the parent's end of the pipe, so it doesn't stay behind when the
    // test ends.
    quitWhenInputCloses();
    return app.exec();
}

} // namespace

// Runs the controller against a real desktop. The rig's snapshot, key holder and clipboard are
// replaced by the real ones, while speech, recording and polish stay scripted, so the texts and
// the order in which the polishes end are fixed.
class TestVoiceControllerDeliveryOnX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DesktopDelivery> m_desktop;
    std::unique_ptr<QtPasteboard> m_pasteboard;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        m_desktop = std::make_unique<test::DesktopDelivery>();
        QVERIFY2(m_desktop->problem().isEmpty(), qPrintable(m_desktop->problem()));
        m_pasteboard = std::make_unique<QtPasteboard>();
        Edition::setCurrentForTesting(Edition::personal());
    }
    void cleanupTestCase()
    {
        Edition::setCurrentForTesting(std::nullopt);
        // Torn down in the reverse of the order in initTestCase().
        m_pasteboard.reset();
        m_desktop.reset();
    }

    void twoTakesReachTheFieldInSpokenOrder()
    {
        if (!realVAD())
            QSKIP("no voice-activity detector: the speech library is missing");
        ChildProgram child({}, AccessibilitySession::accessibleEnvironment());
        QVERIFY(child.waitForLine("ready"));
        // The field shows on the accessibility bus.
        QVERIFY2(waitUntil(
                     [&] {
                         // Both the process and an element are needed: the focus may still be
                         // elsewhere, or the window may be known before its field is.
                         const InsertTarget t = TextTarget::snapshot();
                         return t.app && t.app->pid == child.pid() && t.element;
                     },
                     8000),
                 "the child's field never showed on the accessibility bus");

        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        c.runModelCheck = [](const VoiceController::ModelCheck&) {};
        c.snapshot = [] { return TextTarget::snapshot(); };
        c.frontmostApp = [] { return TextTarget::keyHolder(); };
        c.pasteboard = m_pasteboard.get();
        c.canPaste = [] { return true; };
        auto polisher = std::make_shared<ScriptedPolisher>();
        // The space at the end is on purpose: it is the gap between the two sentences in the
        // field, and it has to come through the polish, the paste and the record.
        polisher->answers.insert(QStringLiteral("first"),
                                 Polisher::Outcome{QStringLiteral("First take. "), QStringLiteral("Groq"), std::nullopt, false});
        polisher->answers.insert(QStringLiteral("second"),
                                 Polisher::Outcome{QStringLiteral("Second take."), QStringLiteral("Groq"), std::nullopt, false});
        polisher->hold(QStringLiteral("first"));
        c.polisher = polisher;
        c.takeRecording = [](DictationSession& session) { return std::pair(tone(16000), session.takeSpool()); };
        c.start();
        c.modes().setSelectedID(DictationMode::smart().id);
        // Each paste waits until the field has read it, then the clipboard comes back.
        rig.defaults->set(QStringLiteral("dictation.after"), QStringLiteral("pasteAndRestore"));
        // A text from before the takes, so that the test can tell at the end whether the clipboard
        // was given back.
        PasteboardItem before;
        before.setData(PasteboardType::string, "before both");
        m_pasteboard->setItems({before});

        // Walks one take by hand from begin to finish. The session is fetched before the stop and
        // has to exist; without one the helper gives false and the test fails at the call.
        const auto take = [&](const QString& text) {
            c.begin(false, true);
            const std::shared_ptr<DictationSession> session = c.session();
            if (!session)
                return false;
            c.perform(DictationKeys::Command::stop(true));
            const std::shared_ptr<Take> handed = c.handOff(session, true);
            c.finished(ended(text), handed);
            return true;
        };
        QVERIFY(take(QStringLiteral("first")));
        QVERIFY(take(QStringLiteral("second")));
        QCOMPARE(c.delivering().size(), 2);
        // The second is polished and waits for the first, still polishing.
        QVERIFY(waitUntil([&] { return polisher->asked.size() == 2; }, 5000));
        // Real time in which a second take that didn't keep its turn would have reached the field.
        QTest::qWait(300);
        QVERIFY(!child.last("text "));
        // Released from a timer, so the first polish ends while the wait below is already running.
        QTimer::singleShot(1000, [polisher] { polisher->release(QStringLiteral("first")); });

        QVERIFY(waitUntil([&] { return c.delivering().isEmpty(); }, 20000));
        // The field reports its whole text at each change, so the last line is enough. mid(5) cuts
        // off the five characters of "text ".
        const auto typed = [&] {
            const auto line = child.last("text ");
            return line ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5))) : QString();
        };
        QVERIFY2(waitUntil([&] { return typed() == QStringLiteral("First take. Second take."); }, 5000),
                 qPrintable(typed()));
        // After two pastes the clipboard is back to what it held before both, not to the text of
        // the first take.
        QCOMPARE(m_pasteboard->string(), std::optional<QString>(QStringLiteral("before both")));
        const auto records = c.history().records();
        QCOMPARE(records.size(), 2);
        // The history lists the newest record first, so the second take is at index 0.
        QCOMPARE(records[0].text, QStringLiteral("Second take."));
        QCOMPARE(records[1].text, QStringLiteral("First take. "));
        QCOMPARE(records[1].heard, std::optional<QString>(QStringLiteral("first")));
    }
};

// The same program serves as test and as child. The argument is looked at first, so that the child
// only shows its window and doesn't set up a desktop or run the tests itself.
int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    return pemzo::test::execOnAccessibleDesktop<TestVoiceControllerDeliveryOnX11>(argc, argv, g_skipReason);
}

#include "TestVoiceControllerDeliveryOnX11.moc"
