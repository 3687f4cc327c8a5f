/*
 * Saves, imports, reads back and re-encodes recordings in a fixture folder, and checks the stored
 * bytes, the file modes, the log and what a refusal leaves behind. The history under test gets a
 * codec that wraps the real one and reads its faults from fields of the test object; init() clears
 * those and opens a new history, then a row's setup function turns faults on before the call under
 * test. The bytes last handed over for storing stay in m_encoded, to be compared with audioData().
 * The program has a second mode: main() can start it as a child that replaces one recording over
 * and over until the crash test kills it.
 */
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "Support/KilledWriter.h"
#include "Support/LogCapture.h"

#include "DictationHistoryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace pemzo;
using pemzo::test::DictationHistoryFixture;
using pemzo::test::KilledWriter;
using pemzo::test::LogCapture;

namespace {

using SavedAudio = DictationHistory::SavedAudio;

const char* const voiceCategory = "app.pemzo.mac.voice";
const char* const replacingWriterFlag = "--replacing-writer";
const QString id = QStringLiteral("rec-1");
const QString file = QStringLiteral("rec-1.bin");
const QString notDecodedBack =
    QStringLiteral("dictations: an encoded recording didn't decode back; kept as it was recorded");
// Just the fixed start of the message, which is why storing() compares with startsWith().
const QString notWritten = QStringLiteral("dictations: a recording couldn't be written: ");

// Three seconds of a falling whistle.
QList<float> whistle(qsizetype count = 48000)
{
    // At 16000 samples a second, 48000 make the 3.0 seconds that the checks expect. The sweep is
    // stretched over count, so a shorter whistle is a different sound and not the beginning of a
    // longer one.
    QList<float> samples(count);
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = 0.3f * float(std::sin(double(i) * (0.3 - double(i) / count * 0.2)));
    return samples;
}

// The mask drops the file type and leaves the permission bits. A path that can't be examined gives
// -1, which equals no expected mode.
int mode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Every file under the folder with its bytes, or the file itself.
QMap<QString, QByteArray> contents(const QString& path)
{
    // A missing folder gives an empty map, so before and after can be compared even when a refused
    // call never made the folder. A plain file in the folder's place is kept under the null name.
    QMap<QString, QByteArray> found;
    if (QFileInfo(path).isFile()) {
        found.insert(QString(), DictationHistoryFixture::readFile(path));
        return found;
    }
    // Hidden files are listed too, so a temporary file left under a dotted name would make before
    // and after differ.
    for (const QString& name : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System))
        found.insert(name, DictationHistoryFixture::readFile(path + QLatin1Char('/') + name));
    return found;
}

} // namespace

// In the history's namespace: the history lets it call its private store.
namespace pemzo {

// Table rows carry functions that take the test object, instead of doing their work while the
// table is built: Qt Test fills the table once and calls init() before each row, so files made
// earlier would be reset.
class TestDictationHistoryRecordings : public QObject, private DictationHistoryFixture {
    Q_OBJECT

public:
    using Setup = std::function<void(TestDictationHistoryRecordings&)>;
    using Storing = std::function<std::optional<SavedAudio>(TestDictationHistoryRecordings&)>;

    // The child of the crash test: replaces one recording with one of two
    // versions after the other until killed, reporting each stored one.
    static int runReplacingWriter(const QString& dir, const QByteArray& key);

private:
    // The codec every history of a test uses: the real one, with faults on cue.
    qsizetype m_decodeShift = 0; // samples the decoding adds, or drops
    bool m_decodeFails = false;
    // Called at the start of each encoding, so a row can change the history in the middle of a
    // save or a re-encoding.
    std::function<void()> m_duringEncoding;
    QByteArray m_encoded; // what was last stored, still encoded
    // Its codec captures this object and reads the fields above. Being declared after them, the
    // history is destroyed before they are.
    std::unique_ptr<DictationHistory> m_history;
    // Each record from addLossless() is created 1000 before the previous one, so they come newest
    // first in the order they were added.
    int m_added = 0;

