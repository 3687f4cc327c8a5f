// Sealing and opening throughput of ClipCrypto's blob form, beside the raw
// AES-256-GCM figure of `openssl speed` for the same (or the nearest) block size.
// After its figures it prints one "goal <name>: <value> >= <limit>" line per goal.

#include "Goal.h"
#include "PemzoSyncCore/ClipCrypto.h"

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <string>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

using namespace pemzo;

namespace {

constexpr qint64 runMillis = 1000;

struct Size {
    const char* name;
    qsizetype bytes;
};

const QList<Size> sizes = {{"1KiB", 1024}, {"64KiB", 64 * 1024}, {"16MiB", 16 * 1024 * 1024}};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs op for runMillis of this thread's CPU time (at least 3 times) and returns MB/s
// (10^6 bytes per CPU second). CPU time, as openssl speed counts it, keeps the figures
// steady on a machine that is busy with other work.
template <typename Op>
double throughput(qsizetype bytes, Op op)
{
    op(); // warm up caches and the allocator
    const double start = threadCpuSeconds();
    qint64 rounds = 0;
    double seconds = 0;
    do {
        op();
        ++rounds;
        seconds = threadCpuSeconds() - start;
    } while (seconds * 1000 < runMillis || rounds < 3);
    return double(bytes) * double(rounds) / seconds / 1e6;
}

// Block size -> bytes per second, from `openssl speed -mr` output (+H: sizes, +F: figures).
std::map<qint64, double> parseSpeed(const QByteArray& output)
{
    QList<qint64> blockSizes;
    std::map<qint64, double> figures;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(':');
        if (fields.value(0) == "+H") {
            blockSizes.clear();
            for (qsizetype i = 1; i < fields.size(); ++i)
                blockSizes.append(fields[i].toLongLong());
        } else if (fields.value(0) == "+F" && fields.size() >= 3) {
            // +F:<index>:<cipher>:<figure per block size>...
            for (qsizetype i = 3; i < fields.size() && i - 3 < blockSizes.size(); ++i) {
                bool ok = false;
                const double value = fields[i].toDouble(&ok);
                if (ok && value > 0)
                    figures[blockSizes[i - 3]] = value;
            }
        }
    }
    return figures;
}

class OpensslSpeed {
public:
    OpensslSpeed() : m_program(QStandardPaths::findExecutable(QStringLiteral("openssl"))) {}

    bool available() const { return !m_program.isEmpty(); }

    // The figure for exactly `bytes` when this openssl knows -bytes, else the nearest
    // size of its standard table. Returns (block size compared, MB/s).
    std::optional<std::pair<qint64, double>> figure(qint64 bytes, bool decrypt)
    {
        QStringList args = baseArgs(decrypt);
        args << QStringLiteral("-bytes") << QString::number(bytes);
        const auto exact = parseSpeed(run(args));
        if (auto it = exact.find(bytes); it != exact.end())
            return std::make_pair(bytes, it->second / 1e6);

        auto& table = decrypt ? m_decryptTable : m_encryptTable;
        if (!table)
            table = parseSpeed(run(baseArgs(decrypt)));
        std::optional<std::pair<qint64, double>> nearest;
        for (const auto& [size, value] : *table) {
            if (!nearest || std::llabs(size - bytes) < std::llabs(nearest->first - bytes))
                nearest = std::make_pair(size, value / 1e6);
        }
        return nearest;
    }

private:
    // Without -elapsed, openssl speed divides by its user CPU time.
    static QStringList baseArgs(bool decrypt)
    {
        QStringList args{QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-gcm"),
                         QStringLiteral("-seconds"), QStringLiteral("1"), QStringLiteral("-mr")};
        if (decrypt)
            args << QStringLiteral("-decrypt");
        return args;
    }

    QByteArray run(const QStringList& args) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(m_program, args);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return {};
        return process.readAllStandardOutput();
    }

    QString m_program;
    std::optional<std::map<qint64, double>> m_encryptTable;
    std::optional<std::map<qint64, double>> m_decryptTable;
};

void printRatio(const char* op, const Size& size, double ours, const std::optional<std::pair<qint64, double>>& peer)
{
    const bool goalSize = size.bytes == 16 * 1024 * 1024;
    const char* peerOp = op[0] == 's' ? "encrypt" : "decrypt";
    if (!peer) {
        std::printf("openssl_%s_%s: unavailable\n", peerOp, size.name);
        return;
    }
    std::printf("openssl_%s_%s: %.1f MB/s (at %lld B)\n", peerOp, size.name, peer->second,
                static_cast<long long>(peer->first));
    std::printf("%s_%s_ratio: %.2f (ours/openssl at %lld B)\n", op, size.name, ours / peer->second,
                static_cast<long long>(peer->first));
    if (goalSize) {
        const std::string name = std::string(op) + "_16MiB_vs_openssl";
        bench::goalAtLeast(name.c_str(), ours / peer->second, 0.8);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const ClipCrypto crypto(ClipCrypto::randomKey());
    const QString id = QStringLiteral("bench:clip-0001");
    OpensslSpeed openssl;
    if (!openssl.available())
        std::printf("openssl: not found, no comparison\n");

    for (const Size& size : sizes) {
        QByteArray plaintext(size.bytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < plaintext.size(); ++i)
            plaintext[i] = char(i * 131 + 17);

        // Each call as the application makes it: a fresh random IV per seal.
        QByteArray sink;
        const double seal = throughput(size.bytes, [&] { sink = crypto.sealBlob(plaintext, id); });
        const QByteArray blob = crypto.sealBlob(plaintext, id);
        const double open = throughput(size.bytes, [&] { sink = crypto.openBlob(blob, id); });
        if (sink.size() != plaintext.size()) {
            std::fprintf(stderr, "bench-seal: the blob did not open back to its plaintext\n");
            return 1;
        }

        std::printf("seal_%s: %.1f MB/s\n", size.name, seal);
        if (openssl.available())
            printRatio("seal", size, seal, openssl.figure(size.bytes, false));
        std::printf("open_%s: %.1f MB/s\n", size.name, open);
        if (openssl.available())
            printRatio("open", size, open, openssl.figure(size.bytes, true));
        std::fflush(stdout);
    }
    return 0;
}
