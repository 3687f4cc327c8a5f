/*
 * Checks how the sherpa-onnx library is searched for, opened, refused, cached and closed. Tests
 * that open it start this same executable again with just loaderChild selected, and pass the mode
 * and folders through PEMZO_LOADER_ variables. The child prints one OUTCOME line per attempt, and
 * the parent compares those lines with the expected text. searchPaths and find run in the parent
 * itself, which has to stay free of the library because find checks that it isn't mapped.
 */
#include "PemzoVoice/Engine/Sherpa.h"

#include "Support/FakeSherpaControl.h"
#include "Support/MappedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <optional>

using namespace pemzo;
using pemzo::test::FakeSherpaControl;

namespace {

// Folder of one variant of the fake library. The rows rely on each variant loading or failing in
// one particular way.
QString fake(const QString& variant)
{
    return FakeSherpaControl::folder(variant);
}

// The folder the search is expected to try last. It's built from the test executable's own
// location, so it follows the build wherever that is placed.
QString frameworks()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
}

// One outcome of opening the library, as the child prints it.
QString outcome(const std::shared_ptr<const Sherpa>& sherpa)
{
    return QStringLiteral("ok|") + sherpa->path + u'|' + sherpa->version;
}

// Six fields parted by bars: error, kind, symbol, version, folders joined by semicolons,
// description. A field that doesn't apply stays empty but keeps its bars, as in
// error|versionMismatch||9.9.9||The speech engine...
QString outcome(const Sherpa::LoadError& error)
{
    // Indexed by error.kind, so the names must stand in the order of the enumerators. A new kind
    // needs its name added here, or the lookup runs past the end.
    static const char* kinds[] = {"notFound", "missingSymbol", "versionMismatch"};
    return QStringLiteral("error|") + QLatin1String(kinds[error.kind]) + u'|' + error.symbol + u'|' + error.version
        + u'|' + error.folders.join(u';') + u'|' + error.description();
}

} // namespace

// Parent and child each construct this class and so each have their own m_dir. The parent
// therefore hands its fixtures over as full paths, and they last until the parent's object goes.
class TestSherpa : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // mkpath also succeeds on a folder that already exists, so several rows can ask for the same
    // one.
    QString emptyFolder()
    {
        const QString path = m_dir.filePath(QStringLiteral("empty"));
        QDir().mkpath(path);
        return path;
    }

    // A text file named like the library: the loader refuses it.
    QString textFolder()
    {
        const QString path = m_dir.filePath(QStringLiteral("text"));
        QDir().mkpath(path);
        QFile file(path + QStringLiteral("/libsherpa-onnx-c-api.so"));
        // Opening for writing truncates, so repeated calls leave the same content. The helper
        // returns a value, which rules out QVERIFY; qFatal ends the run instead. The file is
        // closed, and its text written out, when the function returns.
        if (!file.open(QIODevice::WriteOnly) || file.write("not a library\n") < 0)
            qFatal("can't write the text fixture");
        return path;
    }

    // Runs the loader in a fresh process, since the shared binding is cached
    // for the life of one; returns the outcome lines it printed.
    QStringList runChild(const QString& mode, const QStringList& extra, const std::optional<QString>& environment,
                         const QString& remove = {}, const QString& replace = {})
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PEMZO_LOADER_MODE"), mode);
        // The child splits this at the newlines and skips empty parts, so an empty list arrives as
        // an empty list and not as one empty folder.
        env.insert(QStringLiteral("PEMZO_LOADER_EXTRA"), extra.join(u'\n'));
        env.insert(QStringLiteral("PEMZO_LOADER_REMOVE"), remove);
        env.insert(QStringLiteral("PEMZO_LOADER_REPLACE"), replace);
        // Removed first so that a value from the surrounding shell can't reach the child. An
        // environment of nullopt thus means unset, while an empty string is passed on as set but
        // empty.
        env.remove(QStringLiteral("PEMZO_SHERPA_LIB"));
        if (environment)
            env.insert(QStringLiteral("PEMZO_SHERPA_LIB"), *environment);
        child.setProcessEnvironment(env);
        // A Qt Test executable given a function name runs that test function alone, so the child
        // doesn't start the whole suite again.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("loaderChild")});
        // Returning here destroys the QProcess, which kills a child that is still running.
        if (!child.waitForFinished(60000))
            return {QStringLiteral("child timed out")};
        QStringList lines;
        // Qt Test writes its own report to standard output too, so just the marked lines count; 8
        // is the length of the marker with its space.
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(QStringLiteral("OUTCOME ")))
                lines.append(line.mid(8));
        }
        // A failed check inside the child gives a nonzero exit code. The added line makes the
        // parent's comparison fail even if the printed outcomes were the expected ones.
        if (child.exitCode() != 0)
            lines.append(QStringLiteral("child failed"));
        return lines;
    }

