/*
 * Pins down how a backup manifest is written and read, how a time becomes a backup's date name,
 * and which sentence a failure carries. One sample manifest exists twice, as a value and as its
 * exact JSON text. Rows make their input by replacing a piece of the text, and their expected
 * value by changing the matching field. What was read then goes through the writer and back as a
 * second check. The text pieces are constants joined in the order they are defined, so each must
 * stand below the ones it uses.
 */
#include "PemzoSyncCore/Backup/BackupManifest.h"

#include <QLocale>
#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace pemzo;
using namespace pemzo::MacBackup;

// Lets the type be a column of a data table, from which QFETCH takes it back by exactly this type.
Q_DECLARE_METATYPE(std::optional<Manifest>)
Q_DECLARE_METATYPE(Failure)

namespace {

// Sets each optional and gives the seven counts different values, so two fields swapped in reading
// or writing show up. It must stay in step with the JSON pieces below, which spell out the same
// values.
Manifest full()
{
    Manifest manifest;
    manifest.date = QStringLiteral("2026-12-17T08-05-09-042Z");
    manifest.created = 1'797'494'709'042;
    manifest.app = QStringLiteral("Pemzo Clipboard");
    manifest.appVersion = QStringLiteral("1.4");
    manifest.plainBytes = 40'000'000;
    manifest.parts = {Part{0, 33'555'088, QString(64, QLatin1Char('a'))}, Part{1, 6'445'628, QString(64, QLatin1Char('b'))}};
    manifest.stats = Stats{3, 1, 2, 4, 5, 6, 7, true};
    manifest.device = QStringLiteral("Studio");
    manifest.platform = QStringLiteral("mac");
    manifest.mac = QStringLiteral("0F1E2D3C");
    manifest.format = QStringLiteral("pemzo-mac-archive/1");
    return manifest;
}

Manifest withoutOptionals()
{
    Manifest manifest = full();
    manifest.device = manifest.platform = manifest.mac = manifest.format = std::nullopt;
    return manifest;
}

// parts and stats have no comma at either end, so a row can replace or move them. head opens the
// object and ends in a comma; optionals starts with a comma and closes the object.
const QByteArray parts = R"("parts":[{"n":0,"size":33555088,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},)"
                         R"({"n":1,"size":6445628,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}])";
const QByteArray head = R"({"v":2,"date":"2026-12-17T08-05-09-042Z","created":1797494709042,"app":"Pemzo Clipboard",)"
                        R"("appVersion":"1.4","partBytes":33554432,"chunkBytes":1048576,"plainBytes":40000000,)";
const QByteArray stats = R"("stats":{"clips":3,"images":1,"dictations":2,"words":4,"shortcuts":5,"modes":6,)"
                         R"("recordings":7,"includesImages":true})";
const QByteArray optionals = R"(,"device":"Studio","platform":"mac","mac":"0F1E2D3C","format":"pemzo-mac-archive/1"})";

const QByteArray written = head + parts + "," + stats + optionals;
// Without optionals nothing closes the object, so the brace is added here.
const QByteArray writtenWithoutOptionals = head + parts + "," + stats + "}";

// Replaces every occurrence in a copy. If `from` isn't found the text comes back unchanged, so a
// row whose pattern no longer fits the sample would test the plain written form instead.
QByteArray with(QByteArray json, const QByteArray& from, const QByteArray& to)
{
    return json.replace(from, to);
}

} // namespace

