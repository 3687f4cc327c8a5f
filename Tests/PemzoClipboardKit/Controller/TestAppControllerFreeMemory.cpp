// Free Memory for real: the generated voice model loaded in the engine host,
// this computer's model served by the stand-in server, a thumbnail cached;
// then all of them let go, and what was freed said.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include "Support/LocalServerStandIn.h"
#include "Support/ProcessAlive.h"
#include "Support/RunTask.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;

class TestAppControllerFreeMemory : public QObject {
    Q_OBJECT

    QString m_skip;
    QTemporaryDir m_logs;

private Q_SLOTS:
    void initTestCase()
    {
        if (!VoiceAssets::ensureModel(QStringLiteral("tiny"), &m_skip))
            return;
        try {
            (void)Sherpa::shared({VoiceAssets::sherpaFolder()});
        } catch (const Sherpa::LoadError& error) {
            m_skip = error.description();
        }
        QVERIFY2(QFileInfo(test::LocalServerStandIn::program()).isExecutable(),
                 qPrintable(test::LocalServerStandIn::program()));
        // The override is static, so it reaches the local model the controller makes for itself,
        // and it has to be taken back when the test case ends.
        LocalModel::serverOverride = test::LocalServerStandIn::program();
    }
    void cleanupTestCase() { LocalModel::serverOverride.reset(); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void everythingBigIsLetGoAndTheNoticeSaysWhatWasFreed()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        test::ControllerFakes fakes;
        test::LocalServerStandIn standIn(m_logs.filePath(QStringLiteral("server.log")));
        // This computer's model, downloaded and verified, where the controller keeps it.
        const QString folder = QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("LLM"));
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(QDir(folder).filePath(LocalModel::modelFile(LocalLLM::recommended())));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("a model for the stand-in");
        }
        // The stamp is written through a temporary LocalModel over the same model and folder, so
        // the controller's own instance finds the file already marked as verified.
        LocalModel(LocalLLM::recommended(), folder).writeStamp();

        // Real time: the server's start waits on it.
        AppController::Services services = fakes.services();
        services.pasteboard = &fakes.pasteboard;
        QStringList trace;
        // The lambda refers to the local list, which is declared before the controller and so
        // outlives it.
        services.trace = [&](const QString& step) { trace.append(step); };
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();

        VoiceEngineHost& host = controller.voice().host();
        host.warm(VoiceEngineHost::Request{VoiceAssets::modelFolder(), {}, false});
        // Warming is queued work. Without this wait the loaded check could run before the model is
        // in.
        host.waitForQueue();
        QVERIFY(host.isLoaded());
        QCOMPARE(controller.localModel().model().id, LocalLLM::recommended().id);
        (void)test::runTask(controller.localModel().endpoint());
        QVERIFY(controller.localModel().isRunning());
        // The id is taken now because it is needed after the controller has let the server go.
        // Zero stands for no process.
        const qint32 server = controller.localModel().serverProcessID().value_or(0);
        QVERIFY(test::processAlive(server));
        controller.model().images().preload(QStringLiteral("clip"), 64, QImage(64, 64, QImage::Format_RGB32));
        QCOMPARE(controller.model().images().count(), 1);

        // The memory check offers the fix and names both models.
        controller.runChecks();
        // The memory check is read by its position in the list, so a check added ahead of it would
        // move this index.
        const DiagnosticCheck memory = controller.state().checks().at(6);
        QCOMPARE(memory.fix, std::optional<QString>(QStringLiteral("Free Memory")));
        QVERIFY2(memory.detail.contains(QStringLiteral(", this computer's model ")), qPrintable(memory.detail));
        QVERIFY(memory.detail.endsWith(QStringLiteral(" (the voice model is loaded).")));

        // Earlier steps are dropped, so the notices and the runChecks entries counted below all
        // come after the fix was asked for.
        trace.clear();
        controller.state().actions().fixCheck(QStringLiteral("memory"));
        // The host's queue is drained again before the voice model is expected to be unloaded.
        host.waitForQueue();
        QVERIFY(!host.isLoaded());
        QVERIFY(!controller.localModel().isRunning());
        QCOMPARE(controller.model().images().count(), 0);
        // The controller may report the server stopped before the process has ended, so the
        // process itself is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!test::processAlive(server), 30000);

        // The second half, 0.6 s on: the notice and the checks again.
        QTRY_VERIFY_WITH_TIMEOUT(trace.contains(QStringLiteral("runChecks")), 30000);
        QStringList notices;
        for (const QString& step : trace) {
            if (step.startsWith(QStringLiteral("notice memorychip: ")))
                notices.append(step);
        }
        QCOMPARE(notices.size(), 1);
        // The amount depends on the machine, so only its form is checked: "Freed 0 bytes" and
        // "Freed 12.5 MB" both pass.
        QVERIFY2(QRegularExpression(QStringLiteral("^notice memorychip: Freed (0 bytes|[0-9.,]+ [KMG]?B)$"))
                     .match(notices.first())
                     .hasMatch(),
                 qPrintable(notices.first()));
        const DiagnosticCheck after = controller.state().checks().at(6);
        QCOMPARE(after.fix, std::nullopt);
        // The pattern allows no comma and no bracket before the final full stop, which rules out
        // both the local model's part and the voice model's part seen earlier.
        QVERIFY2(QRegularExpression(QStringLiteral("^Pemzo [^,(]+\\.$")).match(after.detail).hasMatch(),
                 qPrintable(after.detail));
        // The first runChecks was waited for above. A second one follows without any further
        // action here.
        QTRY_VERIFY_WITH_TIMEOUT(trace.count(QStringLiteral("runChecks")) == 2, 30000);
    }
};

QTEST_MAIN(TestAppControllerFreeMemory)
#include "TestAppControllerFreeMemory.moc"
