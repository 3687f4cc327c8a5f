/*
 * Checks the scenario that goes through the modes for what happens after dictating, by planting
 * one fault at a time and expecting exactly the matching line to fail. A row's fault is put into
 * the controller through a seam, either by replacing one of its callbacks or by wrapping its
 * pasteboard. The real scenario then runs, followed by a small one that reads back the setting it
 * left. The printed lines, the result and the leftovers are compared after the run.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/AfterDictating.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "DictationCheckFixture.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include <QTest>

#include <optional>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

namespace {

// Writes through to another pasteboard, marking every item transient while
// the controller pastes and keeps.
class TransientWhileKeeping final : public Pasteboard {
public:
    // Keeps references only, so both the inner pasteboard and the controller have to be there for
    // as long as this is written to.
    TransientWhileKeeping(Pasteboard& inner, const VoiceController& controller)
        : m_inner(inner), m_controller(controller)
    {
    }

    // Reading and clearing go straight to the inner pasteboard, so the change count stays the real
    // one.
    qint64 changeCount() const override { return m_inner.changeCount(); }
    QStringList types() override { return m_inner.types(); }
    std::optional<QByteArray> data(const QString& type) override { return m_inner.data(type); }
    std::optional<QString> string() override { return m_inner.string(); }
    QList<QUrl> fileURLs() override { return m_inner.fileURLs(); }
    qint64 clearContents() override { return m_inner.clearContents(); }
    bool mirrorToSelection() override { return m_inner.mirrorToSelection(); }

    qint64 setItems(const QList<PasteboardItem>& items) override
    {
        // A copy, as the caller's items are const. The mode is asked at each write, so items
        // written in the other modes go through unmarked.
        QList<PasteboardItem> written = items;
        if (m_controller.after() == AfterDictating::pasteAndKeep)
            for (PasteboardItem& item : written)
                item.setData(PasteboardType::transient, {});
        return m_inner.setItems(written);
    }

private:
    Pasteboard& m_inner;
    const VoiceController& m_controller;
};

// Each fault breaks one mode only, so the lines of the other modes should still pass.
enum class Fault { none, copyOnlyPastes, keptTransient, copyOnlyUnrecorded };

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestDictationCheckAfter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The recordings are made with the test object, and a failure there is kept as text. Skipping
    // here skips the data rows as well.
    void initTestCase()
    {
        if (!m_recordings.failure().isEmpty())
            QSKIP(qPrintable(m_recordings.failure()));
    }

    void afterDictating_data()
    {
        QTest::addColumn<Fault>("fault");
        // Only the row without a fault uses the long recording; the rows with one use the short.
        QTest::addColumn<bool>("longSpeech");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("every line passes") << Fault::none << true << withVerdict(afterDictatingLines(), 0);
        QTest::newRow("copy only that pastes")
            << Fault::copyOnlyPastes << false
            << withVerdict(failingAt(afterDictatingLines(), QStringLiteral("copy only: nothing pasted")), 1);
        QTest::newRow("paste and keep marked transient")
            << Fault::keptTransient << false
            << withVerdict(failingAt(afterDictatingLines(),
                                     QStringLiteral("paste and keep: still on the clipboard, an ordinary copy")),
                           1);
        // This line spells the mode "copyOnly" while the paste line above says "copy only". The
        // text has to be the one in afterDictatingLines, or there is no line to turn into a
        // failing one.
        QTest::newRow("a recording never saved")
            << Fault::copyOnlyUnrecorded << false
            << withVerdict(failingAt(afterDictatingLines(),
                                     QStringLiteral("copyOnly: in Recent dictations, with its recording")),
                           1);
    }

    void afterDictating()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, longSpeech);
        QFETCH(QStringList, lines);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        // Empty until the seam gets the controller it needs. It is declared out here because the
        // controller keeps a pointer to it, which has to stay valid until the run is over.
        std::optional<TransientWhileKeeping> transient;
        const ControllerSeam seam = [&](VoiceController& controller) {
            switch (fault) {
            case Fault::none:
                break;
            case Fault::copyOnlyPastes:
                // Pastes as a take is recorded, whatever the mode says.
                controller.onRecorded = [&controller](const DictationRecord&, double) {
                    // A QCoro task starts running when called, so nothing needs to await it; the
                    // variable only takes the returned value.
                    if (controller.after() == AfterDictating::copyOnly)
                        [[maybe_unused]] QCoro::Task<> pressing = controller.pressPaste();
                };
                break;
            case Fault::keptTransient:
                // The wrapper has to take hold of the real pasteboard before the pointer is
                // changed in the next line. The other way round it would forward to itself.
                transient.emplace(*controller.pasteboard, controller);
                controller.pasteboard = &*transient;
                break;
            case Fault::copyOnlyUnrecorded:
                controller.takeRecording = [&controller](DictationSession& session) {
                    // A copy whose samples are emptied in the copy-only mode, so there is no sound
                    // to save. The spool is still taken from the session, in this mode as in the
                    // others.
                    DictationSession::Recording recording = session.recording();
                    if (controller.after() == AfterDictating::copyOnly)
                        recording.samples.clear();
                    return std::pair(recording, session.takeSpool());
                };
                break;
            }
        };
        QString setting;
        // Runs as the second scenario, so it reads the setting after the first has gone through
        // its modes.
        const DictationCheck::Scenario look = [&](DictationCheck::Run& run) {
            setting = run.settings().string(QStringLiteral("dictation.after")).value_or(QString());
        };

        const Outcome outcome =
            runInProcess(longSpeech ? m_recordings.speech() : m_recordings.shortSpeech(),
                         m_recordings.path(QStringLiteral("after-shots")), {&DictationCheck::afterDictating, look}, seam);

        QString why;
        QVERIFY2(linesMatch(outcome.lines, lines, &why), qPrintable(why));
        QCOMPARE(outcome.passed, fault == Fault::none);
        // Left as the next scenario wants it.
        QCOMPARE(setting, QStringLiteral("pasteAndRestore"));
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
    }

private:
    Recordings m_recordings;
};

QTEST_MAIN(TestDictationCheckAfter)
#include "TestDictationCheckAfter.moc"
