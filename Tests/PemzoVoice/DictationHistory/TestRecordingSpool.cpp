#include "PemzoVoice/DictationHistory/RecordingSpool.h"

#include "PemzoVoice/DictationHistory/DictationLabels.h"
#include "Support/ChildProgram.h"
#include "Support/KilledWriter.h"
#include "Support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <csignal>

#include <sys/resource.h>

using namespace pemzo;
using pemzo::test::KilledWriter;
using pemzo::test::LogCapture;

namespace {

const char* const voiceCategory = "app.pemzo.mac.voice";
const char* const writerFlag = "--spool-writer";
const char* const limitedWriterFlag = "--limited-spool-writer";
const QString takeId = QStringLiteral("3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f");

// A ramp that every stored value tells apart from its neighbours.
float signalAt(qsizetype i)
{
    return float(i % 2000) / 1000.0f - 1.0f;
}

std::vector<float> ramp(qsizetype from, qsizetype count)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        samples[size_t(i)] = signalAt(from + i);
    return samples;
}

// The samples as they read back after storing.
std::vector<float> stored(const std::vector<float>& samples)
{
    std::vector<float> out;
    for (const float sample : samples)
        out.push_back(RecordingSpool::fromStored(RecordingSpool::toStored(sample)));
    return out;
}

quint32 lengthAt(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(quint8(bytes[at + i])) << (8 * i);
    return value;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Appends frames of 512 samples of the ramp, reporting each, until killed.
int runWriter(const QString& path, const QByteArray& key)
{
    const std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(path, takeId, ClipCrypto(key));
    if (!spool)
        return 2;
    for (qsizetype at = 0;; at += 512) {
        spool->append(ramp(at, 512));
        pemzo::test::say("committed " + QByteArray::number(at + 512));
        QThread::usleep(2000);
    }
}

// Under a file-size limit of 100,000 bytes the second piece is written only
// in part; reports the log lines and the pieces.
int runLimitedWriter(const QString& path, const QByteArray& key)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    LogCapture log(QString::fromLatin1(voiceCategory));
    const std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(path, takeId, ClipCrypto(key));
    if (!spool)
        return 3;
    for (int i = 0; i < 5; ++i)
        spool->append(ramp(i * 32000, 32000));
    spool->finish();
    pemzo::test::say("logged " + QByteArray::number(log.linesAt(QtCriticalMsg).size()) + " pieces "
                     + QByteArray::number(spool->pieces()));
    return 0;
}

} // namespace