    RecordingCodec scriptedCodec()
    {
        return {.encode = [this](const QList<float>& samples, DictationAudio::Codec codec) {
                    if (m_duringEncoding)
                        m_duringEncoding();
                    std::optional<QByteArray> bytes = DictationAudio::encode(samples, codec);
                    // Noted at each encoding, so after a save this holds the bytes that
                    // audioData() must return; a failed encoding leaves it empty.
                    m_encoded = bytes.value_or(QByteArray());
                    return bytes;
                },
                .decode = [this](const QByteArray& bytes) -> std::optional<QList<float>> {
                    std::optional<QList<float>> samples = DictationAudio::decode(bytes);
                    // A failure of the real decoder passes through whatever the flag says, so rows
                    // with bad bytes need no scripted fault.
                    if (!samples || m_decodeFails)
                        return std::nullopt;
                    // A positive shift appends silent samples and a negative one cuts the end:
                    // 48000 with a shift of -2049 becomes 45951.
                    samples->resize(samples->size() + m_decodeShift);
                    return samples;
                }};
    }

    // Hides the fixture's function of the same name, which makes a new history; reopen() therefore
    // calls that one by its qualified name.
    DictationHistory& history() { return *m_history; }
    // The new history is made before the assignment destroys the old one, so for a moment both
    // exist over the same folder.
    void reopen() { m_history = DictationHistoryFixture::history(scriptedCodec()); }
    QString recordings() const { return path(QStringLiteral("Recordings")); }
    QString recording(const QString& name) const { return recordings() + QLatin1Char('/') + name; }

    std::optional<SavedAudio> save(const QString& which = id, bool requireEntry = false)
    {
        return history().saveAudio(whistle(), which, requireEntry);
    }
    // Calls the private store() directly, past the encoding and the check that it decodes back.
    // The scripted encoder doesn't run here, so m_encoded is set by hand.
    std::optional<SavedAudio> store(const QByteArray& encoded, bool requireEntry, const std::optional<QString>& named)
    {
        m_encoded = encoded;
        qint64 clears = 0;
        {
            // m_clears is read under the history's lock, and the lock is released before store()
            // is called. Passing the current count means that no clear() has come in between.
            QMutexLocker locker(&history().m_lock);
            clears = history().m_clears;
        }
        return history().store(encoded, id, DictationAudio::peaks(whistle(), 160), 3.0, requireEntry, clears, named);
    }
    std::optional<SavedAudio> import(const QByteArray& encoded, const QString& which = id,
                                     const std::optional<QByteArray>& peaks = std::nullopt)
    {
        m_encoded = encoded;
        return history().importAudio(encoded, which, peaks);
    }
    // Static, so a table can use it before init() has opened a history. value() throws if encoding
    // fails, which keeps an empty recording out of the rows.
    static QByteArray encodedWhistle()
    {
        return DictationAudio::encode(whistle(), DictationAudio::Codec::aac(DictationAudio::bitRate)).value();
    }
    // A record whose recording is stored in the lossless form, as older versions kept them.
    void addLossless(const QString& which, qsizetype samples = 16000)
    {
        const QByteArray lossless = DictationAudio::encode(whistle(samples), DictationAudio::Codec::lossless()).value();
        // The file goes in before its record, which is allowed because requireEntry is false. A
        // failed QVERIFY returns from this helper alone, so callers ask currentTestFailed() before
        // they go on.
        QVERIFY(history().store(lossless, which, {}, 0, false, 0, std::nullopt));
        history().add({.id = which,
                       .text = QStringLiteral("words"),
                       .created = now - 1000 * qint64(m_added++),
                       .seconds = double(samples) / 16000,
                       .audio = which + QStringLiteral(".bin"),
                       .peaks = DictationAudio::peaks(whistle(samples), 160)});
    }
    // Takes a record's id and adds ".bin" itself. A recording that can't be read is judged as
    // empty bytes.
    bool isLossless(const QString& which)
    {
        return DictationAudio::isLossless(history().audioData(which + QStringLiteral(".bin")).value_or(QByteArray()));
    }
    static std::function<bool()> always() { return [] { return true; }; }

    void addRecord(const std::optional<QString>& audio)
    {
        history().add({.id = id, .text = QStringLiteral("words"), .created = now, .seconds = 3, .audio = audio});
    }

private Q_SLOTS:
    // One object runs all rows, so faults set by the row before must be cleared here. reset()
    // comes before reopen(), so that the new history starts on the emptied folder.
    void init()
    {
        reset();
        m_decodeShift = 0;
        m_decodeFails = false;
        m_duringEncoding = nullptr;
        m_encoded.clear();
        m_added = 0;
        reopen();
    }

