// The microphone through Qt Multimedia, on a private PulseAudio.

#include "PemzoPlatform/Audio/QtAudioInput.h"

#include "Support/SoundServer.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// What the handler saw, written on the tap thread.
struct Seen {
    // Guards all the fields below: the handler writes them on the tap thread while the test thread
    // reads them.
    QMutex lock;
    int buffers = 0;
    QList<float> levels;
    QList<double> times;
    QSet<QThread*> threads;
    QList<AudioFormat> formats;

    // The returned lambda captures this, so the object has to outlive the delivery of buffers to
    // it.
    AudioInput::BufferHandler handler()
    {
        return [this](const AudioBuffer& buffer) {
            double sum = 0;
            // Samples are interleaved, so the level is taken over all channels together. Two
            // samples of 0.3 and -0.3 sum to 0.18 when squared, and the root of 0.18 / 2 is 0.3.
            const qsizetype count = buffer.frames * buffer.format.channels;
            for (qsizetype i = 0; i < count; ++i)
                sum += double(buffer.data[i]) * buffer.data[i];
            // Taken only after the sum, so the test thread is never kept waiting for the
            // arithmetic.
            const QMutexLocker locker(&lock);
            ++buffers;
            levels.append(count ? float(std::sqrt(sum / double(count))) : 0.0f);
            // A buffer without a time is stored as -1, which fails the order check when it follows
            // a real time.
            times.append(buffer.time.value_or(-1));
            threads.insert(QThread::currentThread());
            formats.append(buffer.format);
        };
    }

    int count()
    {
        const QMutexLocker locker(&lock);
        return buffers;
    }
};

} // namespace

class TestQtAudioInput : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_server;
    QString m_reason;
    QTemporaryDir m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        m_server = SoundServer::start(&m_reason);
        // Done before any test builds a QtAudioInput, so that the devices they find are those of
        // the private server.
        if (m_server)
            m_server->useInThisProcess();
    }

    void formats()
    {
        if (!m_server)
            QSKIP(qPrintable(m_reason));
        QtAudioInput input;
        // An empty name means the default source, which is the mic here, so both calls agree.
        QCOMPARE(input.format({}), (AudioFormat{44100, 2}));
        QCOMPARE(input.format(QStringLiteral("mic")), (AudioFormat{44100, 2}));
        // Monitors are what plays, not a microphone.
        QVERIFY(!input.format(QStringLiteral("speech.monitor")).isValid());
        QVERIFY(!input.format(QStringLiteral("nothing")).isValid());
        // For an unknown source format() only returns an invalid value, while start() throws.
        QVERIFY_THROWS_EXCEPTION(AudioInputError, input.start(QStringLiteral("nothing"), [](const AudioBuffer&) {}));
    }

    void speechRaisesTheLevel()
    {
        if (!m_server)
            QSKIP(qPrintable(m_reason));
        QString reason;
        const QString speech = m_folder.filePath(QStringLiteral("speech.wav"));
        if (!SoundServer::speak(QStringLiteral("one two three four five six"), speech, &reason))
            QSKIP(qPrintable(reason));

        QtAudioInput input;
        Seen seen;
        input.start({}, seen.handler());
        // Lets more than 20 buffers of silence arrive before anything plays, so the first level is
        // a true baseline.
        QTRY_VERIFY(seen.count() > 20);
        const double startedAt = Clock::system().monotonicSeconds();
        const SoundServer::Child speaker = m_server->play(speech);
        QVERIFY(speaker->waitForFinished(20000));
        // Gives the end of the speech time to come through the capture before it is stopped.
        QTest::qWait(200);
        input.stop();
        // Counted once stop() has returned; the same count 200 ms later shows that no buffer is
        // delivered after that.
        const int stopped = seen.count();
        QTest::qWait(200);
        QCOMPARE(seen.count(), stopped);

        const QMutexLocker locker(&seen.lock);
        // Silence before the speech, sound during it.
        QVERIFY2(seen.levels.first() < 0.001f, qPrintable(QString::number(seen.levels.first())));
        QVERIFY2(*std::max_element(seen.levels.begin(), seen.levels.end()) > 0.02f, "no speech heard");
        // A set of size one means that every buffer came on the same thread.
        QCOMPARE(seen.threads.size(), 1);
        QVERIFY(*seen.threads.begin() != QThread::currentThread());
        // The set holds bare pointers that keep no thread alive, so the name is read while input
        // still exists.
        QCOMPARE((*seen.threads.begin())->objectName(), QStringLiteral("app.pemzo.mac.audio.tap"));
        QCOMPARE(seen.formats.first(), (AudioFormat{44100, 2}));
        // Times on the monotonic clock, in order but for the jitter of
        // buffers that arrive late.
        for (qsizetype i = 1; i < seen.times.size(); ++i)
            QVERIFY2(seen.times.at(i) > seen.times.at(i - 1) - 0.05, qPrintable(QString::number(i)));
        // The last buffer is already some 200 ms old because of the wait after stop(). Two seconds
        // leaves room for that, yet catches times from a clock with another origin.
        QVERIFY(std::abs(seen.times.last() - Clock::system().monotonicSeconds()) < 2.0);
        QVERIFY(seen.times.last() > startedAt);
    }

    void followsTheDefaultSource()
    {
        if (!m_server)
            QSKIP(qPrintable(m_reason));
        QtAudioInput input;
        // Atomic, because the callback changes it on another thread while the test polls it.
        QAtomicInt changes = 0;
        QAtomicPointer<QThread> thread;
        input.setOnDeviceChange([&] {
            ++changes;
            thread = QThread::currentThread();
        });
        (void)input.format({});

        // Runs at 48000 where the mic has 44100, so the format alone tells which source is the
        // default.
        const int sink = m_server->loadModule(QStringLiteral("module-null-sink"),
                                              {QStringLiteral("sink_name=far"), QStringLiteral("rate=48000")});
        QVERIFY(sink >= 0);
        const int second = m_server->addMicrophone(QStringLiteral("headset"), QStringLiteral("far"));
        QVERIFY(second >= 0);
        // At least one, not exactly one: adding a sink and a source may be reported as several
        // changes.
        QTRY_VERIFY(changes.loadRelaxed() >= 1);
        QVERIFY(m_server->setDefaultSource(QStringLiteral("headset")));
        // An empty name must follow the new default on the same input object. The change reaches
        // Qt with a delay, hence the retries.
        QTRY_COMPARE(input.format({}), (AudioFormat{48000, 2}));
        QVERIFY(thread.loadRelaxed() && thread.loadRelaxed()->objectName() == QStringLiteral("app.pemzo.mac.audio.tap"));

        const int before = changes.loadRelaxed();
        // The headset goes before the sink it listens to, the reverse of the order they were
        // loaded in.
        QVERIFY(m_server->unloadModule(second));
        QTRY_VERIFY(changes.loadRelaxed() > before);
        QVERIFY(m_server->setDefaultSource(QStringLiteral("mic")));
        QTRY_COMPARE(input.format({}), (AudioFormat{44100, 2}));
        QVERIFY(m_server->unloadModule(sink));

        // Unlike the real changes above, a simulated one must call the handler exactly once, so
        // the count is compared for equality.
        const int quiet = changes.loadRelaxed();
        input.simulateDeviceChange();
        QTRY_COMPARE(changes.loadRelaxed(), quiet + 1);
    }
};

QTEST_GUILESS_MAIN(TestQtAudioInput)
#include "TestQtAudioInput.moc"
