// Throughput of the model store's file digest and of the downloader, each
// against the tool a person would use instead: VoiceModelStore::sha256 of a
// 1 GiB file against coreutils' sha256sum, and a 512 MiB download from the
// loopback ModelFileServer through Downloader against curl -s -o. The files
// are made in the build folder and removed at the end. Each pair is run in
// alternating order several times, the page cache warm for both, and the
// fastest run of each counts, so load on the machine falls on both alike.

#include "PemzoVoice/Models/Downloader.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/FakeClock.h"
#include "Support/ModelFileServer.h"
#include "Support/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace pemzo;

namespace {

constexpr qint64 hashBytes = qint64(1) << 30;
constexpr qint64 downloadBytes = qint64(512) << 20;
// Even, so each contender goes first in half of the rounds; the turn test in main swaps the order
// by the parity of the round.
constexpr int rounds = 4;

// Reads the monotonic clock, so a change to the system date in mid-run can't bend a measurement.
// Only the difference between two readings means anything.
double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Fills one 4 MiB block with pseudo-random words and writes it over and over, so 1 GiB takes 256
// writes and 512 MiB takes 128. False means the file couldn't be opened or a write reported an
// error.
bool makeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 << 20, '\0');
    // The fixed seed gives the same bytes on every run, so results from different runs are for the
    // same input.
    QRandomGenerator random(104);
    // fillRange counts 32-bit words, not bytes, hence the division by 4.
    random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < size; written += block.size()) {
        // The min trims the last write when size isn't a multiple of the block; both sizes used
        // here are.
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0)
            return false;
    }
    return true;
}

// Runs a tool and gives its wall time; negative when it failed.
double timeTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    // The clock starts before the process does, so the tool's launch is part of its time.
    const double start = wallSeconds();
    process.start(program, arguments);
    // The limit is ten minutes, in milliseconds. A program that can't be started also ends up
    // here, as waitForFinished then returns false.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    const double seconds = wallSeconds() - start;
    if (output)
        *output = process.readAllStandardOutput();
    return seconds;
}

// For example, 1 GiB in 0.5 s gives 1024 / 0.5 = 2048 MiB/s.
double mibPerSecond(qint64 bytes, double seconds)
{
    return double(bytes) / (1 << 20) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath() + "/voice-store-data";
    // Clears what an interrupted earlier run may have left behind.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder + "/served")) {
        std::fprintf(stderr, "voice-store: can't make %s\n", qPrintable(folder));
        return 1;
    }
    // Runs on every return below, the failing ones included. The server is declared later, so it
    // is destroyed before its folder is removed.
    const auto cleanUp = qScopeGuard([&] { QDir(folder).removeRecursively(); });

    // The digest.
    const QString hashed = folder + "/hash.bin";
    if (!makeFile(hashed, hashBytes)) {
        std::fprintf(stderr, "voice-store: can't write %s\n", qPrintable(hashed));
        return 1;
    }
    QByteArray theirs;
    const QString ours = VoiceModelStore::sha256(hashed); // warms the page cache
    if (timeTool("sha256sum", {hashed}, &theirs) < 0) {
        std::fprintf(stderr, "voice-store: sha256sum failed\n");
        return 1;
    }
    // sha256sum prints the digest first and the file name after it, so only the start of its
    // output is compared.
    if (!theirs.startsWith(ours.toLatin1())) {
        std::fprintf(stderr, "voice-store: the digests differ\n");
        return 1;
    }
    double bestOurs = 1e9, bestTool = 1e9;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // True when it is our turn: in round 0 ours runs at turn 0 and the tool at turn 1, in
            // round 1 the tool runs first and ours second.
            if ((turn == 0) == (round % 2 == 0)) {
                const double start = wallSeconds();
                (void)VoiceModelStore::sha256(hashed);
                bestOurs = std::min(bestOurs, wallSeconds() - start);
            } else {
                bestTool = std::min(bestTool, timeTool("sha256sum", {hashed}));
            }
        }
    }
    // Frees 1 GiB of disk before the download files are made.
    QFile::remove(hashed);
    // The tool's time is on top, so above 1 means ours is faster: 0.50 s against 0.40 s gives
    // 1.25.
    const double hashRatio = bestTool / bestOurs;
    std::printf("sha256 of 1 GiB: VoiceModelStore::sha256 %.3f s (%.0f MiB/s), sha256sum %.3f s (%.0f MiB/s)\n",
                bestOurs, mibPerSecond(hashBytes, bestOurs), bestTool, mibPerSecond(hashBytes, bestTool));

    // The download.
    const QString served = folder + "/served/model.bin";
    if (!makeFile(served, downloadBytes)) {
        std::fprintf(stderr, "voice-store: can't write %s\n", qPrintable(served));
        return 1;
    }
    (void)VoiceModelStore::sha256(served);
    pemzo::test::ModelFileServer server(folder + "/served");
    if (!server.start()) {
        std::fprintf(stderr, "voice-store: the file server didn't start\n");
        return 1;
    }
    const QUrl url = server.url("model.bin");
    // The measurements come from wallSeconds, not from this clock.
    pemzo::test::FakeClock clock;
    Downloader downloader(clock);
    const QString destination = folder + "/downloaded.bin";
    double bestDownload = 1e9, bestCurl = 1e9;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Both contenders start without a destination file, and the removal stays outside the
            // timed span.
            QFile::remove(destination);
            if ((turn == 0) == (round % 2 == 0)) {
                const double start = wallSeconds();
                try {
                    pemzo::test::runTask(downloader.fetch(url, destination, downloadBytes));
                } catch (...) {
                    std::fprintf(stderr, "voice-store: the download failed\n");
                    return 1;
                }
                bestDownload = std::min(bestDownload, wallSeconds() - start);
                // Checked after the time is taken, so the check costs the Downloader nothing.
                if (QFileInfo(destination).size() != downloadBytes) {
                    std::fprintf(stderr, "voice-store: the download has the wrong size\n");
                    return 1;
                }
            } else {
                // This time includes launching curl, while the Downloader runs inside this
                // process.
                const double seconds = timeTool("curl", {"-s", "-o", destination, url.toString()});
                if (seconds < 0) {
                    std::fprintf(stderr, "voice-store: curl failed\n");
                    return 1;
                }
                bestCurl = std::min(bestCurl, seconds);
            }
        }
    }
    QFile::remove(destination);
    const double downloadRatio = bestCurl / bestDownload;
    std::printf("download of 512 MiB over loopback: Downloader %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s)\n",
                bestDownload, mibPerSecond(downloadBytes, bestDownload), bestCurl, mibPerSecond(downloadBytes, bestCurl));

    std::printf("goal sha256-throughput-vs-sha256sum: %.3f >= 0.95\n", hashRatio);
    // At 0.8 the Downloader may take up to 1.25 times as long as curl. The goals are only printed;
    // a missed one doesn't change the exit code.
    std::printf("goal download-throughput-vs-curl: %.3f >= 0.8\n", downloadRatio);
    return 0;
}