    // logged holds the start of the one expected message; when it is empty, no message may mention
    // a recording.
    void storing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Storing>("storing");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("logged");

        const Setup none = [](auto&) {};
        const Storing save = [](auto& t) { return t.save(); };
        QTest::newRow("48000 samples") << none << save << true << QString();
        QTest::newRow("empty samples") << none << Storing([](auto& t) {
            return t.history().saveAudio({}, id, false);
        }) << false << QString();
        // A decoding may differ by 2048 samples either way, so 45952 to 50048 pass for 48000. The
        // rows can sit right at that limit because the real codec gives back exactly 48000, as
        // reading() checks.
        QTest::newRow("decoded 2048 more") << Setup([](auto& t) { t.m_decodeShift = 2048; }) << save << true << QString();
        QTest::newRow("decoded 2048 fewer") << Setup([](auto& t) { t.m_decodeShift = -2048; }) << save << true
                                            << QString();
        QTest::newRow("decoded 2049 more") << Setup([](auto& t) { t.m_decodeShift = 2049; }) << save << false
                                           << notDecodedBack;
        QTest::newRow("decoded 2049 fewer") << Setup([](auto& t) { t.m_decodeShift = -2049; }) << save << false
                                            << notDecodedBack;
        QTest::newRow("no decoding back") << Setup([](auto& t) { t.m_decodeFails = true; }) << save << false
                                          << notDecodedBack;
        // The save is under way when the history is cleared, and its result must be dropped;
        // otherwise a recording would reappear after the user cleared everything.
        QTest::newRow("cleared while encoding")
            << Setup([](auto& t) { t.m_duringEncoding = [&t] { t.history().clear(); }; }) << save << false << QString();
        QTest::newRow("required record missing") << none << Storing([](auto& t) { return t.save(id, true); }) << false
                                                 << QString();
        QTest::newRow("required record there") << Setup([](auto& t) { t.addRecord(std::nullopt); })
                                               << Storing([](auto& t) { return t.save(id, true); }) << true << QString();
        // A delete whose row stayed keeps its tombstone.
        const Setup deleted = [](auto& t) { writeFile(t.path(QStringLiteral("deleted.ids")), id.toUtf8()); };
        // The tombstone file is written after init() opened the history, so it has to be read
        // later than construction for this row to hold.
        QTest::newRow("deleted id") << deleted << save << false << QString();
        // The database can't be read, so the history can't load; the tombstone
        // file of an earlier run still counts.
        QTest::newRow("deleted in an earlier run") << Setup([](auto& t) {
            writeFile(t.path(QStringLiteral("deleted.ids")), id.toUtf8());
            // A folder under the database's name can't be opened as a database.
            QDir().mkpath(t.path(QStringLiteral("dictations.sqlite")));
        }) << save << false << QString();
        // The recording is already there and may be replaced, because the record still names the
        // same file.
        QTest::newRow("file the record names") << Setup([](auto& t) {
            t.addRecord(file);
            QVERIFY(t.save());
        }) << Storing([](auto& t) { return t.store(encodedWhistle(), true, file); }) << true << QString();
        // The record was pointed at another file in the meantime, so the replacement is refused
        // and the old bytes stay.
        QTest::newRow("file the record no longer names") << Setup([](auto& t) {
            t.addRecord(file);
            QVERIFY(t.save());
            t.history().update(id, [](DictationRecord& r) { r.audio = QStringLiteral("other.bin"); });
        }) << Storing([](auto& t) { return t.store(encodedWhistle(), true, file); }) << false << QString();
        QTest::newRow("deleted id, stored directly") << deleted
                                                     << Storing([](auto& t) { return t.store(encodedWhistle(), false, {}); })
                                                     << false << QString();
        QTest::newRow("import") << none << Storing([](auto& t) { return t.import(encodedWhistle()); }) << true
                                << QString();
        // Unlike a replacement through store(), an import leaves an existing file alone, even for
        // the same id.
        QTest::newRow("import over an existing file") << Setup([](auto& t) { QVERIFY(t.save()); })
                                                      << Storing([](auto& t) { return t.import(encodedWhistle()); })
                                                      << false << QString();
        QTest::newRow("import of bytes that don't decode")
            << none << Storing([](auto& t) { return t.import("caff, but nothing more"); }) << false << QString();
        QTest::newRow("import of a deleted id") << deleted
                                                << Storing([](auto& t) { return t.import(encodedWhistle()); }) << false
                                                << QString();
        QTest::newRow("key refused") << Setup([](auto& t) { t.keychain().setLocked(true); }) << save << false
                                     << QString();
        // Joined to the folder, this id would land one level up, beside Recordings/; storing()
        // looks there for a stray file.
        QTest::newRow("id that isn't a plain name")
            << none << Storing([](auto& t) { return t.save(QStringLiteral("../rec-1")); }) << false << QString();
        QTest::newRow("imported id that isn't a plain name")
            << none << Storing([](auto& t) { return t.import(encodedWhistle(), QStringLiteral("../rec-1")); }) << false
            << QString();
        // The plain file in the folder's place must itself survive with its bytes, which
        // contents() compares under the null name.
        QTest::newRow("folder can't be made") << Setup([](auto& t) { writeFile(t.recordings(), "in the way"); }) << save
                                              << false << notWritten;
    }

