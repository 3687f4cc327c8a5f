/*
 * Checks the host that loads one engine on its queue, reuses it for equal requests and drops it
 * after an idle time. The tests queue calls, wait for the queue and move a fake clock by hand, so
 * nothing has to sleep; what happened is read from completions, the log and the fake library's
 * counts. The process has one binding to the speech library, so the fake is opened before any host
 * exists. Waiting comes before moving the clock, so that a load has set its deadline by then.
 */
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Engine/Sherpa.h"

#include "Support/FakeClock.h"
#include "Support/FakeSherpaControl.h"
#include "Support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <optional>

using namespace pemzo;
using pemzo::test::FakeClock;
using pemzo::test::FakeSherpaControl;
using pemzo::test::LogCapture;
using Request = VoiceEngineHost::Request;
using Health = VoiceModelStore::Health;

// Lets a request be a column of test data in changedRequestReloads. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(VoiceEngineHost::Request)

namespace {

// What a load's completion was given, kept without holding the engine.
struct Outcome {
    QMutex lock;
    int calls = 0;
    // May be dereferenced only while the host still has the engine. Being a plain pointer, it
    // leaves the counts of live engines alone.
    const VoiceEngine* engine = nullptr;
    std::exception_ptr error;

    // The function keeps a pointer to this object, so a test must wait for the queue before its
    // Outcome goes out of scope.
    VoiceEngineHost::Completion completion()
    {
        return [this](const VoiceEngineHost::Engine& given, std::exception_ptr failure) {
            // The completion may run on another thread than the test. The tests read the fields
            // without the lock, but only after waitForQueue().
            QMutexLocker locker(&lock);
            ++calls;
            engine = given.get();
            error = failure;
        };
    }
};

// Gives the description of a Damaged error and a fixed text for other exceptions, so a wrong type
// shows up as a failed comparison. The error must not be null, as std::rethrow_exception requires.
QString damagedText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VoiceEngineHost::Damaged& damaged) {
        return damaged.description();
    } catch (...) {
    }
    return QStringLiteral("not Damaged");
}

} // namespace

