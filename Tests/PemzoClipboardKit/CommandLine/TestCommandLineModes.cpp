/*
 * Runs the command-line scan over a table of argument lists and compares the mode, its operands
 * and three flags with what each row expects. The flags are compared for rows without a mode too,
 * since an option can set them and still make no request. Separate tests cover the two number
 * readers and the lookup of an option's value. The last two tests hand a scanned request to run(),
 * whose result serves as the exit status.
 */
#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"

#include <QProcess>
#include <QTest>

using namespace pemzo;
using Id = CommandLineModeId;

Q_DECLARE_METATYPE(std::optional<CommandLineModeId>)

class TestCommandLineModes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The operands are compared as a whole map. A row therefore lists the defaults that the scan
    // fills in, such as "compare" false, and leaves out a key the scan doesn't set, such as
    // "workers" when its number doesn't read.
    void scan_data()
    {
        QTest::addColumn<QStringList>("args");
        // Ids are cast to int for this column, so no mode in the table may have an id of 0: scan()
        // would take its row for one without a request.
        QTest::addColumn<int>("mode"); // 0: the app starts
        QTest::addColumn<QVariantMap>("operands");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<bool>("lowPriority");
        QTest::addColumn<bool>("idleIO");

        const QString p = QStringLiteral("/usr/bin/pemzo");
        QTest::newRow("no arguments") << QStringList{p} << 0 << QVariantMap{} << false << false << false;
        QTest::newRow("link-code file is no mode")
            << QStringList{p, "--link-code-file", "/tmp/code"} << 0 << QVariantMap{} << false << false << false;
        // Passing by isn't limited to the exact name --link-code-file: this longer option leaves
        // headless false too, while an unknown one such as --voice-chek sets it.
        QTest::newRow("longer --link-code option passed by")
            << QStringList{p, "--link-code-xyz"} << 0 << QVariantMap{} << false << false << false;
        // The single argument stands in the program's place. It begins with two dashes and
        // headless still stays false, so the look for options starts at the second argument.
        QTest::newRow("the program path is not looked at for headless")
            << QStringList{"--odd-program-name"} << 0 << QVariantMap{} << false << false << false;
        QTest::newRow("link-code file passed by, then a mode")
            << QStringList{p, "--link-code-file", "/tmp/code", "--memory-check"} << int(Id::memoryCheck)
            << QVariantMap{} << true << false << false;
        // A value joined with "=" or another letter case is no match, so no mode is found.
        // Headless is set all the same.
        QTest::newRow("mode option matched as a whole argument only")
            << QStringList{p, "--memory-check=1", "--Memory-Check"} << 0 << QVariantMap{} << true << false << false;
        QTest::newRow("misspelt mode sets headless only")
            << QStringList{p, "--voice-chek", "a.wav"} << 0 << QVariantMap{} << true << false << false;
        // This mode needs two operands, the recording and the output. With one of them the scan
        // makes no request.
        QTest::newRow("dictation check lacking its output")
            << QStringList{p, "--dictation-check", "a.wav"} << 0 << QVariantMap{} << true << false << false;
        // The place on the command line doesn't decide between two modes: --voice-check comes
        // first with its operand in order, and the render preview still wins.
        QTest::newRow("render preview tested before voice check")
            << QStringList{p, "--voice-check", "a.wav", "--render-preview", "out"} << int(Id::renderPreview)
            << QVariantMap{{"folder", "out"}} << true << false << false;
        // The optional name is skipped when the argument in its place looks like an option. The
        // voice check below has no such rule for its model.
        QTest::newRow("render preview name not taken from an option")
            << QStringList{p, "--render-preview", "out", "--ui-check"} << int(Id::renderPreview)
            << QVariantMap{{"folder", "out"}} << true << false << false;
        QTest::newRow("render preview with a name")
            << QStringList{p, "--render-preview", "out", "panel"} << int(Id::renderPreview)
            << QVariantMap{{"folder", "out"}, {"name", "panel"}} << true << false << false;
        QTest::newRow("voice check model taken whatever it holds")
            << QStringList{p, "--voice-check", "a.wav", "--x"} << int(Id::voiceCheck)
            << QVariantMap{{"wav", "a.wav"}, {"model", "--x"}} << true << false << false;
        // The search stops at the first --ui-check and takes the argument after it as the folder,
        // here the second "--ui-check". The "b" is ignored.
        QTest::newRow("only the first occurrence counts")
            << QStringList{p, "--ui-check", "--ui-check", "b"} << int(Id::uiCheck)
            << QVariantMap{{"folder", "--ui-check"}} << true << false << false;
        QTest::newRow("dictation check with expected text and overlap")
            << QStringList{p, "--overlap", "--dictation-check", "a.wav", "o.txt", "hello"} << int(Id::dictationCheck)
            << QVariantMap{{"wav", "a.wav"}, {"out", "o.txt"}, {"expected", "hello"}, {"overlapOnly", true}} << true
            << false << false;
        // --compare stands where the output would, so there is no "out", yet it still counts as a
        // flag. --workers has nothing after it and leaves no key.
        QTest::newRow("transcribe check: --workers last, --compare as second operand")
            << QStringList{p, "--transcribe-check", "f.mp3", "--compare", "--workers"} << int(Id::transcribeCheck)
            << QVariantMap{{"file", "f.mp3"}, {"compare", true}} << true << false << false;
        QTest::newRow("transcribe check workers +5")
            << QStringList{p, "--transcribe-check", "f.mp3", "o", "--workers", "+5"} << int(Id::transcribeCheck)
            << QVariantMap{{"file", "f.mp3"}, {"out", "o"}, {"workers", 5}, {"compare", false}} << true << false
            << false;
        // A number that doesn't read leaves "workers" out of the map, so the runner can tell it
        // from a given count. No 0 is put in its place.
        QTest::newRow("workers 5x does not read")
            << QStringList{p, "--transcribe-check", "f", "--workers", "5x"} << int(Id::transcribeCheck)
            << QVariantMap{{"file", "f"}, {"compare", false}} << true << false << false;
        QTest::newRow("workers with a leading space does not read")
            << QStringList{p, "--transcribe-check", "f", "--workers", " 5"} << int(Id::transcribeCheck)
            << QVariantMap{{"file", "f"}, {"compare", false}} << true << false << false;
        QTest::newRow("batch takes every later argument")
            << QStringList{p, "--transcribe-batch-check", "out", "a", "--b"} << int(Id::transcribeBatchCheck)
            << QVariantMap{{"out", "out"}, {"inputs", QStringList{"a", "--b"}}} << true << false << false;
        QTest::newRow("dictation audit lowers priority and I/O")
            << QStringList{p, "--dictation-audit", "20"} << int(Id::dictationAudit) << QVariantMap{{"limit", 20}}
            << true << true << true;
        QTest::newRow("codec check lowers priority only")
            << QStringList{p, "--codec-check", "x"} << int(Id::codecCheck) << QVariantMap{} << true << true << false;
        // The noise bench wants three operands and gets two, so it makes no request. Its option
        // has set both low flags by then, and they stay set for the public check that is taken
        // instead.
        QTest::newRow("noise bench lacking operands lowers the later mode")
            << QStringList{p, "--public-check", "o.txt", "--noise-bench", "3", "noise"} << int(Id::publicCheck)
            << QVariantMap{{"out", "o.txt"}} << true << true << true;
        QTest::newRow("noise bench lacking operands, app starts low")
            << QStringList{p, "--noise-bench", "3", "noise"} << 0 << QVariantMap{} << true << true << true;
        // "many" is no whole number, so the takes fall back to 24; the operands after it keep
        // their places.
        QTest::newRow("noise bench takes default")
            << QStringList{p, "--noise-bench", "many", "n", "d"} << int(Id::noiseBench)
            << QVariantMap{{"takes", 24}, {"demand", "n"}, {"denoisers", "d"}} << true << true << true;
        QTest::newRow("far bench defaults")
            << QStringList{p, "--far-bench", "dir"} << int(Id::farBench)
            << QVariantMap{{"dir", "dir"}, {"ways", QStringList{"shipped"}}, {"vocabSpec", "owner"},
                           {"shard", QVariantList{0, 1}}, {"out", "far-bench.json"}}
            << true << true << true;
        // Splitting "1/2/3" gives three numbers, which is no shard. The key is then missing
        // altogether: the default of 0 and 1 applies when --shard isn't given. "a,,b" loses its
        // empty piece and gives two ways.
        QTest::newRow("far bench three shard numbers give no shard")
            << QStringList{p, "--far-bench", "dir", "--shard", "1/2/3", "--ways", "a,,b", "--room", "2.5"}
            << int(Id::farBench)
            << QVariantMap{{"dir", "dir"}, {"ways", QStringList{"a", "b"}}, {"vocabSpec", "owner"}, {"room", 2.5},
                           {"out", "far-bench.json"}}
            << true << true << true;
        QTest::newRow("far bench shard with a non-number")
            << QStringList{p, "--far-bench", "dir", "--shard", "1/x"} << int(Id::farBench)
            << QVariantMap{{"dir", "dir"}, {"ways", QStringList{"shipped"}}, {"vocabSpec", "owner"},
                           {"out", "far-bench.json"}}
            << true << true << true;
        QTest::newRow("far isolate mix and hq")
            << QStringList{p, "--far-isolate", "in", "out", "--mix", "40.5", "--hq"} << int(Id::farIsolate)
            << QVariantMap{{"dir", "in"}, {"out", "out"}, {"mix", 40.5}, {"highQuality", true}} << true << false
            << false;
        // Unlike --workers, a mix that doesn't read is replaced by a default, 100.0.
        QTest::newRow("far isolate mix not a number")
            << QStringList{p, "--far-isolate", "in", "out", "--mix", "lots"} << int(Id::farIsolate)
            << QVariantMap{{"dir", "in"}, {"out", "out"}, {"mix", 100.0}, {"highQuality", false}} << true << false
            << false;
        QTest::newRow("call sim")
            << QStringList{p, "--call-sim", "vp", "x"} << int(Id::callSim)
            << QVariantMap{{"voiceProcessing", true}, {"seconds", 5.0}, {"resilient", true}} << true << false << false;
        // An empty list means --explore was given with nothing after it; the next row, without the
        // option, has no key at all.
        QTest::newRow("call check explore last: empty list")
            << QStringList{p, "--call-check", "--explore"} << int(Id::callCheck)
            << QVariantMap{{"explore", QStringList{}}} << true << false << false;
        QTest::newRow("call check without explore: no list")
            << QStringList{p, "--call-check"} << int(Id::callCheck) << QVariantMap{} << true << false << false;
        QTest::newRow("start timing raw")
            << QStringList{p, "--start-timing", "--raw"} << int(Id::startTiming)
            << QVariantMap{{"voiceProcessing", false}} << true << false << false;
        QTest::newRow("mic mode check alone: 0 seconds")
            << QStringList{p, "--mic-mode-check"} << int(Id::micModeCheck) << QVariantMap{{"seconds", 0.0}} << true
            << false << false;
        QTest::newRow("beam audit is low priority")
            << QStringList{p, "--beam-audit"} << int(Id::beamAudit) << QVariantMap{} << true << true << true;
    }

    // The flags are checked before the early return, so rows without a mode cover them too. The
    // return keeps the later lines from reading an empty request.
    void scan()
    {
        QFETCH(QStringList, args);
        QFETCH(int, mode);
        QFETCH(QVariantMap, operands);
        QFETCH(bool, headless);
        QFETCH(bool, lowPriority);
        QFETCH(bool, idleIO);

        const auto result = CommandLineModes::scan(args);
        QCOMPARE(result.headless, headless);
        QCOMPARE(result.lowPriority, lowPriority);
        QCOMPARE(result.idleIO, idleIO);
        if (mode == 0) {
            QVERIFY(!result.request);
            return;
        }
        QVERIFY(result.request);
        QCOMPARE(int(result.request->id), mode);
        // Takes the expected text from the id, so the rows needn't repeat the option's spelling.
        QCOMPARE(result.request->option, CommandLineModes::optionName(result.request->id));
        QCOMPARE(result.request->operands, operands);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("fractional");
        QTest::newRow("5") << "5" << true << true;
        QTest::newRow("+5") << "+5" << true << true;
        QTest::newRow("-12") << "-12" << true << true;
        QTest::newRow("5x") << "5x" << false << false;
        QTest::newRow("leading space") << " 5" << false << false;
        QTest::newRow("trailing space") << "5 " << false << false;
        QTest::newRow("2.5") << "2.5" << false << true;
        QTest::newRow(".5") << ".5" << false << true;
        QTest::newRow("1e3") << "1e3" << false << true;
        QTest::newRow("empty") << "" << false << false;
        // The twenty digits pass the largest signed 64-bit number, 9223372036854775807. The whole
        // reading gives nothing instead of wrapping round, while a floating-point number can still
        // hold the size roughly.
        QTest::newRow("too large for 64 bits") << "99999999999999999999" << false << true;
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, whole);
        QFETCH(bool, fractional);
        QCOMPARE(CommandLineModes::wholeNumber(text).has_value(), whole);
        QCOMPARE(CommandLineModes::fractionalNumber(text).has_value(), fractional);
    }

    // The value is taken whatever it holds, even when it looks like an option. An option in last
    // place gives nothing, just like one that is absent.
    void optTakesTheFollowingArgument()
    {
        QCOMPARE(CommandLineModes::opt("--out", {"p", "--out", "--x"}), QStringLiteral("--x"));
        QVERIFY(!CommandLineModes::opt("--out", {"p", "--out"}));
        QVERIFY(!CommandLineModes::opt("--out", {"p"}));
    }

    // The scan accepts the mode without asking whether a runner exists; the failure shows in
    // run(), as status 1.
    void unbuiltModeSaysSoAndFails()
    {
        const auto scan = CommandLineModes::scan({"p", "--render-preview", "previews"});
        QVERIFY(scan.request);
        QCOMPARE(CommandLineModes::run(*scan.request), 1);
    }

    // The runner returns 7 only when the operand has reached it, so the one comparison covers both
    // the hand-over of the request and the status coming back.
    void registeredRunnerGivesTheExitStatus()
    {
        CommandLineModes::registerRunner(Id::voiceCheck, [](const CommandLineRequest& r) {
            return r.operands.value("wav").toString() == QLatin1String("a.wav") ? 7 : 0;
        });
        const auto scan = CommandLineModes::scan({"p", "--voice-check", "a.wav"});
        QCOMPARE(CommandLineModes::run(*scan.request), 7);
    }
};

// Makes a core application without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestCommandLineModes)
#include "TestCommandLineModes.moc"
