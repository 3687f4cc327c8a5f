// The public-build check: its lines in a public build and in the personal
// one, the faults each line catches, and the pictures it draws.

#include "PemzoClipboardKit/SelfChecks/PublicCheck.h"

#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/SelfChecks.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Cloud/CloudConfig.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/StandardOutput.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <optional>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Part = ParakeetV2::Part;
// Line texts or variable names, each with a value.
using Texts = QMap<QString, QString>;

// Sixty-four hex digits, the length of a SHA-256 digest. The two differ, so the encoder's digest
// can't stand in for the joiner's unnoticed.
const QString encoderDigest(64, u'e');
const QString joinerDigest(64, u'1');

// A public build as it is published: its own identifier and the digests of
// its own speech model.
QJsonObject publicBundle()
{
    return {{"BundleIdentifier", Edition::publicBundleID},
            {"PemzoEdition", "public"},
            {"PemzoSpeechEncoderSHA256", encoderDigest},
            {"PemzoSpeechJoinerSHA256", joinerDigest}};
}

// Every line of a public build that passes, pictures drawn into `into`.
QStringList passingLines(const QString& into)
{
    // The order counts, since the tests compare whole lists. Lines led by spaces are details,
    // neither passed nor failed; the last line is the verdict.
    return {"ok   the public edition (Pemzo)",
            "ok   its own bundle id: app.pemzo.desktop",
            "ok   its own keyring items (service app.pemzo.desktop)",
            "ok   its own folder: " + HistoryStore::defaultDirectory(),
            "ok   accounts on https://api.pemzo.app",
            "ok   the speech model, Pemzo Speech, from the CDN, pinned: "
            "https://models.pemzo.app/pemzo-speech-0.6b-int8-v1/encoder.int8.onnx",
            "ok   the voice model store fetches it",
            "ok   hotwords at half strength on Pemzo Speech",
            "     Google sign-in not set up (no client id), Sign in with Apple off (Google only at launch)",
            "     not on Linux: the update feed, its signing key and the update framework",
            "     not on Linux: microphone and camera usage descriptions",
            "ok   compiled without the owner's paths",
            "     drew the first-run steps, Account and Clipboard into " + into,
            "Public check passed"};
}

// The passing lines with these texts turned to failures, the detail of the
// sign-in providers replaced when given, and the verdict to match.
QStringList linesWith(const QString& into, const Texts& failed, const QString& signIn)
{
    QStringList lines = passingLines(into);
    for (QString& line : lines) {
        for (auto it = failed.cbegin(); it != failed.cend(); ++it) {
            // A key is the beginning of a line's text after the mark. Once a line is turned it
            // starts with "FAIL ", so no later key can match it again.
            if (line.startsWith("ok   " + it.key()))
                line = "FAIL " + it.key() + it.value();
        }
        if (!signIn.isEmpty() && line.startsWith("     Google sign-in "))
            line = "     " + signIn;
    }
    // The verdict counts the keys, not the lines they turned. A key must therefore begin exactly
    // one passing line, or the number won't fit the list.
    if (!failed.isEmpty())
        lines.last() = QStringLiteral("Public check: %1 failed").arg(failed.size());
    return lines;
}

// Each picture and its size in points, in both appearances.
QMap<QString, QSize> expectedPictures()
{
    QMap<QString, QSize> pictures;
    // Six steps in two appearances give 12 pictures; the four window states below add 8, so 20
    // files are expected.
    for (int step = 0; step <= 5; ++step) {
        for (const char* appearance : {"-light.png", "-dark.png"})
            pictures.insert(QStringLiteral("onboarding-%1").arg(step) + QString::fromLatin1(appearance), QSize(560, 520));
    }
    for (const char* name : {"account-signed-out", "account-signed-in", "account-key-differs", "clipboard-linked"}) {
        for (const char* appearance : {"-light.png", "-dark.png"})
            pictures.insert(QString::fromLatin1(name) + QString::fromLatin1(appearance), QSize(780, 620));
    }
    // The map keeps its names sorted, which lets its keys be compared directly with sortedFiles().
    return pictures;
}

// The mean grey level of every 8th pixel, 0 to 255.
double brightness(const QImage& image)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = 0; x < image.width(); x += 8, ++count)
            sum += qGray(image.pixel(x, y));
    }
    // An image that couldn't be loaded has no pixels; it gives 0 instead of a division by zero.
    return count ? sum / count : 0;
}