class TestVoiceEngineHost : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled in initTestCase, once the library is open; control() must not be called before that.
    std::optional<FakeSherpaControl> m_control;
    QString m_model;
    QString m_otherModel;
    int m_works = 0;

    const FakeSherpaControl& control() const { return *m_control; }
    // Recognizers made and not yet destroyed. It drops to 0 only when the last reference to the
    // last engine is gone, which isLoaded() can't tell, as it speaks for the host alone.
    int64_t live() const { return control().count("createRecognizer") - control().count("destroyRecognizer"); }
    QString freshWork() { return m_dir.filePath(QStringLiteral("work-%1").arg(++m_works)); }

    // The heard-as forms go to the first entry only, so two requests can differ in that single
    // detail.
    Request request(bool personal = false, const QStringList& heardAs = {}) const
    {
        return {m_model, {VocabEntry{QStringLiteral("Vantorix"), heardAs, true}, VocabEntry{QStringLiteral("data"), {}, true}},
                personal};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The first call fixes the process's binding: the stand-in library.
        const std::shared_ptr<const Sherpa> shared = Sherpa::shared({FakeSherpaControl::folder("complete")});
        QVERIFY(shared->path.startsWith(FakeSherpaControl::folder("complete")));
        m_control.emplace(QStringLiteral("complete"));
        QVERIFY(m_control->attached());
        // The stand-in opens no model file; only the tokens are read.
        for (QString* folder : {&m_model, &m_otherModel}) {
            *folder = m_dir.filePath(folder == &m_model ? "model" : "other-model");
            QDir().mkpath(*folder);
            QFile tokens(*folder + "/tokens.txt");
            QVERIFY(tokens.open(QIODevice::WriteOnly));
            // The literal is split because the "a" would otherwise be read as another hex digit of
            // the escape before it.
            tokens.write("<unk> 0\n\xe2\x96\x81" "a 1\n<blk> 2\n");
        }
        Edition::setCurrentForTesting(Edition::personal());
    }

    // The counts restart but the binding stays. An engine must not outlive its test, or its end
    // would be counted without its beginning and live() would be wrong.
    void init() { control().reset(); }

    void sameRequestTwice()
    {
        LogCapture log("app.pemzo.mac.voice");
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        Outcome first;
        Outcome second;
        host.load(request(), first.completion());
        // Queued before the first load is waited for; the equal request must get the same engine
        // instead of a second one.
        host.load(request(), second.completion());
        host.waitForQueue();
        QCOMPARE(first.calls, 1);
        QCOMPARE(second.calls, 1);
        QVERIFY(first.engine);
        QCOMPARE(second.engine, first.engine);
        QCOMPARE(control().count("createRecognizer"), 1);
        const QStringList loaded = log.matching("model loaded");
        QCOMPARE(loaded.size(), 1);
        // "model" is the folder's last name, and the words are the two entries of the request.
        QVERIFY2(QRegularExpression("^model loaded: model, 2 words, \\d+\\.\\d s$").match(loaded.first()).hasMatch(),
                 qPrintable(loaded.first()));
        QVERIFY(host.isLoaded());

        // Two threads, beam search of one path over the hotwords.
        const QMap<QString, QString> record = control().record("recognizer");
        QCOMPARE(record.value("num_threads"), "2");
        QCOMPARE(record.value("decoding_method"), "\"modified_beam_search\"");
        QCOMPARE(record.value("max_active_paths"), "1");
    }

    // Free Memory during a decode: the host lets go, the decode's own
    // reference keeps the engine whole until the decode is done with it.
    void releaseDuringADecodeKeepsTheDecodesEngine()
    {
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        VoiceEngineHost::Engine decoding;
        // The copy is a second owner beside the host, standing in for a decode under way.
        host.load(request(), [&](const VoiceEngineHost::Engine& given, std::exception_ptr) { decoding = given; });
        host.waitForQueue();
        QVERIFY(decoding);
        QCOMPARE(live(), 1);

        host.release();
        host.waitForQueue();
        QVERIFY(!host.isLoaded());
        // The host has let go, yet the recognizer is alive through the copy alone.
        QCOMPARE(live(), 1);
        const std::vector<float> samples(16000, 0.1f);
        const QString text = decoding->decode(samples, 0);
        QCOMPARE(decoding->decode(samples, 0), text);

        // The last owner goes here, so the recognizer is destroyed at once, with no need to wait
        // for the queue.
        decoding.reset();
        QCOMPARE(live(), 0);
        // The next dictation loads afresh.
        Outcome next;
        host.load(request(), next.completion());
        host.waitForQueue();
        QVERIFY(next.engine);
        QCOMPARE(control().count("createRecognizer"), 2);
    }

    void emptyVocabularyDecodesGreedily()
    {
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        Outcome outcome;
        host.load({m_model, {}, false}, outcome.completion());
        host.waitForQueue();
        QVERIFY(outcome.engine);
        QCOMPARE(control().record("recognizer").value("decoding_method"), "\"greedy_search\"");
        // The plain pointer may be used here because the host still holds the engine.
        QCOMPARE(outcome.engine->fixer(), nullptr);
    }

    void changedRequestReloads_data()
    {
        QTest::addColumn<Request>("next");
        // Each row changes one part of the request, and each must be enough for a reload.
        QTest::newRow("one entry's heardAs") << request(false, {"van tor ix"});
        QTest::newRow("personal") << request(true);
        QTest::newRow("another folder") << Request{m_otherModel, request().vocab, false};
    }

    void changedRequestReloads()
    {
        QFETCH(Request, next);
        LogCapture log("app.pemzo.mac.voice");
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        // The check runs after the old engine is dropped and before the new
        // one is built.
        QList<int64_t> liveAtCheck;
        host.setCheck([&](const QString&) {
            liveAtCheck.append(live());
            return Health::ok();
        });
        Outcome first;
        Outcome second;
        host.load(request(), first.completion());
        host.load(next, second.completion());
        host.waitForQueue();
        // The second 0 is the point: the old engine is gone before the new model is even checked,
        // so the two never take up memory together.
        QCOMPARE(liveAtCheck, (QList<int64_t>{0, 0}));
        QCOMPARE(control().count("createRecognizer"), 2);
        QCOMPARE(live(), 1);
        QVERIFY(second.engine);
        QCOMPARE(log.matching("model loaded").size(), 2);
    }

    void idleRelease_data()
    {
        // Each row is a small script. "loaded" and "empty" check the host, "advance" moves the
        // clock by seconds, and the other verbs call the host.
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("idle for the whole time")
            << QStringList{"load", "advance 299", "loaded", "advance 1", "empty"};
        // 400 s have passed at "loaded", but only 200 since the second load; the last 100 make up
        // the 300.
        QTest::newRow("a load of the same request starts the time again")
            << QStringList{"load", "advance 200", "load", "advance 200", "loaded", "advance 100", "empty"};
        // Time spent held doesn't count: the unhold starts a full 300 s.
        QTest::newRow("held through the idle time, released after the unhold")
            << QStringList{"load", "hold", "advance 400", "loaded", "unhold", "advance 299", "loaded", "advance 1", "empty"};
        // If the count could reach -2, the hold would only bring it to -1 and the engine would be
        // dropped during the 600 s.
        QTest::newRow("unhold never counts below zero")
            << QStringList{"load", "unhold", "unhold", "hold", "advance 600", "loaded"};
        QTest::newRow("a release that comes due while held does nothing")
            << QStringList{"load", "advance 299", "hold", "idle", "advance 600", "loaded", "unhold", "advance 300", "empty"};
        // Switching it off starts no countdown by itself, so the engine outlasts another hour
        // until "idle" starts one.
        QTest::newRow("kept warm: never released; cleared, the next idle schedules it")
            << QStringList{"keepWarm on", "load", "advance 3600", "loaded", "keepWarm off", "advance 3600", "loaded",
                           "idle", "advance 300", "empty"};
        QTest::newRow("release while held drops it anyway")
            << QStringList{"load", "hold", "release", "empty", "advance 600", "empty"};
        // The new time alone doesn't move a deadline already set; "idle" sets the deadline anew
        // with 60 s.
        QTest::newRow("a shorter idle time takes effect at the next idle")
            << QStringList{"load", "idleRelease 60", "idle", "advance 60", "empty"};
    }

    void idleRelease()
    {
        QFETCH(QStringList, steps);
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        for (const QString& step : steps) {
            const QStringList words = step.split(u' ');
            const QString& verb = words.first();
            if (verb == QLatin1String("load")) {
                // Loads like load() but reports to nobody, which suits a script that looks only at
                // the host's state.
                host.warm(request());
            } else if (verb == QLatin1String("hold")) {
                host.hold();
            } else if (verb == QLatin1String("unhold")) {
                host.unhold();
            } else if (verb == QLatin1String("idle")) {
                host.idle();
            } else if (verb == QLatin1String("release")) {
                host.release();
            } else if (verb == QLatin1String("keepWarm")) {
                host.setKeepWarm(words.value(1) == QLatin1String("on"));
            } else if (verb == QLatin1String("idleRelease")) {
                host.setIdleRelease(words.value(1).toDouble());
            } else if (verb == QLatin1String("advance")) {
                // Calls queued so far must have set their deadlines before time moves, or they
                // would count from the later time.
                host.waitForQueue();
                clock.advance(words.value(1).toDouble());
            } else {
                // A release started by the clock may still be in the queue, so let it finish
                // before looking.
                host.waitForQueue();
                const bool loaded = verb == QLatin1String("loaded");
                QVERIFY2(host.isLoaded() == loaded, qPrintable(step));
                // Nothing but the host holds the engine here.
                QCOMPARE(live(), loaded ? 1 : 0);
            }
        }
        // Holds for each row: a repeated load of the same request reuses the engine.
        QCOMPARE(control().count("createRecognizer"), 1);
    }

    void idleReleaseClosesTheLibrary_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("nothing made from it alive: closed") << false;
        QTest::newRow("an engine still held: left open until the next idle release") << true;
    }

    // The idle release closes the speech library only when nothing made
    // from it is alive, then tells the owner; the next load opens it again.
    void idleReleaseClosesTheLibrary()
    {
        QFETCH(bool, held);
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        // Atomic because the host may call back from another thread than the test's.
        std::atomic<int> told = 0;
        host.setOnIdleRelease([&told] { ++told; });
        VoiceEngineHost::Engine kept;
        host.load(request(), [&](const VoiceEngineHost::Engine& given, std::exception_ptr) {
            if (held)
                kept = given;
        });
        host.waitForQueue();
        QVERIFY(Sherpa::isLoaded());
        clock.advance(host.idleRelease());
        host.waitForQueue();
        QVERIFY(!host.isLoaded());
        QCOMPARE(told.load(), 1);
        // The host is empty in both rows, but a kept engine still needs the library, so it must
        // stay open.
        QCOMPARE(Sherpa::isLoaded(), held);
        if (held) {
            // Dropping the last engine doesn't close the library by itself. It takes another idle
            // release, which here runs with no engine loaded and still tells the owner.
            kept.reset();
            host.idle();
            host.waitForQueue();
            clock.advance(host.idleRelease());
            host.waitForQueue();
            QCOMPARE(told.load(), 2);
            QVERIFY(!Sherpa::isLoaded());
        }

        Outcome next;
        host.load(request(), next.completion());
        host.waitForQueue();
        QVERIFY(next.engine);
        QVERIFY(Sherpa::isLoaded());
        // Asked for without a folder this time: the reopened library must be the one bound at the
        // start.
        QVERIFY(Sherpa::shared()->path.startsWith(FakeSherpaControl::folder("complete")));
        QCOMPARE(control().count("createRecognizer"), 2);
    }

    void unloadLog_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("line");
        // The log counts whole minutes: 60 s gives 1, the default of 300 s gives 5, and 150 s is
        // 2.5 and gives 2.
        QTest::newRow("a minute") << 60.0 << "model unloaded after 1 idle minutes";
        QTest::newRow("the default") << VoiceEngineHost::defaultIdleRelease << "model unloaded after 5 idle minutes";
        QTest::newRow("minutes are truncated") << 150.0 << "model unloaded after 2 idle minutes";
    }

    void unloadLog()
    {
        QFETCH(double, seconds);
        QFETCH(QString, line);
        LogCapture log("app.pemzo.mac.voice");
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        // The default row leaves the host untouched, so it also shows which time a new host starts
        // with.
        if (seconds != host.idleRelease())
            host.setIdleRelease(seconds);
        host.warm(request());
        host.waitForQueue();
        // Exactly the idle time, so the release must come due at the deadline itself and not after
        // it.
        clock.advance(seconds);
        host.waitForQueue();
        QVERIFY(!host.isLoaded());
        QCOMPARE(log.matching("model unloaded"), QStringList{line});
    }

    void damagedModel()
    {
        LogCapture log("app.pemzo.mac.voice");
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        // Puts a good engine in place first, so the test can see that the failed load removes it.
        // The check set next accepts this folder, so it doesn't matter which of the two takes
        // effect first.
        host.warm({m_otherModel, {}, false});
        host.setCheck([&](const QString& dir) {
            return dir == m_model ? Health::damaged({"encoder.int8.onnx", "tokens.txt"}) : Health::ok();
        });
        Outcome outcome;
        host.load(request(), outcome.completion());
        host.waitForQueue();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.engine);
        const QString text = "the voice model is damaged (encoder.int8.onnx, tokens.txt): it's being repaired";
        QCOMPARE(damagedText(outcome.error), text);
        // damagedText returns only the description, so the error is thrown again to look at its
        // fields. Its type is already known from the comparison above, which would have ended the
        // test.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const VoiceEngineHost::Damaged& damaged) {
            QCOMPARE(damaged.dir, m_model);
            QCOMPARE(damaged.files, (QStringList{"encoder.int8.onnx", "tokens.txt"}));
        }
        // The failed load left nothing loaded: the engine before it is gone too.
        QVERIFY(!host.isLoaded());
        // The one recognizer made is the first model's; the damaged folder never got as far as the
        // library.
        QCOMPARE(control().count("createRecognizer"), 1);
        QCOMPARE(live(), 0);
        QCOMPARE(log.matching("model failed to load"), QStringList{"model failed to load: " + text});
        QCOMPARE(log.entries().last().type, QtCriticalMsg);
    }

    void libraryRefusal()
    {
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        control().refuse(true);
        Outcome outcome;
        host.load(request(), outcome.completion());
        host.waitForQueue();
        // Lifted only after the wait, since the queued load has to meet the refusal.
        control().refuse(false);
        QVERIFY(!outcome.engine);
        QCOMPARE(VoiceEngineHost::describe(outcome.error), QStringLiteral("The voice model couldn't be loaded."));
        QVERIFY(!host.isLoaded());
        // A failed load leaves no idle release waiting, as there is nothing to drop.
        QCOMPARE(clock.pendingCount(), 0);
    }

    void extraEngines()
    {
        FakeClock clock;
        const QString work = freshWork();
        VoiceEngineHost host(work, clock);
        // Returns the engine directly, with no queue to wait for. The number names the worker's
        // own folder below the host's work folder, here "worker-3", so engines don't write over
        // each other's files.
        VoiceEngineHost::Engine engine = host.extra(request(), 3);
        QVERIFY(engine);
        for (const char* file : {"ort.cfg", "bpe.vocab", "hotwords.txt"})
            QVERIFY2(QFile::exists(work + "/worker-3/" + file), file);
        // The caller alone owns a worker's engine; the host doesn't count it as loaded.
        QVERIFY(!host.isLoaded());

        host.warm(request());
        host.waitForQueue();
        const VoiceEngineHost::Engine another = host.extra(request(), 4);
        QVERIFY(another && another != engine);
        QVERIFY(host.isLoaded());
        // Worker 3, the host and worker 4 make three: equal requests aren't shared with workers.
        QCOMPARE(control().count("createRecognizer"), 3);
        engine.reset();
        // The host's engine and worker 4's are left.
        QCOMPARE(live(), 2);
    }

    // A worker never loads a folder that fails the check: the library would
    // end the process on a corrupt model.
    void extraRunsTheCheck()
    {
        FakeClock clock;
        VoiceEngineHost host(freshWork(), clock);
        host.setCheck([](const QString&) { return Health::damaged({"joiner.int8.onnx"}); });
        // With no completion to hand the error to, it is thrown to the caller, before any
        // recognizer is made.
        QVERIFY_THROWS_EXCEPTION(VoiceEngineHost::Damaged, (void)host.extra(request(), 1));
        QCOMPARE(control().count("createRecognizer"), 0);
    }

    void releaseAfterTheHostIsGone()
    {
        FakeClock clock;
        {
            VoiceEngineHost host(freshWork(), clock);
            host.warm(request());
            host.waitForQueue();
            // The pending call is the idle release that the load scheduled.
            QCOMPARE(clock.pendingCount(), 1);
        }
        QCOMPARE(live(), 0);
        // Passes the deadline with the host gone. The scheduled call must do nothing, since using
        // the host now would touch a destroyed object.
        clock.advance(600);
    }

    void bundledModels()
    {
        const QString vad = QCoreApplication::applicationDirPath() + "/resources/silero_vad.onnx";
        // The model file is an optional download, so its absence skips the test instead of failing
        // it.
        if (!QFile::exists(vad))
            QSKIP("silero_vad.onnx isn't beside the test program (run scripts/setup)");
        QCOMPARE(VoiceEngineHost::vadModel(), std::optional<QString>(vad));
        // No denoiser is expected beside the program, and that must come back as an empty value,
        // not as a path to a missing file.
        QVERIFY(!VoiceEngineHost::denoiserModel());
    }
};

QTEST_GUILESS_MAIN(TestVoiceEngineHost)
#include "TestVoiceEngineHost.moc"