private Q_SLOTS:
    void searchPaths_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<std::optional<QString>>("environment");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("frameworks only") << QStringList{} << std::optional<QString>{} << QStringList{frameworks()};
        QTest::newRow("extra first") << QStringList{"/a", "/b"} << std::optional<QString>{}
                                     << QStringList{"/a", "/b", frameworks()};
        // The trailing slash is expected back unchanged: the value is listed as it was set, not
        // normalised.
        QTest::newRow("environment before frameworks")
            << QStringList{"/a"} << std::optional<QString>{"/env/x/"} << QStringList{"/a", "/env/x/", frameworks()};
        // Set but empty differs from unset: it still adds an entry, the empty path, ahead of the
        // frameworks folder.
        QTest::newRow("empty environment kept as set")
            << QStringList{} << std::optional<QString>{""} << QStringList{"", frameworks()};
    }

    void searchPaths()
    {
        QFETCH(QStringList, extra);
        QFETCH(std::optional<QString>, environment);
        QFETCH(QStringList, expected);
        // The rows expect this folder at the end of the list, which can't be asked of a build that
        // has none.
        if (!QFileInfo(frameworks()).isDir())
            QSKIP("the build puts no lib folder beside this test");
        if (environment)
            qputenv("PEMZO_SHERPA_LIB", environment->toUtf8());
        else
            qunsetenv("PEMZO_SHERPA_LIB");
        QCOMPARE(Sherpa::searchPaths(extra), expected);
        // Keeps the variable from later tests in this process. A failed comparison returns before
        // this line, but each row sets or clears the variable first, so the next row isn't
        // affected.
        qunsetenv("PEMZO_SHERPA_LIB");
    }

    // The rows show two ways to treat a bad folder. One without the file, or with a file that
    // can't be opened, is passed over. A library that opens but lacks a needed function or has the
    // wrong version ends the search with an error, even when a complete one follows.
    void loader_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<std::optional<QString>>("environment");
        QTest::addColumn<QString>("expected");
        const QString missingFront = QStringLiteral("error|missingSymbol|SherpaOnnxVoiceActivityDetectorFront|||"
                                                    "The speech engine is incomplete "
                                                    "(SherpaOnnxVoiceActivityDetectorFront).");
        QTest::newRow("env folder without the file: the frameworks folder's real library")
            << QStringList{} << std::optional<QString>{emptyFolder()}
            << QStringLiteral("ok|") + frameworks() + QStringLiteral("/libsherpa-onnx-c-api.so|1.13.8");
        QTest::newRow("a text file named like the library is passed over")
            << QStringList{textFolder(), fake("complete")} << std::optional<QString>{}
            << QStringLiteral("ok|") + fake("complete") + QStringLiteral("/libsherpa-onnx-c-api.so|1.13.8");
        QTest::newRow("environment before the frameworks folder")
            << QStringList{} << std::optional<QString>{fake("complete")}
            << QStringLiteral("ok|") + fake("complete") + QStringLiteral("/libsherpa-onnx-c-api.so|1.13.8");
        // The two folders tell the order apart: were the environment searched first, the other
        // version would be met first and the outcome would be a versionMismatch.
        QTest::newRow("extra folders before the environment")
            << QStringList{fake("complete")} << std::optional<QString>{fake("otherVersion")}
            << QStringLiteral("ok|") + fake("complete") + QStringLiteral("/libsherpa-onnx-c-api.so|1.13.8");
        QTest::newRow("no Front ends the load though the next folder is complete")
            << QStringList{fake("noFront"), fake("complete")} << std::optional<QString>{} << missingFront;
        // A null version counts as a mismatch, and the question mark takes its place both in the
        // version field and in the message.
        QTest::newRow("null version reads ?")
            << QStringList{fake("nullVersion")} << std::optional<QString>{}
            << QStringLiteral("error|versionMismatch||?||The speech engine (sherpa-onnx ?) doesn't match this "
                              "build (1.13.8).");
        QTest::newRow("another version is refused")
            << QStringList{fake("otherVersion"), fake("complete")} << std::optional<QString>{}
            << QStringLiteral("error|versionMismatch||9.9.9||The speech engine (sherpa-onnx 9.9.9) doesn't match "
                              "this build (1.13.8).");
        // The denoiser's functions aren't required for loading. Their absence matters when a
        // SpeechDenoiser is built, which TestSpeechDenoiser.cpp covers.
        QTest::newRow("without the denoiser it loads")
            << QStringList{fake("noDenoiser")} << std::optional<QString>{}
            << QStringLiteral("ok|") + fake("noDenoiser") + QStringLiteral("/libsherpa-onnx-c-api.so|1.13.8");
    }

    void loader()
    {
        QFETCH(QStringList, extra);
        QFETCH(std::optional<QString>, environment);
        QFETCH(QString, expected);
        // A row whose expected text names the frameworks folder needs the real library; the rest
        // use the fakes and run without it.
        if (expected.contains(frameworks()) && !QFileInfo::exists(frameworks() + QStringLiteral("/libsherpa-onnx-c-api.so")))
            QSKIP("the speech library isn't installed (scripts/setup)");
        // Comparing whole lists also demands exactly one outcome, so an extra line such as the one
        // for a failed child is caught.
        QCOMPARE(runChild(QStringLiteral("shared"), extra, environment), QStringList{expected});
    }

    // Nothing opens: notFound, carrying every folder searched.
    void noLibraryIsNotFound()
    {
        // Three ways to have no library: no file in the folder, a file the loader refuses, and a
        // folder that doesn't exist. The load mode searches just the folders given, so an
        // installed library in the frameworks folder can't turn this into a success.
        const QStringList folders{emptyFolder(), textFolder(), m_dir.filePath(QStringLiteral("absent"))};
        const QStringList lines = runChild(QStringLiteral("load"), folders, std::nullopt);
        QCOMPARE(lines, QStringList{QStringLiteral("error|notFound|||") + folders.join(u';')
                                    + QStringLiteral("|The speech engine (sherpa-onnx) isn't installed with the app.")});
    }

    void find_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected");
        const QString library = QStringLiteral("/libsherpa-onnx-c-api.so");
        // The loader refuses otherVersion, yet it's a hit here: find doesn't judge the version.
        QTest::newRow("the first folder's library")
            << QStringList{fake("otherVersion"), fake("complete")} << fake("otherVersion") + library;
        QTest::newRow("a text file named like the library is passed over")
            << QStringList{emptyFolder(), textFolder(), fake("complete")} << fake("complete") + library;
        // An empty expected path means that find has to throw.
        QTest::newRow("none") << QStringList{emptyFolder(), textFolder(), m_dir.filePath(QStringLiteral("absent"))}
                              << QString();
    }

    // Finding tells what a load would try, without loading it.
    void find()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        try {
            QCOMPARE(Sherpa::find(folders), expected);
        } catch (const Sherpa::LoadError& error) {
            // Fails the row if find threw although a path was expected; otherwise the error must
            // list the very folders that were passed in.
            QVERIFY(expected.isEmpty());
            QCOMPARE(error, Sherpa::LoadError::notFoundIn(folders));
        }
        // find runs in this process, so a library it left open would show up here. The check also
        // depends on the other tests leaving their loading to child processes.
        QVERIFY(!pemzo::test::isMapped(QStringLiteral("libsherpa-onnx-c-api.so")));
    }

    // A failed load is never retried: the second call gives the same error
    // though its folder is gone and the next call names a complete library.
    void failureIsCached()
    {
        // The child deletes the folder it loaded from, so it gets a copy and the fake's own folder
        // stays for the other tests.
        const QString copy = m_dir.filePath(QStringLiteral("incomplete"));
        QDir().mkpath(copy);
        QVERIFY(QFile::copy(fake("noFront") + QStringLiteral("/libsherpa-onnx-c-api.so"),
                            copy + QStringLiteral("/libsherpa-onnx-c-api.so")));
        // The fourth argument is what the child removes: a folder in cached mode, the library file
        // itself in closing mode.
        const QStringList lines = runChild(QStringLiteral("cached"), {copy}, std::nullopt, copy);
        QCOMPARE(lines.size(), 2);
        // The first line is checked on its own, since two equal lines could also come from the
        // wrong failure twice.
        QVERIFY2(lines[0].startsWith(QStringLiteral("error|missingSymbol|SherpaOnnxVoiceActivityDetectorFront")),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], lines[0]);
    }

    void closeUnused_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("reloaded");
        // LIBRARY is swapped for the path of the row's copy, which closeUnused builds.
        QTest::newRow("the same library opens again") << QString() << QStringLiteral("ok|LIBRARY|1.13.8");
        QTest::newRow("another version in its place is refused")
            << QStringLiteral("otherVersion")
            << QStringLiteral("error|versionMismatch||9.9.9||The speech engine (sherpa-onnx 9.9.9) doesn't match "
                              "this build (1.13.8).");
    }

    // Closed only once nothing holds the binding; the next use opens the
    // library again from the first call's folders (not its own), or tells
    // why it can't.
    void closeUnused()
    {
        QFETCH(QString, replacement);
        QFETCH(QString, reloaded);
        // Each row gets its own folder, closing-same or closing-otherVersion. QFile::copy doesn't
        // overwrite, so a shared folder would make the second row's copy fail.
        const QString copy = m_dir.filePath(QStringLiteral("closing-") + (replacement.isEmpty() ? "same" : replacement));
        QDir().mkpath(copy);
        const QString library = copy + QStringLiteral("/libsherpa-onnx-c-api.so");
        QVERIFY(QFile::copy(fake("complete") + QStringLiteral("/libsherpa-onnx-c-api.so"), library));
        const QString replace =
            replacement.isEmpty() ? QString() : fake(replacement) + QStringLiteral("/libsherpa-onnx-c-api.so");
        const QStringList lines = runChild(QStringLiteral("closing"), {copy}, std::nullopt, library, replace);
        // The four lines follow the child's steps: the first open, a close tried while the binding
        // is held, a close after its release, and the reopening.
        QCOMPARE(lines, (QStringList{QStringLiteral("ok|") + library + QStringLiteral("|1.13.8"),
                                     QStringLiteral("held: open, mapped"), QStringLiteral("unused: closed, unmapped"),
                                     QString(reloaded).replace(QStringLiteral("LIBRARY"), library)}));
    }

    // A test slot so that runChild can select it by name. In an ordinary run the mode is unset and
    // it skips itself.
    void loaderChild()
    {
        const QString mode = qEnvironmentVariable("PEMZO_LOADER_MODE");
        if (mode.isEmpty())
            QSKIP("runs only as the child of the loader tests");
        const QStringList extra = qEnvironmentVariable("PEMZO_LOADER_EXTRA").split(u'\n', Qt::SkipEmptyParts);
        const auto print = [](const QString& line) {
            std::printf("OUTCOME %s\n", line.toUtf8().constData());
            // Flushed at once, so a crash later in the child can't lose an outcome already
            // printed.
            std::fflush(stdout);
        };
        // Turns a binding or a LoadError into one printed line, so the parent can count attempts
        // by counting lines. Other exceptions aren't caught here.
        const auto attempt = [&](const std::function<std::shared_ptr<const Sherpa>()>& open) {
            try {
                print(outcome(open()));
            } catch (const Sherpa::LoadError& error) {
                print(outcome(error));
            }
        };
        if (mode == QLatin1String("load")) {
            attempt([&] { return Sherpa::load(extra); });
            return;
        }
        if (mode == QLatin1String("closing")) {
            std::shared_ptr<const Sherpa> held;
            // The assignment keeps a reference in held, while the copy that is returned goes away
            // after printing. From here on held is this function's one hold on the binding.
            attempt([&] { return held = Sherpa::shared(extra); });
            const auto state = [](const char* when, bool closed) {
                return QLatin1String(when) + (closed ? QStringLiteral(": closed, ") : QStringLiteral(": open, "))
                    + (pemzo::test::isMapped(QStringLiteral("libsherpa-onnx-c-api.so")) ? QStringLiteral("mapped")
                                                                                       : QStringLiteral("unmapped"));
            };
            // The argument is evaluated before state's body runs, so the mapping is read after
            // closeUnused has had its chance to close.
            print(state("held", Sherpa::closeUnused()));
            // Without this the next closeUnused would find the binding still in use and leave the
            // library open.
            held.reset();
            print(state("unused", Sherpa::closeUnused() && !Sherpa::isLoaded()));
            const QString library = qEnvironmentVariable("PEMZO_LOADER_REMOVE");
            const QString replacement = qEnvironmentVariable("PEMZO_LOADER_REPLACE");
            // The old file has to go first because QFile::copy won't overwrite it. The swap comes
            // after the close, so the reopening meets the new file.
            if (!replacement.isEmpty() && !(QFile::remove(library) && QFile::copy(replacement, library)))
                QFAIL("the library couldn't be replaced");
            // noFront makes the choice of folder visible: if this call's own folder were used, the
            // outcome would be a missingSymbol error instead of the expected line.
            attempt([&] { return Sherpa::shared({fake("noFront")}); });
            return;
        }
        attempt([&] { return Sherpa::shared(extra); });
        if (mode == QLatin1String("cached")) {
            // With the first folder gone and a complete library named next, a retry in either
            // place would change the second line; an unchanged one shows the cached error.
            QVERIFY(QDir(qEnvironmentVariable("PEMZO_LOADER_REMOVE")).removeRecursively());
            attempt([&] { return Sherpa::shared({fake("complete")}); });
        }
    }
};

QTEST_GUILESS_MAIN(TestSherpa)
#include "TestSherpa.moc"