    void storing()
    {
        QFETCH(Setup, setup);
        QFETCH(Storing, storing);
        QFETCH(bool, stored);
        QFETCH(QString, logged);
        setup(*this);
        // A QVERIFY inside a setup function returns from that function alone, so its failure has
        // to be noticed here.
        if (QTest::currentTestFailed())
            return;
        // Taken after the setup, so files the setup made count as already present.
        const QMap<QString, QByteArray> before = contents(recordings());

        LogCapture log(voiceCategory);
        const std::optional<SavedAudio> saved = storing(*this);
        QCOMPARE(saved.has_value(), stored);
        if (logged.isEmpty()) {
            QCOMPARE(log.matching(QStringLiteral("recording")), QStringList());
        } else {
            QCOMPARE(log.matching(logged).size(), 1);
            QVERIFY(log.matching(logged).first().startsWith(logged));
        }
        QVERIFY(!QFileInfo::exists(path(file))); // nothing lands beside the recordings

        QMap<QString, QByteArray> after = contents(recordings());
        // A refusal must leave the same names with the same bytes: no half-written file and no
        // changed older recording.
        if (!stored) {
            QCOMPARE(after, before);
            return;
        }
        QCOMPARE(saved->file, file);
        QCOMPARE(saved->peaks.size(), 160);
        // The length comes from the samples handed in, not from the decoding: with 2048 more
        // decoded, 50048 / 16000 would give 3.128.
        QCOMPARE(saved->seconds, 3.0);
        // Folder and file are open to their owner alone.
        QCOMPARE(mode(recordings()), 0700);
        QCOMPARE(mode(recording(file)), 0600);
        QCOMPARE(history().audioData(file), std::optional(m_encoded));
        // Removed from both maps, since a replaced file was there before as well; what is left
        // must be untouched.
        after.remove(file);
        QMap<QString, QByteArray> others = before;
        others.remove(file);
        QCOMPARE(after, others);
    }

    // With the record's waveform a recording is probed, not decoded: here
    // any decoding fails.
    void importWithTheRecordsWaveform_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<std::optional<QByteArray>>("peaks");
        QTest::addColumn<bool>("stored");

