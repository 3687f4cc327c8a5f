/*
 * Exercises UserDefaults, a typed key-value store kept in a JSON file, through its public calls
 * and through the files it leaves on disk. The temporary folder made by init is the one piece of
 * shared state, and it is new for each test and data row. Most tests set values through one
 * instance, or write the file by hand, then open another instance on the same path and compare
 * what it reads. Functions ending in _data supply the rows for the test of the same name.
 */
#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace pemzo;

class TestUserDefaults : public QObject {
    Q_OBJECT

private:
    // The pemzo folder in this path is not made by init. A store's first write has to create it,
    // and tests that place the file by hand call mkpath first.
    QString settingsPath() const { return m_folder->filePath(QStringLiteral("pemzo/settings.json")); }
    // Assigning a new folder destroys the old QTemporaryDir, which deletes its directory with
    // whatever the last test left there.
    std::unique_ptr<QTemporaryDir> m_folder;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row reads
    // a file written by another. If a check fails here, the test function that follows is not run.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    // The second column is the type expected back, which is not always the type put in: integers
    // come back as 64-bit LongLong even when set as int.
    void valuesKeepTheirTypesAcrossAReload_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("typeAfterReload");

        const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456LL, Qt::UTC);
        QTest::newRow("bool true") << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("bool false") << QVariant(false) << int(QMetaType::Bool);
        QTest::newRow("int") << QVariant(42) << int(QMetaType::LongLong);
        QTest::newRow("int zero") << QVariant(0) << int(QMetaType::LongLong);
        // A double has 53 bits of precision and would round 9223372036854775807 up to 2^63, one
        // past the range of qint64.
        QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max()) << int(QMetaType::LongLong);
        QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min()) << int(QMetaType::LongLong);
        // JSON has a single number kind, so 1.0 and 1 can look alike as text. The value must still
        // come back as a double and not as an integer.
        QTest::newRow("double with no fraction") << QVariant(1.0) << int(QMetaType::Double);
        QTest::newRow("double 0.1") << QVariant(0.1) << int(QMetaType::Double);
        // This is the smallest positive double; any loss of magnitude turns it into zero.
        QTest::newRow("double tiny") << QVariant(5e-324) << int(QMetaType::Double);
        // JSON has no literal for infinity, so a plain number cannot carry it.
        QTest::newRow("double infinity") << QVariant(std::numeric_limits<double>::infinity()) << int(QMetaType::Double);
        QTest::newRow("string") << QVariant(QStringLiteral("Grüße \"quoted\" ✓")) << int(QMetaType::QString);
        QTest::newRow("empty string") << QVariant(QString()) << int(QMetaType::QString);
        QTest::newRow("string that looks like a number") << QVariant(QStringLiteral("12")) << int(QMetaType::QString);
        // The length is given because the bytes begin with NUL: without it the constructor would
        // stop there and make an empty array. Four escaped bytes and the five of " text" make 9.
        QTest::newRow("data with NUL and high bytes") << QVariant(QByteArray("\x00\x01\xff\x80 text", 9)) << int(QMetaType::QByteArray);
        QTest::newRow("empty data") << QVariant(QByteArray()) << int(QMetaType::QByteArray);
        QTest::newRow("date") << QVariant(date) << int(QMetaType::QDateTime);
        QTest::newRow("array of mixed types")
            << QVariant(QVariantList{QVariant(1), QVariant(2.0), QVariant(QStringLiteral("three")), QVariant(QByteArray("4"))})
            << int(QMetaType::QVariantList);
        QTest::newRow("empty array") << QVariant(QVariantList()) << int(QMetaType::QVariantList);
        QTest::newRow("dictionary")
            << QVariant(QVariantMap{{QStringLiteral("on"), true}, {QStringLiteral("count"), 3}, {QStringLiteral("scale"), 1.0}})
            << int(QMetaType::QVariantMap);
        // Puts a date inside a map inside a list inside a map, so types have to survive at depth
        // and not only at the top level.
        QTest::newRow("nested")
            << QVariant(QVariantMap{
                   {QStringLiteral("list"), QVariantList{QVariantMap{{QStringLiteral("when"), date}}, QVariantList{QVariant(7)}}},
                   {QStringLiteral("bytes"), QByteArray("\x00", 1)}})
            << int(QMetaType::QVariantMap);
    }

    // The writer's scope closes before the reader is made, so the reader can only answer from the
    // file.
    void valuesKeepTheirTypesAcrossAReload()
    {
        QFETCH(QVariant, value);
        QFETCH(int, typeAfterReload);

        {
            UserDefaults writer(settingsPath());
            writer.set(QStringLiteral("key"), value);
            QVERIFY(writer.lastWriteSucceeded());
            // The type is checked before the reload too: an int reads as LongLong from the moment
            // it is set, so callers see the same type before and after a restart.
            QCOMPARE(writer.object(QStringLiteral("key")).typeId(), typeAfterReload);
        }
        UserDefaults reader(settingsPath());
        const QVariant loaded = reader.object(QStringLiteral("key"));
        QCOMPARE(loaded.typeId(), typeAfterReload);
        // Compare the tagged form: it holds each nested value's type as well.
        QCOMPARE(UserDefaults::encode(loaded), UserDefaults::encode(value));
        // QCOMPARE allows doubles a small relative error and counts equal infinities as equal, so
        // the infinity row can pass through here as well.
        if (value.typeId() == QMetaType::Double)
            QCOMPARE(loaded.toDouble(), value.toDouble());
    }

    // NaN is unequal to itself under ==, so it is checked by its type and with isnan instead of by
    // comparing values.
    void nanSurvivesAReload()
    {
        {
            UserDefaults writer(settingsPath());
            writer.set(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
        }
        UserDefaults reader(settingsPath());
        QCOMPARE(reader.object(QStringLiteral("nan")).typeId(), int(QMetaType::Double));
        QVERIFY(std::isnan(reader.doubleValue(QStringLiteral("nan"))));
    }

    // The string, data, array and dictionary readers give nullopt for a stored value of another
    // type. The integer, double and bool readers convert among numbers and bools instead, and give
    // 0 or false for a missing key.
    void typedReadersAnswerOnlyForTheirType()
    {
        UserDefaults defaults(settingsPath());
        defaults.set(QStringLiteral("text"), QStringLiteral("hello"));
        defaults.set(QStringLiteral("bytes"), QByteArray("hello"));
        defaults.set(QStringLiteral("count"), 7);
        defaults.set(QStringLiteral("ratio"), 2.75);
        defaults.set(QStringLiteral("flag"), true);

        QCOMPARE(defaults.string(QStringLiteral("text")), std::optional<QString>(QStringLiteral("hello")));
        QCOMPARE(defaults.string(QStringLiteral("bytes")), std::nullopt);
        QCOMPARE(defaults.data(QStringLiteral("bytes")), std::optional<QByteArray>(QByteArray("hello")));
        QCOMPARE(defaults.data(QStringLiteral("text")), std::nullopt);
        QCOMPARE(defaults.array(QStringLiteral("count")), std::nullopt);
        QCOMPARE(defaults.dictionary(QStringLiteral("count")), std::nullopt);
        QCOMPARE(defaults.integer(QStringLiteral("count")), 7);
        // The fraction is cut off, not rounded: 2.75 reads as 2, where rounding would give 3.
        QCOMPARE(defaults.integer(QStringLiteral("ratio")), 2);
        QCOMPARE(defaults.integer(QStringLiteral("flag")), 1);
        QCOMPARE(defaults.doubleValue(QStringLiteral("count")), 7.0);
        QVERIFY(defaults.boolValue(QStringLiteral("flag")));
        QVERIFY(defaults.boolValue(QStringLiteral("count")));
        QVERIFY(!defaults.boolValue(QStringLiteral("missing")));
        QCOMPARE(defaults.integer(QStringLiteral("missing")), 0);
        QCOMPARE(defaults.string(QStringLiteral("missing")), std::nullopt);
    }

    // A lookup takes the set value first and the registered default second. For historyLimit that
    // gives 500, then 50 once set, then 500 again after remove.
    void registeredDefaultsAnswerUntilAValueIsSet()
    {
        UserDefaults defaults(settingsPath());
        defaults.registerDefaults({{QStringLiteral("historyLimit"), 500}, {QStringLiteral("pasteDirectly"), true}});

        QCOMPARE(defaults.integer(QStringLiteral("historyLimit")), 500);
        QVERIFY(defaults.boolValue(QStringLiteral("pasteDirectly")));
        // A default can be read but does not count as contained; contains answers for set values
        // only.
        QVERIFY(!defaults.contains(QStringLiteral("historyLimit")));

        defaults.set(QStringLiteral("historyLimit"), 50);
        defaults.set(QStringLiteral("pasteDirectly"), false);
        QCOMPARE(defaults.integer(QStringLiteral("historyLimit")), 50);
        // A set false must hide a default of true, so the lookup has to go by whether the key is
        // set and not by whether its value is true.
        QVERIFY(!defaults.boolValue(QStringLiteral("pasteDirectly")));
        QVERIFY(defaults.contains(QStringLiteral("historyLimit")));

        defaults.remove(QStringLiteral("historyLimit"));
        QCOMPARE(defaults.integer(QStringLiteral("historyLimit")), 500);
        QVERIFY(!defaults.contains(QStringLiteral("historyLimit")));

        // Setting an invalid value removes the key as well.
        defaults.set(QStringLiteral("pasteDirectly"), QVariant());
        QVERIFY(defaults.boolValue(QStringLiteral("pasteDirectly")));

        // Defaults live in memory only; the file holds set values.
        UserDefaults reloaded(settingsPath());
        // Both set values are gone by now and this instance has registered nothing, so a default
        // that had leaked into the file would show up here as a valid value.
        QVERIFY(!reloaded.object(QStringLiteral("historyLimit")).isValid());
        QVERIFY(!reloaded.object(QStringLiteral("pasteDirectly")).isValid());
    }

    void fileIsOwnerOnly()
    {
        UserDefaults defaults(settingsPath());
        defaults.set(QStringLiteral("key"), 1);
        QVERIFY(defaults.lastWriteSucceeded());

        const QFileDevice::Permissions ownerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // Qt reports the current user's rights in the User bits, beside the owner's. They are
        // masked out so that the comparison is about owner, group and others.
        QCOMPARE(QFile::permissions(settingsPath()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerReadWrite);
        const QFileDevice::Permissions folder = QFile::permissions(QFileInfo(settingsPath()).absolutePath());
        // Only the group and other bits are looked at; the folder's owner bits are left open.
        QCOMPARE(folder & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                           | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());

        // A file that someone opened up is closed again on the next write.
        QVERIFY(QFile::setPermissions(settingsPath(), ownerReadWrite | QFileDevice::ReadOther));
        defaults.set(QStringLiteral("key"), 2);
        QCOMPARE(QFile::permissions(settingsPath()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerReadWrite);
    }

    // The first row is JSON cut short. The others parse as JSON but have the wrong shape: a list
    // at the top, no format, or values that are not an object. In these cases the whole file is
    // given up, not a single entry.
    void malformedFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not JSON") << QByteArray("{\"format\": 1, \"values\": {");
        QTest::newRow("JSON array") << QByteArray("[1, 2]");
        QTest::newRow("no format") << QByteArray(R"({"values": {}})");
        QTest::newRow("values not an object") << QByteArray(R"({"format": 1, "values": [1]})");
    }

    void malformedFileIsKeptAside()
    {
        QFETCH(QByteArray, contents);
        // Opening a QFile for writing does not create missing folders, so the folder has to exist
        // first.
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        {
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }

        UserDefaults defaults(settingsPath());
        QVERIFY(!defaults.object(QStringLiteral("a")).isValid());

        const QStringList aside = QFileInfo(settingsPath()).dir().entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
        // QCOMPARE leaves the function on a mismatch, so first() below is not reached with an
        // empty list.
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(settingsPath()).dir().filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), contents);

        // The store goes on working with a fresh file.
        defaults.set(QStringLiteral("a"), 5);
        // A second instance shows that the new value went to settings.json itself and that the
        // file can be read again.
        UserDefaults reloaded(settingsPath());
        QCOMPARE(reloaded.integer(QStringLiteral("a")), 5);
    }

    // A file far past any real settings is set aside unread, as a damaged one is.
    void anOversizedFileIsSetAsideUnread()
    {
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        // 300 MiB is 314,572,800 bytes. The test depends on this being more than
        // UserDefaults::mostFileBytes.
        const qint64 size = qint64(300) << 20; // sparse: no room on the disk
        {
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        }
        UserDefaults defaults(settingsPath());
        QVERIFY(defaults.storedValues().isEmpty());
        const QStringList aside =
            QFileInfo(settingsPath()).dir().entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // An unchanged size shows that the file was moved aside whole and not cut down.
        QCOMPARE(QFileInfo(QFileInfo(settingsPath()).dir().filePath(aside.first())).size(), size);
        defaults.set(QStringLiteral("a"), 5);
        QCOMPARE(UserDefaults(settingsPath()).integer(QStringLiteral("a")), 5);
    }

    // A large file, parsed on a thread of its own, answers as a small one
    // does, from the first question on; one just past the bound is set aside.
    void aLargeFileIsReadWhole_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("kept");
        QTest::newRow("small") << qint64(4096) << true;
        // The sizes are built from the store's own limits, so they follow a change to either. The
        // rows need twice parsedAwayBytes to stay within mostFileBytes, and the bound is
        // inclusive: a file of exactly mostFileBytes is kept, one byte more is not.
        QTest::newRow("parsed away") << UserDefaults::parsedAwayBytes * 2 << true;
        QTest::newRow("at the bound") << UserDefaults::mostFileBytes << true;
        QTest::newRow("past the bound") << UserDefaults::mostFileBytes + 1 << false;
    }

    // Makes a file of an exact size by saving with an empty string, measuring the result, and then
    // setting a string long enough to fill the gap.
    void aLargeFileIsReadWhole()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, kept);
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        qsizetype length = 0;
        {
            UserDefaults writer(settingsPath());
            writer.set(QStringLiteral("a"), 7);
            writer.set(QStringLiteral("long"), QString());
            // In the file an x takes one byte, so the gap in bytes is the number of characters to
            // add. Were the file 150 bytes with the empty string, the 4096 row would need 3946.
            // The wanted size must not be below that starting size, or the length turns negative.
            length = qsizetype(bytes - QFileInfo(settingsPath()).size());
            writer.set(QStringLiteral("long"), QString(length, u'x'));
        }
        // Confirms the padding before anything rests on it. The row past the bound also shows that
        // the limit applies to reading and does not stop a write.
        QCOMPARE(QFileInfo(settingsPath()).size(), bytes);
        UserDefaults defaults(settingsPath());
        QCOMPARE(defaults.integer(QStringLiteral("a")), kept ? 7 : 0);
        QCOMPARE(defaults.string(QStringLiteral("long")).value_or(QString()).size(), kept ? length : 0);
        // Setting a file aside moves it, so settings.json is gone until the next write.
        QCOMPARE(QFileInfo::exists(settingsPath()), kept);
    }

    // Here the document is sound and one entry is not, so that entry alone is dropped, unlike the
    // files in malformedFileIsKeptAside.
    void oneMalformedValueDropsOnlyItself_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("unknown type") << QByteArray(R"({"type": "colour", "value": 1})");
        QTest::newRow("bool that is a string") << QByteArray(R"({"type": "bool", "value": "no"})");
        // A fraction under the int tag makes the entry malformed. It is not cut to 1, as integer()
        // does with a value stored as a double.
        QTest::newRow("int with a fraction") << QByteArray(R"({"type": "int", "value": 1.5})");
        // Qt's base64 decoding skips invalid characters by default and would give empty data here,
        // so dropping the entry takes a strict decode.
        QTest::newRow("data not base64") << QByteArray(R"({"type": "data", "value": "@@"})");
        // One bad element drops the whole array, so a caller does not get a list that is silently
        // shorter.
        QTest::newRow("bad element in array") << QByteArray(R"({"type": "array", "value": [{"type": "bool", "value": 3}]})");
        QTest::newRow("untagged value") << QByteArray("true");
    }

    void oneMalformedValueDropsOnlyItself()
    {
        QFETCH(QByteArray, bad);
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        // The bad entry stands between two good ones in the text, so the checks cover what comes
        // before it and what comes after.
        const QByteArray contents = R"({"format": 1, "values": {"dictation.sounds": {"type": "bool", "value": false}, )"
                                    R"("a": )" + bad + R"(, "historyLimit": {"type": "int", "value": 200}}})";
        {
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }

        UserDefaults defaults(settingsPath());
        // The defaults differ from the file so that an answer shows its source: false for
        // dictation.sounds can only be the stored value, and 9 for the dropped key can only be the
        // default.
        defaults.registerDefaults({{QStringLiteral("dictation.sounds"), true}, {QStringLiteral("a"), 9}});
        QCOMPARE(defaults.boolValue(QStringLiteral("dictation.sounds")), false);
        QCOMPARE(defaults.integer(QStringLiteral("historyLimit")), 200);
        QCOMPARE(defaults.integer(QStringLiteral("a")), 9);
        QCOMPARE(defaults.takeDroppedKeys(), QStringList{QStringLiteral("a")});
        // Taking the dropped keys also clears them, so a second call gives an empty list.
        QCOMPARE(defaults.takeDroppedKeys(), QStringList());

        // The file as it was is kept beside the one in use.
        const QStringList aside = QFileInfo(settingsPath()).dir().entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(settingsPath()).dir().filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), contents);

        // The next write leaves the bad entry out and keeps the rest.
        defaults.set(QStringLiteral("b"), 1);
        UserDefaults reloaded(settingsPath());
        QCOMPARE(reloaded.boolValue(QStringLiteral("dictation.sounds")), false);
        QCOMPARE(reloaded.integer(QStringLiteral("historyLimit")), 200);
        QVERIFY(!reloaded.contains(QStringLiteral("a")));
        QCOMPARE(reloaded.takeDroppedKeys(), QStringList());
    }

    // An open store answers from memory and does not notice another instance's write until
    // reload() is called.
    void reloadPicksUpAnotherWriter()
    {
        UserDefaults first(settingsPath());
        UserDefaults second(settingsPath());
        first.set(QStringLiteral("mode"), QStringLiteral("fast"));
        QVERIFY(!second.object(QStringLiteral("mode")).isValid());
        second.reload();
        QCOMPARE(second.string(QStringLiteral("mode")), std::optional<QString>(QStringLiteral("fast")));
    }

    // These are bounds for turning a stored double into a qint64. The valid range is lopsided:
    // -2^63 fits, 2^63 does not.
    void handEditedNumbersOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<qint64>("reads"); // the registered default, 7, when it counts as absent
        QTest::newRow("1e300") << QByteArray("1e300") << qint64(7);
        QTest::newRow("-1e300") << QByteArray("-1e300") << qint64(7);
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << qint64(7);
        // Doubles just below 2^63 are 1024 apart, so 2^63 - 1024 = 9223372036854774784 is the
        // largest one that still fits.
        QTest::newRow("just inside") << QByteArray("9223372036854774784") << qint64(9223372036854774784LL);
        QTest::newRow("-2^63") << QByteArray("-9223372036854775808") << std::numeric_limits<qint64>::min();
        QTest::newRow("with a fraction") << QByteArray("12.75") << qint64(12);
    }
    // A number no integer can hold, in a hand-edited settings.json, reads as absent.
    void handEditedNumbersOutOfRange()
    {
        QFETCH(QByteArray, literal);
        QFETCH(qint64, reads);
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"format": 1, "values": {"lastSeq": {"type": "double", "value": )" + literal + "}}}");
        // The file object stays alive to the end of the test, so it must be closed here for the
        // text to be on disk before the store reads it.
        file.close();
        UserDefaults defaults(settingsPath());
        // With no default registered yet, an absent value reads as 0. The 7 in the table marks
        // absence, so a row could not use 7 as a number really read from the file.
        QCOMPARE(defaults.integer(QStringLiteral("lastSeq")), reads == 7 ? 0 : reads);
        defaults.registerDefaults({{QStringLiteral("lastSeq"), 7}});
        QCOMPARE(defaults.integer(QStringLiteral("lastSeq")), reads);
    }

    void valueOfAnUnkeepableTypeIsRefused()
    {
        UserDefaults defaults(settingsPath());
        defaults.set(QStringLiteral("point"), 1);
        // QSize is not a type the store keeps, so this call changes nothing and the earlier 1
        // stays. An invalid QVariant is different: setting one removes the key.
        defaults.set(QStringLiteral("point"), QVariant(QSize(1, 2)));
        QCOMPARE(defaults.integer(QStringLiteral("point")), 1);
        // One element that cannot be kept refuses the whole list, not just that element.
        defaults.set(QStringLiteral("list"), QVariantList{QVariant(1), QVariant(QSize(1, 2))});
        QVERIFY(!defaults.object(QStringLiteral("list")).isValid());
    }

    void failedWriteIsReportedAndKeepsTheValueInMemory()
    {
        // A file where the settings folder should be makes every write fail.
        QFile blocker(m_folder->filePath(QStringLiteral("pemzo")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        UserDefaults defaults(settingsPath());
        defaults.set(QStringLiteral("key"), 3);
        QVERIFY(!defaults.lastWriteSucceeded());
        // The value is answered from memory although it never reached the disk. lastWriteSucceeded
        // is what tells a caller that it will not outlive the instance.
        QCOMPARE(defaults.integer(QStringLiteral("key")), 3);
    }

    // A store made without a path has no file. Its lastWriteSucceeded still answers true, so
    // callers need no special case for it.
    void memoryStoreWritesNothing()
    {
        UserDefaults defaults;
        defaults.set(QStringLiteral("key"), true);
        QVERIFY(defaults.boolValue(QStringLiteral("key")));
        QVERIFY(defaults.lastWriteSucceeded());
        QVERIFY(QDir(m_folder->path()).isEmpty());
    }

    // An empty optional in the second column means that the copy must not contain the key at all,
    // which is not the same as reading 0.
    void inMemoryCopyLeavesTheFileAlone_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("contents"); // none: no file
        QTest::addColumn<std::optional<qint64>>("reads");
        QTest::newRow("settings") << std::optional<QByteArray>(R"({"format": 1, "values": {"a": {"type": "int", "value": 4}}})")
                                  << std::optional<qint64>(4);
        QTest::newRow("a newer format") << std::optional<QByteArray>(R"({"format": 2, "values": {}})")
                                        << std::optional<qint64>();
        QTest::newRow("not JSON") << std::optional<QByteArray>("{") << std::optional<qint64>();
        QTest::newRow("no file") << std::optional<QByteArray>() << std::optional<qint64>();
    }

    // Opening a malformed file as a normal store moves it aside. inMemoryCopy must read the same
    // path without moving, creating or changing anything, even when a value is set on the copy.
    void inMemoryCopyLeavesTheFileAlone()
    {
        QFETCH(std::optional<QByteArray>, contents);
        QFETCH(std::optional<qint64>, reads);
        const QString folder = QFileInfo(settingsPath()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        if (contents) {
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(*contents);
        }

        const std::unique_ptr<UserDefaults> copy = UserDefaults::inMemoryCopy(settingsPath());
        QCOMPARE(copy->contains(QStringLiteral("a")), reads.has_value());
        if (reads)
            QCOMPARE(copy->integer(QStringLiteral("a")), *reads);
        copy->set(QStringLiteral("b"), true);
        QVERIFY(copy->boolValue(QStringLiteral("b")));

        // Hidden files are listed too, so a leftover temporary file or a copy set aside would show
        // up here.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), contents ? QStringList{"settings.json"} : QStringList());
        if (contents) {
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), *contents);
        }
    }
};

// Gives the tests a QCoreApplication, so they run without a display. The moc file is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestUserDefaults)
#include "TestUserDefaults.moc"
