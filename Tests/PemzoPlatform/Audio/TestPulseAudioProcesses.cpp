// The sound server's streams and sources through libpulse, on a private
// PulseAudio.

#include "PemzoPlatform/Audio/PulseAudioProcesses.h"

#include "PemzoPlatform/Time/Clock.h"
#include "Support/SoundServer.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Finds the first stream of a process, with pid 0 standing for a stream that has none. The caller
// must have checked that streams is set. The result points into state and dies when that is
// assigned again.
const AudioRecordingStream* streamOf(const AudioServerState& state, qint32 pid)
{
    for (const AudioRecordingStream& stream : *state.streams)
        if (stream.pid == pid)
            return &stream;
    return nullptr;
}

} // namespace

class TestPulseAudioProcesses : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_server;
    // Filled in when the server can't be started, and shown as the reason for the skip.
    QString m_reason;

private Q_SLOTS:
    // Doesn't skip when the server is missing: the name table and the dead address need none, so
    // only the test that uses m_server checks for it.
    void initTestCase() { m_server = SoundServer::start(&m_reason); }

    void isEchoCancel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("nodeName");
        QTest::addColumn<bool>("echoCancel");
        // Neither the name nor the empty node name gives it away, so the driver alone has to
        // decide.
        QTest::newRow("PulseAudio's module") << "ec_source" << "module-echo-cancel.c" << "" << true;
        QTest::newRow("PipeWire's filter node") << "echo-cancel-source" << "PipeWire" << "echo-cancel-source" << true;
        // Spelled with an underscore where the row above has a hyphen; both must be recognised.
        QTest::newRow("a node named by the user") << "source.echo_cancel" << "PipeWire" << "source.echo_cancel" << true;
        QTest::newRow("a sound card") << "alsa_input.pci-0000_00_1f.3.analog-stereo" << "module-alsa-card.c" << "" << false;
        QTest::newRow("a remapped monitor") << "mic" << "module-remap-source.c" << "" << false;
    }

    void isEchoCancel()
    {
        QFETCH(QString, name);
        QFETCH(QString, driver);
        QFETCH(QString, nodeName);
        QFETCH(bool, echoCancel);
        QCOMPARE(PulseAudioProcesses::isEchoCancel(name, driver, nodeName), echoCancel);
    }

    void noServerGivesNone()
    {
        // The folder is new and empty, so the socket path in it can't exist.
        QTemporaryDir empty;
        PulseAudioProcesses processes(QStringLiteral("unix:") + empty.filePath(QStringLiteral("native")), 1.0);
        const double started = Clock::system().monotonicSeconds();
        QVERIFY(!processes.read());
        // Giving up must be quick as well as correct. Monotonic time keeps a change of the wall
        // clock from upsetting the measurement.
        QVERIFY(Clock::system().monotonicSeconds() - started < 1.5);
    }

    void readsSourcesAndStreams()
    {
        if (!m_server)
            QSKIP(qPrintable(m_reason));
        PulseAudioProcesses processes(m_server->address());
        std::optional<AudioServerState> state = processes.read();
        // Both the state and its stream list can be absent, and streamOf reads the list unchecked.
        QVERIFY(state && state->streams);
        QCOMPARE(state->defaultSource, QStringLiteral("mic"));
        QVERIFY(state->source(QStringLiteral("mic")) && !state->source(QStringLiteral("mic"))->isMonitor);
        QVERIFY(state->source(QStringLiteral("speech.monitor")) && state->source(QStringLiteral("speech.monitor"))->isMonitor);
        // The baseline before a canceller is loaded, so the name found later must come from that
        // module.
        QVERIFY(state->echoCancelSource().isEmpty());

        const SoundServer::Child recorder = m_server->record();
        QVERIFY(recorder->waitForStarted());
        const qint32 pid = qint32(recorder->processId());
        // The process starts before its stream shows up on the server, so this polls. Each try
        // replaces state, which leaves the snapshot that holds the stream.
        QTRY_VERIFY((state = processes.read()) && streamOf(*state, pid));
        // Points into the current snapshot, so it is used up before the next read assigns state.
        const AudioRecordingStream* stream = streamOf(*state, pid);
        QCOMPARE(stream->binary, QStringLiteral("pacat"));
        QCOMPARE(stream->source, QStringLiteral("mic"));
        QVERIFY(!stream->corked);
        QTRY_VERIFY((state = processes.read()) && state->source(QStringLiteral("mic"))->isRunning);
        // The remapped source's own input has no process.
        QVERIFY(streamOf(*state, 0));
        QCOMPARE(streamOf(*state, 0)->source, QStringLiteral("speech.monitor"));

        // The canceller is given this sink by name, so the sink is loaded first.
        QVERIFY(m_server->addNullSink(QStringLiteral("far")) >= 0);
        const int echo = m_server->addEchoCancel(QStringLiteral("cancelled"), QStringLiteral("mic"), QStringLiteral("far"));
        QVERIFY(echo >= 0);
        state = processes.read();
        QVERIFY(state);
        QCOMPARE(state->echoCancelSource(), QStringLiteral("cancelled"));
        QVERIFY(m_server->unloadModule(echo));

        recorder->terminate();
        QVERIFY(recorder->waitForFinished());
        // The server drops the stream some time after the process ends, so the read is repeated
        // until it is gone.
        QTRY_VERIFY((state = processes.read()) && !streamOf(*state, pid));
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioProcesses)
#include "TestPulseAudioProcesses.moc"