        // 160 bars is the full width and the upper limit. One bar is still accepted, while 0 or
        // 161 count as no usable waveform and send the import to the decoder.
        const QByteArray waveform(160, char(200));
        const QByteArray whole = encodedWhistle();
        QTest::newRow("a whole recording") << whole << std::optional(waveform) << true;
        QTest::newRow("one bar") << whole << std::optional(QByteArray(1, char(9))) << true;
        // Too short by 100 bytes at the end, which the probe has to notice without decoding.
        QTest::newRow("cut in its audio") << whole.first(whole.size() - 100) << std::optional(waveform) << false;
        QTest::newRow("not audio") << QByteArray("caff, but nothing more") << std::optional(waveform) << false;
        // These need the decoding.
        QTest::newRow("no waveform") << whole << std::optional<QByteArray>() << false;
        QTest::newRow("an empty waveform") << whole << std::optional(QByteArray()) << false;
        QTest::newRow("161 bars") << whole << std::optional(QByteArray(161, char(200))) << false;
    }

    void importWithTheRecordsWaveform()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(std::optional<QByteArray>, peaks);
        QFETCH(bool, stored);
        // Makes success meaningful: a row that is stored can't have gone through the decoder.
        m_decodeFails = true;
        const std::optional<SavedAudio> saved = import(encoded, id, peaks);
        QCOMPARE(saved.has_value(), stored);
        QCOMPARE(QFileInfo::exists(recording(file)), stored);
        if (!stored)
            return;
        QCOMPARE(saved->file, file);
        // The record's own waveform comes back unchanged, even the single bar of 9, instead of one
        // computed from the audio.
        QCOMPARE(saved->peaks, *peaks);
        QCOMPARE(saved->seconds, 3.0);
        QCOMPARE(mode(recording(file)), 0600);
        QCOMPARE(history().audioData(file), std::optional(encoded));
    }

    void importThatTheDiskRefuses_data()
    {
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("a file where the folder goes") << false;
        QTest::newRow("a write cut short (a file size limit)") << true;
    }

    // What the disk refuses is thrown, naming where and why; nothing of it
    // stays, and the same import stores it once the disk takes it.
    void importThatTheDiskRefuses()
    {
        QFETCH(bool, cutShort);
        const QByteArray encoded = encodedWhistle();
        QString refused;
        std::optional<SavedAudio> saved;
        if (cutShort) {
            (void)history().records(); // its files are there before the limit
            struct rlimit before {};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
            struct rlimit limit = before;
            // Half the recording's size, so the write starts and then fails partway. Lowering the
            // soft limit alone lets the process raise it again afterwards.
            limit.rlim_cur = rlim_t(encoded.size() / 2);
            // By default this signal ends the process. Ignored, it lets the write fail with EFBIG,
            // which the history can report.
            const auto signal = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            // The error is just noted here. No check stands between this call and the restoring of
            // the limit, since a failing one would return and leave the limit on for later tests.
            try {
                saved = history().importAudio(encoded, id);
            } catch (const FileError& error) {
                refused = error.description();
            }
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
            std::signal(SIGXFSZ, signal);
            // The message names the recording's final path, followed by the system's own text for
            // the error.
            QCOMPARE(refused, recording(file) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EFBIG)));
        } else {
            writeFile(recordings(), "in the way");
            try {
                saved = history().importAudio(encoded, id);
            } catch (const FileError& error) {
                refused = error.description();
            }
            QCOMPARE(refused, recordings() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
            QVERIFY(QFile::remove(recordings()));
        }
        QVERIFY(!saved);
        // Covers both cases: after a write cut short no temporary file may remain, and a folder
        // that was never made lists as empty.
        QCOMPARE(QDir(recordings()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        // Uses the same history as the refused try, so the failure must not have left the id
        // marked as taken.
        saved = history().importAudio(encoded, id);
        QVERIFY(saved);
        QCOMPARE(history().audioData(saved->file), std::optional(encoded));
    }

    // opens is about audioData(), decodes about audioSamples(); the last row needs both, because
    // its bytes open but hold no audio.
    void reading_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("decodes");

        const Setup none = [](auto&) {};
        QTest::newRow("stored") << none << file << true << true;
        QTest::newRow("through a new history") << Setup([](auto& t) { t.reopen(); }) << file << true << true;
        // Same bytes, same key, different name: the sealed file is tied to the name it was stored
        // under, so one recording can't pass for another.
        QTest::newRow("moved under another id") << Setup([](auto& t) {
            QVERIFY(QFile::copy(t.recording(file), t.recording(QStringLiteral("rec-2.bin"))));
        }) << QStringLiteral("rec-2.bin") << false << false;
        QTest::newRow("missing") << none << QStringLiteral("rec-3.bin") << false << false;
        QTest::newRow("key unavailable") << Setup([](auto& t) {
            // Reopened before locking, because the history that saved the recording has already
            // had the key; the new one must fetch it and fails.
            t.reopen();
            t.keychain().setLocked(true);
        }) << file << false << false;
        QTest::newRow("another key") << Setup([](auto& t) {
            QVERIFY(t.keychain().write(service, account, QByteArray(32, 'k')));
            t.reopen();
        }) << file << false << false;
        QTest::newRow("damaged") << Setup([](auto& t) {
            QByteArray bytes = readFile(t.recording(file));
            // One flipped bit is enough for the whole file to be refused, rather than returned
            // with a small error in it.
            bytes[40] = char(bytes[40] ^ 1);
            writeFile(t.recording(file), bytes);
        }) << file << false << false;
        // The path leads back to the existing recording, yet it is refused for its form.
        QTest::newRow("not a plain name") << none << QStringLiteral("../Recordings/rec-1.bin") << false << false;
        QTest::newRow("opens, but isn't audio")
            << Setup([](auto& t) { QVERIFY(t.store("not audio", false, {})); }) << file << true << false;
    }

    void reading()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, name);
        QFETCH(bool, opens);
        QFETCH(bool, decodes);
        // Saved before the setup, so each row starts with a good recording to move, damage or
        // replace.
        QVERIFY(save());
        setup(*this);
        if (QTest::currentTestFailed())
            return;
        const std::optional<QByteArray> data = history().audioData(name);
        QCOMPARE(data.has_value(), opens);
        if (opens)
            QCOMPARE(*data, m_encoded);
        const std::optional<QList<float>> samples = history().audioSamples(name);
        QCOMPARE(samples.has_value(), decodes);
        if (decodes)
            QCOMPARE(samples->size(), 48000);
    }

    // Of five records two qualify, a and b. c is AAC already, d has no recording, and the record
    // of e names another file, so e.bin must stay as it is.
    void losslessRecordingsAreReencodedOnce()
    {
        addLossless(QStringLiteral("a"), 32000);
        addLossless(QStringLiteral("b"));
        QVERIFY(save(QStringLiteral("c"))); // already AAC
        history().add({.id = QStringLiteral("c"), .created = now - 10'000, .audio = QStringLiteral("c.bin")});
        history().add({.id = QStringLiteral("d"), .created = now - 11'000}); // no recording
        addLossless(QStringLiteral("e"));
        history().update(QStringLiteral("e"), [](DictationRecord& r) { r.audio = QStringLiteral("elsewhere.bin"); });
        if (QTest::currentTestFailed())
            return;
        const QList<DictationRecord> records = history().records();
        const qint64 bytesBefore = history().audioBytes();
        const QByteArray aacBefore = readFile(recording(QStringLiteral("c.bin")));

        const DictationHistory::Recompressed done = history().recompressLossless(always());
        QCOMPARE(done.files, 2);
        QVERIFY(done.saved > 0);
        QCOMPARE(done.saved, bytesBefore - history().audioBytes());
        QVERIFY(!isLossless(QStringLiteral("a")));
        QVERIFY(!isLossless(QStringLiteral("b")));
        QVERIFY(isLossless(QStringLiteral("e"))); // its record names another file
        QCOMPARE(readFile(recording(QStringLiteral("c.bin"))), aacBefore);
        const qsizetype length = history().audioSamples(QStringLiteral("a.bin")).value_or(QList<float>()).size();
        // Re-encoding may change the length by up to 16 samples, far less than the 2048 a fresh
        // save allows.
        QVERIFY2(std::abs(length - 32000) <= 16, qPrintable(QString::number(length)));
        // Only the files change: the records keep their waveforms, lengths and file names.
        QCOMPARE(history().records(), records);

        // Marked: a later lossless recording is left alone, also after a restart.
        addLossless(QStringLiteral("f"));
        reopen();
        const DictationHistory::Recompressed again = history().recompressLossless(always());
        QCOMPARE(again.files, 0);
        QCOMPARE(again.saved, 0);
        QVERIFY(isLossless(QStringLiteral("f")));
    }

    void reencodingWithoutMarkRunsAgain_data()
    {
        QTest::addColumn<Setup>("setup");
        // The callback returns asked++ < answers. With 1 the first question gets true and the
        // second false, so one file is done; 9 is more than two recordings need.
        QTest::addColumn<int>("answers"); // true answers of shouldContinue before false
        QTest::addColumn<int>("files");

        const Setup none = [](auto&) {};
        QTest::newRow("stopped before the second") << none << 1 << 1;
        QTest::newRow("stopped before the first") << none << 0 << 0;
        QTest::newRow("no decoding") << Setup([](auto& t) { t.m_decodeFails = true; }) << 9 << 0;
        // One sample past the 16 that a re-encoding may be off, so both originals are kept.
        QTest::newRow("re-encoded length off by 17") << Setup([](auto& t) { t.m_decodeShift = 17; }) << 9 << 0;
        QTest::newRow("record deleted while encoding") << Setup([](auto& t) {
            // Whichever recording is taken first, b is gone by the time its result could be
            // stored, so a is the single one replaced.
            t.m_duringEncoding = [&t] { t.history().remove(QStringLiteral("b")); };
        }) << 9 << 1;
    }

    void reencodingWithoutMarkRunsAgain()
    {
        QFETCH(Setup, setup);
        QFETCH(int, answers);
        QFETCH(int, files);
        addLossless(QStringLiteral("a"));
        addLossless(QStringLiteral("b"));
        if (QTest::currentTestFailed())
            return;
        setup(*this);
        int asked = 0;
        const DictationHistory::Recompressed done =
            history().recompressLossless([&] { return asked++ < answers; });
        QCOMPARE(done.files, files);

        // No mark: the next start takes what is still lossless.
        m_decodeFails = false;
        m_decodeShift = 0;
        m_duringEncoding = nullptr;
        reopen();
        // Counted from the files rather than taken from the row. After a stop before the second
        // recording 1 is left, after failed decodings 2, and after the deletion 0.
        int left = 0;
        for (const DictationRecord& record : history().records())
            left += isLossless(record.id) ? 1 : 0;
        QCOMPARE(history().recompressLossless(always()).files, left);
        for (const DictationRecord& record : history().records())
            QVERIFY(!isLossless(record.id));
    }

    void killedWhileReplacingLeavesOneWhole()
    {
        QVERIFY(save()); // makes the key and the first version
        // The child is another process with its own in-memory keychain, so it gets the key as hex
        // on its command line. With a different key this history couldn't open what the child
        // wrote.
        const QByteArray key = storedKey();
        for (int round = 0; round < 3; ++round) {
            const KilledWriter writer = KilledWriter::run(
                {QLatin1String(replacingWriterFlag), dir(), QString::fromLatin1(key.toHex())}, 4, 500, 20000);
            QVERIFY2(writer.failure.isEmpty(), qPrintable(writer.failure));
            reopen();
            const std::optional<QList<float>> samples = history().audioSamples(file);
            QVERIFY2(samples, "the recording doesn't open");
            // The length tells which version survived: 320000 or 336000 samples. The 48000 of the
            // first save are not accepted, so the child must have replaced it, and a mix of two
            // versions would not open.
            QVERIFY2(samples->size() == 20 * 16000 || samples->size() == 21 * 16000,
                     qPrintable(QString::number(samples->size())));
        }
    }
};

// Returns just on failure, 2 when the key can't be set and 3 when a recording isn't stored;
// otherwise it runs until it is killed.
int TestDictationHistoryRecordings::runReplacingWriter(const QString& dir, const QByteArray& key)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    MemoryKeychain keychain;
    if (!keychain.write(service, account, key))
        return 2;
    DictationHistory history(dir, service, account, keychain);
    // Lossless, so each version is large and a kill often lands in its write.
    const QByteArray versions[] = {
        DictationAudio::encode(whistle(20 * 16000), DictationAudio::Codec::lossless()).value_or(QByteArray()),
        DictationAudio::encode(whistle(21 * 16000), DictationAudio::Codec::lossless()).value_or(QByteArray())};
    // Alternates between the 20 and the 21 second version under one id, so each round replaces a
    // file of another length.
    for (int i = 0;; ++i) {
        if (!history.store(versions[i % 2], id, {}, 0, false, 0, std::nullopt))
            return 3;
        std::printf("committed %d\n", i);
        // Output to a pipe is buffered, so without the flush the reports would reach the parent
        // late, and the kill would lose those still waiting.
        std::fflush(stdout);
    }
}

} // namespace pemzo

// Written out instead of using a Qt Test macro, because the same program also serves as the
// writer. The flag is looked at before qExec(), which would take the arguments for its own; argc
// is 4 for the program, the flag, the folder and the key.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], replacingWriterFlag) == 0)
        return TestDictationHistoryRecordings::runReplacingWriter(QString::fromLocal8Bit(argv[2]),
                                                                  QByteArray::fromHex(argv[3]));
    TestDictationHistoryRecordings test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDictationHistoryRecordings.moc"
