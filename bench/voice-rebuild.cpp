// The rebuild of a trained model file from its compressed delta, and the
// memory an install of it takes. A 512 MiB base file stands for a stock
// model file; the trained file differs from it in most bytes by one, as a
// fine-tuned file of 8-bit weights does, and the delta is one zlib stream.
//
// - Throughput: VoiceModelStore::rebuild (inflate, add the base, hash, write)
//   against `pigz -dz < stream | sha256sum`, which inflates and hashes the
//   same stream but adds no base and writes nothing. Alternating runs, the
//   page cache warm for both; the fastest of each counts.
// - Memory: the peak resident size (VmHWM, reset before) of an install of
//   the file from its pieces, fetched one at a time from the stream file.
//
// The files are made in the build folder and removed at the end.
// After its figures it prints one "goal <name>: <value> <= <limit>" (or ">=") line per goal.

#include "PemzoSyncCore/Sha256.h"
#include "PemzoVoice/Models/ModelManifest.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Goal.h"
#include "Memory.h"
#include "Support/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <QCoroTask>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <malloc.h>

using namespace pemzo;

namespace {

constexpr qint64 fileBytes = qint64(512) << 20;
constexpr qint64 blockBytes = 4 << 20;
constexpr qint64 pieceBytes = 16 << 20;
constexpr int rounds = 3;
const QString fileName = QStringLiteral("encoder.int8.onnx");

double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double megabytesPerSecond(qint64 bytes, double seconds)
{
    return double(bytes) / 1e6 / seconds;
}

// xorshift64*: fast, and the same bytes every run.
struct Random {
    quint64 state;
    quint64 next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
};

struct Made {
    QString baseDigest;
    QString fileDigest;
    qint64 streamBytes = 0;
};

// Writes the base and the zlib stream of the delta, and gives the digests
// of the base and of the file the delta makes of it.
Made makeData(const QString& basePath, const QString& streamPath)
{
    QFile base(basePath);
    QFile stream(streamPath);
    if (!base.open(QIODevice::WriteOnly) || !stream.open(QIODevice::WriteOnly))
        throw std::runtime_error("can't write the data files");
    z_stream deflater{};
    if (deflateInit(&deflater, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib can't compress");
    Sha256 baseHash;
    Sha256 fileHash;
    Random random{0x9e3779b97f4a7c15ULL};
    QByteArray baseBlock(blockBytes, Qt::Uninitialized);
    QByteArray delta(blockBytes, Qt::Uninitialized);
    QByteArray file(blockBytes, Qt::Uninitialized);
    QByteArray out(blockBytes, Qt::Uninitialized);
    for (qint64 done = 0; done < fileBytes; done += blockBytes) {
        for (qint64 i = 0; i < blockBytes; i += 8) {
            const quint64 word = random.next();
            std::memcpy(baseBlock.data() + i, &word, 8);
        }
        // Most bytes move by one, up or down; some stay.
        for (qint64 i = 0; i < blockBytes; i += 16) {
            quint64 bits = random.next();
            for (int j = 0; j < 16; ++j, bits >>= 4) {
                const unsigned nibble = bits & 0xf;
                const char step = nibble < 6 ? 0 : nibble < 11 ? 1 : char(0xff);
                delta[i + j] = step;
                file[i + j] = char(uint8_t(baseBlock[i + j]) + uint8_t(step));
            }
        }
        baseHash.add(baseBlock.constData(), size_t(blockBytes));
        fileHash.add(file.constData(), size_t(blockBytes));
        if (base.write(baseBlock) != blockBytes)
            throw std::runtime_error("can't write the base");
        const bool last = done + blockBytes >= fileBytes;
        deflater.next_in = reinterpret_cast<Bytef*>(delta.data());
        deflater.avail_in = uInt(blockBytes);
        do {
            deflater.next_out = reinterpret_cast<Bytef*>(out.data());
            deflater.avail_out = uInt(out.size());
            deflate(&deflater, last ? Z_FINISH : Z_NO_FLUSH);
            const qint64 produced = out.size() - deflater.avail_out;
            if (stream.write(out.constData(), produced) != produced)
                throw std::runtime_error("can't write the stream");
        } while (deflater.avail_out == 0);
    }
    deflateEnd(&deflater);
    return {baseHash.finish(), fileHash.finish(), stream.size()};
}

QList<QByteArray> readPieces(const QString& streamPath)
{
    QFile stream(streamPath);
    if (!stream.open(QIODevice::ReadOnly))
        throw std::runtime_error("can't read the stream");
    QList<QByteArray> pieces;
    while (!stream.atEnd())
        pieces.append(stream.read(pieceBytes));
    return pieces;
}

QCoro::Task<QByteArray> readPiece(QString streamPath, qint64 index)
{
    QFile stream(streamPath);
    if (!stream.open(QIODevice::ReadOnly) || !stream.seek(index * pieceBytes))
        throw std::runtime_error("can't read a piece");
    co_return stream.read(pieceBytes);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath() + "/voice-rebuild-data";
    QDir(folder).removeRecursively();
    const QString stock = folder + "/Voice/stock";
    if (!QDir().mkpath(stock)) {
        std::fprintf(stderr, "voice-rebuild: can't make %s\n", qPrintable(folder));
        return 1;
    }
    const auto cleanUp = qScopeGuard([&] { QDir(folder).removeRecursively(); });

    const QString basePath = stock + u'/' + fileName;
    const QString streamPath = folder + "/delta.zz";
    const QString rebuilt = folder + "/rebuilt.bin";
    Made made;
    try {
        made = makeData(basePath, streamPath);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "voice-rebuild: %s\n", error.what());
        return 1;
    }
    const QString pipe = QStringLiteral("pigz -dz < '%1' | sha256sum").arg(streamPath);

    // The throughput.
    double bestOurs = 1e9, bestPigz = 1e9;
    {
        const QList<QByteArray> pieces = readPieces(streamPath);
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (round % 2 == 0)) {
                    const double start = wallSeconds();
                    QString digest;
                    try {
                        digest = VoiceModelStore::rebuild(pieces, basePath, fileBytes, rebuilt);
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "voice-rebuild: the rebuild failed: %s\n", error.what());
                        return 1;
                    }
                    bestOurs = std::min(bestOurs, wallSeconds() - start);
                    if (digest != made.fileDigest) {
                        std::fprintf(stderr, "voice-rebuild: the rebuilt file has another digest\n");
                        return 1;
                    }
                } else {
                    QProcess process;
                    const double start = wallSeconds();
                    process.start(QStringLiteral("bash"), {QStringLiteral("-o"), QStringLiteral("pipefail"),
                                                            QStringLiteral("-c"), pipe});
                    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
                        || process.exitCode() != 0) {
                        std::fprintf(stderr, "voice-rebuild: pigz failed (is it installed?)\n");
                        return 1;
                    }
                    bestPigz = std::min(bestPigz, wallSeconds() - start);
                }
            }
        }
    }
    QFile::remove(rebuilt);
    malloc_trim(0);
    std::printf("rebuild of %lld MiB from a %.0f MiB zlib delta against a base: VoiceModelStore::rebuild %.3f s "
                "(%.0f MB/s), pigz -dz | sha256sum %.3f s (%.0f MB/s)\n",
                fileBytes >> 20, double(made.streamBytes) / (1 << 20), bestOurs,
                megabytesPerSecond(fileBytes, bestOurs), bestPigz, megabytesPerSecond(fileBytes, bestPigz));

    // The install's memory.
    VoiceModelStore store(folder + "/Voice", {{fileName, fileBytes, made.baseDigest, std::nullopt}});
    VoiceModelStore::writeStamp(stock, {fileName});
    ModelManifest manifest;
    manifest.key = QStringLiteral("bench");
    manifest.bytes = fileBytes;
    const qint64 pieceCount = (made.streamBytes + pieceBytes - 1) / pieceBytes;
    manifest.files = {{fileName, fileBytes, made.fileDigest, QStringLiteral("delta"), made.baseDigest, pieceCount, {}}};
    VoiceModelStore::PieceSource source = [streamPath](QString name) {
        return readPiece(streamPath, name.section(u'.', -1).toLongLong());
    };
    if (!bench::resetPeakResident()) {
        std::fprintf(stderr, "voice-rebuild: the peak resident size can't be reset\n");
        return 1;
    }
    const qint64 before = bench::statusKib("VmRSS:");
    try {
        pemzo::test::runTask(store.install(manifest, {fileName}, source));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "voice-rebuild: the install failed: %s\n", error.what());
        return 1;
    }
    const double peakMib = double(bench::statusKib("VmHWM:")) / 1024;
    const double largestPieceMib = double(std::min(pieceBytes, made.streamBytes)) / (1 << 20);
    std::printf("install of the %lld MiB file from %lld pieces of at most %.0f MiB: peak resident %.1f MiB "
                "(%.1f MiB before)\n",
                fileBytes >> 20, pieceCount, largestPieceMib, peakMib, double(before) / 1024);

    bench::goalAtLeast("rebuild-throughput-vs-pigz", bestPigz / bestOurs, 0.8);
    bench::goalAtMost("install-peak-resident-mib", peakMib, largestPieceMib + 64);
    return 0;
}