class TestBackupManifest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Keys in their table order, absent optional keys left out.
    void writtenForm()
    {
        QCOMPARE(full().toJson(), written);
        QCOMPARE(withoutOptionals().toJson(), writtenWithoutOptionals);
        // 64-bit integers stay whole, past what a double holds.
        Manifest large = full();
        large.created = std::numeric_limits<qint64>::max();
        // This is 2^53 + 1: a detour through a double would round it to 9007199254740992.
        large.plainBytes = 9007199254740993LL;
        large.stats.words = std::numeric_limits<qint64>::min();
        const QByteArray largeWritten =
            with(with(with(written, "1797494709042", "9223372036854775807"), "40000000", "9007199254740993"),
                 R"("words":4)", R"("words":-9223372036854775808)");
        QCOMPARE(large.toJson(), largeWritten);
        QCOMPARE(Manifest::fromJson(largeWritten), std::optional(large));
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<Manifest>>("manifest");
        const std::optional<Manifest> none;
        // Builds the expected value from a fresh full(), so a row names just the field that its
        // changed text affects.
        const auto changed = [](const std::function<void(Manifest&)>& change) {
            Manifest manifest = full();
            change(manifest);
            return std::optional(manifest);
        };

        QTest::newRow("the written form") << written << std::optional(full());
        QTest::newRow("optional keys absent") << writtenWithoutOptionals << std::optional(withoutOptionals());
        QTest::newRow("a null device reads as absent")
            << with(written, R"("device":"Studio")", R"("device":null)")
            << changed([](Manifest& m) { m.device = std::nullopt; });
        // head.mid(1) drops the opening brace, since stats now comes first and brings its own.
        QTest::newRow("unknown keys and another order")
            << QByteArray("{" + stats + R"(,"extra":[1,{"x":2}],)" + head.mid(1) + parts + optionals)
            << std::optional(full());
        QTest::newRow("stats from {}") << with(written, stats, R"("stats":{})")
                                       << changed([](Manifest& m) { m.stats = Stats(); });
        // The counts in stats are lenient: a wrong type gives 0 and the manifest still reads. The
        // same mistake in created, further down, refuses the whole manifest.
        QTest::newRow("stats with a text clips")
            << with(written, R"("clips":3)", R"("clips":"3")") << changed([](Manifest& m) { m.stats.clips = 0; });
        // A fraction isn't rounded or cut to 6; it counts as no number and gives 0.
        QTest::newRow("stats with a fractional count")
            << with(written, R"("modes":6)", R"("modes":6.5)") << changed([](Manifest& m) { m.stats.modes = 0; });
        QTest::newRow("includesImages false")
            << with(written, R"("includesImages":true)", R"("includesImages":false)")
            << changed([](Manifest& m) { m.stats.includesImages = false; });
        // The text isn't looked into: even "no" gives true.
        QTest::newRow("a text includesImages reads as true")
            << with(written, R"("includesImages":true)", R"("includesImages":"no")") << std::optional(full());
        QTest::newRow("int64 exact")
            << with(written, "1797494709042", "9223372036854775807")
            << changed([](Manifest& m) { m.created = std::numeric_limits<qint64>::max(); });
        // Reading keeps the version it finds and doesn't judge it; MacBackupService::open() is
        // what answers Failure::newer() for v 3.
        QTest::newRow("a later version still reads") << with(written, R"("v":2)", R"("v":3)")
                                                     << changed([](Manifest& m) { m.v = 3; });

        QTest::newRow("no created") << with(written, R"("created":1797494709042,)", "") << none;
        // One more than the largest qint64, 9223372036854775807, which the row "int64 exact"
        // accepts.
        QTest::newRow("created past int64") << with(written, "1797494709042", "9223372036854775808") << none;
        QTest::newRow("fractional created") << with(written, "1797494709042", "1797494709042.5") << none;
        QTest::newRow("created as text") << with(written, "1797494709042", R"("1797494709042")") << none;
        QTest::newRow("no stats") << with(written, stats + ",", "") << none;
        QTest::newRow("stats not an object") << with(written, stats, R"("stats":[])") << none;
        QTest::newRow("a part without sha256")
            << with(written, R"(,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")", "") << none;
        QTest::newRow("a part number as text") << with(written, R"("n":1)", R"("n":"1")") << none;
        QTest::newRow("parts not a list") << with(written, parts, R"("parts":{})") << none;
        QTest::newRow("a device that is a number") << with(written, R"("device":"Studio")", R"("device":7)") << none;
        // The manifest is whole and valid here, but inside a list.
        QTest::newRow("not an object") << QByteArray("[" + written + "]") << none;
        // Loses just the closing brace.
        QTest::newRow("not JSON") << written.chopped(1) << none;
    }

    void reading()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<Manifest>, manifest);
        const std::optional<Manifest> read = Manifest::fromJson(json);
        QCOMPARE(read, manifest);
        // Compares values and not texts, since the input may have unknown keys, another order or
        // counts that were replaced by 0.
        if (read)
            QCOMPARE(Manifest::fromJson(read->toJson()), read);
    }

    void whenIsTheCreationTime()
    {
        Manifest manifest;
        manifest.created = 1'700'000'000'123;
        QCOMPARE(manifest.when(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20, 123), Qt::UTC));
    }

    void dateNames_data()
    {
        QTest::addColumn<qint64>("millis");
        QTest::addColumn<QString>("name");
        QTest::newRow("1970") << qint64(0) << QStringLiteral("1970-01-01T00-00-00-000Z");
        // One millisecond before 1970 has to borrow from the second, minute, hour and day; cutting
        // toward zero would give a wrong name.
        QTest::newRow("just before") << qint64(-1) << QStringLiteral("1969-12-31T23-59-59-999Z");
        QTest::newRow("2026") << qint64(1'797'494'709'042) << QStringLiteral("2026-12-17T08-05-09-042Z");
    }

    // Whatever the machine's zone and language: this one is +12:45 and
    // writes Arabic-Indic digits.
    void dateNames()
    {
        QFETCH(qint64, millis);
        QFETCH(QString, name);
        // An unset variable comes back as a null array and one set to nothing as an empty one,
        // which lets the restoring step below tell them apart.
        const QByteArray zone = qgetenv("TZ");
        const QLocale locale;
        qputenv("TZ", "Pacific/Chatham");
        qputenv("LANG", "ar_EG.UTF-8");
        // The C library takes up a changed TZ when tzset() runs, so it is called after the change
        // and again after the restoring.
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("ar_EG")));
        // The name is kept and compared only after the locale and TZ are back, because a failing
        // QCOMPARE returns at once and would leave them changed for the tests that follow.
        const QString made = dateName(millis);
        QLocale::setDefault(locale);
        zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
        tzset();
        QCOMPARE(made, name);
    }

    void failureSentences_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("sentence");
        // The detail given to damaged() appears in brackets within the sentence.
        QTest::newRow("damaged") << Failure::damaged(QStringLiteral("part 2")) << "The backup is damaged (part 2).";
        QTest::newRow("notABackup") << Failure::notABackup() << "That isn't a Pemzo backup.";
        QTest::newRow("newer") << Failure::newer()
                               << "This backup is from a newer Pemzo Clipboard: update this one first.";
        QTest::newRow("noBackup") << Failure::noBackup() << "There's no computer backup yet.";
        QTest::newRow("wrongKey") << Failure::wrongKey() << "This backup was made with a different link code.";
        QTest::newRow("oldServer") << Failure::oldServer()
                                   << "Your sync server needs an update to keep backups: redeploy the Worker.";
        QTest::newRow("notFromAMac") << Failure::notFromAMac() << "That backup is a phone's, not a computer's.";
    }

    void failureSentences()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, sentence);
        QCOMPARE(failure.description(), sentence);
        // what() gives the same sentence as UTF-8 bytes, for code that catches the failure as a
        // plain exception.
        QCOMPARE(QString::fromUtf8(failure.what()), sentence);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBackupManifest)
#include "TestBackupManifest.moc"