QStringList sortedFiles(const QString& folder)
{
    // Sorted again by plain string comparison, the order QMap uses for its keys, because QDir's
    // own name order may treat case differently.
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.sort();
    return files;
}

QStringList leftovers(const QString& folder)
{
    // Hidden entries and folders count too, so a work folder left behind shows up as well as a
    // file.
    return QDir(folder).entryList({"pemzo-public-check*"}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

// The edition, the bundle information, the seed folder and the environment are shared by the whole
// process. init() sets them for a passing public build before each test or data row, a test then
// changes what it is about, and cleanup() puts them back.
class TestPublicCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Temporary folders take the program's name; the keyring's bus socket
    // within one must stay inside a socket path's length.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("public-check")); }

    void init()
    {
        // emplace() makes a new folder for each row, so no pictures or work files carry over from
        // the row before.
        QVERIFY(m_dir.emplace().isValid());
        m_temporary = m_dir->filePath("tmp");
        QVERIFY(QDir().mkpath(m_temporary));
        for (const char* name : {"TMPDIR", "PEMZO_CLOUD_API", "PEMZO_MODELS", "PEMZO_MODEL_HUB"}) {
            // The old value is kept before the variable is removed. An unset variable is stored as
            // nullopt, apart from one set to an empty text, so that cleanup() can tell the two
            // apart.
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            // A server or model address set in the shell that runs the tests would otherwise
            // change the lines the check prints.
            qunsetenv(name);
        }
        // The store's work folder lies in the temporary folder: here, one of the test's own.
        qputenv("TMPDIR", QFile::encodeName(m_temporary));
        // Both overrides are needed and must agree: the identifier in the bundle is the public
        // edition's own. A row that changes one without the other makes lines fail.
        Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        BundleInfo::setMainForTesting(BundleInfo(publicBundle()));
    }

    void cleanup()
    {
        // The check must have removed its work folder by now. The guard matters because QDir takes
        // an empty path as the current folder, which would then be searched instead.
        if (!m_temporary.isEmpty() && QFileInfo(m_temporary).isDir())
            QCOMPARE(leftovers(m_temporary), QStringList());
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            // A variable that wasn't set before is removed again, not left as an empty one.
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
        m_saved.clear();
        // Set by the seed row of whatEachLineCatches(); left in place, it would fail the line on
        // the owner's paths in later tests.
        VoiceController::seed.reset();
        Edition::setCurrentForTesting(std::nullopt);
        BundleInfo::setMainForTesting(std::nullopt);
        // Deletes the folder with all the test put in it, so this comes after the search for
        // leftovers.
        m_dir.reset();
    }

    // The mode as the program runs it, in a public build that passes.
    void aPublicBuildPasses()
    {
        // This test goes by way of the command line, registering the modes, scanning the arguments
        // and running the request, where the others call PublicCheck::run() directly.
        SelfChecks::registerAll();
        const QString into = m_dir->filePath("review/pictures");
        const auto scan = CommandLineModes::scan({"pemzo", "--public-check", into});
        QVERIFY(scan.request);
        // Starts at a value that is not success, so the 0 compared below has to come from the run.
        int status = -1;
        const QStringList lines = stdoutOf([&] { status = CommandLineModes::run(*scan.request); });
        QCOMPARE(lines, passingLines(into));
        QCOMPARE(status, 0);
    }

    void whatEachLineCatches_data()
    {
        // Each row gives the faults to set up, then what they change in the passing lines: the
        // texts that fail and, if not empty, the new sign-in detail.
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<Texts>("environment");
        QTest::addColumn<bool>("seed");
        QTest::addColumn<Texts>("failed"); // line text → what it shows after it
        QTest::addColumn<QString>("signIn");

        const Texts none;
        // Ends just before the address, so each row adds the address it expects to be shown.
        const QString model = "the speech model, Pemzo Speech, from the CDN, pinned: ";
        const QString hotwords = "hotwords at half strength on Pemzo Speech";
        QJsonObject withoutDigests = publicBundle();
        // Both digests go, and two lines fail for it: the model's and the hotwords', which makes
        // the verdict "Public check: 2 failed".
        withoutDigests.remove("PemzoSpeechEncoderSHA256");
        withoutDigests.remove("PemzoSpeechJoinerSHA256");
        QJsonObject personalIdentifier = publicBundle();
        personalIdentifier.insert("BundleIdentifier", "app.pemzo.mac");
        QJsonObject noIdentifier = publicBundle();
        noIdentifier.remove("BundleIdentifier");
        QJsonObject signInSetUp = publicBundle();
        signInSetUp.insert("PemzoGoogleClientID", "123.apps.googleusercontent.com");
        signInSetUp.insert("PemzoAppleSignIn", true);

        // The address is read from the environment, and the line shows the one in use, not the one
        // that was wanted.
        QTest::newRow("another account server")
            << publicBundle() << Texts{{"PEMZO_CLOUD_API", "https://staging.example.net"}} << false
            << Texts{{"accounts on ", "https://staging.example.net"}} << QString();
        QTest::newRow("another model server")
            << publicBundle() << Texts{{"PEMZO_MODELS", "https://models.example.net"}} << false
            << Texts{{model, "https://models.example.net/pemzo-speech-0.6b-int8-v1/encoder.int8.onnx"}}
            << QString();
        // Such a build falls back to the published model, which is no Pemzo Speech.
        QTest::newRow("no digests of the speech model")
            << withoutDigests << none << false
            << Texts{{model, "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/"
                                              "resolve/1ab9323565ddb038682214b292f588070a538ce2/encoder.int8.onnx"},
                                      {hotwords, ""}}
            << QString();
        // One wrong identifier fails two lines. The keyring line keeps the text it has when it
        // passes, app.pemzo.desktop included; only its mark changes.
        QTest::newRow("the personal identifier")
            << personalIdentifier << none << false
            << Texts{{"its own bundle id: ", "app.pemzo.mac"},
                                      {"its own keyring items (service ", "app.pemzo.desktop)"}}
            << QString();
        // With no identifier there is nothing to show, so the line ends right after "its own
        // bundle id: ", its last space included.
        QTest::newRow("no identifier")
            << noIdentifier << none << false
            << Texts{{"its own bundle id: ", ""},
                                      {"its own keyring items (service ", "app.pemzo.desktop)"}}
            << QString();
        // The key is the whole line and the value is empty: this line fails without giving the
        // folder away.
        QTest::newRow("a seed folder compiled in")
            << publicBundle() << none << true << Texts{{"compiled without the owner's paths", ""}}
            << QString();
        // Nothing fails here; only the detail line differs, and the verdict stays "Public check
        // passed".
        QTest::newRow("sign-in set up")
            << signInSetUp << none << false << none << QString("Google sign-in set up, Sign in with Apple on");
    }

    // Each fault fails its own lines and no other; the detail lines never count.
    void whatEachLineCatches()
    {
        QFETCH(QJsonObject, bundle);
        QFETCH(Texts, environment);
        QFETCH(bool, seed);
        QFETCH(Texts, failed);
        QFETCH(QString, signIn);
        // Set before the part lists are built below, as their addresses depend on it. A row may
        // only use variables that init() saves, or its value would stay set for the tests after
        // it.
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            qputenv(qPrintable(it.key()), it.value().toUtf8());
        // Replaces the passing bundle from init() with the row's own.
        BundleInfo::setMainForTesting(BundleInfo(bundle));
        if (seed)
            VoiceController::seed = QStringLiteral("/home/owner/Models/parakeet");
        const QString into = m_dir->filePath("pictures");
        QStringList lines;
        // The output hands over each line as it is written. The list is declared first, so it
        // outlives the output that refers to it.
        CheckOutput out([&lines](const QString& line) { lines.append(line); });

        const bool passed = PublicCheck::run(into, BundleInfo::main(), SpeechBase::parts(Edition::current()),
                                             PemzoSpeech::parts(CloudConfig::current()), out);

        // The printed lines, the returned result and the failure count must tell the same story.
        // For the personal identifier that is two FAIL lines, false and 2.
        QCOMPARE(lines, linesWith(into, failed, signIn));
        QCOMPARE(passed, failed.isEmpty());
        QCOMPARE(out.failures(), failed.size());
    }

    void theModelLists_data()
    {
        QTest::addColumn<QList<Part>>("stock");
        QTest::addColumn<QList<Part>>("speech");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("shown");

        const QList<Part> served = PemzoSpeech::parts(CloudConfig::current());
        // A copy: changing it below leaves the served list as it was.
        QList<Part> otherDigest = served;
        // Only the third part's digest differs, while the addresses all still match. This shows
        // that the digests are compared too, and beyond the first part.
        otherDigest[2].sha256 = QString(64, u'0');
        QTest::newRow("both empty") << QList<Part>() << QList<Part>() << true << QString();
        // The address shown is that of the stock list's first part, so an empty stock list shows
        // none even though the server has parts.
        QTest::newRow("a stock model with no parts") << QList<Part>() << served << false << QString();
        QTest::newRow("a part the server doesn't serve")
            << otherDigest << served << false << served.first().url().toString();
        // The parts that remain are the same as the server's, so the shorter length alone has to
        // fail the line.
        QTest::newRow("one part fewer")
            << served.mid(0, 3) << served << false << served.first().url().toString();
    }

    // The stock model is the server's, part for part; with none on either side nothing differs.
    void theModelLists()
    {
        QFETCH(QList<Part>, stock);
        QFETCH(QList<Part>, speech);
        QFETCH(bool, passes);
        QFETCH(QString, shown);
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });

        // The two lists are passed in directly while the rest stays a passing public build, so at
        // most one line can fail.
        const bool passed = PublicCheck::run(m_dir->filePath("pictures"), BundleInfo::main(), stock, speech, out);

        const QString line = QString(passes ? "ok   " : "FAIL ")
            + "the speech model, Pemzo Speech, from the CDN, pinned: " + shown;
        // Looks for one line among all of them; if it is missing, the whole output is shown.
        QVERIFY2(lines.contains(line), qPrintable(lines.join(u'\n')));
        // The store's line has to hold whatever the two lists are.
        QVERIFY(lines.contains("ok   the voice model store fetches it"));
        QCOMPARE(passed, passes);
        QCOMPARE(out.failures(), passes ? 0 : 1);
    }

    void placesThatCantBeWritten_data()
    {
        // True means the place can be used, so each row spoils exactly one of the two.
        QTest::addColumn<bool>("pictures");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("a picture folder under a plain file") << false << true;
        QTest::newRow("a temporary folder that is a plain file") << true << false;
    }

    // Pictures that can't be written change no line; a store with no folder
    // of its own fails its line and nothing else.
    void placesThatCantBeWritten()
    {
        QFETCH(bool, pictures);
        QFETCH(bool, temporary);
        // A plain file used as a folder can't be written into by any user. Taking away permissions
        // would not stop a run as root.
        QTemporaryFile plain(m_dir->filePath("plain-XXXXXX"));
        // The file gets its real name only when it is opened, and the paths below are built from
        // that name.
        QVERIFY(plain.open());
        const QString into = pictures ? m_dir->filePath("pictures") : plain.fileName() + "/pictures";
        if (!temporary)
            qputenv("TMPDIR", QFile::encodeName(plain.fileName()));
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });

        const bool passed = PublicCheck::run(into, BundleInfo::main(), SpeechBase::parts(Edition::current()),
                                             PemzoSpeech::parts(CloudConfig::current()), out);

        // The failed line has nothing after its text, hence the empty value.
        const Texts failed =
            temporary ? Texts() : Texts{{"the voice model store fetches it", ""}};
        QCOMPARE(lines, linesWith(into, failed, QString()));
        QCOMPARE(passed, temporary);
        // The folder must exist when it could be made and must not when its parent is a plain
        // file.
        QCOMPARE(QFileInfo::exists(into), pictures);
    }

    // Every picture at its size, the appearances apart, each account state its own.
    void thePictures()
    {
        const QString into = m_dir->filePath("review");
        // The lines are dropped, since only the files matter here.
        CheckOutput out([](const QString&) {});
        QVERIFY(PublicCheck::run(into, BundleInfo::main(), SpeechBase::parts(Edition::current()),
                                 PemzoSpeech::parts(CloudConfig::current()), out));

        const QMap<QString, QSize> expected = expectedPictures();
        // The names must match exactly: an extra picture fails this as much as a missing one.
        QCOMPARE(sortedFiles(into), expected.keys());
        const qreal ratio = qApp->devicePixelRatio();
        QMap<QString, QImage> images;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QImage image(QDir(into).filePath(it.key()));
            QVERIFY2(!image.isNull(), qPrintable(it.key()));
            // Expected sizes are in points and files in pixels. At a ratio of 2 a first-run step
            // of 560 by 520 is 1120 by 1040.
            QCOMPARE(image.size(), it.value() * ratio);
            // One format for all, so that images comparing unequal below means different pixels
            // and not a different way of storing them.
            images.insert(it.key(), image.convertToFormat(QImage::Format_ARGB32));
        }
        for (const QString& name : expected.keys()) {
            if (name.endsWith("-light.png")) {
                const QString dark = QString(name).replace("-light.png", "-dark.png");
                // Strictly darker, so the same picture saved under both names fails.
                QVERIFY2(brightness(images.value(dark)) < brightness(images.value(name)), qPrintable(name));
            }
        }
        const QStringList account{"account-signed-out-light.png", "account-signed-in-light.png",
                                  "account-key-differs-light.png"};
        // Compares each pair once: 0 with 1, 0 with 2 and 1 with 2.
        for (qsizetype i = 0; i < account.size(); ++i) {
            for (qsizetype j = i + 1; j < account.size(); ++j)
                QVERIFY2(images.value(account[i]) != images.value(account[j]), qPrintable(account[i] + " " + account[j]));
        }
    }

    // The personal build reports what sets it apart from a public one.
    void thePersonalProgram()
    {
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        Edition::setCurrentForTesting(std::nullopt);
        // The owner's folders lie in the system's temporary folder, not two folders deep in ours.
        if (const std::optional<QByteArray>& temporary = m_saved.value("TMPDIR"))
            qputenv("TMPDIR", *temporary);
        else
            qunsetenv("TMPDIR");
        const OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QString into = m_dir->filePath("personal");
        // A copy, handed to the program alone; this process keeps its own environment.
        QProcessEnvironment environment = owner.environment();
        // The pictures follow the screen's pixel ratio.
        environment.insert("QT_SCALE_FACTOR", "2");

        const ProgramRun run = ProgramRun::of({"--public-check", into}, environment);

        // A failure to run the program is told apart from its exit status, which is expected to be
        // 1 here.
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        // These are regular expressions, so the dots, brackets and folder names that are meant
        // literally are escaped. The five FAIL lines are the five the verdict counts.
        const QStringList patterns{
            "FAIL the public edition \\(Pemzo Clipboard\\)",
            "FAIL its own bundle id: app\\.pemzo\\.mac",
            "ok   its own keyring items \\(service app\\.pemzo\\.mac\\)",
            "FAIL its own folder: " + QRegularExpression::escape(owner.dataFolder()),
            "ok   accounts on https://api\\.pemzo\\.app",
            "FAIL the speech model, Pemzo Speech, from the CDN, pinned: https://huggingface\\.co/.*/encoder\\.int8\\.onnx",
            "ok   the voice model store fetches it",
            "FAIL hotwords at half strength on Pemzo Speech",
            "     Google sign-in not set up \\(no client id\\), Sign in with Apple off \\(Google only at launch\\)",
            "     not on Linux: the update feed, its signing key and the update framework",
            "     not on Linux: microphone and camera usage descriptions",
            "ok   compiled without the owner's paths",
            "     drew the first-run steps, Account and Clipboard into " + QRegularExpression::escape(into),
            "Public check: 5 failed"};
        QVERIFY2(linesMatch(run.lines, patterns, &why), qPrintable(why));
        QCOMPARE(run.status, 1);
        QCOMPARE(sortedFiles(into), expectedPictures().keys());
        // The clipboard window of 780 by 620 points, at the scale factor of 2 set above.
        QCOMPARE(QImage(QDir(into).filePath("clipboard-linked-dark.png")).size(), QSize(1560, 1240));
        // The program had the owner's temporary folder, which the search in cleanup() doesn't
        // cover.
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
    }

private:
    // Optional so that init() can make a new folder for each test and cleanup() can delete it.
    std::optional<QTemporaryDir> m_dir;
    QString m_temporary;
    // The environment as it was before init(), by variable name; nullopt stands for one that was
    // not set.
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// Runs the tests with a GUI application, which drawing the pictures and asking for the pixel ratio
// need.
QTEST_MAIN(TestPublicCheck)
#include "TestPublicCheck.moc"