class TestRecordingSpool : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_key = ClipCrypto::randomKey();

    QString spoolPath() const { return m_dir->filePath(QStringLiteral("Recording/") + takeId + ".spool"); }
    ClipCrypto crypto() const { return ClipCrypto(m_key); }

    // A finished spool of the first `count` ramp samples.
    void writeTake(qsizetype count)
    {
        const std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(spoolPath(), takeId, crypto());
        QVERIFY(spool);
        // Frames of 512, as the capture gives them.
        for (qsizetype at = 0; at < count; at += 512)
            spool->append(ramp(at, std::min<qsizetype>(512, count - at)));
        spool->finish();
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void takeOfFiveSecondsReadsBackWhole()
    {
        writeTake(84800);
        const QByteArray bytes = readFile(spoolPath());
        QCOMPARE(bytes.size(), 2 * 64032 + 4 + 41628);
        QCOMPARE(lengthAt(bytes, 0), quint32(64028));
        QCOMPARE(lengthAt(bytes, 64032), quint32(64028));
        QCOMPARE(lengthAt(bytes, 2 * 64032), quint32(41628));
        const std::optional<std::vector<float>> samples = RecordingSpool::read(spoolPath(), takeId, crypto());
        QVERIFY(samples);
        QCOMPARE(samples->size(), size_t(84800));
        QVERIFY(*samples == stored(ramp(0, 84800)));

        QCOMPARE(QFileInfo(spoolPath()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(QFileInfo(spoolPath()).absolutePath()).permissions()
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
    }

    void finishWithEmptyBufferWritesNothingMore()
    {
        writeTake(64000);
        QCOMPARE(readFile(spoolPath()).size(), 2 * 64032);
    }

    void conversion_data()
    {
        QTest::addColumn<float>("sample");
        QTest::addColumn<int>("value");
        QTest::newRow("above full scale") << 1.5f << 32767;
        QTest::newRow("full scale") << 1.0f << 32767;
        QTest::newRow("minus full scale") << -1.0f << -32767;
        QTest::newRow("below minus full scale") << -3.0f << -32767;
        QTest::newRow("just under full scale") << 0.99999f << 32766;
        QTest::newRow("truncated toward zero") << -0.00005f << -1;
        QTest::newRow("NaN") << std::nanf("") << 0;
        QTest::newRow("infinity") << INFINITY << 0;
    }

    void conversion()
    {
        QFETCH(float, sample);
        QFETCH(int, value);
        QCOMPARE(int(RecordingSpool::toStored(sample)), value);
        QCOMPARE(RecordingSpool::fromStored(qint16(32767)), 1.0f);
    }

    // The 5.3-second take, damaged in the ways a crash or a stray file leaves it.
    void damagedSpool_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<int>("samples"); // -1: unreadable
        QTest::newRow("last record cut short") << 0 << 64000;
        QTest::newRow("zero length") << 1 << 32000;
        QTest::newRow("first piece under another key") << 2 << -1;
        QTest::newRow("later piece moved from another place") << 3 << 32000;
        QTest::newRow("a stray length byte") << 4 << 84800;
        QTest::newRow("empty file") << 5 << 0;
    }

    void damagedSpool()
    {
        QFETCH(int, damage);
        QFETCH(int, samples);
        writeTake(84800);
        QByteArray bytes = readFile(spoolPath());
        switch (damage) {
        case 0:
            bytes.chop(100);
            break;
        case 1:
            bytes.replace(64032, 4, QByteArray(4, '\0'));
            break;
        case 2: {
            const ClipCrypto other(ClipCrypto::randomKey());
            const QByteArray blob = other.sealBlob(QByteArray(64000, '\1'), RecordingSpool::pieceLabel(takeId, 0));
            bytes.replace(4, blob.size(), blob);
            break;
        }
        case 3: {
            // Piece 1 swapped with piece 0: each opens only in its own place.
            const QByteArray first = bytes.mid(0, 64032);
            bytes.replace(64032, 64032, first);
            break;
        }
        case 4:
            bytes.append('\7');
            break;
        case 5:
            bytes.clear();
            break;
        }
        writeFile(spoolPath(), bytes);
        const std::optional<std::vector<float>> read = RecordingSpool::read(spoolPath(), takeId, crypto());
        if (samples < 0) {
            QVERIFY(!read);
            return;
        }
        QVERIFY(read);
        QCOMPARE(read->size(), size_t(samples));
        QVERIFY(*read == stored(ramp(0, samples)));
    }

    void piecesOpenOnlyUnderTheirTake()
    {
        writeTake(40000);
        QVERIFY(!RecordingSpool::read(spoolPath(), QStringLiteral("another-take"), crypto()));
        QVERIFY(RecordingSpool::pieceLabel(takeId, 12).startsWith(DictationLabels::spoolPrefix));
        QVERIFY(RecordingSpool::pieceLabel(takeId, 12).endsWith(QStringLiteral(":12")));
        QVERIFY(DictationLabels::spoolPrefix != DictationLabels::recordingPrefix);
        QVERIFY(DictationLabels::spoolPrefix != DictationLabels::rowPrefix);
    }

    void liveWriterKeepsReaderAndSecondWriterOff()
    {
        const std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(spoolPath(), takeId, crypto());
        QVERIFY(spool);
        spool->append(ramp(0, 70000));
        QVERIFY(!RecordingSpool::read(spoolPath(), takeId, crypto()));

        // The second opener fails without emptying the live file.
        const qint64 before = QFileInfo(spoolPath()).size();
        QCOMPARE(before, qint64(2 * 64032));
        QVERIFY(!RecordingSpool::open(spoolPath(), takeId, crypto()));
        QCOMPARE(QFileInfo(spoolPath()).size(), before);

        spool->finish();
        const std::optional<std::vector<float>> samples = RecordingSpool::read(spoolPath(), takeId, crypto());
        QVERIFY(samples);
        QVERIFY(*samples == stored(ramp(0, 70000)));
        // Appends after the end are ignored.
        spool->append(ramp(0, 40000));
        QCOMPARE(QFileInfo(spoolPath()).size(), qint64(2 * 64032 + 4 + 12028));
    }

    void reopenedSpoolStartsEmpty()
    {
        writeTake(84800);
        const std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(spoolPath(), takeId, crypto());
        QVERIFY(spool);
        QCOMPARE(QFileInfo(spoolPath()).size(), qint64(0));
    }

    void discardDeletes()
    {
        const std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(spoolPath(), takeId, crypto());
        QVERIFY(spool);
        spool->append(ramp(0, 40000));
        spool->discard();
        QVERIFY(!QFile::exists(spoolPath()));
        spool->append(ramp(0, 40000));
        spool->finish();
        QVERIFY(!QFile::exists(spoolPath()));
    }

    void releasedOpenSpoolStaysOnDisk()
    {
        {
            const std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(spoolPath(), takeId, crypto());
            QVERIFY(spool);
            spool->append(ramp(0, 40000));
        }
        const std::optional<std::vector<float>> samples = RecordingSpool::read(spoolPath(), takeId, crypto());
        QVERIFY(samples);
        QCOMPARE(samples->size(), size_t(32000));
    }

    void failedWriteLogsOnceAndKeepsEarlierPieces()
    {
        QDir().mkpath(QFileInfo(spoolPath()).absolutePath());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QLatin1String(limitedWriterFlag), spoolPath(), QString::fromLatin1(m_key.toHex())});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("logged 1 pieces 1"));
        // The second record was written in part and is left on disk as such.
        QCOMPARE(QFileInfo(spoolPath()).size(), qint64(100000));
        const std::optional<std::vector<float>> samples = RecordingSpool::read(spoolPath(), takeId, crypto());
        QVERIFY(samples);
        QVERIFY(*samples == stored(ramp(0, 32000)));
    }

    void killedWriterLosesUnderTwoSeconds()
    {
        QDir().mkpath(QFileInfo(spoolPath()).absolutePath());
        for (int round = 0; round < 3; ++round) {
            const KilledWriter writer = KilledWriter::run(
                {QLatin1String(writerFlag), spoolPath(), QString::fromLatin1(m_key.toHex())}, 80 + 30 * round, 0, 300000);
            QVERIFY2(writer.failure.isEmpty(), qPrintable(writer.failure));
            const std::optional<std::vector<float>> samples = RecordingSpool::read(spoolPath(), takeId, crypto());
            QVERIFY(samples);
            QVERIFY2(qsizetype(samples->size()) > writer.lastCommitted - 32000,
                     qPrintable(QStringLiteral("%1 read, %2 reported").arg(samples->size()).arg(writer.lastCommitted)));
            QCOMPARE(samples->size() % 32000, size_t(0));
            QVERIFY(*samples == stored(ramp(0, qsizetype(samples->size()))));
        }
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], writerFlag) == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QByteArray::fromHex(argv[3]));
    if (argc == 4 && qstrcmp(argv[1], limitedWriterFlag) == 0)
        return runLimitedWriter(QString::fromLocal8Bit(argv[2]), QByteArray::fromHex(argv[3]));
    TestRecordingSpool test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRecordingSpool.moc"
